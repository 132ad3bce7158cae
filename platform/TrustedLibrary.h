#pragma once
// Opening a library that a privileged process may load: a plain file name inside one folder,
// where the library and every folder on the way to it can be changed only by root or the given
// user. Used by the elevation launcher, so it depends on nothing else of the platform layer.
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tessaly::platform {

struct TrustedLibrary {
    // An open descriptor of the checked file (load it through /proc/self/fd), -1 when refused.
    int Fd = -1;
    // Why it was refused.
    std::string Error;
};

// Opens `name` in the absolute `folder` when: the name is a plain file name ending in ".so" (no
// folder part, no "..", only letters, digits and "._+-"); the library is a regular file, not a
// link; it, the folder and each folder above are owned by root or `trustedUser`; and none is
// writable by group or others, except folders above `folder` that have the sticky bit (so a
// non-owner cannot move what is in them). Each step opens relative to the previous one without
// following links, so nothing can be swapped in between the check and the load.
TrustedLibrary OpenTrustedLibrary(std::string_view folder, std::string_view name, uid_t trustedUser);

}  // namespace tessaly::platform
