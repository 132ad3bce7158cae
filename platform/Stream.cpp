/*
 * Provides byte streams over files and memory, with refusing defaults for streams that cannot
 * seek. Reads may return fewer bytes than asked, and 0 means the end; ReadExactly builds full
 * reads on top of that. Both concrete streams keep their own position, which Seek sets and Read
 * advances.
 */
#include "platform/Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/detail/RegularFile.h"

namespace tessaly::platform {

std::int64_t Stream::Length() const {
    throw NotSupportedError("Stream does not support seeking.");
}
std::int64_t Stream::Position() const {
    throw NotSupportedError("Stream does not support seeking.");
}
void Stream::Seek(std::int64_t) {
    throw NotSupportedError("Stream does not support seeking.");
}

// Loops over short reads: 10 bytes may arrive as 4, 4 and 2. When the stream ends early it throws,
// with the bytes read so far already in the buffer and the position advanced.
void Stream::ReadExactly(std::span<std::uint8_t> buffer) {
    while (!buffer.empty()) {
        std::size_t n = Read(buffer);
        if (n == 0) throw EndOfStreamError();
        buffer = buffer.subspan(n);
    }
}

std::unique_ptr<FileStream> FileStream::OpenRead(const std::filesystem::path& path) {
    struct stat info {};
    auto file = detail::OpenRegularFile(path, O_RDONLY, info);
    if (file.Get() < 0) ThrowLastErrno("Cannot open '" + path.string() + "'");
    // Release passes the descriptor to the stream, whose destructor closes it.
    return std::unique_ptr<FileStream>(new FileStream(file.Release()));
}

FileStream::~FileStream() {
    ::close(fd_);
}

std::size_t FileStream::Read(std::span<std::uint8_t> buffer) {
    // If ReadAt throws, the position stays where it was.
    const std::size_t n = ReadAt(position_, buffer);
    position_ += static_cast<std::int64_t>(n);
    return n;
}

std::size_t FileStream::ReadAt(std::int64_t offset, std::span<std::uint8_t> buffer) const {
    if (buffer.empty()) return 0;
    for (;;) {
        // pread takes its offset as an argument and leaves the descriptor's own offset alone, so
        // ReadAt does not disturb sequential reads.
        ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), offset);
        if (n >= 0) return static_cast<std::size_t>(n);
        // A signal that interrupts the call before any data arrives is no failure; the read is
        // tried again.
        if (errno != EINTR) ThrowLastErrno("Cannot read a file");
    }
}

std::int64_t FileStream::Length() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) ThrowLastErrno("Cannot read the length of a file");
    return st.st_size;
}

void FileStream::Seek(std::int64_t position) {
    if (position < 0) throw ArgumentOutOfRangeError("position");
    // A position past the end is accepted; the next read there returns 0.
    position_ = position;
}

std::size_t MemoryStream::Read(std::span<std::uint8_t> buffer) {
    auto size = static_cast<std::int64_t>(bytes_.size());
    // Seek may have gone past the end, where the subtraction below would turn negative.
    if (position_ >= size) return 0;
    // With 10 bytes, position 7 and room for 8, n is 3.
    auto n =
        static_cast<std::size_t>(std::min<std::int64_t>(size - position_, static_cast<std::int64_t>(buffer.size())));
    std::memcpy(buffer.data(), bytes_.data() + position_, n);
    position_ += static_cast<std::int64_t>(n);
    return n;
}

void MemoryStream::Seek(std::int64_t position) {
    if (position < 0) throw ArgumentOutOfRangeError("position");
    position_ = position;
}

}  // namespace tessaly::platform
