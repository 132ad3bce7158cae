#pragma once
// What the viewer's pages and views reach of the application: the main window, opening a model,
// the theme, the product version and the viewer preferences stored in the settings. Every
// setter stores, applies the limits where the running viewer uses the value, saves with a short
// debounce and signals the file-manager previews.
#include <memory>
#include <optional>
#include <string>

#include "app/Utilities/ThemeExtensions.h"
#include "common/CommandLine.h"
#include "common/ValueTypes.h"

class QWidget;

namespace tessaly::product {
class Settings;
}

namespace tessaly::app {

class Mesh3DAppHost {
public:
    virtual ~Mesh3DAppHost() = default;

    static std::shared_ptr<Mesh3DAppHost> Current();
    static void SetCurrent(std::shared_ptr<Mesh3DAppHost> host);
    // The installed host; InvalidOperationError "Mesh3DAppHost.Current was never installed".
    static Mesh3DAppHost& Required();

    // The main window (owner of dialogs), null while there is none.
    virtual QWidget* Window() const = 0;
    bool HasMainWindow() const { return Window() != nullptr; }
    // The open dialog, then the load with the document page shown.
    virtual void OpenModel() = 0;
    virtual void ApplyTheme(ElementTheme theme) = 0;
    // "Tessaly 1.0.0.0".
    virtual std::string ProductVersion() const = 0;
    virtual product::Settings& SettingsObject() const = 0;

    // "Theme" by member name or number; none, blank or unreadable: the system theme.
    ElementTheme AppTheme() const;
    void SetAppTheme(ElementTheme theme);

    // "BackgroundColor"; alpha 0 follows the theme.
    common::Color ViewBackground() const;
    void SetViewBackground(common::Color colour);
    common::Color EffectiveViewBackground() const;

    std::optional<common::Color> OutlineColor() const;
    void SetOutlineColor(const std::optional<common::Color>& colour);
    common::Color EffectiveOutlineColor() const;
    // Rounded to one decimal (ties to even) and held within 0.1 (single precision) and 20; none for NaN.
    static std::optional<double> OutlineWidthOf(double width);
    void SetOutlineWeighting(bool value);
    void SetOutlineWidth(const std::optional<double>& width);

    common::Color ThumbnailsBackgroundColor() const;
    void SetThumbnailsBackgroundColor(common::Color colour);

    std::optional<common::D3DCOLORVALUE> WireframeColor(const common::D3DCOLORVALUE& background) const;

    // Stores the preview defaults of a "/previewdefaults" command line, applies, saves and
    // signals; false (nothing stored) without that switch.
    bool ApplyPreviewDefaults(const common::CommandLine* commandLine);

    // A colour text: "#RRGGBB" (opaque), "#AARRGGBB", hexadecimal digits or a web colour name;
    // anything else gives alpha 0.
    static common::Color Read(const std::optional<std::string>& text);
    // "#AARRGGBB" in upper case.
    static std::string Write(common::Color colour);

    static constexpr common::Color DarkBackground{255, 20, 20, 26};
    static constexpr common::Color LightBackground{255, 243, 243, 246};

protected:
    // Settings.Serialize(false, 300), then the refresh signal.
    void SaveAndSignal() const;
};

}  // namespace tessaly::app
