/*
 * Keeps one file descriptor and appends bytes through it. O_APPEND makes the kernel place each
 * write at the file's current end, even when another process has just extended it. The descriptor
 * is -1 while closed, and a move leaves -1 in the source, so two objects do not close the same
 * descriptor.
 */
#include "platform/AppendFile.h"

#include "platform/Exceptions.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tessaly::platform {

AppendFile::AppendFile(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) ThrowLastErrno("Cannot open '" + path.string() + "' for appending");
}

AppendFile::~AppendFile() {
    Close();
}

AppendFile::AppendFile(AppendFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

std::uint64_t AppendFile::Length() const {
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) ThrowLastErrno("Cannot read the length of an appended file");
    return static_cast<std::uint64_t>(info.st_size);
}

void AppendFile::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        // An interrupted call wrote nothing and is repeated; a short write drops only the accepted
        // bytes from `bytes` and continues.
        if (written < 0) {
            if (errno == EINTR) continue;
            ThrowLastErrno("Cannot append to a file");
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void AppendFile::Close() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace tessaly::platform
