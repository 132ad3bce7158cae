#include "scene/sources/IShellItem.h"

#include <filesystem>

namespace tessaly::scene {

std::shared_ptr<FileShellItem> FileShellItem::FromParsingName(const std::string& path) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) return nullptr;
    auto absolute = std::filesystem::absolute(path, ec);
    return std::shared_ptr<FileShellItem>(new FileShellItem(ec ? path : absolute.string()));
}

std::unique_ptr<platform::Stream> FileShellItem::OpenStream() const {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path_, ec))) return nullptr;
    // Something that is there but cannot be read (a folder, a named pipe) says what it is.
    return platform::FileStream::OpenRead(path_);
}

}  // namespace tessaly::scene
