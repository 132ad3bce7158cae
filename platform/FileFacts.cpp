/*
 * Answers questions about files and the current user through direct system calls. InspectFile
 * gathers kind, owner and permissions from a single stat call, so they describe the same file at
 * the same moment. Failures are reported through the return value.
 */
#include "platform/FileFacts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tessaly::platform {

FileKind KindOfMode(std::uint32_t mode) noexcept {
    if (S_ISREG(mode)) return FileKind::Regular;
    if (S_ISDIR(mode)) return FileKind::Folder;
    if (S_ISLNK(mode)) return FileKind::Link;
    if (S_ISFIFO(mode)) return FileKind::NamedPipe;
    if (S_ISSOCK(mode)) return FileKind::Socket;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::Device;
    return FileKind::Other;
}

const char* DescribeKind(FileKind kind) noexcept {
    switch (kind) {
        case FileKind::Regular:
            return "a file";
        case FileKind::Folder:
            return "a folder";
        case FileKind::Link:
            return "a link";
        case FileKind::NamedPipe:
            return "a named pipe";
        case FileKind::Socket:
            return "a socket";
        case FileKind::Device:
            return "a device";
        case FileKind::Other:
            break;
    }
    // Reached for Other and for any value outside the enumeration.
    return "a special file";
}

std::optional<FileFacts> InspectFile(const std::filesystem::path& path, FollowLink follow) {
    struct stat info {};
    // The two differ only for a final link: lstat describes the link itself, while stat describes
    // its target and fails if that is missing.
    const int result = follow == FollowLink::Yes ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (result != 0) return std::nullopt;
    // The mask drops the type bits, which KindOfMode has already used: 0100644 gives Regular and
    // 0644.
    return FileFacts{KindOfMode(info.st_mode), info.st_uid, static_cast<std::uint32_t>(info.st_mode & 07777)};
}

bool CanExecute(const std::filesystem::path& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

bool MakePrivateFolder(const std::filesystem::path& path) {
    // An existing entry counts as success whatever its kind, owner or mode.
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

std::uint32_t UserId() noexcept {
    return ::getuid();
}
std::uint32_t EffectiveUserId() noexcept {
    return ::geteuid();
}

}  // namespace tessaly::platform
