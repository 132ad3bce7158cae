#pragma once
// Flat regions of the projection's surface step: welded neighbours that lie in one plane and
// show one colour become one region, so that a flat face is drawn as one polygon.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "export/MeshProjection.h"
#include "export/detail/FlatMap.h"

namespace tessaly::exporting::detail {

// Calls visit(key, side) for each side of a welded triangle whose ends differ; the key is
// (larger number << 32) | smaller number, and the side runs from the smaller to the larger.
template <class Visit>
void ForEachSide(const MeshProjection::WeldedTriangle& w, Visit&& visit) {
    const std::int32_t sides[3][2] = {{w.A, w.B}, {w.B, w.C}, {w.C, w.A}};
    for (const auto& side : sides) {
        if (side[0] == side[1]) continue;
        const std::int32_t low = std::min(side[0], side[1]), high = std::max(side[0], side[1]);
        visit(static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32 | static_cast<std::uint32_t>(low),
              MeshProjection::CornerPair{low, high});
    }
}

// Flat regions: welded neighbours of one part that lie in one plane and whose shaded colours
// differ only by rounding take the colour of one of the region's triangles, so that a flat face
// becomes one polygon. Runs over the triangles of one part in list order.
void FlatColours(std::span<const std::uint32_t> part, const MeshProjection::SurfaceTriangles& input,
                 std::vector<std::uint32_t>& colourOf, detail::FlatMap<std::uint32_t>& edges);

}  // namespace tessaly::exporting::detail
