/*
 * Answers the viewer's requests by forwarding them to the current main window and settings, looked
 * up afresh on each call; without a window, opening a model and applying a theme do nothing.
 */
#include "app/StepAppHost.h"

#include "app/MainWindow.h"
#include "common/Localization.h"
#include "product/Settings.h"

#ifndef TESSALY_APP_VERSION
// Used when the build defines no version.
#define TESSALY_APP_VERSION "0.0.0.0"
#endif

namespace tessaly::app {

QWidget* StepAppHost::Window() const {
    return MainWindow::Instance();
}

void StepAppHost::OpenModel() {
    if (MainWindow* window = MainWindow::Instance()) window->OpenModelFile(std::nullopt, true);
}

void StepAppHost::ApplyTheme(ElementTheme theme) {
    if (MainWindow* window = MainWindow::Instance()) ThemeExtensions::ApplyTheme(window, theme);
}

std::string StepAppHost::ProductVersion() const {
    return common::Localization::GetString("AppDisplayName") + " " + TESSALY_APP_VERSION;
}

product::Settings& StepAppHost::SettingsObject() const {
    return product::Settings::Current();
}

}  // namespace tessaly::app
