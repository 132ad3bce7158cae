/*
 * Maps between true colours and the 256-entry palette. The palette is computed on first use from
 * fixed colours, a hue, saturation and value formula, and a grey ramp, then shared by the
 * nearest-colour search and the index lookup. A colour made from RGB keeps both the exact value
 * and its nearest index.
 */
#include "export/cad/CadColor.h"

#include <cmath>

#include "platform/Exceptions.h"

namespace tessaly::exporting::cad {
namespace {

// The standard palette: 1..9 fixed colours, 10..249 twenty-four hues in steps of 15 degrees
// with five values each at full and at half saturation, 250..255 greys.
constexpr CadRgb kFixed[10] = {{0, 0, 0},   {255, 0, 0},   {255, 255, 0},   {0, 255, 0},     {0, 255, 255},
                               {0, 0, 255}, {255, 0, 255}, {255, 255, 255}, {128, 128, 128}, {192, 192, 192}};
constexpr std::uint8_t kGreys[6] = {51, 91, 132, 173, 214, 255};
constexpr double kValues[5] = {255, 165, 127, 76, 38};

// Value runs from 0 to 255, saturation from 0 to 1. Each 60-degree sector picks which channels get
// the full chroma c and the partial x; m lifts all three. Hue 15 at full saturation and value 255
// gives x = 63.75, so (255, 63, 0).
CadRgb Hsv(double hueDegrees, double saturation, double value) {
    double c = value * saturation;
    double h = hueDegrees / 60.0;
    double x = c * (1 - std::fabs(std::fmod(h, 2.0) - 1));
    double m = value - c;
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(h)) {
        case 0:
            r = c, g = x;
            break;
        case 1:
            r = x, g = c;
            break;
        case 2:
            g = c, b = x;
            break;
        case 3:
            g = x, b = c;
            break;
        case 4:
            r = x, b = c;
            break;
        default:
            r = c, b = x;
            break;
    }
    // Fractions are cut off, not rounded; the small addend keeps a product that falls just below a
    // whole number from losing one.
    auto byte = [](double v) { return static_cast<std::uint8_t>(v + 1e-9); };
    return {byte(r + m), byte(g + m), byte(b + m)};
}

std::array<CadRgb, 256> MakePalette() {
    std::array<CadRgb, 256> palette{};
    for (int i = 0; i < 10; ++i) palette[i] = kFixed[i];
    for (int i = 10; i < 250; ++i) {
        // Index 57 gives hue 4 (60 degrees) and level 7: odd, so half saturation, with value
        // kValues[3] = 76.
        int hue = (i - 10) / 10, level = (i - 10) % 10;
        palette[i] = Hsv(hue * 15.0, level % 2 == 0 ? 1.0 : 0.5, kValues[level / 2]);
    }
    for (int i = 250; i < 256; ++i) palette[i] = {kGreys[i - 250], kGreys[i - 250], kGreys[i - 250]};
    return palette;
}

const std::array<CadRgb, 256>& Palette() {
    static const std::array<CadRgb, 256> palette = MakePalette();
    return palette;
}

int Distance(CadRgb a, CadRgb b) {
    int dr = a.R - b.R, dg = a.G - b.G, db = a.B - b.B;
    return dr * dr + dg * dg + db * db;
}

}  // namespace

CadColor CadColor::FromIndex(std::int16_t index) {
    if (index < 0 || index > ByLayer) throw ArgumentOutOfRangeError("index", "A colour index lies between 0 and 256.");
    CadColor color;
    color.Index = index;
    return color;
}

CadColor CadColor::FromRgb(CadRgb rgb) {
    CadColor color;
    color.Index = NearestIndex(rgb);
    color.TrueColor = rgb;
    return color;
}

std::int16_t CadColor::NearestIndex(CadRgb rgb) noexcept {
    const auto& palette = Palette();
    // Index 7 is drawn white or black against the ground, so it serves for both.
    int best = Foreground;
    int bestDistance = std::min(Distance(rgb, {255, 255, 255}), Distance(rgb, {0, 0, 0}));
    for (int i = 1; i < 256; ++i) {
        int d = Distance(rgb, palette[i]);
        // The strict comparison lets the lowest index win a tie, so pure red gives 1 and not the
        // equal entry 10, and white stays 7 rather than 255.
        if (d < bestDistance) best = i, bestDistance = d;
    }
    return static_cast<std::int16_t>(best);
}

CadRgb CadColor::PaletteColor(std::int32_t index) noexcept {
    if (index < 1 || index > 255) return {};
    return Palette()[static_cast<std::size_t>(index)];
}

}  // namespace tessaly::exporting::cad
