/*
 * Serves reads and seeks from a span, which covers either the stream's own vector or memory the
 * caller keeps alive. Reads copy out of the span and advance one shared position. Closing only
 * sets a flag that makes later calls throw; the bytes stay allocated until destruction.
 */
#include "rar/streams/MemoryStream.h"

#include <algorithm>
#include <cstring>

#include "platform/Exceptions.h"

namespace tessaly::rar {

// The span is built from owned_ after the move, so owned_ must stay declared before data_.
MemoryStream::MemoryStream(std::vector<std::uint8_t> bytes) : owned_(std::move(bytes)), data_(owned_) {}
MemoryStream::MemoryStream(std::span<const std::uint8_t> view) : data_(view) {}

void MemoryStream::ThrowIfClosed() const {
    if (closed_) throw ObjectDisposedError("MemoryStream");
}

std::int64_t MemoryStream::Length() {
    ThrowIfClosed();
    return static_cast<std::int64_t>(data_.size());
}

std::int64_t MemoryStream::Position() {
    ThrowIfClosed();
    return position_;
}

void MemoryStream::SetPosition(std::int64_t value) {
    ThrowIfClosed();
    if (value < 0) throw ArgumentOutOfRangeError("value", "Non-negative number required.");
    position_ = value;
}

std::int32_t MemoryStream::Read(std::uint8_t* buffer, std::int32_t count) {
    ThrowIfClosed();
    const auto size = static_cast<std::int64_t>(data_.size());
    // SetPosition and Seek accept positions beyond the end, so this test must come before the
    // subtraction below, which would otherwise go negative.
    if (count <= 0 || position_ >= size) return 0;
    // Clips to what is left: with 10 bytes, position 8 and count 5, two bytes are copied.
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count, size - position_));
    std::memcpy(buffer, data_.data() + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
}

int MemoryStream::ReadByte() {
    ThrowIfClosed();
    if (position_ >= static_cast<std::int64_t>(data_.size())) return -1;
    return data_[static_cast<std::size_t>(position_++)];
}

std::int64_t MemoryStream::Seek(std::int64_t offset, SeekOrigin origin) {
    ThrowIfClosed();
    std::int64_t base = origin == SeekOrigin::Begin     ? 0
                        : origin == SeekOrigin::Current ? position_
                                                        : static_cast<std::int64_t>(data_.size());
    const std::int64_t target = base + offset;
    if (target < 0) throw IoError("An attempt was made to move the position before the beginning of the stream.");
    position_ = target;
    return position_;
}

}  // namespace tessaly::rar
