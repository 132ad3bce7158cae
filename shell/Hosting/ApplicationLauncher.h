#pragma once
// Starting the desktop application from a preview: only the installed executable at its fixed
// place (or the build tree's, for a library that runs from the build tree), with an argument
// vector, on a pool thread. The preview never waits for it.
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

    // The places the application may be started from, in order: the installed executable under
    // the system root, then the build tree's when the library itself runs from the build tree.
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
    static std::future<HRESULT> ActivateApplicationInBackground(std::vector<std::string> arguments,
                                                                Callback callback);
    // Starts the application with the arguments: S_OK once started, the HRESULT of
    // ERROR_FILE_NOT_FOUND when no trusted executable was found. A failure to start throws.
    static HRESULT ActivateApplication(const std::vector<std::string>& arguments);
};

}  // namespace tessaly::shell
