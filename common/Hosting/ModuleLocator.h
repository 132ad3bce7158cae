#pragma once
// Which module (executable or shared library) holds a piece of code.
#include <optional>
#include <string>

namespace tessaly::common {

class ModuleLocator {
public:
    // The full, resolved path of the module that contains the address; none (traced) when no
    // module holds it.
    static std::optional<std::string> GetModuleFilePath(const void* address);
};

}  // namespace tessaly::common
