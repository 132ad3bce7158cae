#pragma once
// The shell integration's fixed description (class ids, the machine-wide folder of the library
// copy, the version) and the reading of its registration, which the application and the shell
// library share. The writing half lives in the shell library.
#include "common/Format.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::common {

class ShellIntegrationInstaller {
public:
    static constexpr std::string_view ThumbnailHandlerClsid = "{a3f1c791-25ad-4cd9-828f-cf2da4bc2595}";
    static constexpr std::string_view PreviewHandlerClsid = "{931637e5-348b-409b-9422-670871d140a3}";
    static constexpr std::string_view ThumbnailProviderInterfaceId = "{e357fccd-a995-4576-b01f-234630154e96}";
    static constexpr std::string_view PreviewHandlerInterfaceId = "{8895b1c6-b41f-4c1c-a562-0d564250836f}";
    // The shell library and the elevation launcher, installed together in InstallFolder().
    static constexpr std::string_view LibraryFileName = "TessalyPreview.so";
    static constexpr std::string_view LauncherFileName = "tessaly-shell-launcher";

    virtual ~ShellIntegrationInstaller() = default;

    // The installed description; throws InvalidOperationError while unset.
    static std::shared_ptr<const ShellIntegrationInstaller> Current();
    // Installs the description (null: ArgumentNullError "value"), the diagnostics log's
    // "integration" values and its out-of-process creation of the preview handler.
    static void SetCurrent(std::shared_ptr<const ShellIntegrationInstaller> value);

    // major.minor.build of the product; "1.0.0" when the build has none.
    virtual std::string ProductVersion() const;
    // The common application-data folder, "Brennix Labs", "TessalyShell".
    static std::filesystem::path PersistentDir();
    // The root-owned folder of the installed shell library and the launcher: lib/tessaly beside
    // the application's bin folder.
    virtual std::filesystem::path InstallFolder() const;
    // The preview host program that creates the preview handler out of process: bin/ beside
    // the application, where the installed product keeps its host programs.
    virtual std::filesystem::path PreviewHostProgram() const;

    // Whether the thumbnail handler is registered for a copy inside PersistentDir (false, traced,
    // on failure).
    bool IsInstalled() const;
    // The installed version; none when missing (or on failure, traced).
    std::optional<std::string> InstalledVersion() const;
    // Whether the installed version is lower than ProductVersion, comparing numerically.
    bool IsUpdateAvailable() const;

    // The registered library file of a handler class; none when missing.
    static std::optional<std::string> RegisteredDll(std::string_view clsid);
    // Whether an extension's shell entry for an interface names the class (ignoring case).
    static bool FallsThrough(std::string_view extension, std::string_view interfaceId, std::string_view clsid);
    // installed, version, dll, thumbnails ("n/m"), previews ("n/m"); throws on a damaged store.
    static std::vector<FormatArg> RegistrationValues();
    // RegistrationValues then LoadedCopy.
    static std::vector<FormatArg> DiagnosticsValues();
    // "staged" when this code runs from the registered library, "other" otherwise, none when
    // its module cannot be found.
    static std::optional<std::string> LoadedCopy();
    // An address inside the module that holds this code.
    static void ModuleAnchor();

    // Whether `path` lies inside `folder`, comparing whole path components exactly.
    static bool IsInside(const std::filesystem::path& path, const std::filesystem::path& folder);
    // Dotted numeric versions: negative, zero or positive; none when either does not parse.
    static std::optional<int> CompareVersions(std::string_view a, std::string_view b);
};

}  // namespace tessaly::common
