#include "rar/streams/FileStream.h"

#include <cerrno>

#include "platform/Exceptions.h"

namespace tessaly::rar {

FileStream::FileStream(const std::filesystem::path& path) : path_(path) {
    errno = 0;
    if (file_.open(path, std::ios::in | std::ios::binary) == nullptr) {
        throw IoError::FromErrno("Cannot open " + path.string(), errno != 0 ? errno : ENOENT);
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    length_ = ec ? 0 : static_cast<std::int64_t>(size);
}

void FileStream::ThrowIfClosed() const {
    if (!file_.is_open()) throw ObjectDisposedError("FileStream");
}

std::int64_t FileStream::Length() {
    ThrowIfClosed();
    return length_;
}

std::int64_t FileStream::Position() {
    ThrowIfClosed();
    return position_;
}

void FileStream::SetPosition(std::int64_t value) { Seek(value, SeekOrigin::Begin); }

std::int32_t FileStream::Read(std::uint8_t* buffer, std::int32_t count) {
    ThrowIfClosed();
    if (count <= 0) return 0;
    const auto n = file_.sgetn(reinterpret_cast<char*>(buffer), count);
    if (n < 0) throw IoError("Cannot read " + path_.string());
    position_ += n;
    return static_cast<std::int32_t>(n);
}

std::int64_t FileStream::Seek(std::int64_t offset, SeekOrigin origin) {
    ThrowIfClosed();
    const std::int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? position_ : length_;
    const std::int64_t target = base + offset;
    if (target < 0) throw IoError("An attempt was made to move the position before the beginning of the stream.");
    if (file_.pubseekpos(static_cast<std::streamoff>(target), std::ios::in) == std::streampos(std::streamoff(-1))) {
        throw IoError("Cannot seek in " + path_.string());
    }
    position_ = target;
    return position_;
}

void FileStream::Close() {
    if (file_.is_open()) file_.close();
}

}  // namespace tessaly::rar
