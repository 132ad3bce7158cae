#pragma once
// File and path operations shared by the product. The tests never fail for a missing or
// malformed path; each file operation with a throwOnError flag either lets its failure through
// or traces it as a warning and answers false.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::common {

// The attribute bits the product reads.
enum class FileAttributes : std::uint32_t {
    None = 0,
    ReadOnly = 1,
    Directory = 16,
    Normal = 128,
};

constexpr bool HasFlag(FileAttributes value, FileAttributes flag) noexcept {
    return (static_cast<std::uint32_t>(value) & static_cast<std::uint32_t>(flag)) != 0;
}

class IOUtilities {
public:
    // Room that NameToValidFileName leaves for an extension within the 255 bytes of a file name.
    static constexpr std::size_t MaximumFileNameBytes = 255;
    static constexpr std::size_t ExtensionRoomBytes = 16;

    // True when the path starts with a slash or a backslash, or its second character is a colon.
    static bool IsPathRooted(std::string_view path) noexcept;
    // The path's attributes (symbolic links followed); none when they cannot be read. A file
    // without any write permission is ReadOnly.
    static std::optional<FileAttributes> PathGetAttributes(std::string_view path) noexcept;
    static bool PathIsFile(std::string_view path) noexcept;
    static bool PathIsDirectory(std::string_view path) noexcept;

    // Creates the folder of a file path with its missing parents.
    static bool FileEnsureDirectory(std::string_view path, bool throwOnError);
    // Whether a file can be written into and deleted from the folder (a probe file is written and
    // deleted). Never throws; failures are traced.
    static bool DirectoryCheckCanWrite(std::string_view directoryPath) noexcept;
    // Deletes a file. A read-only file is deleted only with `unprotect`, which clears the flag
    // first; otherwise it is an access-denied failure.
    static bool FileDelete(std::string_view path, bool unprotect, bool throwOnError);
    // Copies source over destination (creating its folder). False, with nothing done, when both
    // name the same file.
    static bool FileOverwrite(std::string_view source, std::string_view destination, bool unprotect, bool throwOnError);

    // The path shortened to at most `maximum` - 1 characters, "..." standing for the removed
    // folders (and, when the file name alone is too long, for its end).
    static std::string PathCompact(std::string_view path, std::size_t maximum);
    // Whether the text can name a path: not blank, no NUL, at most 4095 bytes, no component over
    // 255 bytes.
    static bool PathIsValid(std::string_view path) noexcept;
    // Free text made a file name: white space collapsed, control characters dropped, characters
    // that file systems forbid (Windows' set, so the name travels) escaped as `escape` and four
    // hexadecimal digits, cut on a character boundary so that an extension still fits in 255
    // bytes, trailing spaces and dots removed; reserved device names escaped whole. None when
    // nothing is left.
    static std::optional<std::string> NameToValidFileName(std::string_view fileName, char32_t escape);
};

// A character that file systems forbid in a name (Windows' set, so that a name travels): control
// characters and " < > | : * ? \ /.
bool IsInvalidFileNameCharacter(char32_t c);

}  // namespace tessaly::common
