#pragma once
// Colour and pointer helpers shared by the zoom toast and the preview's mouse handling.
#include <cstdint>

#include "platform/window/WindowMessages.h"
#include "scene/model/Vector.h"

namespace tessaly::shell {

class Extensions {
public:
    // Black or white, whichever reads better on the background (a translucent one is first
    // blended over white).
    static scene::Vector4 GetBestTextColor(scene::Vector4 background);
    // Relative luminance (WCAG 2.0) of the colour's bytes.
    static double GetColorLuminance(scene::Vector4 colour);
    static double GetChannelLuminance(std::uint8_t channel);
    // The colour over the background by the colour's alpha byte, with alpha 1.
    static scene::Vector4 Blend(scene::Vector4 colour, scene::Vector4 background);
    // x from the low and y from the high signed 16 bits of a message's position value.
    static platform::WindowPoint ToPOINT(std::intptr_t value);
    // A component 0..1 as a byte: times 255, truncated, saturating.
    static std::uint8_t ToByte(float component);
};

}  // namespace tessaly::shell
