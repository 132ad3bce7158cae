#pragma once
// Machine-wide folders: the common application-data folder (/var/lib) and the key store's
// machine hive. Tests re-root them: in process with OverrideSystemRoot, in the processes they
// start with the environment variable TESSALY_SYSTEM_ROOT, which a process started by pkexec or
// running set-user-id ignores.
#include <filesystem>
#include <optional>

namespace tessaly::platform {

// "/" unless re-rooted.
std::filesystem::path SystemRoot();
// SystemRoot()/var/lib.
std::filesystem::path CommonAppDataDir();

// Re-roots the machine-wide folders of this process (none: back to the environment's choice).
void OverrideSystemRoot(std::optional<std::filesystem::path> root);

}  // namespace tessaly::platform
