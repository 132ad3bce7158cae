/*
 * Switches the application between a light and a dark palette and draws the control edges that
 * Fusion leaves too faint. ApplyTheme is the centre: it resolves the requested theme, records it,
 * installs the style once and sets the application palette. Qt then sends widgets a palette
 * change, which each follower turns into another run of its callback. The desktop's own preference
 * is read once and kept, so it has to be read before the first palette is set; afterwards the
 * palette would only show the application's own colours.
 */
#include "app/Utilities/ThemeExtensions.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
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

// Holds the theme as an int, Default until the first ApplyTheme.
std::atomic<int>& Applied() {
    static std::atomic<int> applied{static_cast<int>(ElementTheme::Default)};
    return applied;
}

// The colours of one theme, in the palette roles the widgets use. Mid outlines the controls
// that need a visible edge (boxes to tick, fields to type in): at least 3:1 against Window and
// Base. The text colours reach 4.5:1 against both.
struct ThemeColours {
    QColor Window, WindowText, Base, AlternateBase, Button, Highlight, HighlightedText, Placeholder, Link, Disabled;
    QColor Light, Midlight, Mid, Dark, Shadow;
};

// Setting a role without a group fills the active, inactive and disabled groups alike. The
// disabled text colours must therefore come last, or the general calls would overwrite them.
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
    p.setColor(QPalette::Light, c.Light);
    p.setColor(QPalette::Midlight, c.Midlight);
    p.setColor(QPalette::Mid, c.Mid);
    p.setColor(QPalette::Dark, c.Dark);
    p.setColor(QPalette::Shadow, c.Shadow);
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, c.Disabled);
    }
    return p;
}

// The triples fill ThemeColours by position, so reordering its fields changes colours without a
// compile error. The tenth is Disabled, the thirteenth Mid.
QPalette LightPalette() {
    return MakePalette({{243, 243, 246},
                        {28, 28, 30},
                        {255, 255, 255},
                        {236, 236, 240},
                        {251, 251, 253},
                        {0, 95, 184},
                        {255, 255, 255},
                        {100, 100, 108},
                        {0, 95, 184},
                        {150, 150, 156},
                        {255, 255, 255},
                        {222, 222, 228},
                        {118, 118, 128},
                        {160, 160, 168},
                        {80, 80, 88}});
}

QPalette DarkPalette() {
    return MakePalette({{32, 32, 38},
                        {236, 236, 240},
                        {24, 24, 30},
                        {40, 40, 48},
                        {45, 45, 52},
                        {76, 160, 230},
                        {16, 16, 20},
                        {150, 150, 158},
                        {110, 180, 240},
                        {120, 120, 128},
                        {72, 72, 82},
                        {60, 60, 68},
                        {140, 140, 150},
                        {20, 20, 24},
                        {0, 0, 0}});
}

// Fusion outlines boxes and fields with a shade of the window colour, which disappears on a dark
// window; the edges are drawn again in the palette's Mid. A keyboard focus keeps its highlight.
class ThemeStyle : public QProxyStyle {
public:
    ThemeStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        // The base draws first, so the outline lands on top of Fusion's own edge.
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (element == PE_IndicatorCheckBox)
            Outline(option, painter, option->rect, 0);
        else if (element == PE_FrameLineEdit)
            Outline(option, painter, option->rect, 2);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        // The cast gives null for a spin box, which then passes the frame test below. A combo box
        // is outlined only when it is editable and has a frame.
        const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
        const bool field = control == CC_SpinBox || (control == CC_ComboBox && combo && combo->editable);
        if (field && (!combo || combo->frame)) Outline(option, painter, option->rect, 2);
    }

private:
    static void Outline(const QStyleOption* option, QPainter* painter, QRect rect, int radius) {
        // Both flags are needed: a field focused by a mouse click still gets the Mid outline,
        // while one reached by keyboard keeps Fusion's highlight.
        if ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange)) return;
        if (!(option->state & State_Enabled)) return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, radius > 0);
        painter->setPen(QPen(option->palette.color(QPalette::Mid), 1));
        painter->setBrush(Qt::NoBrush);
        // A one-pixel pen is centred on its path, so the half-pixel inset makes it cover whole
        // pixels: a width of 20 from 0 gives edges at 0.5 and 19.5, filling pixels 0 and 19.
        const QRectF edge = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
        if (radius > 0)
            painter->drawRoundedRect(edge, radius, radius);
        else
            painter->drawRect(edge);
        painter->restore();
    }
};

// Calls apply when the widget's palette changes, except for the changes apply itself makes.
class PaletteFollower : public QObject {
public:
    // The widget is the parent and so deletes the follower. The first Apply runs here, so the
    // widget has its colours when the constructor returns.
    PaletteFollower(QWidget* widget, ThemeExtensions::PaletteApply apply)
        : QObject(widget), widget_(widget), apply_(std::move(apply)) {
        widget->installEventFilter(this);
        Apply();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ && event->type() == QEvent::PaletteChange) Apply();
        // False lets the event go on to the widget, which still has to handle its palette change.
        return false;
    }

private:
    void Apply() {
        // If the callback sets the widget's palette, Qt sends PaletteChange at once and
        // eventFilter comes back here; without the flag that would recurse.
        if (applying_ || widget_ == nullptr) return;
        applying_ = true;
        // Passes the application's palette, not the widget's, so colours the callback set earlier
        // do not feed into the next run.
        apply_(*widget_, QApplication::palette());
        applying_ = false;
    }

    QPointer<QWidget> widget_;
    ThemeExtensions::PaletteApply apply_;
    bool applying_ = false;
};

bool ReadDarkMode() {
    // Only the exact ending counts: "Adwaita:dark" is dark here, while "Adwaita-dark" is left to
    // the palette test below.
    if (const char* gtk = std::getenv("GTK_THEME"); gtk != nullptr && std::string_view(gtk).ends_with(":dark")) {
        return true;
    }
    // Without an application object there is no platform palette to ask. IsDarkMode keeps whatever
    // the first call returns, so the application should exist by then.
    if (QGuiApplication::instance() == nullptr) return false;
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

}  // namespace

bool ThemeExtensions::IsDarkMode() {
    static const bool dark = ReadDarkMode();
    return dark;
}

ElementTheme ThemeExtensions::SystemTheme() {
    return IsDarkMode() ? ElementTheme::Dark : ElementTheme::Light;
}

void ThemeExtensions::SetThemeProvider(Provider provider) {
    TheProvider().Set(std::move(provider));
}

ElementTheme ThemeExtensions::CurrentTheme() {
    // The local keeps the test and the call on the same provider, even if another is set in
    // between. A provider may answer Default, which ResolvesDark settles later.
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
    // The argument of value_or is evaluated either way, so the provider runs even when a theme is
    // passed in.
    const ElementTheme chosen = theme.value_or(CurrentTheme());
    // Stored as chosen, not as resolved: Default stays Default even when it leads to the dark
    // palette.
    Applied() = static_cast<int>(chosen);
    // The cast keeps later calls from installing the style again. QApplication takes ownership of
    // the new style.
    if (dynamic_cast<ThemeStyle*>(QApplication::style()) == nullptr) QApplication::setStyle(new ThemeStyle());
    QApplication::setPalette(ResolvesDark(chosen) ? DarkPalette() : LightPalette());
    window->update();
}

ElementTheme ThemeExtensions::AppliedTheme() {
    return static_cast<ElementTheme>(Applied().load());
}

// Lightness is the mean of the largest and smallest channel: the dark window (32, 32, 38) gives
// about 35, the light one (243, 243, 246) about 244, on either side of 128.
bool ThemeExtensions::IsDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor ThemeExtensions::Color(const QPalette& palette, ThemeColor color) {
    const bool dark = IsDark(palette);
    switch (color) {
        case ThemeColor::CautionBackground:
            return dark ? QColor(74, 58, 22) : QColor(255, 244, 206);
        case ThemeColor::CriticalBackground:
            return dark ? QColor(80, 36, 38) : QColor(253, 231, 233);
        case ThemeColor::ErrorText:
            return dark ? QColor(255, 153, 164) : QColor(176, 32, 20);
    }
    // Reached only by a value outside the enumerators.
    return palette.color(QPalette::WindowText);
}

void ThemeExtensions::FollowPalette(QWidget* widget, PaletteApply apply) {
    if (widget == nullptr) throw ArgumentNullError("widget");
    if (!apply) throw ArgumentNullError("apply");
    // Not a leak: the follower is a child of the widget. Calling this twice for one widget creates
    // two followers, and both callbacks run.
    new PaletteFollower(widget, std::move(apply));
}

}  // namespace tessaly::app
