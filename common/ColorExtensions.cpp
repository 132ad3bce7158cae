#include "common/ColorExtensions.h"

#include <cmath>
#include <cstdio>

#include "common/Utf8.h"
#include "platform/AsciiText.h"

namespace tessaly::common {

namespace {

std::uint8_t ToByte(float channel) noexcept {
    if (std::isnan(channel)) return 0;
    double scaled = static_cast<double>(channel) * 255.0;
    if (scaled <= 0) return 0;
    if (scaled >= 255) return 255;
    return static_cast<std::uint8_t>(std::nearbyint(scaled));  // halves to even
}

struct NamedColor {
    const char* name;
    std::uint32_t argb;
};

// The web colours people type most; the rest of the CSS list adds nothing for a settings file.
constexpr NamedColor WebColors[] = {
    {"transparent", 0x00FFFFFFu}, {"black", 0xFF000000u},          {"white", 0xFFFFFFFFu},
    {"red", 0xFFFF0000u},         {"lime", 0xFF00FF00u},           {"green", 0xFF008000u},
    {"blue", 0xFF0000FFu},        {"yellow", 0xFFFFFF00u},         {"cyan", 0xFF00FFFFu},
    {"aqua", 0xFF00FFFFu},        {"magenta", 0xFFFF00FFu},        {"fuchsia", 0xFFFF00FFu},
    {"silver", 0xFFC0C0C0u},      {"gray", 0xFF808080u},           {"grey", 0xFF808080u},
    {"maroon", 0xFF800000u},      {"olive", 0xFF808000u},          {"navy", 0xFF000080u},
    {"purple", 0xFF800080u},      {"teal", 0xFF008080u},           {"orange", 0xFFFFA500u},
    {"darkgray", 0xFFA9A9A9u},    {"lightgray", 0xFFD3D3D3u},      {"dimgray", 0xFF696969u},
    {"whitesmoke", 0xFFF5F5F5u},  {"cornflowerblue", 0xFF6495EDu},
};

D3DCOLORVALUE FromArgb(std::uint32_t argb) {
    return D3DCOLORVALUE{static_cast<float>((argb >> 16) & 0xFF) / 255.0f,
                         static_cast<float>((argb >> 8) & 0xFF) / 255.0f,
                         static_cast<float>(argb & 0xFF) / 255.0f, static_cast<float>(argb >> 24) / 255.0f};
}

}  // namespace

bool ColorExtensions::IsColorLight(Color color) noexcept {
    return 5 * color.G + 2 * color.R + color.B > 1024;
}

Color ColorExtensions::ToColor(const D3DCOLORVALUE& color) noexcept {
    return Color{ToByte(color.a), ToByte(color.r), ToByte(color.g), ToByte(color.b)};
}

D3DCOLORVALUE ColorExtensions::ToColorValue(Color color) noexcept {
    return FromArgb(static_cast<std::uint32_t>(color.A) << 24 | static_cast<std::uint32_t>(color.R) << 16 |
                    static_cast<std::uint32_t>(color.G) << 8 | color.B);
}

std::optional<D3DCOLORVALUE> ColorExtensions::ParseColor(std::string_view text) {
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    text = utf8::TrimWhiteSpace(text);
    if (text.empty()) return std::nullopt;
    std::string_view significant = text;
    while (significant.size() > 1 && significant.front() == '0') significant.remove_prefix(1);
    if (significant.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0) return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    if (text.size() < 7) value = 0xFF000000u | (value & 0x00FFFFFFu);
    return FromArgb(value);
}

std::string ColorExtensions::ToHexText(const D3DCOLORVALUE& color) {
    Color c = ToColor(color);
    char buffer[10];
    std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X%02X", c.A, c.R, c.G, c.B);
    return buffer;
}

D3DCOLORVALUE ColorExtensions::FromHexText(std::string_view text) {
    if (auto parsed = ParseColor(text)) return *parsed;
    std::string_view name = utf8::TrimWhiteSpace(text);
    for (const NamedColor& named : WebColors) {
        if (platform::ascii::EqualsIgnoreCase(named.name, name)) return FromArgb(named.argb);
    }
    return D3DCOLORVALUE{};
}

}  // namespace tessaly::common
