#pragma once
// Per-user folders of the freedesktop base-directory rules.
#include <filesystem>

namespace tessaly::platform {

// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path ConfigHome();
// $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path DataHome();
// $XDG_CACHE_HOME, else ~/.cache.
std::filesystem::path CacheHome();
// $XDG_RUNTIME_DIR, else the temporary folder.
std::filesystem::path RuntimeDir();
// XDG_DESKTOP_DIR (environment or user-dirs.dirs), else ~/Desktop when it exists, else $HOME.
std::filesystem::path DesktopDir();
// XDG_PICTURES_DIR (environment or user-dirs.dirs), else ~/Pictures.
std::filesystem::path PicturesDir();
// $HOME, else the password database entry.
std::filesystem::path HomeDir();

}  // namespace tessaly::platform
