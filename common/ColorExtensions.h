#pragma once
// Colour conversions shared by the pages and the settings files.
#include <optional>
#include <string>
#include <string_view>

#include "common/ValueTypes.h"

namespace tessaly::common {

class ColorExtensions {
public:
    // Whether text on this colour wants to be dark: 5 G + 2 R + B > 1024.
    static bool IsColorLight(Color color) noexcept;

    // Each channel times 255, clamped to 0..255 and rounded to the nearest (NaN gives 0).
    static Color ToColor(const D3DCOLORVALUE& color) noexcept;
    static D3DCOLORVALUE ToColorValue(Color color) noexcept;

    // Leading "#" characters removed; up to six hexadecimal digits are RGB with alpha 1, more
    // are ARGB. None for a blank text or one that is not a 32-bit hexadecimal number.
    static std::optional<D3DCOLORVALUE> ParseColor(std::string_view text);

    // The settings-file form "#AARRGGBB" (upper case), channels as ToColor makes them.
    static std::string ToHexText(const D3DCOLORVALUE& color);
    // The settings-file reading: ParseColor's forms or a web colour name (any letter case);
    // anything else gives all channels 0.
    static D3DCOLORVALUE FromHexText(std::string_view text);
    // The web colour of a name (the CSS names, and "Transparent", white with alpha 0), ignoring
    // ASCII case; none for any other text.
    static std::optional<D3DCOLORVALUE> FromWebColorName(std::string_view name);
};

}  // namespace tessaly::common
