#pragma once
// The settings page: theme, language, the stored file-manager preview defaults, and the
// system information.
#include <QWidget>

class QComboBox;
class QCheckBox;

namespace tessaly::app {

class LanguageCard;

class SettingsPage : public QWidget {
public:
    explicit SettingsPage(QWidget* parent = nullptr);

    QComboBox* ThemeCombo() const { return theme_; }
    LanguageCard* Language() const { return language_; }
    // The check box that shows a stored Explorer preview value ("ExplorerWireframe", ...).
    QCheckBox* ExplorerBox(const char* key) const;

    // The system-information dialog with a copy button.
    static void ShowSystemInformation(QWidget* parent);

private:
    void OnThemeChanged();

    QComboBox* theme_ = nullptr;
    LanguageCard* language_ = nullptr;
    bool loading_ = false;
};

}  // namespace tessaly::app
