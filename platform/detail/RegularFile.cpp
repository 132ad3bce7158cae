/*
 * Opens a file without waiting on it, checks through the descriptor that it is a regular file, and
 * only then restores blocking reads.
 */
#include "platform/detail/RegularFile.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/Exceptions.h"
#include "platform/FileFacts.h"

namespace tessaly::platform::detail {

namespace {
[[noreturn]] void Refuse(const std::filesystem::path& path, mode_t mode) {
    // The exception unwinds the caller, whose UniqueFd closes a descriptor that was already open.
    throw IoError("'" + path.string() + "' is " + DescribeKind(KindOfMode(mode)) + ", not a file that can be read");
}
}  // namespace

UniqueFd OpenRegularFile(const std::filesystem::path& path, int flags, struct stat& info) {
    int fd;
    do {
        // O_NONBLOCK keeps a FIFO without a writer from hanging a read-only open; 0644 matters
        // only when flags contain O_CREAT.
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    UniqueFd file(fd);
    if (fd < 0) {
        // A socket cannot be opened at all (ENXIO); say what it is rather than the bare errno.
        const int error = errno;
        struct stat found;
        if (error == ENXIO && ::stat(path.c_str(), &found) == 0 && !S_ISREG(found.st_mode)) {
            Refuse(path, found.st_mode);
        }
        // The stat call may have changed errno, which the caller reads.
        errno = error;
        return file;
    }
    // Inspecting the descriptor, not the path, describes the very file that was opened even if the
    // path is replaced meanwhile.
    if (::fstat(fd, &info) != 0) ThrowLastErrno("Cannot inspect '" + path.string() + "'");
    if (!S_ISREG(info.st_mode)) Refuse(path, info.st_mode);
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return file;
}

}  // namespace tessaly::platform::detail
