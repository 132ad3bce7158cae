#pragma once
// The application's theme: the system's choice captured at start, the host's stored choice, and
// its application to the windows (Fusion style with a light or dark palette).
#include <functional>
#include <optional>

#include <QColor>

class QPalette;
class QWidget;

namespace tessaly::app {

enum class ElementTheme : int { Default = 0, Light = 1, Dark = 2 };

// Colours a theme needs beyond the palette's roles; each comes in the shade of the palette it
// is asked with, so it reaches the contrast of the palette's own text.
enum class ThemeColor { CautionBackground, CriticalBackground, ErrorText };

class ThemeExtensions {
public:
    using Provider = std::function<ElementTheme()>;

    // Whether the desktop asks for dark windows (GTK_THEME ending in ":dark", or a dark window
    // colour in the platform's palette); read once, before the application changes its palette.
    static bool IsDarkMode();
    // Dark when IsDarkMode, else Light.
    static ElementTheme SystemTheme();

    static void SetThemeProvider(Provider provider);
    // The provider's answer, else the system theme.
    static ElementTheme CurrentTheme();
    // The theme an ElementTheme resolves to: Default follows the system.
    static bool ResolvesDark(ElementTheme theme);

    // Applies the theme (none: CurrentTheme) to the application's palette. A null window is an
    // argument error naming "window".
    static void ApplyTheme(QWidget* window, std::optional<ElementTheme> theme = std::nullopt);
    // The theme last applied.
    static ElementTheme AppliedTheme();

    // Whether a palette is a dark one (its window colour is dark).
    static bool IsDark(const QPalette& palette);
    static QColor Color(const QPalette& palette, ThemeColor color);
    // Runs apply with the application's palette now and again whenever the widget's palette
    // changes (a change of theme), for colours that ThemeColor gives. The changes apply makes
    // itself do not call it again.
    using PaletteApply = std::function<void(QWidget&, const QPalette& theme)>;
    static void FollowPalette(QWidget* widget, PaletteApply apply);
};

}  // namespace tessaly::app
