#pragma once
// Normal computation for meshes that come without normals.
#include <cstdint>
#include <span>
#include <vector>

#include "scene/model/Vector.h"

namespace tessaly::scene {

class GeometryMath {
public:
    // Area-weighted vertex normals over the indexed triangles (triangles with a corner outside
    // the positions are skipped); zero-length normals become (0, 1, 0). Without indices, each
    // whole triple of positions gets its face normal and trailing positions keep (0, 0, 0).
    static std::vector<Vector3> ComputeNormals(std::span<const Vector3> positions,
                                               std::span<const std::int32_t> indices);
};

}  // namespace tessaly::scene
