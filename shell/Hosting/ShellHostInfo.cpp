/*
 * Holds one optional path for the whole process behind a mutex; readers get a copy, which a later
 * set does not change.
 */
#include "shell/Hosting/ShellHostInfo.h"

#include <mutex>

namespace tessaly::shell {

namespace {
struct Slot {
    std::mutex Mutex;
    std::optional<std::string> Path;
};
Slot& TheSlot() {
    // Built on first use, whichever caller comes first.
    static Slot slot;
    return slot;
}
}  // namespace

std::optional<std::string> ShellHostInfo::ModulePath() {
    auto& slot = TheSlot();
    std::lock_guard lock(slot.Mutex);
    return slot.Path;
}

void ShellHostInfo::SetModulePath(std::optional<std::string> path) {
    auto& slot = TheSlot();
    std::lock_guard lock(slot.Mutex);
    slot.Path = std::move(path);
}

}  // namespace tessaly::shell
