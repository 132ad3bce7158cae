#pragma once
// What a thumbnail is drawn on.
#include <cstdint>

namespace tessaly::product {

enum class ThumbnailsBackgroundMode : std::int32_t { Transparent = 0, Color = 1 };

}  // namespace tessaly::product
