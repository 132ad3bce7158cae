#pragma once
// The one guard of every UI handler: an exception that escapes a handler is traced, written as an
// error report and shown to the user, and the application goes on.
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace tessaly::app {

class ExceptionGuard {
public:
    using UserNotice = std::function<void(const std::string& title, const std::string& message)>;

    // Runs the work; false when an exception escaped it (and was handled).
    template <class Work>
    static bool Run(std::string_view where, Work&& work) noexcept {
        try {
            work();
            return true;
        } catch (...) {
            Handle(where, std::current_exception());
            return false;
        }
    }

    // Traces, reports and tells the user; never throws.
    static void Handle(std::string_view where, std::exception_ptr exception) noexcept;
    // How the user is told; the default shows a message box. Tests install their own.
    static void SetUserNotice(UserNotice notice);
    // Errors handled so far.
    static int Handled();
};

}  // namespace tessaly::app
