#pragma once
// Small generated meshes for the scene tests and benchmarks.
#include <cmath>
#include <memory>

#include "scene/model/MeshGeometry.h"
#include "scene/model/MeshScene.h"

namespace tessaly::scene::fixtures {

// A box as 6 faces of 2 triangles, each face with its own 4 vertices (24 vertices), indexed.
inline void AppendBox(MeshGeometry& g, Vector3 lo, Vector3 hi) {
    const Vector3 c[8] = {{lo.X, lo.Y, lo.Z}, {hi.X, lo.Y, lo.Z}, {hi.X, hi.Y, lo.Z}, {lo.X, hi.Y, lo.Z},
                          {lo.X, lo.Y, hi.Z}, {hi.X, lo.Y, hi.Z}, {hi.X, hi.Y, hi.Z}, {lo.X, hi.Y, hi.Z}};
    const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    for (const auto& f : faces) {
        auto base = static_cast<std::int32_t>(g.Positions.size());
        for (int k = 0; k < 4; ++k) g.Positions.push_back(c[f[k]]);
        for (int k : {0, 1, 2, 0, 2, 3}) g.Indices.push_back(base + k);
    }
}

inline std::shared_ptr<MeshGeometry> Box(Vector3 lo, Vector3 hi) {
    auto g = std::make_shared<MeshGeometry>();
    AppendBox(*g, lo, hi);
    return g;
}

// The side of a cylinder of `segments` flat facets, each facet a quad with its own vertices.
inline std::shared_ptr<MeshGeometry> CylinderSide(int segments, float radius, float height) {
    auto g = std::make_shared<MeshGeometry>();
    for (int s = 0; s < segments; ++s) {
        float a0 = 6.2831853f * s / segments, a1 = 6.2831853f * (s + 1) / segments;
        Vector3 p0{radius * std::cos(a0), 0, radius * std::sin(a0)};
        Vector3 p1{radius * std::cos(a1), 0, radius * std::sin(a1)};
        auto base = static_cast<std::int32_t>(g->Positions.size());
        g->Positions.insert(g->Positions.end(), {p0, p1, p1 + Vector3{0, height, 0}, p0 + Vector3{0, height, 0}});
        for (int k : {0, 2, 1, 0, 3, 2}) g->Indices.push_back(base + k);
    }
    return g;
}

// A grid of n x n quads (2 n^2 triangles) with shared vertices, bumped so normals vary.
inline std::shared_ptr<MeshGeometry> Terrain(int n, Vector3 offset = {}) {
    auto g = std::make_shared<MeshGeometry>();
    g->Positions.reserve(static_cast<std::size_t>(n + 1) * (n + 1));
    for (int z = 0; z <= n; ++z) {
        for (int x = 0; x <= n; ++x) {
            float h = std::sin(x * 0.37f) * std::cos(z * 0.23f);
            g->Positions.push_back(offset + Vector3{static_cast<float>(x), h, static_cast<float>(z)});
        }
    }
    g->Indices.reserve(static_cast<std::size_t>(n) * n * 6);
    for (int z = 0; z < n; ++z) {
        for (int x = 0; x < n; ++x) {
            std::int32_t a = z * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            g->Indices.insert(g->Indices.end(), {a, c, b, b, c, d});
        }
    }
    return g;
}

// The same triangles unindexed, three positions each, as a mesh file without shared vertices
// gives them.
inline std::shared_ptr<MeshGeometry> Unindexed(const MeshGeometry& indexed) {
    auto soup = std::make_shared<MeshGeometry>();
    soup->Positions.reserve(indexed.Indices.size());
    for (std::int32_t i : indexed.Indices) soup->Positions.push_back(indexed.Positions[static_cast<std::size_t>(i)]);
    return soup;
}

inline std::shared_ptr<MeshScene> SceneOf(std::shared_ptr<const MeshGeometry> g, std::int32_t partKey = 0) {
    auto scene = std::make_shared<MeshScene>();
    scene->Add(MeshNode("node", std::move(g), partKey));
    return scene;
}

}  // namespace tessaly::scene::fixtures
