#include "app/Utilities/ThemeExtensions.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "platform/Exceptions.h"

namespace tessaly::app {

namespace {

std::mutex& ProviderMutex() {
    static std::mutex mutex;
    return mutex;
}

ThemeExtensions::Provider& TheProvider() {
    static ThemeExtensions::Provider provider;
    return provider;
}

std::atomic<int>& Applied() {
    static std::atomic<int> applied{static_cast<int>(ElementTheme::Default)};
    return applied;
}

QPalette LightPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(243, 243, 246));
    p.setColor(QPalette::WindowText, QColor(28, 28, 30));
    p.setColor(QPalette::Base, QColor(255, 255, 255));
    p.setColor(QPalette::AlternateBase, QColor(236, 236, 240));
    p.setColor(QPalette::Text, QColor(28, 28, 30));
    p.setColor(QPalette::Button, QColor(251, 251, 253));
    p.setColor(QPalette::ButtonText, QColor(28, 28, 30));
    p.setColor(QPalette::Highlight, QColor(0, 95, 184));
    p.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    p.setColor(QPalette::ToolTipBase, QColor(255, 255, 255));
    p.setColor(QPalette::ToolTipText, QColor(28, 28, 30));
    p.setColor(QPalette::PlaceholderText, QColor(110, 110, 118));
    p.setColor(QPalette::Link, QColor(0, 95, 184));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(150, 150, 156));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(150, 150, 156));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(150, 150, 156));
    return p;
}

QPalette DarkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(32, 32, 38));
    p.setColor(QPalette::WindowText, QColor(236, 236, 240));
    p.setColor(QPalette::Base, QColor(24, 24, 30));
    p.setColor(QPalette::AlternateBase, QColor(40, 40, 48));
    p.setColor(QPalette::Text, QColor(236, 236, 240));
    p.setColor(QPalette::Button, QColor(45, 45, 52));
    p.setColor(QPalette::ButtonText, QColor(236, 236, 240));
    p.setColor(QPalette::Highlight, QColor(76, 160, 230));
    p.setColor(QPalette::HighlightedText, QColor(16, 16, 20));
    p.setColor(QPalette::ToolTipBase, QColor(45, 45, 52));
    p.setColor(QPalette::ToolTipText, QColor(236, 236, 240));
    p.setColor(QPalette::PlaceholderText, QColor(150, 150, 158));
    p.setColor(QPalette::Link, QColor(110, 180, 240));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 128));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 128));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 128));
    return p;
}

bool ReadDarkMode() {
    if (const char* gtk = std::getenv("GTK_THEME"); gtk != nullptr && std::string_view(gtk).ends_with(":dark")) {
        return true;
    }
    if (QGuiApplication::instance() == nullptr) return false;
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

}  // namespace

bool ThemeExtensions::IsDarkMode() {
    static const bool dark = ReadDarkMode();
    return dark;
}

ElementTheme ThemeExtensions::SystemTheme() { return IsDarkMode() ? ElementTheme::Dark : ElementTheme::Light; }

void ThemeExtensions::SetThemeProvider(Provider provider) {
    std::lock_guard lock(ProviderMutex());
    TheProvider() = std::move(provider);
}

ElementTheme ThemeExtensions::CurrentTheme() {
    Provider provider;
    {
        std::lock_guard lock(ProviderMutex());
        provider = TheProvider();
    }
    return provider ? provider() : SystemTheme();
}

bool ThemeExtensions::ResolvesDark(ElementTheme theme) {
    if (theme == ElementTheme::Default) return SystemTheme() == ElementTheme::Dark;
    return theme == ElementTheme::Dark;
}

void ThemeExtensions::ApplyTheme(QWidget* window, std::optional<ElementTheme> theme) {
    if (window == nullptr) throw ArgumentNullError("window");
    IsDarkMode();  // the system's choice, before the palette below replaces it
    const ElementTheme chosen = theme.value_or(CurrentTheme());
    Applied() = static_cast<int>(chosen);
    if (QStyle* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);
    QApplication::setPalette(ResolvesDark(chosen) ? DarkPalette() : LightPalette());
    window->update();
}

ElementTheme ThemeExtensions::AppliedTheme() { return static_cast<ElementTheme>(Applied().load()); }

}  // namespace tessaly::app
