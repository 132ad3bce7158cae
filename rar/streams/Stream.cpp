/*
 * Supplies fallbacks for streams that support only part of the interface, plus guards for callers.
 * Length, position, seek and write calls throw NotSupportedError unless overridden, while the span
 * and single-byte reads are built on the pointer-and-count Read.
 */
#include "rar/streams/Stream.h"

#include <limits>

#include "platform/Exceptions.h"

namespace tessaly::rar {

std::int64_t Stream::Length() {
    throw NotSupportedError("Stream does not support Length.");
}
std::int64_t Stream::Position() {
    throw NotSupportedError("Stream does not support Position.");
}
void Stream::SetPosition(std::int64_t) {
    throw NotSupportedError("Stream does not support seeking.");
}

// The count is 32-bit, so a larger span is clipped to the maximum instead of wrapping; the caller
// sees a short read.
std::int32_t Stream::Read(std::span<std::uint8_t> buffer) {
    const auto count = buffer.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())
                           ? std::numeric_limits<std::int32_t>::max()
                           : static_cast<std::int32_t>(buffer.size());
    return Read(buffer.data(), count);
}

int Stream::ReadByte() {
    std::uint8_t b = 0;
    // The byte widens to int, so 0xFF comes back as 255 and stays distinct from the end marker -1.
    return Read(&b, 1) == 1 ? b : -1;
}

void Stream::Write(const std::uint8_t*, std::int32_t) {
    throw NotSupportedError("Stream does not support writing.");
}
std::int64_t Stream::Seek(std::int64_t, SeekOrigin) {
    throw NotSupportedError("Stream does not support seeking.");
}
void Stream::SetLength(std::int64_t) {
    throw NotSupportedError("Stream does not support SetLength.");
}

// The null test comes first so that a missing stream gives a clear argument error instead of a
// null dereference.
void RequireReadable(const Stream* stream) {
    if (stream == nullptr) throw ArgumentNullError("stream");
    if (!stream->CanRead()) throw ArgumentError("Stream must be readable", "stream");
}

void RequireSeekable(const Stream* stream) {
    if (stream == nullptr) throw ArgumentNullError("stream");
    if (!stream->CanSeek()) throw ArgumentError("Stream must be seekable", "stream");
}

}  // namespace tessaly::rar
