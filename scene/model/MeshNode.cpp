/*
 * Builds a node from its values and throws on a null geometry, since ComputeBounds dereferences it
 * without a check.
 */
#include "scene/model/MeshNode.h"

#include "platform/Exceptions.h"

namespace tessaly::scene {

MeshNode::MeshNode(std::string name, std::shared_ptr<const MeshGeometry> geometry, std::int32_t partKey, bool ownEdges,
                   const Matrix4x4& transform)
    : Name(std::move(name)), Geometry(std::move(geometry)), PartKey(partKey), OwnEdges(ownEdges), Transform(transform) {
    if (!Geometry) throw ArgumentNullError("geometry");
}

}  // namespace tessaly::scene
