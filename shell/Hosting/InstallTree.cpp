/*
 * Works out a tree's prefix from a path inside it and, from a prefix, the paths of its parts.
 * OfLibrary and OfProgram compare names only and do not touch the disk.
 */
#include "shell/Hosting/InstallTree.h"

namespace tessaly::shell {

namespace fs = std::filesystem;

std::optional<fs::path> InstallTree::OfLibrary(const fs::path& library) {
    // Normalising first resolves "..": "/opt/t/bin/../lib/tessaly/x.so" gives "/opt/t".
    auto folder = library.lexically_normal().parent_path();
    if (folder.filename() != "tessaly" || folder.parent_path().filename() != "lib") return std::nullopt;
    return folder.parent_path().parent_path();
}

std::optional<fs::path> InstallTree::OfProgram(const fs::path& program) {
    auto folder = program.lexically_normal().parent_path();
    if (folder.filename() != "bin") return std::nullopt;
    return folder.parent_path();
}

bool InstallTree::IsBuildTree(const fs::path& prefix) {
    std::error_code error;
    // The error overload does not throw, so an unreadable prefix counts as an installed tree.
    return fs::is_regular_file(prefix / "CMakeCache.txt", error);
}

fs::path InstallTree::Application(const fs::path& prefix) {
    return prefix / (IsBuildTree(prefix) ? "app" : "bin") / "tessaly";
}

fs::path InstallTree::Icon(const fs::path& prefix) {
    return prefix / "share/icons/hicolor/256x256/apps/com.brennixlabs.Tessaly.png";
}

}  // namespace tessaly::shell
