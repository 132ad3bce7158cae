#pragma once
// Facts about the loaded shell library that other parts read.
#include <optional>
#include <string>

namespace tessaly::shell {

class ShellHostInfo {
public:
    // Full path of the loaded library file; none until the library has initialised.
    static std::optional<std::string> ModulePath();
    static void SetModulePath(std::optional<std::string> path);
};

}  // namespace tessaly::shell
