/*
 * Apply stores the defaults through the caller's function and then rebuilds, selects or postpones
 * the settings page; ShowPendingSettings later carries out a postponed showing.
 */
#include "app/Utilities/PreviewDefaultsNavigator.h"

#include "platform/Exceptions.h"

namespace tessaly::app {

void PreviewDefaultsNavigator::Apply(const AppActivationMode* mode, const ApplyFunction& apply,
                                     const std::function<void()>& applied) {
    if (mode == nullptr) throw ArgumentNullError("mode");
    if (!apply) throw ArgumentNullError("apply");
    if (!mode->CommandLine) return;
    // A false result means no page change and no applied callback.
    if (!apply(mode->CommandLine.get())) return;
    if (applied) applied();
    if (target_.IsShowingSettings && target_.IsShowingSettings()) {
        if (target_.RebuildSettings) target_.RebuildSettings();
    } else if (target_.IsLoaded && target_.IsLoaded()) {
        if (target_.SelectSettings) target_.SelectSettings();
    } else {
        pending_ = true;
    }
}

bool PreviewDefaultsNavigator::ShowPendingSettings() {
    if (!pending_) return false;
    // Cleared before the callback, so a nested call finds nothing waiting and cannot select twice.
    pending_ = false;
    if (target_.SelectSettings) target_.SelectSettings();
    return true;
}

}  // namespace tessaly::app
