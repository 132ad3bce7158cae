#pragma once
// The writing half of the shell integration: a versioned copy of the library in the machine-wide
// folder, the handler classes registered for it in the machine hive, the uninstall entry, the
// desktop's MIME and thumbnailer entries, and all of it undone on uninstall.
#include "platform/KeyStore.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::shell {

class ShellIntegrationWriter {
public:
    static constexpr std::string_view UninstallKey =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\BrennixLabs.TessalyShellIntegration";
    static constexpr std::string_view UninstallDisplayName = "Tessaly Preview Shell Integration";
    static constexpr std::string_view ThumbnailHandlerDisplayName = "Tessaly Thumbnail Handler";
    static constexpr std::string_view PreviewHandlerDisplayName = "Tessaly Preview Handler";
    static constexpr std::string_view Publisher = "Brennix Labs";

    // Runs an entry point's work; a failure is traced as "<name> failed: <exception>" and kept in.
    static void Run(std::string_view name, const std::function<void()>& action) noexcept;
    // Install and uninstall with their diagnostics events; a failure (a partial run included)
    // is written as the failure event and thrown.
    static void Install();
    static void Uninstall();

    static std::filesystem::path PersistentDll();
    // Files directly in the folder named TessalyPreview*.so (either letter case), links included.
    static std::vector<std::filesystem::path> EnumerateStagedDlls();
    // Deletes the earlier copies except `keep`; a link is removed, never followed.
    static void RemoveStagedDlls(const std::optional<std::filesystem::path>& keep);
    // Copies a file through a temporary one whose bytes are checked before it takes the
    // target's name, so an interrupted run never leaves a truncated copy under that name.
    static void StageCopy(const std::filesystem::path& source, const std::filesystem::path& target,
                          std::filesystem::perms mode);
    // Registry clean-up that traces instead of failing; true when it did not fail.
    static bool DeleteSubKeyTree(const platform::RegistryKey& root, const std::string& keyPath);
    static bool TryDeleteIfEmpty(const platform::RegistryKey& root, const std::string& keyPath);

private:
    // Each returns the number of steps that failed and were traced.
    static int InstallRegistration();
    static int UninstallRegistration();
    static void Record(const std::function<int()>& action, std::string_view name, bool install);
};

}  // namespace tessaly::shell
