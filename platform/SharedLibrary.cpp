/*
 * Asks the dynamic loader and /proc/self/exe about code files and loads libraries, reporting
 * failures through empty results or a stored message.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace tessaly::platform {

std::optional<std::filesystem::path> ExecutablePath() {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
}

std::optional<std::string> ModuleFileOf(const void* address) {
    Dl_info info{};
    if (address == nullptr || ::dladdr(address, &info) == 0) return std::nullopt;
    return std::string(info.dli_fname != nullptr ? info.dli_fname : "");
}

// The handle is never closed, so addresses from Symbol stay valid after this object is gone.
SharedLibrary::SharedLibrary(const std::string& path) : handle_(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) {
        // Reading dlerror also clears it, so the message is fetched once and copied.
        const char* error = ::dlerror();
        error_ = error != nullptr ? error : "unknown error";
    }
}

void* SharedLibrary::Symbol(const char* name) const noexcept {
    return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
}

}  // namespace tessaly::platform
