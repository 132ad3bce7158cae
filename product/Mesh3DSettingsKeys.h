/*
 * Ties each setting, at compile time, to its stored name, its value type and, where one is given,
 * its default. Mesh3DSettings uses the table in two ways: TESSALY_SETTING picks a key by its
 * identifier to make a typed getter and setter, and AddKeys walks All to register the JSON
 * members. The current values are not held here but in the property bag of the settings object.
 */
#pragma once
// The keys of the viewer, Explorer, load-limit and export settings, in declaration order (also
// their order in settings.json), with their defaults.
#include <array>

#include "product/SettingKeys.h"

namespace tessaly::product {

// A new setting takes four edits: a key here, its entry in All, the array size there, and a
// TESSALY_SETTING line in Mesh3DSettings. The string is the name under which the value is stored,
// so changing it leaves values saved under the old name unread. The members are constexpr and so
// implicitly inline, and need no definition in a source file.
struct Mesh3DSettingsKeys {
    // KeptOnReset repeats this name as a plain string, as it does for LanguageOverride and
    // MainPosition. The compiler does not tie the two together, so a rename has to be made in both
    // places.
    static constexpr TextKey Theme{"Theme"};
    static constexpr TextKey LanguageOverride{"LanguageOverride"};
    static constexpr TextKey BackgroundColor{"BackgroundColor"};
    // Mesh3DSettings also writes the derived members ThumbnailBackground and
    // ThumbnailBackgroundMode, without the s, and ignores them on reading. Editing those in the
    // file changes nothing; this key and ThumbnailsBackgroundColor are the stored ones.
    static constexpr TextKey ThumbnailsBackground{"ThumbnailsBackground"};
    static constexpr TextKey ThumbnailsBackgroundColor{"ThumbnailsBackgroundColor"};
    static constexpr WindowPositionKey MainPosition{"MainPosition"};
    // The sense is negative: the default false leaves recent files on.
    static constexpr BoolKey DisableRecentFiles{"DisableRecentFiles", false};
    static constexpr IntKey MaximumHistoryEntries{"MaximumHistoryEntries", 100};
    // Red and green 199, blue 204, with no alpha digits. By the rule stated at
    // Mesh3DSettings::Parse, missing high digits count as zero, so parsing it there gives an alpha
    // of 0.
    static constexpr TextKey ModelColor{"ModelColor", "#C7C7CC"};
    static constexpr BoolKey AntiAliasing{"AntiAliasing", true};
    static constexpr BoolKey GroundShadow{"GroundShadow", true};
    static constexpr BoolKey MatteSurfaces{"MatteSurfaces", false};
    static constexpr BoolKey ShowAnnotations{"ShowAnnotations", true};
    static constexpr BoolKey HoverHighlight{"HoverHighlight", true};
    static constexpr BoolKey OrbitTurnsCamera{"OrbitTurnsCamera", false};
    static constexpr BoolKey OrbitAroundPointer{"OrbitAroundPointer", false};
    static constexpr DoubleKey OrbitSpeed{"OrbitSpeed", 1.0};
    // The Explorer keys are stored apart from the viewer's, so setting ShowAnnotations leaves this
    // one alone. The defaults differ too: annotations start on in the viewer and off here, while
    // the ground shadow starts on in both.
    static constexpr BoolKey ExplorerAnnotations{"ExplorerAnnotations", false};
    static constexpr BoolKey ExplorerGroundShadow{"ExplorerGroundShadow", true};
    static constexpr BoolKey ExplorerMatteSurfaces{"ExplorerMatteSurfaces", false};
    static constexpr BoolKey ExplorerWireframe{"ExplorerWireframe", false};
    static constexpr BoolKey ExplorerTransparent{"ExplorerTransparent", false};
    // The single-precision 0.62 widened to double.
    static constexpr DoubleKey Transparency{"Transparency", static_cast<double>(0.62f)};
    static constexpr DoubleKey ExplodeReach{"ExplodeReach", 1.5};
    static constexpr BoolKey OrientationCube{"OrientationCube", true};
    static constexpr PartColorsKey PartColors{"PartColors", scene::MeshPartColors::None};
    static constexpr PartColorsKey ExplorerPartColors{"ExplorerPartColors", scene::MeshPartColors::None};
    static constexpr BoolKey WireframeOneColor{"WireframeOneColor", false};
    // Has no fixed default. GetWireframeColor and CreateWireframeColor take the background as an
    // argument, so the colour can depend on it.
    static constexpr TextKey WireframeColor{"WireframeColor"};
    static constexpr TextKey EdgeColor{"EdgeColor"};
    static constexpr OptionalDoubleKey OutlineWidth{"OutlineWidth"};
    static constexpr BoolKey OutlineWeighting{"OutlineWeighting", true};
    // The numbers are defaults, not bounds, as none of these keys is given a range. For this
    // setting and the next two, the clamped values come from ThumbnailTriangleBudget,
    // PreviewTriangleBudget and HandlerLoadSeconds in Mesh3DSettings.
    static constexpr IntKey MaximumThumbnailTriangles{"MaximumThumbnailTriangles", 250'000};
    static constexpr IntKey MaximumPreviewTriangles{"MaximumPreviewTriangles", 2'000'000};
    static constexpr IntKey MaximumHandlerLoadSeconds{"MaximumHandlerLoadSeconds", 10};
    // Twice the preview default and 16 times the thumbnail default. ApplyLimits has to run before
    // changed load limits take effect in the process.
    static constexpr IntKey MaximumTriangles{"MaximumTriangles", 4'000'000};
    static constexpr IntKey MaximumToolpathMoves{"MaximumToolpathMoves", 400'000};
    static constexpr IntKey MaximumSceneDepth{"MaximumSceneDepth", 32};
    // BrepFormats::LoadModel stops at the limit of this name in Mesh3DLimits: at 16, a container
    // with 20 readable models of the scene's format gives the first 16.
    static constexpr IntKey MaximumArchiveModels{"MaximumArchiveModels", 16};
    // Counted in megabytes. At 1,048,576 bytes each the default is 536,870,912 bytes, but 2048
    // would be 2,147,483,648, one more than a signed 32-bit integer holds, so a conversion to
    // bytes needs 64 bits.
    static constexpr IntKey MaximumArchiveEntryMegabytes{"MaximumArchiveEntryMegabytes", 512};
    static constexpr IntKey MaximumLinkedSearchFiles{"MaximumLinkedSearchFiles", 20'000};
    // The optional key types take no default here. The export page reaches the same property bag
    // by key string through ExportSettings, and passes its own default with each read of a number
    // or flag.
    static constexpr OptionalIntKey ExportFormatIndex{"ExportFormatIndex"};
    static constexpr TextKey ExportFolder{"ExportFolder"};
    static constexpr TextKey ExportSizesImages{"ExportSizesImages"};
    static constexpr TextKey ExportSizesPdf{"ExportSizesPdf"};
    static constexpr TextKey ExportSizesSvg{"ExportSizesSvg"};
    static constexpr TextKey ExportPatternImages{"ExportPatternImages"};
    static constexpr TextKey ExportPatternPdf{"ExportPatternPdf"};
    static constexpr TextKey ExportPatternSvg{"ExportPatternSvg"};
    static constexpr TextKey ExportPatternModel{"ExportPatternModel"};
    static constexpr TextKey ExportPatternDxf{"ExportPatternDxf"};
    static constexpr TextKey ExportPatternDwg{"ExportPatternDwg"};
    static constexpr TextKey ExportViews{"ExportViews"};
    static constexpr TextKey ExportImageFormat{"ExportImageFormat"};
    static constexpr TextKey ExportModelFormat{"ExportModelFormat"};
    static constexpr OptionalBoolKey ExportOverwrite{"ExportOverwrite"};
    static constexpr OptionalBoolKey ExportTransparent{"ExportTransparent"};
    static constexpr OptionalBoolKey ExportIncludeMetadata{"ExportIncludeMetadata"};
    static constexpr OptionalBoolKey ExportWireframe{"ExportWireframe"};
    static constexpr OptionalBoolKey ExportPoints{"ExportPoints"};
    static constexpr OptionalIntKey ExportVectorContent{"ExportVectorContent"};
    static constexpr OptionalBoolKey ExportBinary{"ExportBinary"};
    static constexpr OptionalIntKey ExportVectorTriangles{"ExportVectorTriangles"};
    // A bare number is stored, so each number must keep its meaning for as long as saved settings
    // use it. ExportImageFormat and ExportModelFormat store text instead.
    static constexpr OptionalIntKey ExportStyleIndex{"ExportStyleIndex"};
    static constexpr OptionalIntKey ExportOutlineCrease{"ExportOutlineCrease"};
    static constexpr TextKey ExportOutlineColor{"ExportOutlineColor"};
    static constexpr OptionalIntKey ExportCadContentIndex{"ExportCadContentIndex"};
    static constexpr OptionalIntKey ExportCadUnitsIndex{"ExportCadUnitsIndex"};
    static constexpr OptionalIntKey ExportCadVersionIndex{"ExportCadVersionIndex"};
    // Kept apart from ExportBinary, so that setting one leaves the other as it was.
    static constexpr OptionalBoolKey ExportCadBinary{"ExportCadBinary"};
    static constexpr OptionalBoolKey ExportCadMonochrome{"ExportCadMonochrome"};
    static constexpr OptionalBoolKey ExportCadSeparateFiles{"ExportCadSeparateFiles"};

    // Must stand below the keys, since the initialiser of a static member sees only names declared
    // before it. AddKeys registers one JSON member for each entry, in this order. A key left out
    // would still have its getter and setter but get no JSON member from AddMembers. The size
    // matches the 72 keys above; an entry more than the size does not compile.
    static constexpr std::array<SettingKey, 72> All{Theme,
                                                    LanguageOverride,
                                                    BackgroundColor,
                                                    ThumbnailsBackground,
                                                    ThumbnailsBackgroundColor,
                                                    MainPosition,
                                                    DisableRecentFiles,
                                                    MaximumHistoryEntries,
                                                    ModelColor,
                                                    AntiAliasing,
                                                    GroundShadow,
                                                    MatteSurfaces,
                                                    ShowAnnotations,
                                                    HoverHighlight,
                                                    OrbitTurnsCamera,
                                                    OrbitAroundPointer,
                                                    OrbitSpeed,
                                                    ExplorerAnnotations,
                                                    ExplorerGroundShadow,
                                                    ExplorerMatteSurfaces,
                                                    ExplorerWireframe,
                                                    ExplorerTransparent,
                                                    Transparency,
                                                    ExplodeReach,
                                                    OrientationCube,
                                                    PartColors,
                                                    ExplorerPartColors,
                                                    WireframeOneColor,
                                                    WireframeColor,
                                                    EdgeColor,
                                                    OutlineWidth,
                                                    OutlineWeighting,
                                                    MaximumThumbnailTriangles,
                                                    MaximumPreviewTriangles,
                                                    MaximumHandlerLoadSeconds,
                                                    MaximumTriangles,
                                                    MaximumToolpathMoves,
                                                    MaximumSceneDepth,
                                                    MaximumArchiveModels,
                                                    MaximumArchiveEntryMegabytes,
                                                    MaximumLinkedSearchFiles,
                                                    ExportFormatIndex,
                                                    ExportFolder,
                                                    ExportSizesImages,
                                                    ExportSizesPdf,
                                                    ExportSizesSvg,
                                                    ExportPatternImages,
                                                    ExportPatternPdf,
                                                    ExportPatternSvg,
                                                    ExportPatternModel,
                                                    ExportPatternDxf,
                                                    ExportPatternDwg,
                                                    ExportViews,
                                                    ExportImageFormat,
                                                    ExportModelFormat,
                                                    ExportOverwrite,
                                                    ExportTransparent,
                                                    ExportIncludeMetadata,
                                                    ExportWireframe,
                                                    ExportPoints,
                                                    ExportVectorContent,
                                                    ExportBinary,
                                                    ExportVectorTriangles,
                                                    ExportStyleIndex,
                                                    ExportOutlineCrease,
                                                    ExportOutlineColor,
                                                    ExportCadContentIndex,
                                                    ExportCadUnitsIndex,
                                                    ExportCadVersionIndex,
                                                    ExportCadBinary,
                                                    ExportCadMonochrome,
                                                    ExportCadSeparateFiles};

    // The three keys a settings reset keeps.
    static constexpr std::array<std::string_view, 3> KeptOnReset{"MainPosition", "Theme", "LanguageOverride"};
};

}  // namespace tessaly::product
