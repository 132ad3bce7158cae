#pragma once
// For each activation: lets the host store the preview defaults sent by the file manager's
// preview, then brings the settings page forward so the user sees them; before the window has
// loaded, the showing waits for it.
#include <functional>

#include "app/Utilities/Activation.h"

namespace tessaly::app {

class PreviewDefaultsNavigator {
public:
    // What the navigator does to the main window's navigation and page frame.
    struct Target {
        std::function<bool()> IsLoaded;
        std::function<bool()> IsShowingSettings;
        // Selects the settings entry of the navigation (which shows the page).
        std::function<void()> SelectSettings;
        // Navigates to a new settings page.
        std::function<void()> RebuildSettings;
    };
    using ApplyFunction = std::function<bool(const common::CommandLine* commandLine)>;

    explicit PreviewDefaultsNavigator(Target target) : target_(std::move(target)) {}

    // A null mode or apply: argument-null error naming "mode" or "apply".
    void Apply(const AppActivationMode* mode, const ApplyFunction& apply, const std::function<void()>& applied = {});
    // Shows the settings page when a showing waits; true when it did.
    bool ShowPendingSettings();
    bool Pending() const { return pending_; }

private:
    Target target_;
    bool pending_ = false;
};

}  // namespace tessaly::app
