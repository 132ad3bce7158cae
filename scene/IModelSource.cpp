/*
 * Reads the rest of a stream into one byte vector and throws IoError when that is more than the
 * given limit. Memory streams are copied directly, seekable ones are measured before reading, and
 * the others are read in chunks until the end or the limit. ReadAllBytes opens a source and passes
 * its stream through the same check.
 */
#include "scene/IModelSource.h"

#include <algorithm>

#include "common/Format.h"
#include "platform/Exceptions.h"
#include "scene/Mesh3DLimits.h"

namespace tessaly::scene {

namespace {
constexpr std::size_t Chunk = 1 << 16;

[[noreturn]] void ThrowTooLarge(const std::string& name, std::int64_t limit) {
    throw IoError(common::Format("'{0}' holds more than {1:N0} bytes, the limit for one model", name, limit));
}
}  // namespace

std::vector<std::uint8_t> ReadAllBytesBounded(platform::Stream& stream, std::int64_t limit, const std::string& name,
                                              std::int64_t sizeHint) {
    if (auto* memory = dynamic_cast<platform::MemoryStream*>(&stream)) {
        // A position past the end counts as nothing left: length 100 at position 30 leaves 70
        // bytes from offset 30, position 120 leaves none.
        auto remaining = memory->Length() - std::min(memory->Position(), memory->Length());
        if (remaining > limit) ThrowTooLarge(name, limit);
        auto data = memory->Data().subspan(static_cast<std::size_t>(memory->Length() - remaining));
        return {data.begin(), data.end()};
    }
    std::vector<std::uint8_t> bytes;
    if (stream.CanSeek()) {
        std::int64_t remaining = std::max<std::int64_t>(0, stream.Length() - stream.Position());
        if (remaining > limit) ThrowTooLarge(name, limit);
        bytes.resize(static_cast<std::size_t>(remaining));
        stream.ReadExactly(bytes);
        return bytes;
    }
    // Unknown length: grow in chunks and stop one byte past the limit.
    if (sizeHint > 0 && sizeHint <= limit) bytes.reserve(static_cast<std::size_t>(sizeHint) + 1);
    std::size_t size = 0;
    for (;;) {
        // The extra byte tells a full stream from an oversized one: with limit 100000, full reads
        // ask for 65536 and then 34465 bytes. At exactly the limit one byte is still requested, so
        // a read of 0 means the end.
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(Chunk, limit + 1 - static_cast<std::int64_t>(size)));
        if (bytes.capacity() < size + want)
            bytes.reserve(static_cast<std::size_t>(
                std::min<std::int64_t>(std::max(bytes.capacity() * 2, size + want), limit + 1)));
        bytes.resize(size + want);
        std::size_t n = stream.Read(std::span(bytes).subspan(size, want));
        size += n;
        // A short read is not the end; dropping the unfilled tail lets the next read continue
        // right after the last byte.
        bytes.resize(size);
        if (static_cast<std::int64_t>(size) > limit) ThrowTooLarge(name, limit);
        if (n == 0) break;
    }
    return bytes;
}

std::vector<std::uint8_t> IModelSource::ReadAllBytes() const {
    auto stream = Open();
    if (!stream) throw IoError("'" + Name() + "' gave no stream");
    return ReadAllBytesBounded(*stream, Mesh3DLimits::MaximumArchiveEntryBytes(), Name());
}

}  // namespace tessaly::scene
