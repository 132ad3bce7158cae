#pragma once
// The typed settings of the 3D viewers: every viewer, Explorer, load-limit and export setting
// with its key, type and default, the colours and options derived from them, and the copy into
// the process-wide appearance and load limits. T is the concrete settings class.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/JsonBasedSettings.h"
#include "common/JsonContract.h"
#include "export/Mesh3DExportSettings.h"
#include "product/Mesh3DSettingsKeys.h"
#include "product/ThumbnailsBackgroundMode.h"
#include "product/detail/Mesh3DSettingsRules.h"
#include "scene/presentation/Mesh3DCamera.h"

namespace tessaly::product {

using common::D3DCOLORVALUE;

// Marks a viewer settings object; nothing is called through it.
class IMesh3DSettings {
public:
    virtual ~IMesh3DSettings() = default;
};

// A typed read and a write of one key: `Name()` and `SetName(value)`.
#define TESSALY_SETTING(Name)                                           \
    SettingValueOf<decltype(Keys::Name)> Name() const {                 \
        return ReadSetting(*this, Keys::Name);                          \
    }                                                                   \
    bool Set##Name(const SettingValueOf<decltype(Keys::Name)>& value) { \
        return WriteSetting(*this, Keys::Name, value);                  \
    }

template <class T>
class Mesh3DSettings : public common::JsonBasedSettings<T>, public IMesh3DSettings {
public:
    using Keys = Mesh3DSettingsKeys;
    using Rules = detail::Mesh3DSettingsRules;

    // The export page's store: a view over this object's property bag.
    class ExportSettings final : public exporting::Mesh3DExportSettings {
    public:
        explicit ExportSettings(Mesh3DSettings& owner) : owner_(owner) {}

        std::optional<std::string> GetText(std::string_view key) const override {
            return owner_.GetNullifiedValue(key);
        }
        void SetValue(std::int32_t value, std::string_view key) override { owner_.SetPropertyValue(value, key); }
        void SetValue(bool value, std::string_view key) override { owner_.SetPropertyValue(value, key); }
        void SetValue(const std::string& value, std::string_view key) override { owner_.SetPropertyValue(value, key); }
        std::string DefaultFolderName() const override { return owner_.ProductName(); }
        std::int32_t GetValue(std::int32_t defaultValue, std::string_view key) const override {
            return owner_.GetPropertyValue(key, defaultValue);
        }
        bool GetValue(bool defaultValue, std::string_view key) const override {
            return owner_.GetPropertyValue(key, defaultValue);
        }

    private:
        Mesh3DSettings& owner_;
    };

    Mesh3DSettings() : export_(*this) {}
    Mesh3DSettings(const Mesh3DSettings&) = delete;
    Mesh3DSettings& operator=(const Mesh3DSettings&) = delete;

    std::vector<std::string> PropertiesKeptOnReset() const override {
        return {Keys::KeptOnReset.begin(), Keys::KeptOnReset.end()};
    }
    // The product's display text; also the export folder's default name.
    virtual std::string ProductName() const = 0;

    TESSALY_SETTING(Theme)
    TESSALY_SETTING(LanguageOverride)
    TESSALY_SETTING(BackgroundColor)
    TESSALY_SETTING(ThumbnailsBackground)
    TESSALY_SETTING(ThumbnailsBackgroundColor)
    TESSALY_SETTING(MainPosition)
    TESSALY_SETTING(DisableRecentFiles)
    TESSALY_SETTING(MaximumHistoryEntries)
    TESSALY_SETTING(ModelColor)
    TESSALY_SETTING(AntiAliasing)
    TESSALY_SETTING(GroundShadow)
    TESSALY_SETTING(MatteSurfaces)
    TESSALY_SETTING(ShowAnnotations)
    TESSALY_SETTING(HoverHighlight)
    TESSALY_SETTING(OrbitTurnsCamera)
    TESSALY_SETTING(OrbitAroundPointer)
    TESSALY_SETTING(OrbitSpeed)
    TESSALY_SETTING(ExplorerAnnotations)
    TESSALY_SETTING(ExplorerGroundShadow)
    TESSALY_SETTING(ExplorerMatteSurfaces)
    TESSALY_SETTING(ExplorerWireframe)
    TESSALY_SETTING(ExplorerTransparent)
    TESSALY_SETTING(Transparency)
    TESSALY_SETTING(ExplodeReach)
    TESSALY_SETTING(OrientationCube)
    TESSALY_SETTING(PartColors)
    TESSALY_SETTING(ExplorerPartColors)
    TESSALY_SETTING(WireframeOneColor)
    TESSALY_SETTING(WireframeColor)
    TESSALY_SETTING(EdgeColor)
    TESSALY_SETTING(OutlineWidth)
    TESSALY_SETTING(OutlineWeighting)
    TESSALY_SETTING(MaximumThumbnailTriangles)
    TESSALY_SETTING(MaximumPreviewTriangles)
    TESSALY_SETTING(MaximumHandlerLoadSeconds)
    TESSALY_SETTING(MaximumTriangles)
    TESSALY_SETTING(MaximumToolpathMoves)
    TESSALY_SETTING(MaximumSceneDepth)
    TESSALY_SETTING(MaximumArchiveModels)
    TESSALY_SETTING(MaximumArchiveEntryMegabytes)
    TESSALY_SETTING(MaximumLinkedSearchFiles)
    TESSALY_SETTING(ExportFormatIndex)
    TESSALY_SETTING(ExportFolder)
    TESSALY_SETTING(ExportSizesImages)
    TESSALY_SETTING(ExportSizesPdf)
    TESSALY_SETTING(ExportSizesSvg)
    TESSALY_SETTING(ExportPatternImages)
    TESSALY_SETTING(ExportPatternPdf)
    TESSALY_SETTING(ExportPatternSvg)
    TESSALY_SETTING(ExportPatternModel)
    TESSALY_SETTING(ExportPatternDxf)
    TESSALY_SETTING(ExportPatternDwg)
    TESSALY_SETTING(ExportViews)
    TESSALY_SETTING(ExportImageFormat)
    TESSALY_SETTING(ExportModelFormat)
    TESSALY_SETTING(ExportOverwrite)
    TESSALY_SETTING(ExportTransparent)
    TESSALY_SETTING(ExportIncludeMetadata)
    TESSALY_SETTING(ExportWireframe)
    TESSALY_SETTING(ExportPoints)
    TESSALY_SETTING(ExportVectorContent)
    TESSALY_SETTING(ExportBinary)
    TESSALY_SETTING(ExportVectorTriangles)
    TESSALY_SETTING(ExportStyleIndex)
    TESSALY_SETTING(ExportOutlineCrease)
    TESSALY_SETTING(ExportOutlineColor)
    TESSALY_SETTING(ExportCadContentIndex)
    TESSALY_SETTING(ExportCadUnitsIndex)
    TESSALY_SETTING(ExportCadVersionIndex)
    TESSALY_SETTING(ExportCadBinary)
    TESSALY_SETTING(ExportCadMonochrome)
    TESSALY_SETTING(ExportCadSeparateFiles)

    // Derived, never stored.
    ThumbnailsBackgroundMode ThumbnailBackgroundMode() const { return Rules::ThumbnailBackgroundMode(*this); }
    D3DCOLORVALUE ThumbnailBackground() const { return Rules::ThumbnailBackground(*this); }
    D3DCOLORVALUE PreviewBackground() const { return Rules::PreviewBackground(*this); }

    D3DCOLORVALUE CreateModelColor() const { return Rules::CreateModelColor(*this); }
    D3DCOLORVALUE GetEdgeColor() const { return Rules::GetEdgeColor(*this); }
    D3DCOLORVALUE GetWireframeColor(const D3DCOLORVALUE& background) const {
        return Rules::GetWireframeColor(*this, background);
    }
    std::optional<D3DCOLORVALUE> CreateWireframeColor(const D3DCOLORVALUE& background) const {
        return Rules::CreateWireframeColor(*this, background);
    }
    // The named-colour rule: "#AARRGGBB" (fewer digits leave the high bytes zero), a web colour
    // name, or hexadecimal digits; transparent white otherwise.
    static D3DCOLORVALUE Parse(const std::optional<std::string>& text) { return Rules::NamedColor(text); }
    scene::MeshOrbitOptions GetOrbit() const { return Rules::GetOrbit(*this); }

    // The shell handlers' budgets and time limit, clamped to 1 and to a ceiling.
    std::int32_t ThumbnailTriangleBudget() const { return Rules::ThumbnailTriangleBudget(*this); }
    std::int32_t PreviewTriangleBudget() const { return Rules::PreviewTriangleBudget(*this); }
    std::int32_t HandlerLoadSeconds() const { return Rules::HandlerLoadSeconds(*this); }
    std::int64_t HandlerLoadLimitTicks() const { return Rules::HandlerLoadLimitTicks(*this); }

    // Stores the preview choices of the application's "/previewdefaults" command line (only when
    // that marker is present); returns whether it is. The caller applies, saves and signals.
    bool ApplyPreviewDefaultsArguments(const common::CommandLine* commandLine) {
        return Rules::ApplyPreviewDefaultsArguments(*this, commandLine);
    }

    // Copies the settings into the process-wide appearance values and load limits.
    virtual void ApplyLimits() const { Rules::ApplyLimits(*this); }

    exporting::Mesh3DExportSettings& Export() { return export_; }
    const exporting::Mesh3DExportSettings& Export() const { return export_; }

protected:
    // Appends the members of these keys and of the three derived values, in file order.
    static void AddMembers(common::JsonContract<T>& contract) {
        AddKeys(contract, Keys::All);
        contract.Custom(
            "ThumbnailBackgroundMode", [](T&, const common::Json&) {},
            [](const T& s) { return common::Json(static_cast<std::int32_t>(s.ThumbnailBackgroundMode())); });
        contract.Custom(
            "ThumbnailBackground", [](T&, const common::Json&) {},
            [](const T& s) { return common::Json(Rules::ToArgbText(s.ThumbnailBackground())); });
        contract.Custom(
            "PreviewBackground", [](T&, const common::Json&) {},
            [](const T& s) { return common::Json(Rules::ToArgbText(s.PreviewBackground())); });
    }

    template <class Range>
    static void AddKeys(common::JsonContract<T>& contract, const Range& keys) {
        for (const SettingKey& key : keys) {
            contract.Custom(
                std::string(NameOf(key)), [key](T& s, const common::Json& token) { SettingFromJson(s, key, token); },
                [key](const T& s) { return SettingToJson(s, key); });
        }
    }

private:
    ExportSettings export_;
};

}  // namespace tessaly::product
