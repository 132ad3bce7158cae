#pragma once
// Entity and layer colours: an index of the standard 256-colour palette, optionally with a
// true colour that versions from AC1018 on store beside the index.
#include <array>
#include <cstdint>
#include <optional>

namespace tessaly::exporting::cad {

struct CadRgb {
    std::uint8_t R = 0, G = 0, B = 0;
    friend bool operator==(const CadRgb&, const CadRgb&) = default;
};

class CadColor {
public:
    static constexpr std::int16_t ByBlock = 0;
    static constexpr std::int16_t ByLayer = 256;
    static constexpr std::int16_t Foreground = 7;  // white on dark, black on light grounds

    // 1..255 a palette colour, ByBlock or ByLayer. With a true colour it is the nearest
    // palette colour, which versions without true colour write alone.
    std::int16_t Index = Foreground;
    std::optional<CadRgb> TrueColor;

    // Index outside 0..256 raises ArgumentOutOfRangeError ("index").
    static CadColor FromIndex(std::int16_t index);
    static CadColor FromRgb(CadRgb rgb);
    // 24-bit value 0xRRGGBB of a true colour as stored in group 420.
    static std::int32_t Packed(CadRgb rgb) noexcept {
        return (std::int32_t(rgb.R) << 16) | (std::int32_t(rgb.G) << 8) | std::int32_t(rgb.B);
    }

    // The palette colour 1..255 nearest to rgb (squared distance; 7 stands for white).
    static std::int16_t NearestIndex(CadRgb rgb) noexcept;
    // The RGB of palette entry 1..255 (7 as white); others give black.
    static CadRgb PaletteColor(std::int32_t index) noexcept;

    friend bool operator==(const CadColor&, const CadColor&) = default;
};

}  // namespace tessaly::exporting::cad
