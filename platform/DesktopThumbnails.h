#pragma once
// The freedesktop thumbnail cache ($XDG_CACHE_HOME/thumbnails), the stand-in of the shell's.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tessaly::platform {

// Deletes the cached thumbnails whose Thumb::URI names a file with one of the extensions (with
// their dot, any letter case). With `includeFailed` the failure marks under fail/ go too.
// Returns how many files were deleted; a missing cache deletes nothing. Throws IoError when a
// thumbnail folder cannot be listed or a thumbnail cannot be deleted.
std::size_t DeleteCachedThumbnails(std::span<const std::string> extensions, bool includeFailed,
                                   const std::filesystem::path& cacheRoot);
std::size_t DeleteCachedThumbnails(std::span<const std::string> extensions, bool includeFailed);

// The Thumb::URI text of a thumbnail PNG, or none (reads the chunks before the image data only).
std::optional<std::string> ReadThumbnailUri(const std::filesystem::path& png);

}  // namespace tessaly::platform
