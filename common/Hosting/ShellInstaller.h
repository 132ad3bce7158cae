#pragma once
// The application's side of installing the shell integration: it starts the shell library's
// InstallShell or UninstallShell entry point with administrator rights through the launcher that
// is installed beside the library, waits for it, and reads the registration back.
#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace tessaly::platform {
class IElevatedRunner;
}

namespace tessaly::common {

class ShellInstaller {
public:
    static constexpr std::chrono::seconds RunTimeout{60};
    // The system's error number for a request the user cancelled.
    static constexpr int ErrorCancelled = 1223;

    static bool IsInstalled() noexcept;
    static bool IsUpdateAvailable() noexcept;
    // True when the elevated install ran and the integration then reads back as installed.
    // Reading ShellIntegrationInstaller::Current fails at once when it is unset.
    static std::future<bool> InstallAsync();
    // True when the elevated removal ran and the integration then reads back as gone.
    static std::future<bool> UninstallAsync();
    // Whether the elevated run was started and waited for; a declined prompt gives false.
    static std::future<bool> RunElevatedAsync(std::string entryPoint);

    // The front end that elevates (pkexec unless replaced) and how long a run is waited for.
    static void SetElevatedRunner(std::shared_ptr<platform::IElevatedRunner> runner);
    static void SetRunTimeout(std::chrono::milliseconds timeout);

private:
    static bool RunElevated(const std::string& entryPoint) noexcept;
};

}  // namespace tessaly::common
