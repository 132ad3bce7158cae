#pragma once
// A generated CAD-like scene of about a given number of triangles: smooth tori, spheres, capped
// cylinders and a base plate, one part each in its own colour, and sample captions for the
// orientation cube and the views. Used where no model file is at hand (render timings, pictures
// in the tests).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "scene/model/MeshScene.h"
#include "scene/presentation/MeshViews.h"

namespace tessaly::bench {

namespace generated {

using scene::Vector3;
using scene::Vector4;

// A (columns x rows) grid over a parametric surface; point(u, v, normal) gives the point and its
// normal for u, v in 0..1.
inline std::shared_ptr<scene::MeshGeometry> Grid(int columns, int rows, Vector4 colour,
                                                 const std::function<Vector3(float, float, Vector3&)>& point) {
    auto g = std::make_shared<scene::MeshGeometry>();
    const std::size_t count = static_cast<std::size_t>(columns + 1) * static_cast<std::size_t>(rows + 1);
    g->Positions.reserve(count);
    g->Normals.reserve(count);
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c <= columns; ++c) {
            Vector3 normal;
            g->Positions.push_back(point(static_cast<float>(c) / columns, static_cast<float>(r) / rows, normal));
            g->Normals.push_back(normal);
        }
    g->Colors.assign(count, colour);
    g->Indices.reserve(static_cast<std::size_t>(columns) * rows * 6);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const int a = r * (columns + 1) + c, b = a + 1, d = a + columns + 1, e = d + 1;
            g->Indices.insert(g->Indices.end(), {a, b, e, a, e, d});
        }
    return g;
}

inline std::shared_ptr<scene::MeshGeometry> Box(Vector3 lo, Vector3 hi, Vector4 colour) {
    auto g = std::make_shared<scene::MeshGeometry>();
    const Vector3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const Vector3 centre = (lo + hi) * 0.5f, half = (hi - lo) * 0.5f;
    for (const Vector3& n : normals) {
        const Vector3 u = std::abs(n.X) > 0   ? Vector3{0, 1, 0}
                          : std::abs(n.Y) > 0 ? Vector3{0, 0, 1}
                                              : Vector3{1, 0, 0};
        const Vector3 v = Vector3::Cross(n, u);
        const auto base = static_cast<std::int32_t>(g->Positions.size());
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& k : corners) {
            const Vector3 d = n + u * k[0] + v * k[1];
            g->Positions.push_back(centre + Vector3{d.X * half.X, d.Y * half.Y, d.Z * half.Z});
            g->Normals.push_back(n);
            g->Colors.push_back(colour);
        }
        g->Indices.insert(g->Indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    return g;
}

}  // namespace generated

// About `triangles` triangles (at least a few hundred) in nine parts over a 100 x 100 plate.
inline std::shared_ptr<scene::MeshScene> GeneratedScene(std::int64_t triangles) {
    using namespace generated;
    constexpr float Pi = 3.14159265f;
    auto s = std::make_shared<scene::MeshScene>();
    s->Unit = scene::SceneUnit::Millimeter;
    s->FormatName = "Generated";
    s->Add(scene::MeshNode("Plate", Box({-50, -4, -50}, {50, 0, 50}, {0.62f, 0.64f, 0.68f, 1}), 1));
    const Vector4 colours[8] = {{0.85f, 0.33f, 0.2f, 1}, {0.2f, 0.5f, 0.85f, 1}, {0.95f, 0.75f, 0.2f, 1},
                                {0.3f, 0.7f, 0.4f, 1},   {0.6f, 0.4f, 0.75f, 1}, {0.8f, 0.8f, 0.82f, 1},
                                {0.15f, 0.65f, 0.7f, 1}, {0.9f, 0.45f, 0.6f, 1}};
    const std::int64_t each = std::max<std::int64_t>(32, (triangles - 12) / 8);
    const int side = std::max(4, static_cast<int>(std::sqrt(static_cast<double>(each) / 2)));
    for (int k = 0; k < 8; ++k) {
        const Vector3 at{-36.0f + 24.0f * (k % 4), 0, k < 4 ? -18.0f : 18.0f};
        std::shared_ptr<scene::MeshGeometry> g;
        switch (k % 4) {
            case 0:  // torus lying on the plate
                g = Grid(side, side, colours[k], [&](float u, float v, Vector3& n) {
                    const float a = u * 2 * Pi, b = v * 2 * Pi;
                    n = {std::cos(a) * std::cos(b), std::sin(b), std::sin(a) * std::cos(b)};
                    return at + Vector3{std::cos(a) * 7, 3.5f, std::sin(a) * 7} + n * 3.5f;
                });
                break;
            case 1:  // sphere
                g = Grid(side, side, colours[k], [&](float u, float v, Vector3& n) {
                    const float a = u * 2 * Pi, b = (v - 0.5f) * Pi;
                    n = {std::cos(a) * std::cos(b), std::sin(b), std::sin(a) * std::cos(b)};
                    return at + Vector3{0, 9, 0} + n * 9.0f;
                });
                break;
            case 2:  // upright cylinder, its wall and a cap folded into one grid
                g = Grid(side, side, colours[k], [&](float u, float v, Vector3& n) {
                    const float a = -u * 2 * Pi;
                    if (v < 0.8f) {
                        n = {std::cos(a), 0, std::sin(a)};
                        return at + Vector3{std::cos(a) * 7, 22 * v / 0.8f, std::sin(a) * 7};
                    }
                    n = {0, 1, 0};
                    const float r = 7 * (1 - (v - 0.8f) / 0.2f);
                    return at + Vector3{std::cos(a) * r, 22, std::sin(a) * r};
                });
                break;
            default:  // wavy dome
                g = Grid(side, side, colours[k], [&](float u, float v, Vector3& n) {
                    const float x = (u - 0.5f) * 18, z = (v - 0.5f) * 18;
                    const float h = 6 + 2 * std::sin(x * 0.9f) * std::cos(z * 0.9f);
                    const float dx = 1.8f * std::cos(x * 0.9f) * std::cos(z * 0.9f);
                    const float dz = -1.8f * std::sin(x * 0.9f) * std::sin(z * 0.9f);
                    const float length = std::sqrt(dx * dx + 1 + dz * dz);
                    n = {-dx / length, 1 / length, -dz / length};
                    return at + Vector3{x, h, z};
                });
                break;
        }
        s->Add(scene::MeshNode("Part " + std::to_string(k + 1), g, k + 2));
    }
    s->UpdateStatistics();
    return s;
}

// Captions of the orientation cube's faces and of the four views, as a view would give them.
inline std::string SampleCubeLabel(scene::Vector3 n) {
    if (n.Z > 0.5f) return "Front";
    if (n.Z < -0.5f) return "Back";
    if (n.X > 0.5f) return "Right";
    if (n.X < -0.5f) return "Left";
    return n.Y > 0 ? "Top" : "Bottom";
}

inline std::string SampleViewLabel(scene::MeshViewKind kind) {
    switch (kind) {
        case scene::MeshViewKind::Front:
            return "Front";
        case scene::MeshViewKind::Side:
            return "Side";
        case scene::MeshViewKind::Back:
            return "Back";
        default:
            return "Orbit";
    }
}

}  // namespace tessaly::bench
