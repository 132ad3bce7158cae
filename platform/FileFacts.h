#pragma once
// What a file is, who owns it and who may change it: the checks made before trusting a file or
// folder that another user could have placed. Used by the elevation launcher too, so it depends
// on nothing else of the platform layer.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace tessaly::platform {

enum class FileKind { Regular, Folder, Link, NamedPipe, Socket, Device, Other };

// The kind of a file from its stat mode.
FileKind KindOfMode(std::uint32_t mode) noexcept;
// The kind in words for a message: "a folder", "a named pipe"...
const char* DescribeKind(FileKind kind) noexcept;

struct FileFacts {
    FileKind Kind = FileKind::Other;
    // The owning user's id.
    std::uint32_t Owner = 0;
    // The permission bits, with set-id and sticky bits (07777).
    std::uint32_t Mode = 0;

    bool WritableByOthers() const noexcept { return (Mode & 022) != 0; }
};

enum class FollowLink { No, Yes };
// The facts of the file at path, or of the file a final link leads to with FollowLink::Yes; none
// when it cannot be inspected.
std::optional<FileFacts> InspectFile(const std::filesystem::path& path, FollowLink follow);
// Whether this process may run the file (by its real user, as the system checks).
bool CanExecute(const std::filesystem::path& path);
// Makes a folder only its owner may enter (mode 0700 under the umask); true when it was made or
// something of that name is already there, which the caller then checks.
bool MakePrivateFolder(const std::filesystem::path& path);

// The real and the effective user of the process.
std::uint32_t UserId() noexcept;
std::uint32_t EffectiveUserId() noexcept;

}  // namespace tessaly::platform
