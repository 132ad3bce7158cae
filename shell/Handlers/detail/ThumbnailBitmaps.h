#pragma once
// Pixels into bitmap sections: rendered frames (BGRA, straight alpha) and embedded pictures
// (0xAARRGGBB, scaled with an area-averaging filter), both as 32-bit premultiplied BGRA.
#include "scene/model/ScenePicture.h"
#include "shell/Com/ShellInterfaces.h"

#include <cstddef>
#include <cstdint>

namespace tessaly::shell::detail {

class ThumbnailBitmaps {
public:
    // A section of the frame's pixels, premultiplied; null when it cannot be made.
    static HBITMAP FromStraightBgra(const std::uint8_t* pixels, int width, int height, std::ptrdiff_t stride);
    // The picture scaled uniformly so that its longer side is size pixels (up or down), with the
    // shorter side at least 1; null for an empty picture or size 0.
    static HBITMAP FromPicture(const scene::ScenePicture& picture, int size);
};

}  // namespace tessaly::shell::detail
