/*
 * Chooses part tints and an edge ink that stands out from its background. The settings sit in one
 * process-wide atomic pointer to a constant object: Set swaps in a whole new object and Current
 * copies the present one, so a reader on another thread gets one complete set of values. Edge ink
 * comes from the set colour if there is one, else from the dark or light default, else from a
 * colour derived through HSL.
 */
#include "scene/presentation/Mesh3DAppearance.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

namespace tessaly::scene {

namespace {
std::atomic<std::shared_ptr<const Mesh3DAppearanceValues>>& AppearanceSlot() {
    static std::atomic<std::shared_ptr<const Mesh3DAppearanceValues>> slot{
        std::make_shared<const Mesh3DAppearanceValues>()};
    return slot;
}

float Frac(float x) {
    return x - std::floor(x);
}
}  // namespace

Mesh3DAppearanceValues Mesh3DAppearance::Current() {
    return *AppearanceSlot().load(std::memory_order_acquire);
}

void Mesh3DAppearance::Set(const Mesh3DAppearanceValues& values) {
    AppearanceSlot().store(std::make_shared<const Mesh3DAppearanceValues>(values), std::memory_order_release);
}

Vector4 Mesh3DAppearance::PartColor(std::int64_t index) {
    // Neighbouring parts lie 0.382 of a turn apart, so indexes 0 to 3 get hues 0, 0.382, 0.764 and
    // 0.146. The product is taken in double so that large indexes keep their fraction.
    double turns = static_cast<double>(index) * 0.381966;
    auto hue = static_cast<float>(turns - std::floor(turns));
    auto channel = [hue](float offset) {
        // Channels stay within 0.46 to 0.92, so no tint is near black or white; index 0 gives
        // about (0.92, 0.46, 0.46).
        float x = std::fabs(Frac(offset + hue) * 6 - 3) - 1;
        if (x < 0) return 0.46f;
        if (x > 1) return 0.92f;
        return (x * 0.5f + 0.5f) * 0.92f;
    };
    return {channel(0), channel(0.6666667f), channel(0.33333334f), 1};
}

float Mesh3DAppearance::Luminance(Vector4 c) {
    return 0.299f * c.X + 0.587f * c.Y + 0.114f * c.Z;
}

float Mesh3DAppearance::Distance(Vector4 a, Vector4 b) {
    float dr = a.X - b.X, dg = a.Y - b.Y, db = a.Z - b.Z;
    return std::sqrt(dr * dr + dg * dg + db * db);
}

bool Mesh3DAppearance::IsReadable(Vector4 ink, Vector4 ground) {
    // Both tests must pass: pure blue on black is a distance of 1 away but differs by just 0.114
    // in luminance, so it is rejected.
    return std::fabs(Luminance(ink) - Luminance(ground)) >= 0.25f && Distance(ink, ground) >= 0.35f;
}

Vector4 Mesh3DAppearance::AutomaticEdgeColor(Vector4 ground) {
    return AutomaticEdgeColor(ground, Current());
}

Vector4 Mesh3DAppearance::AutomaticEdgeColor(Vector4 ground, const Mesh3DAppearanceValues& values) {
    bool lightGround = Luminance(ground) > 0.5f;
    Vector4 first = lightGround ? values.DarkEdgeColor : values.LightEdgeColor;
    Vector4 other = lightGround ? values.LightEdgeColor : values.DarkEdgeColor;
    if (IsReadable(first, ground)) return first;
    if (IsReadable(other, ground)) return other;
    HslColor g = ToHsl(ground);
    // A nearly grey ground has no useful hue, so the preferred edge colour lends its own.
    // Lightness then moves by up to half the scale away from the ground's: 0.6 becomes 0.1, 0.5
    // becomes 0.92.
    float hue = g.Saturation < 0.05f ? ToHsl(first).Hue : std::fmod(g.Hue + 150.0f, 360.0f);
    float saturation = std::max(0.65f, g.Saturation);
    float lightness = g.Lightness > 0.5f ? std::max(0.08f, g.Lightness - 0.5f) : std::min(0.92f, g.Lightness + 0.5f);
    return FromHsl(hue, saturation, lightness);
}

Vector4 Mesh3DAppearance::EdgeInk(Vector4 ground) {
    // One snapshot serves both the test and the fallback, so a Set in between cannot mix two
    // settings.
    auto values = Current();
    return values.EdgeColor ? *values.EdgeColor : AutomaticEdgeColor(ground, values);
}

HslColor Mesh3DAppearance::ToHsl(Vector4 c) {
    float max = std::max({c.X, c.Y, c.Z}), min = std::min({c.X, c.Y, c.Z});
    HslColor hsl;
    hsl.Lightness = (max + min) / 2;
    float d = max - min;
    // Greys leave here because both divisions below could be by zero.
    if (d == 0) return hsl;
    hsl.Saturation = d / (1 - std::fabs(2 * hsl.Lightness - 1));
    float hue;
    if (max == c.X)
        hue = 60 * std::fmod((c.Y - c.Z) / d, 6.0f);
    else if (max == c.Y)
        hue = 60 * ((c.Z - c.X) / d + 2);
    else
        hue = 60 * ((c.X - c.Y) / d + 4);
    // Reds leaning to blue come out negative: (1, 0, 0.5) gives -30, stored as 330.
    hsl.Hue = hue < 0 ? hue + 360 : hue;
    return hsl;
}

// Expects a hue from 0 to 360, as ToHsl and the fmod above deliver. Hue 210, saturation 0.65 and
// lightness 0.92 give c 0.104, x 0.052 and m 0.868, hence (0.868, 0.92, 0.972).
Vector4 Mesh3DAppearance::FromHsl(float hue, float saturation, float lightness) {
    float c = (1 - std::fabs(2 * lightness - 1)) * saturation;
    float h = hue / 60;
    float x = c * (1 - std::fabs(std::fmod(h, 2.0f) - 1));
    float r, g, b;
    if (h < 1)
        r = c, g = x, b = 0;
    else if (h < 2)
        r = x, g = c, b = 0;
    else if (h < 3)
        r = 0, g = c, b = x;
    else if (h < 4)
        r = 0, g = x, b = c;
    else if (h < 5)
        r = x, g = 0, b = c;
    else
        r = c, g = 0, b = x;
    float m = lightness - c / 2;
    return {r + m, g + m, b + m, 1};
}

}  // namespace tessaly::scene
