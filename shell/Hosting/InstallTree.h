#pragma once
// Where the parts of a tree lie relative to each other, found at run time so that an installed
// tree may be moved to another prefix: the programs in <prefix>/bin, the shell library and its
// launcher in <prefix>/lib/tessaly. The build tree has the same two folders, the application in
// app/ and its CMakeCache.txt at the top.
#include <filesystem>
#include <optional>

namespace tessaly::shell {

class InstallTree {
public:
    // <prefix> of <prefix>/lib/tessaly/<library>; none for a library elsewhere (a staged copy).
    static std::optional<std::filesystem::path> OfLibrary(const std::filesystem::path& library);
    // <prefix> of <prefix>/bin/<program>; none for a program elsewhere.
    static std::optional<std::filesystem::path> OfProgram(const std::filesystem::path& program);
    static bool IsBuildTree(const std::filesystem::path& prefix);
    // The tree's application: app/tessaly in the build tree, bin/tessaly in an installed tree.
    static std::filesystem::path Application(const std::filesystem::path& prefix);
    // The application's 256 px icon, which both kinds of tree hold.
    static std::filesystem::path Icon(const std::filesystem::path& prefix);
};

}  // namespace tessaly::shell
