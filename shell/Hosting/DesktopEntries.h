#pragma once
// What a Linux desktop reads of the integration: a shared-mime-info package with the STEP and
// IGES types, the thumbnailer entry naming our thumbnailer by its absolute path, the
// application's desktop entry, and the refreshed MIME and desktop databases. The machine-wide
// install writes them into the system's data folder, a per-user registration into the user's.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::shell {

class DesktopEntries {
public:
    enum class Scope { Machine, User };

    static constexpr std::string_view ThumbnailerName = "tessaly-thumbnailer";
    // The line that marks an application entry as the integration's own: only such an entry is
    // replaced or removed, never one that an installed product brought.
    static constexpr std::string_view OwnEntryMark = "X-Tessaly-ShellIntegration=true";

    // The files of resources/, built in.
    static const char* const MimePackageText;
    static const char* const ApplicationEntryText;

    // SystemRoot()/usr/share, or the user's data folder.
    static std::filesystem::path DataFolder(Scope scope);
    static std::filesystem::path MimeFolder(Scope scope);
    static std::filesystem::path MimePackage(Scope scope);
    static std::filesystem::path ThumbnailerEntry(Scope scope);
    static std::filesystem::path ApplicationEntry(Scope scope);
    // The thumbnailer copy kept beside the library copies in the shell folder.
    static std::filesystem::path StagedThumbnailer();

    // The thumbnailer the entry names for the library at `module` (in <prefix>/lib/tessaly):
    // <prefix>/bin's own when the product is installed or the registration is the user's, else
    // a copy staged in the shell folder, as the library is. Throws when there is none.
    static std::filesystem::path PlaceThumbnailer(Scope scope, const std::filesystem::path& module);
    // The application of the library's tree; none when it is missing.
    static std::optional<std::filesystem::path> Application(const std::filesystem::path& module);
    // The icon file the application entry names when the library is the build tree's: no icon
    // theme holds the build tree's icon. None for an installed tree, whose icon the theme holds.
    static std::optional<std::filesystem::path> IconFile(const std::filesystem::path& module);
    // A desktop entry's Exec value: the program, quoted as the entry rules ask, and the arguments.
    static std::string ExecLine(const std::filesystem::path& program, std::string_view arguments);

    // Each returns the number of steps that failed (traced).
    static int Install(Scope scope, const std::filesystem::path& module);
    static int Uninstall(Scope scope);
};

}  // namespace tessaly::shell
