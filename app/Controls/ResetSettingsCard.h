#pragma once
// The card that resets all settings: it asks first, tells the page to reset, then rebuilds the
// page so that every control shows the new values.
#include <functional>

#include "app/Controls/SettingsCard.h"

class QPushButton;

namespace tessaly::app {

class ResetSettingsCard : public SettingsCard {
public:
    explicit ResetSettingsCard(QWidget* parent = nullptr);

    // Raised after the user confirmed, before the page is rebuilt.
    std::function<void()> ResetConfirmed;
    QPushButton* Button() const { return button_; }

    void OnResetClick();
    // Rebuilds the page that holds the element; false when it is on no page of the main window.
    static bool ReloadPage(QWidget* element);

private:
    QPushButton* button_;
};

}  // namespace tessaly::app
