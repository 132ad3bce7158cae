#pragma once
// Size and modification time of a source file, taken when a load begins, so that a later re-read
// can tell whether the file changed since.
#include <cstdint>
#include <optional>
#include <string>

namespace tessaly::scene {

struct SourceFileStamp {
    std::int64_t Size = 0;
    std::int64_t ModifiedNanoseconds = 0;

    friend bool operator==(const SourceFileStamp&, const SourceFileStamp&) = default;

    // The stamp of a regular file, or none (no such file, not a regular file, unreadable).
    static std::optional<SourceFileStamp> Of(const std::string& path) noexcept;
};

}  // namespace tessaly::scene
