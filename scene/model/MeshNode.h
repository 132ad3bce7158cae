#pragma once
// One scene node: a geometry placed by a transform, with the part it belongs to.
#include <cstdint>
#include <memory>
#include <string>

#include "scene/model/Bounds3.h"
#include "scene/model/Matrix4x4.h"
#include "scene/model/MeshGeometry.h"

namespace tessaly::scene {

class MeshNode {
public:
    // geometry must not be null (argument error naming "geometry"); it may be shared by nodes.
    MeshNode(std::string name, std::shared_ptr<const MeshGeometry> geometry, std::int32_t partKey = 0,
             bool ownEdges = false, const Matrix4x4& transform = Matrix4x4::Identity());

    std::string Name;  // empty when the reader gave none
    std::shared_ptr<const MeshGeometry> Geometry;
    std::int32_t PartKey = 0;  // 1-based placement number; 0: a part of its own
    bool OwnEdges = false;     // the model's own B-rep edge lines
    Matrix4x4 Transform;       // local to world, file-to-world rotation included

    Bounds3 ComputeBounds() const { return Geometry->ComputeBounds().Transform(Transform); }
    // The name, or "node".
    std::string ToString() const { return Name.empty() ? "node" : Name; }
};

}  // namespace tessaly::scene
