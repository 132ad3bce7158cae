/*
 * Replaces a file by writing the new content to a temporary path and renaming that over the
 * target, which readers see as one step. The public functions all end in one helper and differ in
 * whether it flushes to the disk. Until the rename the target is untouched, and an error before or
 * at it removes the temporary file.
 */
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "platform/Exceptions.h"
#include "platform/UniqueFd.h"

namespace tessaly::platform {

namespace {

void WriteAll(int fd, const std::uint8_t* data, std::size_t size, const std::string& what) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            ThrowLastErrno(what);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

}  // namespace

std::filesystem::path TempPathFor(const std::filesystem::path& path) {
    std::filesystem::path temp = path;
    temp += ".tmp";
    return temp;
}

namespace {

// `tempPath` has to be on the same file system as `path`, since rename cannot cross from one to
// another.
void Replace(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
             const std::filesystem::path& tempPath, bool durable) {
    const std::string tempText = tempPath.string();
    mode_t mode = 0666;
    struct stat existing {};
    // When stat fails `existing` stays zeroed; an existing file has type bits in st_mode, so zero
    // below means a new file.
    if (::stat(path.c_str(), &existing) == 0) mode = existing.st_mode & 07777;

    detail::UniqueFd fd(::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.Get() < 0) ThrowLastErrno("Cannot create '" + tempText + "'");
    try {
        WriteAll(fd.Get(), bytes.data(), bytes.size(), "Cannot write '" + tempText + "'");
        // Only a new file gets the umask applied; a replaced one keeps its bits.
        if (existing.st_mode == 0) {
            // The umask can be read only by setting it, so the second call puts it back. fchmod
            // ignores the umask, hence the manual masking: 0666 with umask 022 gives 0644.
            mode_t mask = ::umask(0);
            ::umask(mask);
            mode &= ~mask;
        }
        if (::fchmod(fd.Get(), mode) != 0) ThrowLastErrno("Cannot set the mode of '" + tempText + "'");
        if (durable && ::fsync(fd.Get()) != 0) ThrowLastErrno("Cannot flush '" + tempText + "'");
        // Flush and close come before the rename, so an error they report still leaves the old
        // file in place.
        if (fd.Close() != 0) ThrowLastErrno("Cannot close '" + tempText + "'");
        if (::rename(tempPath.c_str(), path.c_str()) != 0) {
            ThrowLastErrno("Cannot replace '" + path.string() + "'");
        }
    } catch (...) {
        fd.Close();
        ::unlink(tempPath.c_str());
        throw;
    }
    if (!durable) return;
    // The rename is durable only once the folder is flushed; a failure here loses nothing.
    std::filesystem::path folder = path.parent_path();
    // A bare name such as "out.bin" has an empty parent path, which open would refuse.
    if (folder.empty()) folder = ".";
    detail::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0) ::fsync(dir.Get());
}

}  // namespace

void ReplaceFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                           const std::filesystem::path& tempPath) {
    Replace(path, bytes, tempPath, true);
}

void ReplaceCacheFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                      const std::filesystem::path& tempPath) {
    Replace(path, bytes, tempPath, false);
}

void ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                           const std::filesystem::path& tempPath) {
    ReplaceFileAtomically(path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), tempPath);
}

}  // namespace tessaly::platform
