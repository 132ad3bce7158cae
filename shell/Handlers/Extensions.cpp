/*
 * Picks a readable text colour and blends colours by way of 8-bit components: floats become bytes,
 * bytes become luminance, and a translucent background is flattened over white before its
 * luminance is compared with the threshold.
 */
#include "shell/Handlers/Extensions.h"

#include <cmath>

namespace tessaly::shell {

using scene::Vector4;

std::uint8_t Extensions::ToByte(float component) {
    const double v = static_cast<double>(component) * 255.0;
    // The negated test also catches NaN, which must not reach the cast; 0.5 gives 127.5 and so
    // 127.
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return static_cast<std::uint8_t>(v);
}

double Extensions::GetChannelLuminance(std::uint8_t channel) {
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Extensions::GetColorLuminance(Vector4 colour) {
    return 0.2126 * GetChannelLuminance(ToByte(colour.X)) + 0.7152 * GetChannelLuminance(ToByte(colour.Y)) +
           0.0722 * GetChannelLuminance(ToByte(colour.Z));
}

Vector4 Extensions::Blend(Vector4 colour, Vector4 background) {
    const std::uint8_t a = ToByte(colour.W);
    if (a == 255) return colour;
    if (a == 0) return background;
    const double k = a / 255.0;
    auto mix = [k](float c, float b) {
        // Byte 100 over byte 200 at alpha byte 128 gives about 149.8, truncated to 149.
        const double v = ToByte(c) * k + ToByte(b) * (1 - k);
        return static_cast<float>(std::trunc(v) / 255.0);
    };
    return {mix(colour.X, background.X), mix(colour.Y, background.Y), mix(colour.Z, background.Z), 1};
}

Vector4 Extensions::GetBestTextColor(Vector4 background) {
    // A fully transparent background becomes plain white here and so gets black text.
    if (ToByte(background.W) != 255) background = Blend(background, {1, 1, 1, 1});
    return GetColorLuminance(background) > 0.4 ? Vector4{0, 0, 0, 1} : Vector4{1, 1, 1, 1};
}

platform::WindowPoint Extensions::ToPOINT(std::intptr_t value) {
    return platform::PointFromParam(value);
}

}  // namespace tessaly::shell
