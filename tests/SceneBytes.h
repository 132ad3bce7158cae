/*
 * Flattens a scene into one string in node order, so the same nodes in another order give a
 * different result.
 */
#pragma once
// Every node's arrays of a scene, byte for byte, to compare two loads exactly.
#include <string>
#include <type_traits>

#include "scene/model/MeshScene.h"

namespace tessaly::testing {

inline std::string SceneBytes(const scene::MeshScene& scene) {
    std::string bytes;
    // An empty array adds nothing: sizeof does not evaluate v[0].
    auto add = [&](const auto& v) { bytes.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(v[0])); };
    for (const auto& node : scene.Nodes()) {
        bytes += node.Name;
        // Raw bytes stand for the value only while the transform is trivially copyable.
        static_assert(std::is_trivially_copyable_v<decltype(node.Transform)>);
        bytes.append(reinterpret_cast<const char*>(&node.Transform), sizeof node.Transform);
        add(node.Geometry->Positions);
        add(node.Geometry->Normals);
        add(node.Geometry->Colors);
        add(node.Geometry->Indices);
        add(node.Geometry->PieceStarts);
        add(node.Geometry->SurfaceStarts);
    }
    return bytes;
}

}  // namespace tessaly::testing
