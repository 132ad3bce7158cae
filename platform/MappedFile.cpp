/*
 * Copies a file's bytes into a buffer sized from the length found at opening, then hands that
 * buffer over to an immutable shared object.
 */
#include "platform/MappedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Exceptions.h"
#include "platform/detail/RegularFile.h"

namespace tessaly::platform {

std::shared_ptr<const MappedFile> MappedFile::Open(const std::filesystem::path& path, std::size_t maximumBytes) {
    struct stat info {};
    auto file = detail::OpenRegularFile(path, O_RDONLY, info);
    if (file.Get() < 0) ThrowLastErrno("Cannot open '" + path.string() + "'");
    const auto size = static_cast<std::size_t>(info.st_size);
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (size > maximumBytes) {
        throw IoError("'" + path.string() + "' holds " + std::to_string(size) + " bytes, more than " +
                      std::to_string(maximumBytes) + " can be read");
    }
    ByteBuffer buffer(size);
    while (!buffer.Room().empty()) {
        auto room = buffer.Room();
        // The count of bytes committed so far is also the file offset, so a short read simply
        // continues where it stopped: after 4096 bytes the next read starts at 4096.
        ssize_t n = ::pread(file.Get(), room.data(), room.size(), static_cast<off_t>(buffer.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowLastErrno("Cannot read '" + path.string() + "'");
        }
        if (n == 0) break;  // the file shrank meanwhile
        buffer.Commit(static_cast<std::size_t>(n));
    }
    // Uses new because make_shared cannot reach the private constructor.
    return std::shared_ptr<const MappedFile>(new MappedFile(ByteBuffer::Share(std::move(buffer))));
}

}  // namespace tessaly::platform
