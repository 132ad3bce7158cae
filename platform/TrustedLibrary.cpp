/*
 * Walks from "/" to the folder one component at a time, checks the owner and mode of each
 * directory through its open descriptor, and opens the library relative to the last one. Each
 * openat starts from the descriptor just inspected, so renaming a folder already passed can't
 * redirect the next step. The first failed check returns Fd -1 with a message, and UniqueFd closes
 * what was open.
 */
#include "platform/TrustedLibrary.h"

#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly::platform {

namespace {

bool PlainName(std::string_view name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    for (char c : name) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '+' || c == '-';
        if (!allowed) return false;
    }
    // "a.so" passes, while a bare ".so" and "libx.so.1" don't.
    return name.size() > 3 && name.substr(name.size() - 3) == ".so";
}

std::string Describe(const std::string& what, const struct stat& info) {
    // The mask drops the file-type bits, so 040755 prints as 0755, and four digits with the
    // terminator fit the buffer.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return what + " (owner " + std::to_string(info.st_uid) + ", mode " + mode + ")";
}

// Owned by a trusted user and writable by no one else (a sticky folder above the prefix may be).
bool Trusted(const struct stat& info, uid_t trustedUser, bool stickyAllowed) {
    if (info.st_uid != 0 && info.st_uid != trustedUser) return false;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
    return stickyAllowed && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
}

}  // namespace

TrustedLibrary OpenTrustedLibrary(std::string_view folder, std::string_view name, uid_t trustedUser) {
    if (!PlainName(name)) {
        std::string error = "'";
        error.append(name).append("' is not a library name");
        return {-1, error};
    }
    if (folder.empty() || folder[0] != '/') return {-1, "the library folder is not absolute"};

    detail::UniqueFd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.Get() < 0) return {-1, std::string("cannot open /: ") + std::strerror(errno)};
    std::string walked;
    std::size_t start = 1;
    for (;;) {
        struct stat info {};
        if (::fstat(current.Get(), &info) != 0) return {-1, "cannot inspect '" + walked + "/'"};
        // For "/usr/lib" start is 1, 5 and then 9, past the size of 8, so the third pass inspects
        // lib itself, without the sticky exception. With a trailing slash lib is inspected twice,
        // the second time as the last folder.
        bool last = start > folder.size();
        if (!Trusted(info, trustedUser, !last))
            return {-1, Describe("the folder '" + walked + "/' is not trusted", info)};
        if (last) break;
        auto end = folder.find('/', start);
        if (end == std::string_view::npos) end = folder.size();
        std::string part(folder.substr(start, end - start));
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return {-1, "the library folder is not canonical"};
        walked += "/" + part;
        int next = ::openat(current.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return {-1, "cannot open the folder '" + walked + "': " + std::strerror(errno)};
        // Closes the parent, which is possible only now that the child has been opened relative to
        // it.
        current.Reset(next);
    }

    std::string file(name);
    detail::UniqueFd library(::openat(current.Get(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (library.Get() < 0) return {-1, "cannot open the library '" + file + "': " + std::strerror(errno)};
    struct stat info {};
    // Asks the descriptor and not the name, so the answer describes the very file that is handed
    // out.
    if (::fstat(library.Get(), &info) != 0) return {-1, "cannot inspect the library '" + file + "'"};
    if (!S_ISREG(info.st_mode)) return {-1, "the library '" + file + "' is not a regular file"};
    if (!Trusted(info, trustedUser, false)) return {-1, Describe("the library '" + file + "' is not trusted", info)};
    // Release passes ownership to the caller, who must close the descriptor; without it UniqueFd
    // would close it on return.
    return {library.Release(), {}};
}

}  // namespace tessaly::platform
