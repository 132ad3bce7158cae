#pragma once
// Small scenes shared by the writer tests.
#include <cstdint>
#include <memory>

#include "scene/model/MeshScene.h"

namespace tessaly::exporting::testscenes {

// Four corners at the origin and on the axes, faces turned outward.
inline std::shared_ptr<scene::MeshGeometry> Tetrahedron() {
    auto g = std::make_shared<scene::MeshGeometry>();
    g->Positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    g->Indices = {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2};
    return g;
}

// A unit cube with four vertices of its own per face, as tessellators give it; faces turn
// outward. With `attributes`, each face also has its normal and texture coordinates.
inline std::shared_ptr<scene::MeshGeometry> Cube(bool attributes = false) {
    const scene::Vector3 v[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                 {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 4, 7, 3}, {1, 2, 6, 5}};
    const scene::Vector3 normals[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
    const scene::Vector2 uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    auto g = std::make_shared<scene::MeshGeometry>();
    for (int f = 0; f < 6; ++f) {
        const auto base = static_cast<std::int32_t>(g->Positions.size());
        for (int k = 0; k < 4; ++k) {
            g->Positions.push_back(v[quads[f][k]]);
            if (attributes) {
                g->Normals.push_back(normals[f]);
                g->TextureCoordinates.push_back(uv[k]);
            }
        }
        g->Indices.insert(g->Indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    return g;
}

// x -> 5 - x: a mirror with a shift.
inline scene::Matrix4x4 Mirror() {
    scene::Matrix4x4 m = scene::Matrix4x4::CreateTranslation({5, 0, 0});
    m.M[0][0] = -1;
    return m;
}

}  // namespace tessaly::exporting::testscenes
