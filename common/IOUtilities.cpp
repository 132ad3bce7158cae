/*
 * Path tests, file operations and the shaping of path and file name text, all without state kept
 * between calls. The tests turn a failed lookup into "no" and the file operations build on them:
 * FileOverwrite compares the two names, makes the target folder, may probe that folder and delete
 * the old file, and then copies. Failures inside the operations travel as exceptions to one catch
 * block, which either rethrows or traces and answers false. The text helpers touch no file; they
 * work on UTF-8 and count either characters or bytes, depending on the limit they keep.
 */
#include "common/IOUtilities.h"

#include "common/Diagnostics.h"
#include "common/Utf8.h"
#include "platform/Exceptions.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace tessaly::common {

namespace fs = std::filesystem;

namespace {

// Only the bare number of `ec` is passed on, so the code must hold an errno value, as those from
// std::filesystem on POSIX and from generic_category do.
[[noreturn]] void ThrowFilesystem(const std::string& what, const std::error_code& ec) {
    throw IoError::FromErrno(what, ec.value());
}

// For refusals decided here from the mode bits, where no system call has failed and there is no
// errno to report.
[[noreturn]] void ThrowAccessDenied(const std::string& path) {
    throw IoError("Access to the path '" + path + "' is denied.", hresults::E_ACCESSDENIED);
}

// The path made full against the current folder. Throws IoError when there is no current folder.
fs::path FullPath(std::string_view path) {
    // Normalizing is purely textual: "/a/b/../c" becomes "/a/c" without looking at the disk, so
    // symbolic links are not resolved.
    if (IOUtilities::IsPathRooted(path)) return fs::path(path).lexically_normal();
    std::error_code ec;
    fs::path full = fs::absolute(fs::path(path), ec);
    if (ec) ThrowFilesystem("Cannot make '" + std::string(path) + "' a full path", ec);
    return full.lexically_normal();
}

// Looks at the mode bits alone, not at the rights of this process: 0444 is read-only, while 0464
// is not, because the group may write.
bool IsReadOnly(fs::perms permissions) {
    return (permissions & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) ==
           fs::perms::none;
}

// 32 lower-case hexadecimal digits of a random identifier.
std::string NewGuidText() {
    std::random_device random;
    std::string text;
    static constexpr char digits[] = "0123456789abcdef";
    for (int i = 0; i < 4; ++i) {
        // Each of the four random words gives eight digits, lowest four bits first, which makes
        // 32.
        auto word = static_cast<std::uint32_t>(random());
        for (int j = 0; j < 8; ++j, word >>= 4) text.push_back(digits[word & 0xF]);
    }
    return text;
}

}  // namespace

bool IsInvalidFileNameCharacter(char32_t c) {
    switch (c) {
        case '"':
        case '<':
        case '>':
        case '|':
        case ':':
        case '*':
        case '?':
        case '\\':
        case '/':
            return true;
        default:
            return c < 32;
    }
}

namespace {

// Writes the escape character and then the code, highest digit first: ':' with the escape '%'
// becomes "%003A".
void AppendCode(std::string& out, char32_t escape, char32_t c) {
    static constexpr char hex[] = "0123456789ABCDEF";
    utf8::Append(out, escape);
    // Four digits per UTF-16 unit, as the name would be escaped on any system.
    auto unit = [&](std::uint32_t u) {
        for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(u >> shift) & 0xF]);
    };
    if (c >= 0x10000) {
        std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
        unit(0xD800 + (v >> 10));
        unit(0xDC00 + (v & 0x3FF));
    } else {
        unit(static_cast<std::uint32_t>(c));
    }
}

// Folds only A to Z, so the result does not depend on the locale and bytes of multi-byte
// characters must match exactly.
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

// Compares the whole name: "COM1" and "nul" match, but "com" and "com10" do not.
bool IsReservedDeviceName(std::string_view name) {
    static constexpr std::string_view fixed[] = {"con", "prn", "aux", "nul"};
    for (auto reserved : fixed) {
        if (EqualsIgnoreAsciiCase(name, reserved)) return true;
    }
    if (name.size() == 4 && name[3] >= '0' && name[3] <= '9') {
        return EqualsIgnoreAsciiCase(name.substr(0, 3), "com") || EqualsIgnoreAsciiCase(name.substr(0, 3), "lpt");
    }
    return false;
}

}  // namespace

bool IOUtilities::IsPathRooted(std::string_view path) noexcept {
    if (path.empty()) return false;
    if (path[0] == '\\' || path[0] == '/') return true;
    // A drive-style prefix such as "C:" counts as rooted on every system, so FullPath leaves such
    // a text where it is instead of placing it under the current folder.
    return path.size() >= 2 && path[1] == ':';
}

std::optional<FileAttributes> IOUtilities::PathGetAttributes(std::string_view path) noexcept {
    try {
        // The system reads a path only up to its first NUL, so without this test the answer could
        // be about a different, shorter path.
        if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
        std::error_code ec;
        fs::file_status status = fs::status(fs::path(path), ec);
        if (ec || !fs::exists(status)) return std::nullopt;
        std::uint32_t bits = 0;
        if (fs::is_directory(status)) bits |= static_cast<std::uint32_t>(FileAttributes::Directory);
        if (IsReadOnly(status.permissions())) bits |= static_cast<std::uint32_t>(FileAttributes::ReadOnly);
        // Normal stands only for the absence of the other bits; a read-only folder gives 16 + 1 =
        // 17.
        if (bits == 0) bits = static_cast<std::uint32_t>(FileAttributes::Normal);
        return static_cast<FileAttributes>(bits);
    } catch (...) {
        return std::nullopt;
    }
}

// True for whatever exists and is not a folder, which includes devices and sockets.
bool IOUtilities::PathIsFile(std::string_view path) noexcept {
    auto attributes = PathGetAttributes(path);
    return attributes && !HasFlag(*attributes, FileAttributes::Directory);
}

bool IOUtilities::PathIsDirectory(std::string_view path) noexcept {
    auto attributes = PathGetAttributes(path);
    return attributes && HasFlag(*attributes, FileAttributes::Directory);
}

bool IOUtilities::FileEnsureDirectory(std::string_view path, bool throwOnError) {
    // Declared outside the try block so that the trace can name the folder once it is known, and
    // the original path before that.
    fs::path folder;
    try {
        fs::path full = FullPath(path);
        if (!full.has_relative_path()) return false;  // a root has no folder
        folder = full.parent_path();
        // Reached by a path that is rooted only by its backslash or colon: where '/' is the sole
        // separator, "C:\x" is a single component without a parent.
        if (folder.empty()) return false;
        if (PathIsDirectory(folder.native())) return true;
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) ThrowFilesystem("Cannot create '" + folder.string() + "'", ec);
        return true;
    } catch (...) {
        if (throwOnError) throw;
        TESSALY_TRACE_WARNING("Cannot create the folder '" + (folder.empty() ? std::string(path) : folder.string()) +
                              "': " + DescribeCurrentException());
        return false;
    }
}

bool IOUtilities::DirectoryCheckCanWrite(std::string_view directoryPath) noexcept {
    try {
        if (!PathIsDirectory(directoryPath)) return false;
        fs::path probe = fs::path(directoryPath) / ("temp" + NewGuidText() + ".txt");
        {
            // Exclusive create: never touches an existing file.
            std::FILE* file = std::fopen(probe.c_str(), "wx");
            if (file == nullptr)
                ThrowFilesystem("Cannot create '" + probe.string() + "'",
                                std::error_code(errno, std::generic_category()));
            static constexpr std::string_view text = "You can safely delete this file";
            bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
            // The text may sit in the stream's buffer until the close, so a full disk can show up
            // only here. The close also runs after a failed write, so the handle is not leaked.
            bool closed = std::fclose(file) == 0;
            if (!written || !closed) {
                // Saved before the clean-up, because removing the probe can change errno.
                int error = errno;
                std::error_code ignored;
                fs::remove(probe, ignored);
                ThrowFilesystem("Cannot write '" + probe.string() + "'",
                                std::error_code(error, std::generic_category()));
            }
        }
        if (!FileDelete(probe.native(), false, false)) {
            // A probe left behind means the folder does not take what the product writes and deletes.
            TESSALY_TRACE_WARNING("Cannot write into '" + std::string(directoryPath) +
                                  "': the probe file could not be deleted");
            return false;
        }
        return true;
    } catch (...) {
        TESSALY_TRACE_WARNING("Cannot write into '" + std::string(directoryPath) + "': " + DescribeCurrentException());
        return false;
    }
}

// A missing path or a folder answers false even with `throwOnError`; only failures after this
// first test are thrown or traced.
bool IOUtilities::FileDelete(std::string_view path, bool unprotect, bool throwOnError) {
    if (!PathIsFile(path)) return false;
    try {
        fs::path file(path);
        std::error_code ec;
        fs::perms permissions = fs::status(file, ec).permissions();
        if (ec) ThrowFilesystem("Cannot read the attributes of '" + std::string(path) + "'", ec);
        if (IsReadOnly(permissions)) {
            if (!unprotect) ThrowAccessDenied(std::string(path));
            // Adds the one bit and keeps the rest of the mode; for a symbolic link it is the
            // target's mode that changes, while the removal below takes away the link itself.
            fs::permissions(file, fs::perms::owner_write, fs::perm_options::add, ec);
            if (ec) ThrowFilesystem("Cannot clear the read-only attribute of '" + std::string(path) + "'", ec);
        }
        if (!fs::remove(file, ec) || ec) {
            // remove answers false without an error when the file vanished after the test above; a
            // code is set so that this too is reported as a failure.
            if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
            ThrowFilesystem("Cannot delete '" + std::string(path) + "'", ec);
        }
        return true;
    } catch (...) {
        if (throwOnError) throw;
        TESSALY_TRACE_WARNING("Cannot delete '" + std::string(path) + "': " + DescribeCurrentException());
        return false;
    }
}

bool IOUtilities::FileOverwrite(std::string_view source, std::string_view destination, bool unprotect,
                                bool throwOnError) {
    try {
        // Two names of one file (the same text, or hard and symbolic links) must not be copied
        // onto themselves: that would truncate the file.
        if (FullPath(source) == FullPath(destination)) return false;
        std::error_code ec;
        // Catches links that the text comparison cannot see. An error, for instance for a
        // destination that does not exist yet, counts as "not the same file" and the copy goes on.
        if (fs::equivalent(fs::path(source), fs::path(destination), ec) && !ec) return false;
    } catch (...) {
        if (throwOnError) throw;
        TESSALY_TRACE_WARNING("Cannot copy '" + std::string(source) + "' over '" + std::string(destination) +
                              "': " + DescribeCurrentException());
        return false;
    }
    // Without `throwOnError` a missing source ends here, untraced and before a folder is created.
    if (!throwOnError && !PathIsFile(source)) return false;
    if (!FileEnsureDirectory(destination, throwOnError)) return false;
    if (unprotect) {
        fs::path folder = fs::path(destination).parent_path();
        // A bare file name has an empty parent, which the folder test would reject; "." names the
        // current folder instead.
        if (folder.empty()) folder = ".";
        // The result is not used: if the old file stays, the read-only check and the copy below
        // decide the outcome.
        if (DirectoryCheckCanWrite(folder.native())) FileDelete(destination, unprotect, throwOnError);
    }
    try {
        std::error_code ec;
        fs::file_status target = fs::status(fs::path(destination), ec);
        // Checked explicitly because a privileged process could write to the file despite its
        // mode.
        if (!ec && fs::exists(target) && !fs::is_directory(target) && IsReadOnly(target.permissions())) {
            ThrowAccessDenied(std::string(destination));
        }
        fs::copy_file(fs::path(source), fs::path(destination), fs::copy_options::overwrite_existing, ec);
        if (ec) ThrowFilesystem("Cannot copy '" + std::string(source) + "'", ec);
        return true;
    } catch (...) {
        if (throwOnError) throw;
        TESSALY_TRACE_WARNING("Cannot copy '" + std::string(source) + "' over '" + std::string(destination) +
                              "': " + DescribeCurrentException());
        return false;
    }
}

// Example: "/home/user/docs/report.txt" with maximum 21 has a limit of 20. The name "/report.txt"
// takes 11 and the dots 3, leaving room for 6, so "/home/" stays and the result is
// "/home/.../report.txt", exactly 20 characters.
std::string IOUtilities::PathCompact(std::string_view path, std::size_t maximum) {
    static constexpr std::string_view ellipsis = "...";
    const std::size_t limit = maximum == 0 ? 0 : maximum - 1;
    if (utf8::Length(path) <= limit) return std::string(path);
    // Characters of the text, as byte offsets, so that cuts fall on character boundaries.
    auto prefixChars = [](std::string_view text, std::size_t count) {
        std::size_t pos = 0;
        for (std::size_t i = 0; i < count && pos < text.size(); ++i) utf8::Next(text, pos);
        return text.substr(0, pos);
    };
    // Too short for any text beside the dots, so only dots are returned: two for a limit of 2,
    // none for 0. This also keeps the subtractions below from wrapping around.
    if (limit <= ellipsis.size()) return std::string(ellipsis.substr(0, limit));
    std::size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash);  // with its separator
    std::size_t nameLength = utf8::Length(name);
    if (nameLength + ellipsis.size() > limit) {
        std::string_view bare = slash == std::string_view::npos ? name : name.substr(1);
        // With a limit of 8, "/a/longname.txt" becomes "longn...", the separator being dropped.
        return std::string(prefixChars(bare, limit - ellipsis.size())) + std::string(ellipsis);
    }
    // Keep the leading folders that fit, whole.
    std::string_view head = path.substr(0, slash == std::string_view::npos ? 0 : slash);
    std::size_t room = limit - ellipsis.size() - nameLength;
    std::size_t keep = 0;
    // Stepping by bytes is sound, since neither separator can occur inside a multi-byte UTF-8
    // character.
    for (std::size_t pos = 0; pos < head.size(); ++pos) {
        if (head[pos] != '/' && head[pos] != '\\') continue;
        if (utf8::Length(head.substr(0, pos + 1)) > room) break;
        keep = pos + 1;
    }
    return std::string(head.substr(0, keep)) + std::string(ellipsis) + std::string(name);
}

bool IOUtilities::PathIsValid(std::string_view path) noexcept {
    if (utf8::TrimWhiteSpace(path).empty()) return false;
    if (path.find('\0') != std::string_view::npos || path.size() > 4095) return false;
    std::size_t start = 0;
    // The `<=` lets the last component be checked as well; after a trailing slash it is empty and
    // passes. Only '/' separates, so a backslash counts towards its component.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end - start > MaximumFileNameBytes) return false;
        start = end + 1;
    }
    return true;
}

std::optional<std::string> IOUtilities::NameToValidFileName(std::string_view fileName, char32_t escape) {
    std::string result;
    result.reserve(fileName.size());
    for (std::size_t pos = 0; pos < fileName.size();) {
        char32_t c = utf8::Next(fileName, pos);
        // Tested before the control characters, so that one which counts as white space becomes a
        // space instead of vanishing. Leading white space adds nothing, as the result is still
        // empty.
        if (utf8::IsWhiteSpace(c)) {
            if (!result.empty() && result.back() != ' ') result.push_back(' ');
        } else if (c < 32 || (c >= 127 && c <= 159)) {
            // control characters are dropped
        } else if (IsInvalidFileNameCharacter(c)) {
            AppendCode(result, escape, c);
        } else {
            utf8::Append(result, c);
        }
    }
    // Leave room for the caller's extension within one file-name component.
    std::string_view cut = utf8::PrefixBytes(result, MaximumFileNameBytes - ExtensionRoomBytes);
    while (!cut.empty() && (cut.back() == ' ' || cut.back() == '.')) cut.remove_suffix(1);
    cut = utf8::TrimWhiteSpace(cut);
    if (cut.empty()) return std::nullopt;
    // Tested last, since trimming can produce a reserved name: "nul." has become "nul" by now.
    if (IsReservedDeviceName(cut)) {
        // One escape for the whole name, then the codes of its (ASCII) characters.
        static constexpr char hex[] = "0123456789ABCDEF";
        std::string escaped;
        utf8::Append(escaped, escape);
        for (char c : cut) {
            auto u = static_cast<unsigned char>(c);
            // "con" with the escape '%' gives "%0063006F006E". Reserved names have at most four
            // characters, so the result stays far below the length limit and needs no second cut.
            escaped += {'0', '0', hex[u >> 4], hex[u & 0xF]};
        }
        return escaped;
    }
    return std::string(cut);
}

}  // namespace tessaly::common
