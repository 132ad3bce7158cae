#pragma once
// A stand-in for the desktop application at the place the library starts it from: a script that
// writes its arguments one per line to a record file (complete once it exists).
#include "tests/TestSupport.h"

#include <filesystem>

namespace tessaly::testing {

inline std::filesystem::path WriteStubApplication(const std::filesystem::path& path,
                                                  const std::filesystem::path& record) {
    namespace fs = std::filesystem;
    fs::create_directories(path.parent_path());
    fs::remove(path);
    WriteFile(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record.string() + ".tmp\" && mv \"" + record.string() +
                        ".tmp\" \"" + record.string() + "\"\n");
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return path;
}

}  // namespace tessaly::testing
