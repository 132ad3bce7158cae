/*
 * Picks the root of the machine-wide folders anew on every call: the in-process override first,
 * then the environment variable, then "/".
 */
#include "platform/SystemFolders.h"

#include <cstdlib>
#include <mutex>
#include <unistd.h>

#include "platform/ProcessLifetime.h"

namespace tessaly::platform {

namespace {
std::mutex overrideMutex;
// Callers hold overrideMutex for as long as they use the returned reference.
std::optional<std::filesystem::path>& Override() {
    static ProcessLifetime<std::optional<std::filesystem::path>> root;
    return *root;
}

// An elevated process must not let its caller choose where machine-wide state goes.
bool EnvironmentTrusted() {
    return std::getenv("PKEXEC_UID") == nullptr && ::getuid() == ::geteuid();
}
}  // namespace

std::filesystem::path SystemRoot() {
    {
        std::lock_guard lock(overrideMutex);
        // The result is copied while the lock is held, so a later override can't change it under
        // the caller.
        if (Override()) return *Override();
    }
    if (EnvironmentTrusted()) {
        const char* root = std::getenv("TESSALY_SYSTEM_ROOT");
        // An empty or relative value is ignored and "/" is used.
        if (root != nullptr && root[0] == '/') return root;
    }
    return "/";
}

std::filesystem::path CommonAppDataDir() {
    return SystemRoot() / "var" / "lib";
}

void OverrideSystemRoot(std::optional<std::filesystem::path> root) {
    std::lock_guard lock(overrideMutex);
    Override() = std::move(root);
}

}  // namespace tessaly::platform
