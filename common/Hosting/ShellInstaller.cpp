/*
 * Runs the shell library's entry points with elevated rights and reports the outcome as futures.
 * InstallAsync and UninstallAsync run RunElevated on another thread and then read the registration
 * back, so their result rests on the registered state and not on the launcher's exit code. The
 * runner and the timeout are shared settings behind a mutex, and each run copies them at its
 * start.
 */
#include "common/Hosting/ShellInstaller.h"

#include "common/Diagnostics.h"
#include "common/Hosting/ShellIntegrationInstaller.h"
#include "platform/ElevatedRunner.h"
#include "platform/Exceptions.h"

#include <mutex>

namespace tessaly::common {

namespace {
std::mutex settingsMutex;
std::shared_ptr<platform::IElevatedRunner> runnerOverride;
std::chrono::milliseconds runTimeout = ShellInstaller::RunTimeout;

// The system error number a failed start stands for.
int SystemError(const Exception& e) {
    // A code of 0x80070002 has 0x8007 in its upper half, so the lower half, 2, is the system
    // error; a code with another upper half gives 31.
    auto value = static_cast<std::uint32_t>(e.HResult());
    return (value >> 16) == 0x8007 ? static_cast<int>(value & 0xFFFF) : 31;  // ERROR_GEN_FAILURE
}
}  // namespace

void ShellInstaller::SetElevatedRunner(std::shared_ptr<platform::IElevatedRunner> runner) {
    std::lock_guard lock(settingsMutex);
    runnerOverride = std::move(runner);
}

void ShellInstaller::SetRunTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(settingsMutex);
    runTimeout = timeout;
}

// Nothing may escape a noexcept function, so a failed lookup, including an unset Current(), is
// traced and reads as not installed.
bool ShellInstaller::IsInstalled() noexcept {
    try {
        return ShellIntegrationInstaller::Current()->IsInstalled();
    } catch (...) {
        TESSALY_TRACE_ERROR("shell integration status failed: " + DescribeCurrentException());
        return false;
    }
}

bool ShellInstaller::IsUpdateAvailable() noexcept {
    try {
        return ShellIntegrationInstaller::Current()->IsUpdateAvailable();
    } catch (...) {
        TESSALY_TRACE_ERROR("shell integration update check failed: " + DescribeCurrentException());
        return false;
    }
}

// Current() is read on the calling thread, so an unset installer throws here and not through the
// future. The future comes from std::async, so destroying it waits for the run to end.
std::future<bool> ShellInstaller::InstallAsync() {
    auto current = ShellIntegrationInstaller::Current();
    return std::async(std::launch::async, [current] { return RunElevated("InstallShell") && current->IsInstalled(); });
}

std::future<bool> ShellInstaller::UninstallAsync() {
    auto current = ShellIntegrationInstaller::Current();
    return std::async(std::launch::async,
                      [current] { return RunElevated("UninstallShell") && !current->IsInstalled(); });
}

std::future<bool> ShellInstaller::RunElevatedAsync(std::string entryPoint) {
    return std::async(std::launch::async, [entryPoint = std::move(entryPoint)] { return RunElevated(entryPoint); });
}

bool ShellInstaller::RunElevated(const std::string& entryPoint) noexcept {
    try {
        std::shared_ptr<platform::IElevatedRunner> runner;
        std::chrono::milliseconds timeout;
        {
            // Copied under the lock, so a setter called during a run affects only later runs and
            // never blocks on the wait below.
            std::lock_guard lock(settingsMutex);
            runner = runnerOverride ? runnerOverride : std::make_shared<platform::PkexecRunner>();
            timeout = runTimeout;
        }
        // The launcher loads the library by name from its own root-owned folder; nothing the
        // user could swap is handed to the elevated process.
        auto folder = ShellIntegrationInstaller::Current()->InstallFolder();
        auto library = folder / ShellIntegrationInstaller::LibraryFileName;
        auto launcher = folder / ShellIntegrationInstaller::LauncherFileName;
        std::error_code missing;
        // Checked before the start, so no elevation is requested when the library is absent. This
        // error goes to the outer handler and gives false.
        if (!std::filesystem::is_regular_file(library, missing)) {
            throw IoError("The shell library '" + library.string() + "' is not installed", hresults::E_FILENOTFOUND);
        }
        std::optional<platform::ChildProcess> process;
        try {
            process.emplace(
                runner->Start(launcher, {std::string(ShellIntegrationInstaller::LibraryFileName), entryPoint}));
        } catch (const IoError& e) {
            TESSALY_TRACE_ERROR("elevated " + entryPoint + " not started (err " + std::to_string(SystemError(e)) + ")");
            return false;
        }
        auto exitCode = process->Wait(timeout);
        // Running out of time still returns true; for an install or removal the registration read
        // afterwards then decides.
        if (!exitCode) {
            TESSALY_TRACE_WARNING("elevated " + entryPoint + " still runs after " + std::to_string(timeout.count()) +
                                  " ms; it is left running");
            return true;
        }
        if (runner->IsDeclined(*exitCode)) {
            // The prompt was dismissed or refused: the entry point never ran.
            TESSALY_TRACE_ERROR("elevated " + entryPoint + " not started (err " + std::to_string(ErrorCancelled) + ")");
            return false;
        }
        // Other exit codes are not told apart here: true means that the run took place, not that
        // the entry point succeeded.
        return true;
    } catch (...) {
        TESSALY_TRACE_ERROR("elevated " + entryPoint + " failed: " + DescribeCurrentException());
        return false;
    }
}

}  // namespace tessaly::common
