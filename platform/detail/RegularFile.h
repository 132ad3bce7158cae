#pragma once
// Opening a file that must be a regular file: a FIFO or a device would block in open() or
// never end, a folder cannot be read as bytes.
#include <sys/stat.h>

#include <filesystem>

#include "platform/UniqueFd.h"

namespace tessaly::platform::detail {

// Opens path with flags plus O_NONBLOCK and O_CLOEXEC, fills info with fstat and then waits on
// reads again. When open fails the descriptor is invalid and errno tells why. Anything that is
// not a regular file is closed and refused with an IoError that says what it is.
UniqueFd OpenRegularFile(const std::filesystem::path& path, int flags, struct stat& info);

}  // namespace tessaly::platform::detail
