#pragma once
// A picture embedded in a scene, which a thumbnail may show instead of a rendering.
#include <cstdint>
#include <vector>

namespace tessaly::scene {

struct ScenePicture {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::vector<std::uint32_t> Argb;  // Width x Height pixels, rows top-down, 0xAARRGGBB
};

}  // namespace tessaly::scene
