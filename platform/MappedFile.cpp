#include "platform/MappedFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Exceptions.h"

namespace tessaly::platform {

namespace {
struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};
}  // namespace

std::shared_ptr<const MappedFile> MappedFile::Open(const std::filesystem::path& path, std::size_t maximumBytes) {
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) ThrowLastErrno("Cannot open '" + path.string() + "'");
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) ThrowLastErrno("Cannot read the size of '" + path.string() + "'");
    if (!S_ISREG(info.st_mode)) throw IoError("'" + path.string() + "' is not a regular file");
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size > maximumBytes) {
        throw IoError("'" + path.string() + "' holds " + std::to_string(size) + " bytes, more than " +
                      std::to_string(maximumBytes) + " can be read");
    }
    if (size == 0) return std::shared_ptr<const MappedFile>(new MappedFile(nullptr, 0, 0));
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) ThrowLastErrno("Cannot reserve memory for '" + path.string() + "'");
    std::shared_ptr<const MappedFile> result(new MappedFile(static_cast<const std::uint8_t*>(memory), 0, size));
    auto* bytes = static_cast<std::uint8_t*>(memory);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(file.fd, bytes + done, size - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowLastErrno("Cannot read '" + path.string() + "'");
        }
        if (n == 0) break;  // the file shrank meanwhile
        done += static_cast<std::size_t>(n);
    }
    const_cast<MappedFile&>(*result).size_ = done;
    return result;
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), reserved_);
}

}  // namespace tessaly::platform
