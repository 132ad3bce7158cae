/*
 * Computes the lit colour of a single surface point on the processor, and writes the same lighting
 * constants out as preprocessor definitions. ShadeFlat decodes the colour from gamma, adds
 * ambient, key and fill light, highlights and a reflected studio backdrop, then encodes it again.
 * Both paths read the constants of Mesh3DLighting, so a changed value reaches both, but a changed
 * formula here does not reach the definitions.
 */
#include "scene/presentation/Mesh3DLighting.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "scene/presentation/Mesh3DAppearance.h"

namespace tessaly::scene {

namespace {
float Saturate(float x) {
    return std::clamp(x, 0.0f, 1.0f);
}
float Lerp(float a, float b, float t) {
    return a + (b - a) * t;
}
// A zero vector is returned as it is, which happens when a light points exactly opposite to the
// view.
Vector3 Normalize(Vector3 v) {
    float length = v.Length();
    return length > 0 ? v * (1.0f / length) : v;
}
}  // namespace

std::string Mesh3DLighting::LightingDefines() {
    const std::pair<const char*, float> definitions[] = {
        {"SKY_FLOOR", SkyFloor},
        {"SKY_TOP", SkyTop},
        {"KEY_WRAP", KeyWrap},
        {"KEY_STRENGTH", KeyStrength},
        {"FILL_STRENGTH", FillStrength},
        {"OVERHEAD_SHININESS", OverheadShininess},
        {"OVERHEAD_STRENGTH", OverheadStrength},
        {"GAMMA", Gamma},
        {"DEPTH_FADE_POWER", DepthFadePower},
        {"NARROWEST_DEPTH_FADE", NarrowestDepthFade},
        {"WIDEST_DEPTH_FADE", WidestDepthFade},
        {"GOLDEN_TURN", GoldenTurn},
        {"TINT_SATURATION", TintSaturation},
        {"TINT_VALUE", TintValue},
    };
    std::string text;
    for (const auto& [name, value] : definitions) {
        char number[32];
        // Writes the shortest text that reads back as the same float, whatever the locale. Whole
        // values get no decimal point: OverheadShininess becomes 12.
        auto result = std::to_chars(number, number + sizeof number, value);
        text += "#define ";
        text += name;
        text += ' ';
        text.append(number, result.ptr);
        text += "\r\n";
    }
    return text;
}

float Mesh3DLighting::Smoothstep(float edge0, float edge1, float x) {
    float t = Saturate((x - edge0) / (edge1 - edge0));
    return t * t * (3 - 2 * t);
}

Vector4 Mesh3DLighting::ShadeFlat(Vector4 color, Vector3 normal, Vector3 view, Vector3 keyLight, Vector3 fillLight,
                                  float gloss, float metal) {
    // Reads the shared appearance on each call; the overload taking the flag lets a caller fix it
    // for a whole drawing.
    return ShadeFlat(color, normal, view, keyLight, fillLight, gloss, metal, Mesh3DAppearance::Current().MatteSurfaces);
}

Vector4 Mesh3DLighting::ShadeFlat(Vector4 color, Vector3 n, Vector3 view, Vector3 keyLight, Vector3 fillLight,
                                  float gloss, float metal, bool matteSurfaces) {
    float sky = n.Y * 0.5f + 0.5f;
    float ambient = Lerp(SkyFloor, SkyTop, sky);
    // Wrapping lets the key light reach slightly past the edge of shadow: a dot product of -0.2
    // gives 0, 0 gives about 0.17 and 1 gives 1.
    float key = Saturate((Vector3::Dot(n, keyLight) + KeyWrap) / (1 + KeyWrap));
    float fill = std::max(Vector3::Dot(n, fillLight), 0.0f);
    float diffuse = ambient + KeyStrength * key + FillStrength * fill;

    Vector3 halfway = Normalize(keyLight + view);
    // Squaring gives finer control at low gloss: 0.5 yields an exponent of 70, not 132.
    float shininess = Lerp(8, 256, gloss * gloss);
    Vector3 overhead = Normalize(Vector3{0, 1, 0} + view);
    float spec = std::pow(std::max(Vector3::Dot(n, halfway), 0.0f), shininess) * Lerp(0.15f, 0.9f, gloss) +
                 std::pow(std::max(Vector3::Dot(n, overhead), 0.0f), OverheadShininess) * OverheadStrength;

    float rough = 1 - gloss;
    Vector3 incoming = view * -1.0f;
    Vector3 bounce = incoming - n * (2 * Vector3::Dot(incoming, n));
    // Roughness widens the blend between dark floor and bright sky: from -0.55..0.2 at full gloss
    // to -1..0.65 at none.
    float horizon = Smoothstep(-0.55f - 0.45f * rough, 0.2f + 0.45f * rough, bounce.Y);
    const float studio[3] = {Lerp(0.12f, 1.0f, horizon), Lerp(0.12f, 1.0f, horizon), Lerp(0.13f, 1.02f, horizon)};
    float mirror = metal * Lerp(1, 0.4f, rough);
    float m = matteSurfaces ? 0.0f : 1.0f;

    float facing = Saturate(Vector3::Dot(n, view));
    float fresnel = std::pow(1 - facing, 5.0f);
    float sheenScale = fresnel * Lerp(1, 0.5f, rough);

    const float channels[3] = {color.X, color.Y, color.Z};
    float out[3];
    for (int i = 0; i < 3; ++i) {
        float albedo = std::pow(std::max(channels[i], 0.0f), Gamma);
        float sheen = studio[i] * sheenScale;
        // The mirror share replaces diffuse and sheen rather than adding to them. With matte
        // surfaces m is 0, leaving only albedo * diffuse.
        float lit = albedo * studio[i] * (mirror * m) + (albedo * diffuse + sheen * m) * (1 - mirror * m) + spec * m;
        out[i] = std::pow(Saturate(lit), 1 / Gamma);
    }
    return {out[0], out[1], out[2], color.W};
}

}  // namespace tessaly::scene
