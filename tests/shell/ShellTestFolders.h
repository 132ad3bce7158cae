#pragma once
// Machine and user folders of a test's own: the system root, the configuration, data and runtime
// folders all point into one temporary folder, for this process and those it starts.
#include "platform/SystemFolders.h"
#include "tests/TestSupport.h"

namespace tessaly::testing {

class ShellTestFolders {
public:
    ShellTestFolders() { std::filesystem::create_directories(root_ / "runtime"); }
    ~ShellTestFolders() = default;

    std::filesystem::path Root() const { return root_.Path(); }
    std::filesystem::path System() const { return root_ / "system"; }
    std::filesystem::path Config() const { return root_ / "config"; }
    std::filesystem::path Runtime() const { return root_ / "runtime"; }
    std::filesystem::path Data() const { return root_ / "data"; }

private:
    TempDir root_;
    ScopedEnv system_{"TESSALY_SYSTEM_ROOT", (root_ / "system").string()};
    ScopedEnv config_{"XDG_CONFIG_HOME", (root_ / "config").string()};
    ScopedEnv runtime_{"XDG_RUNTIME_DIR", (root_ / "runtime").string()};
    ScopedEnv data_{"XDG_DATA_HOME", (root_ / "data").string()};
};

}  // namespace tessaly::testing
