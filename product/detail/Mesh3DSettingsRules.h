#pragma once
// The derived reads of the viewer settings over the property bag: colours, modes, orbit options,
// the clamped budgets, and the copy into the process-wide appearance and limits.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/CommandLine.h"
#include "common/PropertiesObject.h"
#include "common/ValueTypes.h"
#include "product/ThumbnailsBackgroundMode.h"
#include "scene/presentation/Mesh3DCamera.h"

namespace tessaly::product::detail {

using common::D3DCOLORVALUE;
using common::PropertiesObject;

struct Mesh3DSettingsRules {
    static const D3DCOLORVALUE DefaultWireframeColor;  // #4FC3F7
    static const D3DCOLORVALUE DefaultModelColor;      // #C7C7CC

    // Ceilings of the shell handlers' budgets and time limit.
    static constexpr std::int32_t MaximumHandlerTriangles = 50'000'000;
    static constexpr std::int32_t MaximumHandlerSeconds = 300;

    // The plain rule: "#" trimmed from both ends; six digits or fewer are opaque RRGGBB,
    // more are AARRGGBB; none for blank or non-hexadecimal text.
    static std::optional<D3DCOLORVALUE> PlainColor(const std::optional<std::string>& text);
    // The named-colour rule; transparent white when it cannot be read.
    static D3DCOLORVALUE NamedColor(const std::optional<std::string>& text);
    // The web colour of a name (ignoring case), or none.
    static std::optional<D3DCOLORVALUE> WebColor(std::string_view name);
    // An enumeration text by number or by member name (names compared with case); none when it
    // is neither. A number need not name a member.
    static std::optional<std::int32_t> ParseEnum(const std::optional<std::string>& text,
                                                 std::span<const std::string_view> names);

    static D3DCOLORVALUE CreateModelColor(const PropertiesObject& bag);
    static D3DCOLORVALUE GetEdgeColor(const PropertiesObject& bag);
    static D3DCOLORVALUE GetWireframeColor(const PropertiesObject& bag, const D3DCOLORVALUE& background);
    static std::optional<D3DCOLORVALUE> CreateWireframeColor(const PropertiesObject& bag,
                                                             const D3DCOLORVALUE& background);
    static ThumbnailsBackgroundMode ThumbnailBackgroundMode(const PropertiesObject& bag);
    static D3DCOLORVALUE ThumbnailBackground(const PropertiesObject& bag);
    static D3DCOLORVALUE PreviewBackground(const PropertiesObject& bag);
    static scene::MeshOrbitOptions GetOrbit(const PropertiesObject& bag);

    // Budgets clamped to 1..MaximumHandlerTriangles; the time limit to 1..MaximumHandlerSeconds,
    // and in 100 ns ticks computed in 64 bits.
    static std::int32_t ThumbnailTriangleBudget(const PropertiesObject& bag);
    static std::int32_t PreviewTriangleBudget(const PropertiesObject& bag);
    static std::int32_t HandlerLoadSeconds(const PropertiesObject& bag);
    static std::int64_t HandlerLoadLimitTicks(const PropertiesObject& bag);

    // Appearance values and load limits from the settings.
    static void ApplyLimits(const PropertiesObject& bag);

    // Stores the preview choices of a "/previewdefaults" command line; without that marker it
    // changes nothing. Returns whether the marker is present. Null: ArgumentNullError.
    static bool ApplyPreviewDefaultsArguments(PropertiesObject& bag, const common::CommandLine* commandLine);

    static scene::Vector4 ToVector(const D3DCOLORVALUE& colour) { return {colour.r, colour.g, colour.b, colour.a}; }
    static D3DCOLORVALUE ToColor(const scene::Vector4& v) { return {v.X, v.Y, v.Z, v.W}; }
    // "#AARRGGBB" with each channel times 255 truncated to a byte.
    static std::string ToArgbText(const D3DCOLORVALUE& colour);
};

}  // namespace tessaly::product::detail
