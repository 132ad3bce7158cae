#pragma once
// The scene subsystem's trace. Errors and warnings are also filed as Error and Warning problems
// in the current load report.
#include <string_view>

namespace tessaly::scene {

class Mesh3DTrace {
public:
    static void WriteLine(std::string_view text, std::string_view member,
                          std::string_view file = __builtin_FILE()) noexcept;
    static void Error(std::string_view message, std::string_view member,
                      std::string_view file = __builtin_FILE()) noexcept;
    static void Warning(std::string_view message, std::string_view member,
                        std::string_view file = __builtin_FILE()) noexcept;
    // Inside a catch: traces context and the exception's full description, and files an Error
    // problem of context and the exception's plain message.
    static void Failure(std::string_view context, std::string_view member,
                        std::string_view file = __builtin_FILE()) noexcept;
};

}  // namespace tessaly::scene
