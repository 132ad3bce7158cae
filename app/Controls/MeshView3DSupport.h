#pragma once
// What the 3D view's source files share.
#include <limits>
#include <mutex>

namespace tessaly::app {

// The renderer is shared with the shadow worker: both hold this lock while they touch it, and
// the view's end clears the alive flag under it.
struct RendererGate {
    std::mutex Lock;
    bool Alive = true;
};

namespace meshview {

inline constexpr float Tiny = std::numeric_limits<float>::min();
// Positions of the explode and transparency sliders from 0 to 1.
inline constexpr int SliderSteps = 1000;

}  // namespace meshview

}  // namespace tessaly::app
