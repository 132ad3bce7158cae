#pragma once
// The application's viewer host: the main window, the open dialog, the theme and the product's settings.
#include "app/Pages/Mesh3DAppHost.h"

namespace tessaly::app {

class StepAppHost final : public Mesh3DAppHost {
public:
    QWidget* Window() const override;
    void OpenModel() override;
    void ApplyTheme(ElementTheme theme) override;
    std::string ProductVersion() const override;
    product::Settings& SettingsObject() const override;
};

}  // namespace tessaly::app
