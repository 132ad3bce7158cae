#pragma once
// One file type the product handles, and what it does with it.
#include <cstdint>
#include <string>

namespace tessaly::common {

enum class FileTypeRoles : std::uint32_t {
    None = 0,
    OpenWithApp = 1,
    Thumbnail = 2,
    Preview = 4,
    Properties = 8,
    WicDecode = 16,
    WicEncode = 32,
};

constexpr FileTypeRoles operator|(FileTypeRoles a, FileTypeRoles b) noexcept {
    return static_cast<FileTypeRoles>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr FileTypeRoles operator&(FileTypeRoles a, FileTypeRoles b) noexcept {
    return static_cast<FileTypeRoles>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}

// The flags' names joined by ", " ("OpenWithApp, Thumbnail"), "None" for none, the number when
// bits without a name are set.
std::string ToString(FileTypeRoles roles);

struct FileTypeInfo {
    // With its leading dot (".step").
    std::string Extension;
    FileTypeRoles Roles = FileTypeRoles::None;

    // The extension, one space and the roles.
    std::string ToString() const { return Extension + " " + common::ToString(Roles); }
    friend bool operator==(const FileTypeInfo&, const FileTypeInfo&) = default;
};

}  // namespace tessaly::common
