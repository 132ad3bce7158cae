/*
 * Turns stored settings into values for drawing and loading: colours, background modes, budgets,
 * and the process-wide appearance and limits. Model, edge and wireframe colours go through
 * PlainColor, which reports none so that the caller picks the fallback; backgrounds go through
 * NamedColor, which itself falls back to transparent white. ApplyLimits pushes a bag's values out
 * to the scene code, while ApplyPreviewDefaultsArguments works the other way and writes
 * command-line choices into a bag.
 */
#include "product/detail/Mesh3DSettingsRules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/ColorExtensions.h"
#include "common/PreviewDefaultsArguments.h"
#include "common/Utf8.h"
#include "platform/Exceptions.h"
#include "product/Mesh3DSettingsKeys.h"
#include "scene/loading/Mesh3DLimits.h"
#include "scene/presentation/Mesh3DAppearance.h"

namespace tessaly::product::detail {

using Keys = Mesh3DSettingsKeys;

namespace {

constexpr D3DCOLORVALUE TransparentWhite{1, 1, 1, 0};

D3DCOLORVALUE FromArgb(std::uint32_t argb) {
    // Alpha sits in the top byte: 0x804080FF gives red 64/255, green 128/255, blue 1 and alpha
    // 128/255. The alpha shift needs no mask, since an unsigned shift by 24 leaves just that byte.
    return {static_cast<float>((argb >> 16) & 0xFF) / 255.0f, static_cast<float>((argb >> 8) & 0xFF) / 255.0f,
            static_cast<float>(argb & 0xFF) / 255.0f, static_cast<float>(argb >> 24) / 255.0f};
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A 32-bit hexadecimal number; missing digits leave the high bytes zero.
std::optional<std::uint32_t> ParseHex32(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // Both tests are needed: the error catches overflow, as with the nine digits "1FFFFFFFF", and
    // the end check rejects trailing characters, as in "12G".
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

float Luminance(const D3DCOLORVALUE& c) {
    // The weights add up to 1, so channels from 0 to 1 give a result from 0 to 1. Green counts
    // most: pure green scores 0.587 and pure red 0.299, which puts them on opposite sides of the
    // 0.5 test in GetWireframeColor.
    return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
}

}  // namespace

const D3DCOLORVALUE Mesh3DSettingsRules::DefaultWireframeColor{79 / 255.0f, 195 / 255.0f, 247 / 255.0f, 1};
const D3DCOLORVALUE Mesh3DSettingsRules::DefaultModelColor{199 / 255.0f, 199 / 255.0f, 204 / 255.0f, 1};

std::optional<D3DCOLORVALUE> Mesh3DSettingsRules::PlainColor(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // Trailing '#' characters are dropped before parsing, so "#4FC3F7#" is read as "#4FC3F7", and
    // a text of nothing but '#' reaches the parser empty.
    std::string_view view = *text;
    while (!view.empty() && view.back() == '#') view.remove_suffix(1);
    return common::ColorExtensions::ParseColor(view);
}

std::optional<D3DCOLORVALUE> Mesh3DSettingsRules::WebColor(std::string_view name) {
    return common::ColorExtensions::FromWebColorName(name);
}

D3DCOLORVALUE Mesh3DSettingsRules::NamedColor(const std::optional<std::string>& text) {
    if (!text) return TransparentWhite;
    std::string_view view = common::utf8::TrimWhiteSpace(*text);
    if (view.empty()) return TransparentWhite;
    std::optional<std::uint32_t> argb;
    // The order matters. Names are tried before bare hex digits because a name such as "beige"
    // also starts with a hex digit and would fail as a number. Hex text needs all eight digits to
    // be visible: "#FFFF0000" is opaque red, while "#FF0000" is red with alpha 0.
    if (view.front() == '#') {
        argb = ParseHex32(view.substr(1));
    } else if (auto named = WebColor(view)) {
        return *named;
    } else if (IsHexDigit(view.front())) {
        argb = ParseHex32(view);
    }
    return argb ? FromArgb(*argb) : TransparentWhite;
}

std::optional<std::int32_t> Mesh3DSettingsRules::ParseEnum(const std::optional<std::string>& text,
                                                           std::span<const std::string_view> names) {
    // Accepts either a number or a name, and the result for a name is its index. The caller must
    // therefore list the names in the order of the enum's values, starting at 0.
    if (!text) return std::nullopt;
    std::string_view view = common::utf8::TrimWhiteSpace(*text);
    if (view.empty()) return std::nullopt;
    char first = view.front();
    if ((first >= '0' && first <= '9') || first == '-' || first == '+') {
        // std::from_chars does not accept a leading plus sign, so it is removed first; a minus
        // sign is left for it to read.
        if (first == '+') view.remove_prefix(1);
        std::int32_t value = 0;
        auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
        if (error != std::errc() || end != view.data() + view.size()) return std::nullopt;
        // The number is not checked against the names: "7" returns 7 even with three names, so
        // range checks are up to the caller.
        return value;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == view) return static_cast<std::int32_t>(i);
    }
    return std::nullopt;
}

D3DCOLORVALUE Mesh3DSettingsRules::CreateModelColor(const PropertiesObject& bag) {
    return PlainColor(ReadSetting(bag, Keys::ModelColor)).value_or(DefaultModelColor);
}

D3DCOLORVALUE Mesh3DSettingsRules::GetEdgeColor(const PropertiesObject& bag) {
    if (auto edge = PlainColor(ReadSetting(bag, Keys::EdgeColor))) return *edge;
    // Without a readable edge colour, the edge is derived from the model colour and so follows it
    // when that setting changes.
    return ToColor(scene::Mesh3DAppearance::AutomaticEdgeColor(ToVector(CreateModelColor(bag))));
}

D3DCOLORVALUE Mesh3DSettingsRules::GetWireframeColor(const PropertiesObject& bag, const D3DCOLORVALUE& background) {
    std::optional<std::string> text = ReadSetting(bag, Keys::WireframeColor);
    // With no stored text, the colour is chosen to stand out: the darker blue on a light
    // background, the lighter blue on a dark one. A background with alpha 0 counts as light
    // whatever its other channels hold.
    if (!text) text = background.a <= 0 || Luminance(background) > 0.5f ? "#0B6FA4" : "#4FC3F7";
    // Stored text that cannot be parsed gets the fixed default, which equals "#4FC3F7", without
    // regard to the background.
    return PlainColor(text).value_or(DefaultWireframeColor);
}

std::optional<D3DCOLORVALUE> Mesh3DSettingsRules::CreateWireframeColor(const PropertiesObject& bag,
                                                                       const D3DCOLORVALUE& background) {
    // None means the one-colour wireframe is switched off, which callers must keep apart from a
    // colour that fell back to its default.
    if (!ReadSetting(bag, Keys::WireframeOneColor)) return std::nullopt;
    return GetWireframeColor(bag, background);
}

ThumbnailsBackgroundMode Mesh3DSettingsRules::ThumbnailBackgroundMode(const PropertiesObject& bag) {
    static constexpr std::string_view names[] = {"Transparent", "Color"};
    if (auto mode = ParseEnum(ReadSetting(bag, Keys::ThumbnailsBackground), names)) {
        // Numbers other than 0 and 1 pass through the cast as unnamed modes. ThumbnailBackground
        // compares with Color, so it treats them as transparent.
        return static_cast<ThumbnailsBackgroundMode>(*mode);
    }
    // With no readable mode, the mere presence of a background colour text selects Color, even if
    // that text later proves unreadable.
    return ReadSetting(bag, Keys::ThumbnailsBackgroundColor) ? ThumbnailsBackgroundMode::Color
                                                             : ThumbnailsBackgroundMode::Transparent;
}

D3DCOLORVALUE Mesh3DSettingsRules::ThumbnailBackground(const PropertiesObject& bag) {
    // This is transparent black, all four channels zero, unlike the transparent white that
    // NamedColor gives for unreadable text.
    if (ThumbnailBackgroundMode(bag) != ThumbnailsBackgroundMode::Color) return D3DCOLORVALUE{};
    return NamedColor(ReadSetting(bag, Keys::ThumbnailsBackgroundColor));
}

D3DCOLORVALUE Mesh3DSettingsRules::PreviewBackground(const PropertiesObject& bag) {
    return NamedColor(ReadSetting(bag, Keys::BackgroundColor));
}

scene::MeshOrbitOptions Mesh3DSettingsRules::GetOrbit(const PropertiesObject& bag) {
    return scene::MeshOrbitOptions{ReadSetting(bag, Keys::OrbitTurnsCamera), ReadSetting(bag, Keys::OrbitAroundPointer),
                                   static_cast<float>(ReadSetting(bag, Keys::OrbitSpeed))};
}

std::int32_t Mesh3DSettingsRules::ThumbnailTriangleBudget(const PropertiesObject& bag) {
    // Clamping happens on reading, so the bag keeps the number as stored: zero or a negative
    // budget acts as 1, and one above the cap acts as the cap.
    return std::clamp(ReadSetting(bag, Keys::MaximumThumbnailTriangles), 1, MaximumHandlerTriangles);
}

std::int32_t Mesh3DSettingsRules::PreviewTriangleBudget(const PropertiesObject& bag) {
    return std::clamp(ReadSetting(bag, Keys::MaximumPreviewTriangles), 1, MaximumHandlerTriangles);
}

std::int32_t Mesh3DSettingsRules::HandlerLoadSeconds(const PropertiesObject& bag) {
    return std::clamp(ReadSetting(bag, Keys::MaximumHandlerLoadSeconds), 1, MaximumHandlerSeconds);
}

std::int64_t Mesh3DSettingsRules::HandlerLoadLimitTicks(const PropertiesObject& bag) {
    // One second is 10,000,000 ticks. The cast comes before the multiplication because the product
    // no longer fits a 32-bit integer from 215 seconds up.
    return static_cast<std::int64_t>(HandlerLoadSeconds(bag)) * 10'000'000;
}

void Mesh3DSettingsRules::ApplyLimits(const PropertiesObject& bag) {
    // Starts from the appearance in force, so fields not assigned below keep their current values
    // when the whole set is put back.
    scene::Mesh3DAppearanceValues appearance = scene::Mesh3DAppearance::Current();
    appearance.SurfaceColor = ToVector(CreateModelColor(bag));
    auto edge = PlainColor(ReadSetting(bag, Keys::EdgeColor));
    // An unset or unreadable edge colour is passed on as none rather than as the derived colour
    // that GetEdgeColor returns.
    appearance.EdgeColor = edge ? std::optional<scene::Vector4>(ToVector(*edge)) : std::nullopt;
    std::optional<double> width = ReadSetting(bag, Keys::OutlineWidth);
    // Zero, negative and NaN widths all fail the comparison and count as unset.
    appearance.OutlineWidth = width && *width > 0 ? std::optional<float>(static_cast<float>(*width)) : std::nullopt;
    appearance.OutlineWeighting = ReadSetting(bag, Keys::OutlineWeighting);
    appearance.GroundShadow = ReadSetting(bag, Keys::GroundShadow);
    appearance.MatteSurfaces = ReadSetting(bag, Keys::MatteSurfaces);
    appearance.ShowAnnotations = ReadSetting(bag, Keys::ShowAnnotations);
    appearance.HoverHighlight = ReadSetting(bag, Keys::HoverHighlight);
    appearance.Transparency = static_cast<float>(std::clamp(ReadSetting(bag, Keys::Transparency), 0.0, 1.0));
    appearance.ExplodeReach = static_cast<float>(std::clamp(ReadSetting(bag, Keys::ExplodeReach), 0.0, 20.0));
    appearance.OrientationCube = ReadSetting(bag, Keys::OrientationCube);
    appearance.PartColors = ReadSetting(bag, Keys::PartColors);
    scene::Mesh3DAppearance::Set(appearance);

    // Raises zero and negative limits to 1. No upper bound is applied here.
    auto atLeastOne = [&](const IntKey& key) { return std::max(1, ReadSetting(bag, key)); };
    // Unlike the appearance, the limits start from a fresh object, so a field not assigned below
    // goes back to its initial value.
    scene::Mesh3DLimitValues limits;
    limits.MaximumTriangles = atLeastOne(Keys::MaximumTriangles);
    limits.MaximumToolpathMoves = atLeastOne(Keys::MaximumToolpathMoves);
    limits.MaximumSceneDepth = atLeastOne(Keys::MaximumSceneDepth);
    limits.MaximumArchiveModels = atLeastOne(Keys::MaximumArchiveModels);
    limits.MaximumArchiveEntryMegabytes = atLeastOne(Keys::MaximumArchiveEntryMegabytes);
    limits.MaximumLinkedSearchFiles = atLeastOne(Keys::MaximumLinkedSearchFiles);
    scene::Mesh3DLimits::Set(limits);
}

bool Mesh3DSettingsRules::ApplyPreviewDefaultsArguments(PropertiesObject& bag, const common::CommandLine* commandLine) {
    using common::PreviewDefaultsArguments;
    if (commandLine == nullptr) throw ArgumentNullError("commandLine");
    // The choices count only on the command line the preview sends, never on one that merely
    // carries such names.
    if (!PreviewDefaultsArguments::IsPresent(commandLine)) return false;
    // The pairs hold references to the keys, not copies. Four switches write Explorer keys; the
    // cube and hover switches write the same keys that ApplyLimits reads.
    const std::pair<std::string_view, const BoolKey&> switches[] = {
        {"previewwireframe", Keys::ExplorerWireframe},       {"previewannotations", Keys::ExplorerAnnotations},
        {"previewgroundshadow", Keys::ExplorerGroundShadow}, {"previewmatte", Keys::ExplorerMatteSurfaces},
        {"previeworientationcube", Keys::OrientationCube},   {"previewhoverhighlight", Keys::HoverHighlight},
    };
    for (const auto& [name, key] : switches) {
        // A switch missing from the command line writes nothing, so the stored setting stays.
        if (auto value = PreviewDefaultsArguments::GetBoolean(commandLine, name)) WriteSetting(bag, key, *value);
    }
    if (auto transparency = PreviewDefaultsArguments::GetSingle(commandLine, "previewtransparency")) {
        // Zero or less only turns transparency off and keeps the stored strength. A positive value
        // turns it on and replaces the strength: 0.4 is stored as 0.4, and 1.5 as 1.
        WriteSetting(bag, Keys::ExplorerTransparent, *transparency > 0);
        if (ReadSetting(bag, Keys::ExplorerTransparent)) {
            WriteSetting(bag, Keys::Transparency, std::clamp(static_cast<double>(*transparency), 0.0, 1.0));
        }
    }
    static constexpr std::pair<std::string_view, scene::MeshPartColors> partColors[] = {
        {"None", scene::MeshPartColors::None},
        {"Surfaces", scene::MeshPartColors::Surfaces},
        {"Parts", scene::MeshPartColors::Parts},
    };
    if (auto colours = PreviewDefaultsArguments::GetEnum<scene::MeshPartColors>(commandLine, "previewpartcolors",
                                                                                std::span(partColors))) {
        WriteSetting(bag, Keys::ExplorerPartColors, *colours);
    }
    // True says that the command line came from the preview, not that any setting was found on it
    // or changed.
    return true;
}

std::string Mesh3DSettingsRules::ToArgbText(const D3DCOLORVALUE& colour) {
    auto byte = [](float channel) -> unsigned {
        // Written as a negated comparison so that NaN gives 0 along with zero and negative
        // channels; converting NaN to an integer would be undefined.
        if (!(channel > 0)) return 0;
        // The small margin keeps a channel read from a byte on that byte despite float rounding.
        double scaled = static_cast<double>(channel) * 255.0 + 1e-4;
        // Truncates instead of rounding: 0.5 scales to about 127.5 and gives 127, written 7F. The
        // cap at 255 keeps each channel to two hex digits.
        return scaled >= 255 ? 255u : static_cast<unsigned>(scaled);
    };
    // Exactly enough room for '#', eight digits and the terminating zero. Alpha comes first, so
    // opaque red becomes "#FFFF0000", a form that NamedColor reads back.
    char text[10];
    std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", byte(colour.a), byte(colour.r), byte(colour.g),
                  byte(colour.b));
    return text;
}

}  // namespace tessaly::product::detail
