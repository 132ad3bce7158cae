/*
 * Stands between the application and the stored settings for theme, colours and outline, turning
 * their text into typed values and back. One host is installed with SetCurrent and then reached
 * through Current or Required. Getters read the settings on each call, and the Effective forms
 * supply a usable colour where none is stored. Setters change the settings and finish in
 * SaveAndSignal; those for the outline run ApplyLimits first, so limited values are what gets
 * saved.
 */
#include "app/Pages/Mesh3DAppHost.h"

#include <cmath>

#include "app/Utilities/GuardedSlot.h"
#include "common/ColorExtensions.h"
#include "common/PreviewRefreshSignal.h"
#include "common/Utf8.h"
#include "platform/AsciiText.h"
#include "platform/Exceptions.h"
#include "product/Settings.h"

namespace tessaly::app {

namespace {

// A local static is built on first use, so the slot is ready even for a caller that runs during
// static initialization.
GuardedSlot<std::shared_ptr<Mesh3DAppHost>>& HostSlot() {
    static GuardedSlot<std::shared_ptr<Mesh3DAppHost>> host;
    return host;
}

// The order has to match the values of ElementTheme, because ParseTheme and SetAppTheme convert
// between index and enum by a cast.
constexpr const char* ThemeNames[] = {"Default", "Light", "Dark"};

std::optional<ElementTheme> ParseTheme(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view view = common::utf8::TrimWhiteSpace(*text);
    if (view.empty()) return std::nullopt;
    for (int i = 0; i < 3; ++i) {
        if (platform::ascii::EqualsIgnoreCase(view, ThemeNames[i])) return static_cast<ElementTheme>(i);
    }
    // A digit is accepted as well as a name: " dark " and "2" both give the value 2. Other text
    // gives nullopt, and AppTheme falls back to the system theme.
    if (view == "0" || view == "1" || view == "2") return static_cast<ElementTheme>(view[0] - '0');
    return std::nullopt;
}

}  // namespace

std::shared_ptr<Mesh3DAppHost> Mesh3DAppHost::Current() {
    return HostSlot().Get();
}

void Mesh3DAppHost::SetCurrent(std::shared_ptr<Mesh3DAppHost> host) {
    HostSlot().Set(std::move(host));
}

Mesh3DAppHost& Mesh3DAppHost::Required() {
    auto host = Current();
    if (!host) throw InvalidOperationError("Mesh3DAppHost.Current was never installed");
    return *host;  // the slot keeps it alive
}

ElementTheme Mesh3DAppHost::AppTheme() const {
    return ParseTheme(SettingsObject().Theme()).value_or(ThemeExtensions::SystemTheme());
}

void Mesh3DAppHost::SetAppTheme(ElementTheme theme) {
    const std::string name = ThemeNames[std::clamp(static_cast<int>(theme), 0, 2)];
    // Choosing the stored theme again neither applies, saves nor signals. The comparison is exact,
    // so a stored "dark" is rewritten as "Dark".
    if (SettingsObject().Theme() == name) return;
    ApplyTheme(theme);
    SettingsObject().SetTheme(name);
    SaveAndSignal();
}

common::Color Mesh3DAppHost::ViewBackground() const {
    return Read(SettingsObject().BackgroundColor());
}

void Mesh3DAppHost::SetViewBackground(common::Color colour) {
    // Alpha 0 stands for no colour of its own: the setting is cleared, and EffectiveViewBackground
    // then follows the theme.
    SettingsObject().SetBackgroundColor(colour.A == 0 ? std::nullopt : std::optional<std::string>(Write(colour)));
    SaveAndSignal();
}

common::Color Mesh3DAppHost::EffectiveViewBackground() const {
    const common::Color stored = ViewBackground();
    if (stored.A != 0) return stored;
    return ThemeExtensions::ResolvesDark(AppTheme()) ? DarkBackground : LightBackground;
}

std::optional<common::Color> Mesh3DAppHost::OutlineColor() const {
    auto text = SettingsObject().EdgeColor();
    if (!text || common::utf8::TrimWhiteSpace(*text).empty()) return std::nullopt;
    return Read(text);
}

void Mesh3DAppHost::SetOutlineColor(const std::optional<common::Color>& colour) {
    SettingsObject().SetEdgeColor(colour ? std::optional<std::string>(Write(*colour)) : std::nullopt);
    SettingsObject().ApplyLimits();
    SaveAndSignal();
}

common::Color Mesh3DAppHost::EffectiveOutlineColor() const {
    return common::ColorExtensions::ToColor(SettingsObject().GetEdgeColor());
}

std::optional<double> Mesh3DAppHost::OutlineWidthOf(double width) {
    if (std::isnan(width)) return std::nullopt;
    // Rounds to one decimal with ties to even: 2.25 becomes 22.5, then 22, then 2.2. Doubles of
    // 1e16 and above have no fraction left to round.
    if (std::abs(width) < 1e16) width = std::nearbyint(width * 10) / 10;  // ties to even by default
    // The lower bound is the float 0.1 widened to double, slightly above 0.1, so a width of 0.1
    // comes back as that value.
    return std::clamp(width, static_cast<double>(0.1f), 20.0);
}

void Mesh3DAppHost::SetOutlineWeighting(bool value) {
    SettingsObject().SetOutlineWeighting(value);
    SettingsObject().ApplyLimits();
    SaveAndSignal();
}

void Mesh3DAppHost::SetOutlineWidth(const std::optional<double>& width) {
    SettingsObject().SetOutlineWidth(width);
    SettingsObject().ApplyLimits();
    SaveAndSignal();
}

common::Color Mesh3DAppHost::ThumbnailsBackgroundColor() const {
    return Read(SettingsObject().ThumbnailsBackgroundColor());
}

void Mesh3DAppHost::SetThumbnailsBackgroundColor(common::Color colour) {
    SettingsObject().SetThumbnailsBackgroundColor(colour.A == 0 ? std::nullopt
                                                                : std::optional<std::string>(Write(colour)));
    SaveAndSignal();
}

std::optional<common::D3DCOLORVALUE> Mesh3DAppHost::WireframeColor(const common::D3DCOLORVALUE& background) const {
    return SettingsObject().CreateWireframeColor(background);
}

bool Mesh3DAppHost::ApplyPreviewDefaults(const common::CommandLine* commandLine) {
    if (commandLine == nullptr) return false;
    // When no argument was applied, nothing is saved or signalled.
    if (!SettingsObject().ApplyPreviewDefaultsArguments(commandLine)) return false;
    SettingsObject().ApplyLimits();
    SaveAndSignal();
    return true;
}

common::Color Mesh3DAppHost::Read(const std::optional<std::string>& text) {
    if (!text) return {};
    // Six digits are an opaque colour here as everywhere else in the settings.
    return common::ColorExtensions::ToColor(common::ColorExtensions::FromHexText(*text));
}

std::string Mesh3DAppHost::Write(common::Color colour) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text = "#";
    // Alpha comes first, so opaque red is written as "#FFFF0000".
    for (std::uint8_t byte : {colour.A, colour.R, colour.G, colour.B}) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

void Mesh3DAppHost::SaveAndSignal() const {
    // The save comes before the signal, since a preview told earlier could still read the old
    // values.
    SettingsObject().Serialize(false, 300);
    common::PreviewRefreshSignal::SignalAfterSave();
}

}  // namespace tessaly::app
