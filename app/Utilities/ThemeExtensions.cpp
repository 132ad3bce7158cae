#include "app/Utilities/ThemeExtensions.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <atomic>
#include <cstdlib>
#include <string_view>

#include "app/Utilities/GuardedSlot.h"
#include "platform/Exceptions.h"

namespace tessaly::app {

namespace {

GuardedSlot<ThemeExtensions::Provider>& TheProvider() {
    static GuardedSlot<ThemeExtensions::Provider> provider;
    return provider;
}

std::atomic<int>& Applied() {
    static std::atomic<int> applied{static_cast<int>(ElementTheme::Default)};
    return applied;
}

// The colours of one theme, in the palette roles the widgets use.
struct ThemeColours {
    QColor Window, WindowText, Base, AlternateBase, Button, Highlight, HighlightedText, Placeholder, Link, Disabled;
};

QPalette MakePalette(const ThemeColours& c) {
    QPalette p;
    p.setColor(QPalette::Window, c.Window);
    p.setColor(QPalette::WindowText, c.WindowText);
    p.setColor(QPalette::Base, c.Base);
    p.setColor(QPalette::AlternateBase, c.AlternateBase);
    p.setColor(QPalette::Text, c.WindowText);
    p.setColor(QPalette::Button, c.Button);
    p.setColor(QPalette::ButtonText, c.WindowText);
    p.setColor(QPalette::Highlight, c.Highlight);
    p.setColor(QPalette::HighlightedText, c.HighlightedText);
    p.setColor(QPalette::ToolTipBase, c.Base);
    p.setColor(QPalette::ToolTipText, c.WindowText);
    p.setColor(QPalette::PlaceholderText, c.Placeholder);
    p.setColor(QPalette::Link, c.Link);
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, c.Disabled);
    }
    return p;
}

QPalette LightPalette() {
    return MakePalette({{243, 243, 246}, {28, 28, 30}, {255, 255, 255}, {236, 236, 240}, {251, 251, 253},
                        {0, 95, 184}, {255, 255, 255}, {110, 110, 118}, {0, 95, 184}, {150, 150, 156}});
}

QPalette DarkPalette() {
    return MakePalette({{32, 32, 38}, {236, 236, 240}, {24, 24, 30}, {40, 40, 48}, {45, 45, 52},
                        {76, 160, 230}, {16, 16, 20}, {150, 150, 158}, {110, 180, 240}, {120, 120, 128}});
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

void ThemeExtensions::SetThemeProvider(Provider provider) { TheProvider().Set(std::move(provider)); }

ElementTheme ThemeExtensions::CurrentTheme() {
    const Provider provider = TheProvider().Get();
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
