/*
 * Resolves per-user folders afresh on each call, with no cached state: an absolute path in the
 * environment wins, and the home-based fallbacks go through HomeDir. The desktop and pictures
 * folders also consult user-dirs.dirs, found through ConfigHome, before their fixed defaults.
 * Paths are only computed here; no folder is created.
 */
#include "platform/XdgPaths.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace tessaly::platform {

namespace fs = std::filesystem;

namespace {
// An environment value that names an absolute path, else empty.
fs::path AbsoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value != '/') return {};
    return fs::path(value);
}
}  // namespace

fs::path HomeDir() {
    if (auto home = AbsoluteEnv("HOME"); !home.empty()) return home;
    // The path is copied out of the entry on return, because getpwuid may reuse its storage on a
    // later call.
    if (passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
    return fs::temp_directory_path();
}

fs::path ConfigHome() {
    if (auto dir = AbsoluteEnv("XDG_CONFIG_HOME"); !dir.empty()) return dir;
    return HomeDir() / ".config";
}

fs::path DataHome() {
    if (auto dir = AbsoluteEnv("XDG_DATA_HOME"); !dir.empty()) return dir;
    return HomeDir() / ".local" / "share";
}

fs::path CacheHome() {
    if (auto dir = AbsoluteEnv("XDG_CACHE_HOME"); !dir.empty()) return dir;
    return HomeDir() / ".cache";
}

fs::path RuntimeDir() {
    if (auto dir = AbsoluteEnv("XDG_RUNTIME_DIR"); !dir.empty()) return dir;
    return fs::temp_directory_path();
}

namespace {
// A folder of user-dirs.dirs, whose lines read XDG_DESKTOP_DIR="$HOME/Desktop"; empty when unset.
fs::path UserDir(const std::string& name) {
    if (auto dir = AbsoluteEnv(name.c_str()); !dir.empty()) return dir;
    // If the file cannot be opened, the first getline fails and the empty result sends the caller
    // to its default.
    std::ifstream dirs(ConfigHome() / "user-dirs.dirs");
    std::string line;
    const std::string key = name + "=\"";
    while (std::getline(dirs, line)) {
        if (line.rfind(key, 0) != 0) continue;
        auto end = line.rfind('"');
        // The key already holds the opening quote, so an empty value puts end exactly at
        // key.size() and stops the search.
        if (end <= key.size()) break;
        std::string value = line.substr(key.size(), end - key.size());
        // Replaces the five leading characters: with HOME=/home/a, "$HOME/Desktop" becomes
        // "/home/a/Desktop".
        if (value.rfind("$HOME", 0) == 0) value = HomeDir().string() + value.substr(5);
        if (!value.empty() && value[0] == '/') return value;
        break;
    }
    return {};
}
}  // namespace

fs::path DesktopDir() {
    if (auto dir = UserDir("XDG_DESKTOP_DIR"); !dir.empty()) return dir;
    fs::path home = HomeDir();
    // With an error code, is_directory answers false instead of throwing when the folder cannot be
    // examined.
    std::error_code ec;
    if (fs::is_directory(home / "Desktop", ec)) return home / "Desktop";
    return home;
}

fs::path PicturesDir() {
    if (auto dir = UserDir("XDG_PICTURES_DIR"); !dir.empty()) return dir;
    return HomeDir() / "Pictures";
}

}  // namespace tessaly::platform
