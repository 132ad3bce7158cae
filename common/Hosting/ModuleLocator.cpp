#include "common/Hosting/ModuleLocator.h"

#include "common/Diagnostics.h"
#include "platform/SharedLibrary.h"

#include <filesystem>

namespace tessaly::common {

std::optional<std::string> ModuleLocator::GetModuleFilePath(const void* address) {
    auto file = platform::ModuleFileOf(address);
    if (!file) {
        TESSALY_TRACE_ERROR("dladdr failed: no module holds the address");
        return std::nullopt;
    }
    std::filesystem::path path = *file;
    // The main program may be named as it was started; a library loaded through a descriptor is
    // named /proc/self/fd/N: both resolve to the file itself.
    if (!path.is_absolute()) {
        auto executable = platform::ExecutablePath();
        if (!executable) {
            TESSALY_TRACE_ERROR("Failed to resolve the module file name: " + path.string());
            return std::nullopt;
        }
        path = *executable;
    }
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    return (error ? path : resolved).string();
}

}  // namespace tessaly::common
