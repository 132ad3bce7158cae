#pragma once
// The small value types that settings files carry with their own JSON forms.
#include <cstdint>

namespace tessaly::common {

// A colour with float channels, nominally 0..1.
struct D3DCOLORVALUE {
    float r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const D3DCOLORVALUE&, const D3DCOLORVALUE&) = default;
};

struct POINT {
    std::int32_t x = 0, y = 0;
    friend bool operator==(const POINT&, const POINT&) = default;
};

struct RECT {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const RECT&, const RECT&) = default;
};

struct D2D_RECT_F {
    float left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const D2D_RECT_F&, const D2D_RECT_F&) = default;
};

// An 8-bit colour.
struct Color {
    std::uint8_t A = 0, R = 0, G = 0, B = 0;
    friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace tessaly::common
