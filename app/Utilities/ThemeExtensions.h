#pragma once
// The application's theme: the system's choice captured at start, the host's stored choice, and
// its application to the windows (Fusion style with a light or dark palette).
#include <functional>
#include <optional>

class QWidget;

namespace tessaly::app {

enum class ElementTheme : int { Default = 0, Light = 1, Dark = 2 };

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
};

}  // namespace tessaly::app
