/*
 * Builds indexed triangle meshes in code, wraps them in scenes, and supplies the cameras and the
 * point mapping that tests use to look at them. The shape builders append vertices and indices to
 * one geometry, with triangles wound counter-clockwise seen from outside; colours come last, one
 * for each vertex already present. A test makes a scene, passes it to CameraFor, and hands that
 * same camera to both the projection and ScreenOf, so that expected and drawn positions agree.
 */
#pragma once
// Models for the drawing tests: a generated cube, drilled plate and small assembly, and the
// public sample files; cameras for the front, side, top and perspective views.
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "export/MeshProjection.h"
#include "product/BrepFormats.h"
#include "scene/loading/LoadReport.h"
#include "scene/model/MeshScene.h"
#include "scene/presentation/Mesh3DCamera.h"
#include "scene/sources/ModelSources.h"
#include "tests/TestSupport.h"

namespace tessaly::exporting::drawingscenes {

using scene::Vector3;
using scene::Vector4;

constexpr float Pi = 3.14159265f;

// Appends a flat quad (corners counter-clockwise seen from outside) with its own vertices.
inline void Quad(scene::MeshGeometry& g, Vector3 a, Vector3 b, Vector3 c, Vector3 d) {
    // Taken before the corners are added, so a quad can be appended to a geometry that already
    // holds vertices.
    const auto base = static_cast<std::int32_t>(g.Positions.size());
    // The normal follows from the winding: for the front of a 2 x 2 x 2 box, b - a = (2, 0, 0) and
    // c - a = (2, 2, 0) give (0, 0, 4), which is scaled to (0, 0, 1). The first three corners must
    // not lie on one line, or the length is zero.
    const Vector3 n = Vector3::Cross(b - a, c - a);
    const float l = n.Length();
    for (Vector3 p : {a, b, c, d}) {
        g.Positions.push_back(p);
        g.Normals.push_back(n * (1 / l));
    }
    // Both triangles share the diagonal from a to c, so the corners must form a convex, flat
    // outline.
    g.Indices.insert(g.Indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
}

// Each corner is stored three times, once for each face that meets there (24 vertices in all),
// which keeps the normals flat. Every coordinate of lo must be below that of hi, or faces turn
// inside out.
inline std::shared_ptr<scene::MeshGeometry> Box(Vector3 lo, Vector3 hi) {
    auto g = std::make_shared<scene::MeshGeometry>();
    const Vector3 v[8] = {{lo.X, lo.Y, lo.Z}, {hi.X, lo.Y, lo.Z}, {hi.X, hi.Y, lo.Z}, {lo.X, hi.Y, lo.Z},
                          {lo.X, lo.Y, hi.Z}, {hi.X, lo.Y, hi.Z}, {hi.X, hi.Y, hi.Z}, {lo.X, hi.Y, hi.Z}};
    // Corners 0 to 3 lie at lo.Z and 4 to 7 above them at hi.Z. The faces run -z, +z, -y, +y, -x,
    // +x.
    const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 4, 7, 3}, {1, 2, 6, 5}};
    for (const auto& q : quads) Quad(*g, v[q[0]], v[q[1]], v[q[2]], v[q[3]]);
    return g;
}

// An upright cylinder (axis y) with caps, smooth side normals.
inline std::shared_ptr<scene::MeshGeometry> Cylinder(Vector3 base, float radius, float height, int segments) {
    auto g = std::make_shared<scene::MeshGeometry>();
    // The first column is repeated at the end, 41 columns for 40 segments, so the index arithmetic
    // below needs no wrap-around.
    for (int i = 0; i <= segments; ++i) {
        const float a = 2 * Pi * i / segments;
        // The minus sign makes the angle run from +x towards -z, which is counter-clockwise seen
        // from above; the index orders below depend on it.
        const Vector3 n{std::cos(a), 0, -std::sin(a)};
        g->Positions.push_back(base + n * radius);
        g->Positions.push_back(base + n * radius + Vector3{0, height, 0});
        g->Normals.push_back(n);
        g->Normals.push_back(n);
    }
    for (int i = 0; i < segments; ++i) {
        // a and b are the bottom and top of this column, c and d those of the next.
        const std::int32_t a = 2 * i, b = a + 1, c = a + 2, d = a + 3;
        g->Indices.insert(g->Indices.end(), {a, c, d, a, d, b});
    }
    // The caps get vertices of their own, because the rim needs a vertical normal here and a
    // radial one on the side.
    for (int cap = 0; cap < 2; ++cap) {
        const float y = cap ? height : 0;
        const Vector3 n{0, cap ? 1.0f : -1.0f, 0};
        const auto centre = static_cast<std::int32_t>(g->Positions.size());
        g->Positions.push_back(base + Vector3{0, y, 0});
        g->Normals.push_back(n);
        for (int i = 0; i <= segments; ++i) {
            const float a = 2 * Pi * i / segments;
            g->Positions.push_back(base + Vector3{radius * std::cos(a), y, -radius * std::sin(a)});
            g->Normals.push_back(n);
        }
        for (int i = 0; i < segments; ++i) {
            const std::int32_t p = centre + 1 + i, q = p + 1;
            // Stepping from p to q is counter-clockwise only from above, so the bottom cap swaps
            // them to face down.
            if (cap)
                g->Indices.insert(g->Indices.end(), {centre, p, q});
            else
                g->Indices.insert(g->Indices.end(), {centre, q, p});
        }
    }
    return g;
}

// A square plate (2 x 2, thickness 0.3, top at y = 0.15) with a round hole of radius 0.45
// through its middle.
inline std::shared_ptr<scene::MeshGeometry> DrilledPlate(int segments = 32) {
    auto g = std::make_shared<scene::MeshGeometry>();
    const float w = 1, r = 0.45f, t = 0.15f;
    // Pushes a direction out to the square's border by scaling its larger component to w: 0
    // degrees gives (1, 0), 45 degrees gives (1, -1). The corners are met only when segments is a
    // multiple of 8, as 32 is; otherwise the faces would cut them off while the outer sides still
    // reach them. The result's Y is a z coordinate.
    auto square = [&](float a) {
        const float c = std::cos(a), s = std::sin(a);
        const float k = w / std::max(std::fabs(c), std::fabs(s));
        return scene::Vector2{c * k, -s * k};
    };
    for (int face = 0; face < 2; ++face) {
        const float y = face == 0 ? t : -t;
        const Vector3 n{0, face == 0 ? 1.0f : -1.0f, 0};
        const auto base = static_cast<std::int32_t>(g->Positions.size());
        for (int i = 0; i <= segments; ++i) {
            const float a = 2 * Pi * i / segments;
            const auto s = square(a);
            g->Positions.push_back({r * std::cos(a), y, -r * std::sin(a)});
            g->Positions.push_back({s.X, y, s.Y});
            g->Normals.push_back(n);
            g->Normals.push_back(n);
        }
        for (int i = 0; i < segments; ++i) {
            // c0 and c1 lie on the circle, s0 and s1 on the square, so each step fills one strip
            // of the ring between hole and border.
            const std::int32_t c0 = base + 2 * i, s0 = c0 + 1, c1 = c0 + 2, s1 = c0 + 3;
            if (face == 0)
                g->Indices.insert(g->Indices.end(), {c0, s0, s1, c0, s1, c1});
            else
                g->Indices.insert(g->Indices.end(), {c0, s1, s0, c0, c1, s1});
        }
    }
    // Outer sides.
    Quad(*g, {-w, -t, w}, {w, -t, w}, {w, t, w}, {-w, t, w});
    Quad(*g, {w, -t, -w}, {-w, -t, -w}, {-w, t, -w}, {w, t, -w});
    Quad(*g, {w, -t, w}, {w, -t, -w}, {w, t, -w}, {w, t, w});
    Quad(*g, {-w, -t, -w}, {-w, -t, w}, {-w, t, w}, {-w, t, -w});
    // The bore, facing its axis.
    const auto base = static_cast<std::int32_t>(g->Positions.size());
    for (int i = 0; i <= segments; ++i) {
        const float a = 2 * Pi * i / segments;
        const Vector3 n{-std::cos(a), 0, std::sin(a)};
        g->Positions.push_back({r * std::cos(a), -t, -r * std::sin(a)});
        g->Positions.push_back({r * std::cos(a), t, -r * std::sin(a)});
        g->Normals.push_back(n);
        g->Normals.push_back(n);
    }
    for (int i = 0; i < segments; ++i) {
        // Numbered as in Cylinder but wound the other way, since this wall is seen from inside the
        // hole.
        const std::int32_t a = base + 2 * i, b = a + 1, c = a + 2, d = a + 3;
        g->Indices.insert(g->Indices.end(), {a, d, c, a, b, d});
    }
    return g;
}

// Changes the given geometry in place and returns the same pointer. Vertices added afterwards
// would have no colour.
inline std::shared_ptr<scene::MeshGeometry> Painted(std::shared_ptr<scene::MeshGeometry> g, Vector4 color) {
    g->Colors.assign(g->Positions.size(), color);
    return g;
}

inline std::shared_ptr<scene::MeshScene> CubeScene() {
    auto s = std::make_shared<scene::MeshScene>();
    s->Add(scene::MeshNode("cube", Box({-1, -1, -1}, {1, 1, 1})));
    return s;
}

inline std::shared_ptr<scene::MeshScene> PlateScene() {
    auto s = std::make_shared<scene::MeshScene>();
    s->Add(scene::MeshNode("plate", Painted(DrilledPlate(), {0.3f, 0.5f, 0.85f, 1})));
    return s;
}

// A red base block, a green post standing on it and a blue drilled plate floating above.
inline std::shared_ptr<scene::MeshScene> AssemblyScene() {
    auto s = std::make_shared<scene::MeshScene>();
    s->Add(scene::MeshNode("base", Painted(Box({-1.5f, -1, -1}, {1.5f, -0.4f, 1}), {0.85f, 0.15f, 0.1f, 1}), 1));
    // The post reaches from y = -0.4 to 0.8 and the plate from 0.95 to 1.25, so a gap of 0.15
    // stays between them.
    s->Add(scene::MeshNode("post", Painted(Cylinder({0, -0.4f, 0}, 0.3f, 1.2f, 40), {0.1f, 0.7f, 0.2f, 1}), 2));
    s->Add(scene::MeshNode("plate", Painted(DrilledPlate(), {0.15f, 0.3f, 0.9f, 1}), 3, false,
                           scene::Matrix4x4::CreateTranslation({0, 1.1f, 0})));
    return s;
}

// A public sample file loaded through the product's formats; null when the samples are absent.
inline std::shared_ptr<scene::MeshScene> SampleScene(const std::string& name) {
    // A missing fixtures folder and a missing file both give null, which callers must test before
    // using the scene.
    const auto fixtures = testing::FixturesDir();
    if (!fixtures) return nullptr;
    const auto path = *fixtures / "step" / name;
    if (!std::filesystem::exists(path)) return nullptr;
    auto source = scene::ModelSources::ForPath(path.string());
    return scene::LoadReport::Run([&] { return product::BrepFormats::Registry().Load(*source); }).Scene;
}

enum class View { Front, Side, Top, Perspective };
inline const char* ViewName(View v) {
    switch (v) {
        case View::Front:
            return "front";
        case View::Side:
            return "side";
        case View::Top:
            return "top";
        default:
            return "perspective";
    }
}

inline scene::Mesh3DCamera CameraFor(const scene::MeshScene& s, View view) {
    scene::Mesh3DCamera camera = scene::Mesh3DCamera::ForScene(&s);
    // Half the diagonal of the bounds: a 2 x 2 x 2 cube gives about 1.73.
    const float radius = s.Bounds().Size().Length() * 0.5f;
    if (view == View::Perspective) {
        camera.Distance = camera.FitDistance(s.Bounds(), 1, scene::MeshFitMode::Both);
        return camera;
    }
    const float distance = camera.FitDistance(s.Bounds(), 1, scene::MeshFitMode::Both);
    // Top has no kind of its own here: it starts as the front view and is then pitched down by a
    // quarter turn.
    scene::Mesh3DCamera straight = camera.StraightOn(
        view == View::Side ? scene::MeshViewKind::Side : scene::MeshViewKind::Front, distance, radius);
    if (view == View::Top) straight.Pitch = -Pi / 2;  // looking straight down
    return straight;
}

// The screen point of a world point through the projection's mapping, for a square drawing.
inline scene::Vector2 ScreenOf(const scene::Mesh3DCamera& camera, Vector3 p, float size) {
    // Points are row vectors: the view applies first, then the projection, and the translation
    // sits in row 3. The depth column is left out because only the screen position is wanted.
    const auto m = MeshProjection::ViewMatrix(camera) * camera.Projection(1);
    const float x = p.X * m.M[0][0] + p.Y * m.M[1][0] + p.Z * m.M[2][0] + m.M[3][0];
    const float y = p.X * m.M[0][1] + p.Y * m.M[1][1] + p.Z * m.M[2][1] + m.M[3][1];
    const float w = p.X * m.M[0][3] + p.Y * m.M[1][3] + p.Z * m.M[2][3] + m.M[3][3];
    // Dividing by w gives -1 to 1 across the picture, and y is flipped because rows count
    // downwards. At size 400, x / w = 0 maps to 200 and y / w = 1 to row 0. The point must lie in
    // front of the camera, or the division has no useful meaning.
    return {(x / w * 0.5f + 0.5f) * size, (0.5f - y / w * 0.5f) * size};
}

}  // namespace tessaly::exporting::drawingscenes
