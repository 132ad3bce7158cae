#pragma once
// Starting the desktop application from a preview: only the application of the tree that holds
// the loaded library or the host program, found at run time, with an argument vector, on a pool
// thread. The preview never waits for it.
#include "platform/Exceptions.h"

#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::shell {

class ApplicationLauncher {
public:
    using Callback = std::function<void()>;

    // The places the application may be started from, in order, without repeats: the application
    // of the tree whose lib/tessaly folder holds the library, then that of the tree whose bin
    // folder holds the program (a registered library is a staged copy outside any tree).
    // Nothing beside or above a library elsewhere counts.
    static std::vector<std::filesystem::path> Candidates(const std::optional<std::filesystem::path>& library,
                                                         const std::optional<std::filesystem::path>& program);
    // The candidates for the loaded library and this process's program.
    static std::vector<std::filesystem::path> Candidates();
    // The first candidate that exists and is a regular executable file owned by root or by this
    // user (links resolved). A candidate that exists but fails the check is traced and skipped;
    // none when no candidate passes.
    static std::optional<std::filesystem::path> ApplicationPath();
    // Whether a file may be started as the application (links resolved).
    static bool IsTrustedExecutable(const std::filesystem::path& path);

    // Opens a file in the application: the arguments are "--" and the path, so that no name is
    // read as a switch.
    static std::future<HRESULT> OpenInApplication(const std::string& path);
    // Starts ActivateApplication on a pool thread; the callback runs there after a success. An
    // exception is traced "Failed to activate the application: ..." and gives its HRESULT.
    static std::future<HRESULT> ActivateApplicationInBackground(std::vector<std::string> arguments, Callback callback);
    // Starts the application with the arguments: S_OK once started, the HRESULT of
    // ERROR_FILE_NOT_FOUND when no trusted executable was found. A failure to start throws.
    static HRESULT ActivateApplication(const std::vector<std::string>& arguments);
};

}  // namespace tessaly::shell
