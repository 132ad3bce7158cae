/*
 * Converts colours between float channels, bytes, packed ARGB numbers, hexadecimal text and web
 * names. Hexadecimal text and names both end in a packed number that FromArgb splits into floats,
 * and ToColorValue takes the same path. The other direction goes through ToByte, which limits each
 * channel to a byte. FromHexText joins the two readers, trying hexadecimal digits first and the
 * name table second.
 */
#include "common/ColorExtensions.h"

#include <cmath>
#include <cstdio>

#include "common/Utf8.h"
#include "platform/AsciiText.h"

namespace tessaly::common {

namespace {

// NaN and the out-of-range values are dealt with before the cast, because converting a double that
// does not fit the integer type is undefined behaviour.
std::uint8_t ToByte(float channel) noexcept {
    if (std::isnan(channel)) return 0;
    double scaled = static_cast<double>(channel) * 255.0;
    if (scaled <= 0) return 0;
    if (scaled >= 255) return 255;
    // In the default rounding mode a channel of 0.5 gives 127.5 and so 128.
    return static_cast<std::uint8_t>(std::nearbyint(scaled));  // halves to even
}

// One row of the name table. Argb holds alpha in the top byte, then red, green and blue, the
// layout FromArgb expects.
struct NamedColor {
    std::string_view Name;
    std::uint32_t Argb;
};

// The web colour names (CSS, with both spellings of grey), and "Transparent" (white with alpha 0).
constexpr NamedColor WebColors[] = {
    {"AliceBlue", 0xFFF0F8FF},
    {"AntiqueWhite", 0xFFFAEBD7},
    {"Aqua", 0xFF00FFFF},
    {"Aquamarine", 0xFF7FFFD4},
    {"Azure", 0xFFF0FFFF},
    {"Beige", 0xFFF5F5DC},
    {"Bisque", 0xFFFFE4C4},
    {"Black", 0xFF000000},
    {"BlanchedAlmond", 0xFFFFEBCD},
    {"Blue", 0xFF0000FF},
    {"BlueViolet", 0xFF8A2BE2},
    {"Brown", 0xFFA52A2A},
    {"BurlyWood", 0xFFDEB887},
    {"CadetBlue", 0xFF5F9EA0},
    {"Chartreuse", 0xFF7FFF00},
    {"Chocolate", 0xFFD2691E},
    {"Coral", 0xFFFF7F50},
    {"CornflowerBlue", 0xFF6495ED},
    {"Cornsilk", 0xFFFFF8DC},
    {"Crimson", 0xFFDC143C},
    {"Cyan", 0xFF00FFFF},
    {"DarkBlue", 0xFF00008B},
    {"DarkCyan", 0xFF008B8B},
    {"DarkGoldenrod", 0xFFB8860B},
    {"DarkGray", 0xFFA9A9A9},
    {"DarkGrey", 0xFFA9A9A9},
    {"DarkGreen", 0xFF006400},
    {"DarkKhaki", 0xFFBDB76B},
    {"DarkMagenta", 0xFF8B008B},
    {"DarkOliveGreen", 0xFF556B2F},
    {"DarkOrange", 0xFFFF8C00},
    {"DarkOrchid", 0xFF9932CC},
    {"DarkRed", 0xFF8B0000},
    {"DarkSalmon", 0xFFE9967A},
    {"DarkSeaGreen", 0xFF8FBC8F},
    {"DarkSlateBlue", 0xFF483D8B},
    {"DarkSlateGray", 0xFF2F4F4F},
    {"DarkSlateGrey", 0xFF2F4F4F},
    {"DarkTurquoise", 0xFF00CED1},
    {"DarkViolet", 0xFF9400D3},
    {"DeepPink", 0xFFFF1493},
    {"DeepSkyBlue", 0xFF00BFFF},
    {"DimGray", 0xFF696969},
    {"DimGrey", 0xFF696969},
    {"DodgerBlue", 0xFF1E90FF},
    {"Firebrick", 0xFFB22222},
    {"FloralWhite", 0xFFFFFAF0},
    {"ForestGreen", 0xFF228B22},
    {"Fuchsia", 0xFFFF00FF},
    {"Gainsboro", 0xFFDCDCDC},
    {"GhostWhite", 0xFFF8F8FF},
    {"Gold", 0xFFFFD700},
    {"Goldenrod", 0xFFDAA520},
    {"Gray", 0xFF808080},
    {"Grey", 0xFF808080},
    {"Green", 0xFF008000},
    {"GreenYellow", 0xFFADFF2F},
    {"Honeydew", 0xFFF0FFF0},
    {"HotPink", 0xFFFF69B4},
    {"IndianRed", 0xFFCD5C5C},
    {"Indigo", 0xFF4B0082},
    {"Ivory", 0xFFFFFFF0},
    {"Khaki", 0xFFF0E68C},
    {"Lavender", 0xFFE6E6FA},
    {"LavenderBlush", 0xFFFFF0F5},
    {"LawnGreen", 0xFF7CFC00},
    {"LemonChiffon", 0xFFFFFACD},
    {"LightBlue", 0xFFADD8E6},
    {"LightCoral", 0xFFF08080},
    {"LightCyan", 0xFFE0FFFF},
    {"LightGoldenrodYellow", 0xFFFAFAD2},
    {"LightGray", 0xFFD3D3D3},
    {"LightGrey", 0xFFD3D3D3},
    {"LightGreen", 0xFF90EE90},
    {"LightPink", 0xFFFFB6C1},
    {"LightSalmon", 0xFFFFA07A},
    {"LightSeaGreen", 0xFF20B2AA},
    {"LightSkyBlue", 0xFF87CEFA},
    {"LightSlateGray", 0xFF778899},
    {"LightSlateGrey", 0xFF778899},
    {"LightSteelBlue", 0xFFB0C4DE},
    {"LightYellow", 0xFFFFFFE0},
    {"Lime", 0xFF00FF00},
    {"LimeGreen", 0xFF32CD32},
    {"Linen", 0xFFFAF0E6},
    {"Magenta", 0xFFFF00FF},
    {"Maroon", 0xFF800000},
    {"MediumAquamarine", 0xFF66CDAA},
    {"MediumBlue", 0xFF0000CD},
    {"MediumOrchid", 0xFFBA55D3},
    {"MediumPurple", 0xFF9370DB},
    {"MediumSeaGreen", 0xFF3CB371},
    {"MediumSlateBlue", 0xFF7B68EE},
    {"MediumSpringGreen", 0xFF00FA9A},
    {"MediumTurquoise", 0xFF48D1CC},
    {"MediumVioletRed", 0xFFC71585},
    {"MidnightBlue", 0xFF191970},
    {"MintCream", 0xFFF5FFFA},
    {"MistyRose", 0xFFFFE4E1},
    {"Moccasin", 0xFFFFE4B5},
    {"NavajoWhite", 0xFFFFDEAD},
    {"Navy", 0xFF000080},
    {"OldLace", 0xFFFDF5E6},
    {"Olive", 0xFF808000},
    {"OliveDrab", 0xFF6B8E23},
    {"Orange", 0xFFFFA500},
    {"OrangeRed", 0xFFFF4500},
    {"Orchid", 0xFFDA70D6},
    {"PaleGoldenrod", 0xFFEEE8AA},
    {"PaleGreen", 0xFF98FB98},
    {"PaleTurquoise", 0xFFAFEEEE},
    {"PaleVioletRed", 0xFFDB7093},
    {"PapayaWhip", 0xFFFFEFD5},
    {"PeachPuff", 0xFFFFDAB9},
    {"Peru", 0xFFCD853F},
    {"Pink", 0xFFFFC0CB},
    {"Plum", 0xFFDDA0DD},
    {"PowderBlue", 0xFFB0E0E6},
    {"Purple", 0xFF800080},
    {"Red", 0xFFFF0000},
    {"RosyBrown", 0xFFBC8F8F},
    {"RoyalBlue", 0xFF4169E1},
    {"SaddleBrown", 0xFF8B4513},
    {"Salmon", 0xFFFA8072},
    {"SandyBrown", 0xFFF4A460},
    {"SeaGreen", 0xFF2E8B57},
    {"SeaShell", 0xFFFFF5EE},
    {"Sienna", 0xFFA0522D},
    {"Silver", 0xFFC0C0C0},
    {"SkyBlue", 0xFF87CEEB},
    {"SlateBlue", 0xFF6A5ACD},
    {"SlateGray", 0xFF708090},
    {"SlateGrey", 0xFF708090},
    {"Snow", 0xFFFFFAFA},
    {"SpringGreen", 0xFF00FF7F},
    {"SteelBlue", 0xFF4682B4},
    {"Tan", 0xFFD2B48C},
    {"Teal", 0xFF008080},
    {"Thistle", 0xFFD8BFD8},
    {"Tomato", 0xFFFF6347},
    {"Transparent", 0x00FFFFFF},
    {"Turquoise", 0xFF40E0D0},
    {"Violet", 0xFFEE82EE},
    {"Wheat", 0xFFF5DEB3},
    {"White", 0xFFFFFFFF},
    {"WhiteSmoke", 0xFFF5F5F5},
    {"Yellow", 0xFFFFFF00},
    {"YellowGreen", 0xFF9ACD32},
};

// Splits a packed number into channels from 0 to 1. The result lists red, green, blue and then
// alpha, although alpha comes first in the number: 0x80FF0000 gives r = 1, g = 0, b = 0 and a of
// about 0.502.
D3DCOLORVALUE FromArgb(std::uint32_t argb) {
    return D3DCOLORVALUE{static_cast<float>((argb >> 16) & 0xFF) / 255.0f,
                         static_cast<float>((argb >> 8) & 0xFF) / 255.0f, static_cast<float>(argb & 0xFF) / 255.0f,
                         static_cast<float>(argb >> 24) / 255.0f};
}

}  // namespace

bool ColorExtensions::IsColorLight(Color color) noexcept {
    // The weights add up to 8, so a grey is light from 129 upwards: 8 * 128 is exactly 1024 and
    // still counts as dark. Pure green reaches 1275 and is light, while pure red stops at 510.
    // Alpha plays no part.
    return 5 * color.G + 2 * color.R + color.B > 1024;
}

Color ColorExtensions::ToColor(const D3DCOLORVALUE& color) noexcept {
    return Color{ToByte(color.a), ToByte(color.r), ToByte(color.g), ToByte(color.b)};
}

D3DCOLORVALUE ColorExtensions::ToColorValue(Color color) noexcept {
    // The casts come before the shifts because a byte is promoted to signed int, where an alpha of
    // 128 or more shifted by 24 would not fit.
    return FromArgb(static_cast<std::uint32_t>(color.A) << 24 | static_cast<std::uint32_t>(color.R) << 16 |
                    static_cast<std::uint32_t>(color.G) << 8 | color.B);
}

std::optional<D3DCOLORVALUE> ColorExtensions::ParseColor(std::string_view text) {
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    text = utf8::TrimWhiteSpace(text);
    if (text.empty()) return std::nullopt;
    // Leading zeros are left out only for the size check, as they add nothing to the value. The
    // last digit is kept, so "0" stays a number. The digit loop and the alpha rule below still use
    // the whole text.
    std::string_view significant = text;
    while (significant.size() > 1 && significant.front() == '0') significant.remove_prefix(1);
    // Eight hexadecimal digits fill 32 bits; one more significant digit would push the top ones
    // out of value.
    if (significant.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        // One character that is not a hexadecimal digit rejects the whole text, which is what lets
        // FromHexText go on to try it as a name.
        if (digit < 0) return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    // The length as written decides, not the value: "00FF00" has six digits and becomes
    // 0xFF00FF00, full alpha, while "0000FF00" has eight and keeps alpha 0. Short texts are not
    // widened digit by digit, so "F00" is the number 0x000F00, a dark green.
    if (text.size() < 7) value = 0xFF000000u | (value & 0x00FFFFFFu);
    return FromArgb(value);
}

std::string ColorExtensions::ToHexText(const D3DCOLORVALUE& color) {
    Color c = ToColor(color);
    // Room for "#", eight digits and the terminating zero.
    char buffer[10];
    // Alpha is written first, so ParseColor reads the text back as ARGB. All eight digits are
    // needed for that: without the padding a small alpha could shorten the text and be replaced by
    // full alpha.
    std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X%02X", c.A, c.R, c.G, c.B);
    return buffer;
}

D3DCOLORVALUE ColorExtensions::FromHexText(std::string_view text) {
    if (auto parsed = ParseColor(text)) return *parsed;
    // ParseColor trims only its own view, so the text is trimmed again for the name. A "#" is not
    // removed here: "#Red" matches no name and gives all zeros.
    return FromWebColorName(utf8::TrimWhiteSpace(text)).value_or(D3DCOLORVALUE{});
}

// Searches the table from the top and compares whole names. Surrounding blanks are not removed, so
// callers trim first, as FromHexText does.
std::optional<D3DCOLORVALUE> ColorExtensions::FromWebColorName(std::string_view name) {
    for (const NamedColor& named : WebColors) {
        if (platform::ascii::EqualsIgnoreCase(named.Name, name)) return FromArgb(named.Argb);
    }
    return std::nullopt;
}

}  // namespace tessaly::common
