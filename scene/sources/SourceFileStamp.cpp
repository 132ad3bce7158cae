/*
 * Reads size and modification time through the error_code overloads, so that a file-system failure
 * gives no stamp instead of an exception.
 */
#include "scene/sources/SourceFileStamp.h"

#include <chrono>
#include <filesystem>

namespace tessaly::scene {

std::optional<SourceFileStamp> SourceFileStamp::Of(const std::string& path) noexcept {
    if (path.empty()) return std::nullopt;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    auto size = std::filesystem::file_size(path, error);
    if (error) return std::nullopt;
    auto time = std::filesystem::last_write_time(path, error);
    if (error) return std::nullopt;
    // Counted from the file clock's own epoch, so the number serves to compare stamps, not as a
    // calendar time.
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    return SourceFileStamp{static_cast<std::int64_t>(size), static_cast<std::int64_t>(nanoseconds)};
}

}  // namespace tessaly::scene
