#pragma once
// The order in which the shapes of the projection's surface step are drawn.
#include <cstdint>
#include <utility>
#include <vector>

#include "export/MeshProjectedShape.h"

namespace tessaly::exporting::detail {

// An order of the shapes in which each comes after those listed as lying behind it, and
// otherwise the farther first (NaN last, then in list order); where the pairs go round in a
// circle, the farthest of the rest goes first.
std::vector<std::uint32_t> DrawingOrder(const MeshShapeList& shapes,
                                        std::vector<std::pair<std::uint32_t, std::uint32_t>>& before);

}  // namespace tessaly::exporting::detail
