/*
 * Adapts a platform file handle to the reader's Stream interface. The handle doubles as the open
 * flag: Close drops it, and the length, position, read and seek calls then throw
 * ObjectDisposedError. The length is taken once at opening, so Length and end-relative seeks keep
 * using that value.
 */
#include "rar/streams/FileStream.h"

#include "platform/Exceptions.h"

namespace tessaly::rar {

// The length is read through file_, so file_ must stay declared before length_ in the class.
FileStream::FileStream(const std::filesystem::path& path)
    : path_(path), file_(platform::FileStream::OpenRead(path)), length_(file_->Length()) {}

void FileStream::ThrowIfClosed() const {
    if (!file_) throw ObjectDisposedError("FileStream");
}

std::int64_t FileStream::Length() {
    ThrowIfClosed();
    return length_;
}

std::int64_t FileStream::Position() {
    ThrowIfClosed();
    return file_->Position();
}

void FileStream::SetPosition(std::int64_t value) {
    Seek(value, SeekOrigin::Begin);
}

std::int32_t FileStream::Read(std::uint8_t* buffer, std::int32_t count) {
    ThrowIfClosed();
    if (count <= 0) return 0;
    return static_cast<std::int32_t>(file_->Read(std::span(buffer, static_cast<std::size_t>(count))));
}

std::int64_t FileStream::Seek(std::int64_t offset, SeekOrigin origin) {
    ThrowIfClosed();
    const std::int64_t base = origin == SeekOrigin::Begin     ? 0
                              : origin == SeekOrigin::Current ? file_->Position()
                                                              : length_;
    // Seeking beyond the end is not refused here, only a negative target is. With length 100,
    // offset -30 from the end gives 70.
    const std::int64_t target = base + offset;
    if (target < 0) throw IoError("An attempt was made to move the position before the beginning of the stream.");
    file_->Seek(target);
    return target;
}

void FileStream::Close() {
    file_.reset();
}

}  // namespace tessaly::rar
