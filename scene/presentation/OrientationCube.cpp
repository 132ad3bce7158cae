/*
 * Projects a small cube without perspective into a corner of a viewport and turns screen points on
 * it back into view directions. Faces takes its square from Bounds and its rotation from the
 * viewport's camera, and gives each visible face a centre and two edge vectors in screen pixels.
 * Pick runs the same projection backwards through Local, so drawing and picking agree as long as
 * both get the same viewport and scale. Nothing is cached between calls.
 */
#include "scene/presentation/OrientationCube.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/Exceptions.h"

namespace tessaly::scene {

namespace {
// Nine significant digits are enough to tell any two different floats apart, so unequal faces do
// not print alike through rounding.
std::string V(Vector3 v) {
    char text[96];
    std::snprintf(text, sizeof text, "<%.9g, %.9g, %.9g>", double(v.X), double(v.Y), double(v.Z));
    return text;
}
std::string V(Vector2 v) {
    char text[64];
    std::snprintf(text, sizeof text, "<%.9g, %.9g>", double(v.X), double(v.Y));
    return text;
}
// A zero vector comes back unchanged instead of being divided by zero.
Vector3 Normalize(Vector3 v) {
    float length = v.Length();
    return length > 0 ? v * (1.0f / length) : v;
}
}  // namespace

std::string OrientationCubeFace::ToString() const {
    return "OrientationCubeFace { Normal = " + V(Normal) + ", AxisRight = " + V(AxisRight) +
           ", AxisDown = " + V(AxisDown) + ", Center = " + V(Center) + ", Right = " + V(Right) + ", Down = " + V(Down) +
           " }";
}

// Solves point = Center + u * Right + v * Down by Cramer's rule. A face seen edge-on has a
// determinant near zero and gives none; the negated comparisons also turn NaN away.
std::optional<Vector2> OrientationCubeFace::Local(Vector2 point) const {
    float det = Right.X * Down.Y - Right.Y * Down.X;
    if (!(std::fabs(det) >= std::numeric_limits<float>::min())) return std::nullopt;
    float ex = point.X - Center.X, ey = point.Y - Center.Y;
    float u = (Down.Y * ex - Down.X * ey) / det;
    if (!(std::fabs(u) <= 1)) return std::nullopt;
    float v = (ey * Right.X - Right.Y * ex) / det;
    if (!(std::fabs(v) <= 1)) return std::nullopt;
    return Vector2{u, v};
}

// For a unit direction through a cube corner each component is about 0.577, above 0.3, so it
// lights a corner cell on all three faces that meet there.
std::optional<std::pair<int, int>> OrientationCubeFace::Cell(Vector3 direction) const {
    if (!(Vector3::Dot(Normal, direction) > 0.3f)) return std::nullopt;
    auto sign = [](float d) { return std::fabs(d) > 0.3f ? (d > 0 ? 1 : -1) : 0; };
    return std::pair(sign(Vector3::Dot(AxisRight, direction)), sign(Vector3::Dot(AxisDown, direction)));
}

// An 800 x 600 viewport at the origin with scale 1 and the default sizes gives {690, 14, 786,
// 110}; in a 200 x 200 one the 0.22 limit shrinks the side to 44.
ScreenRect OrientationCube::Bounds(const MeshViewport& viewport, float scale) const {
    float s = std::max(1.0f, scale);
    float margin = s * Margin;
    float right = viewport.X + viewport.Width - margin;
    float top = viewport.Y + margin;
    float side = std::min(s * Size, 0.22f * std::min(viewport.Width, viewport.Height));
    return {right - side, top, right, top + side};
}

std::vector<OrientationCubeFace> OrientationCube::Faces(const MeshViewport& viewport, float scale) const {
    if (!viewport.Camera) throw ArgumentNullError("viewport");
    const Mesh3DCamera& camera = *viewport.Camera;
    ScreenRect r = Bounds(viewport, scale);
    Vector2 centre{(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2};
    // A corner of the cube lies sqrt(3) half-edges from its centre, so with this factor no
    // rotation leaves the bounds.
    float f = ((r.Right - r.Left) / 2) / 1.7320508f;
    Vector3 viewDir = Normalize(camera.Eye() - camera.Target);
    Vector3 screenRight{std::cos(camera.Yaw), 0, -std::sin(camera.Yaw)};
    Vector3 screenUp{std::sin(camera.Pitch) * std::sin(camera.Yaw), std::cos(camera.Pitch),
                     std::sin(camera.Pitch) * std::cos(camera.Yaw)};
    auto project = [&](Vector3 w) { return Vector2{f * Vector3::Dot(w, screenRight), -f * Vector3::Dot(w, screenUp)}; };

    std::vector<std::pair<float, OrientationCubeFace>> faces;
    for (Vector3 n : FaceNormals) {
        float facing = Vector3::Dot(n, viewDir);
        if (!(facing > 0.001f)) continue;
        Vector3 ref = std::fabs(n.Y) > 0.9f ? Vector3{0, 0, 1} : Vector3{0, 1, 0};
        Vector3 a = Vector3::Cross(ref, n);
        bool found = false;
        OrientationCubeFace best;
        for (int turn = 0; turn < 4; ++turn) {
            if (turn > 0) a = Vector3::Cross(n, a);
            Vector3 d = Vector3::Cross(a, n);
            Vector2 x = project(a), y = project(d);
            if (!(x.X * y.Y - y.X * x.Y > 0)) continue;
            // Of the four quarter turns about the normal, keeps the one whose down axis points
            // furthest down the screen, so labels read upright.
            if (!found || y.Y > best.Down.Y) {
                Vector2 c = project(n);
                best = {n, a, d, {centre.X + c.X, centre.Y + c.Y}, x, y};
                found = true;
            }
        }
        if (found) faces.emplace_back(facing, best);
    }
    std::stable_sort(faces.begin(), faces.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<OrientationCubeFace> result;
    result.reserve(faces.size());
    for (auto& [facing, face] : faces) result.push_back(face);
    return result;
}

std::optional<Vector3> OrientationCube::Pick(const MeshViewport& viewport, float scale, Vector2 point) const {
    auto faces = Faces(viewport, scale);
    // Goes from the most facing face back, the reverse of the drawing order, so the face painted
    // last wins.
    for (auto it = faces.rbegin(); it != faces.rend(); ++it) {
        auto local = it->Local(point);
        if (!local) continue;
        return Normalize(it->Normal + it->AxisRight * static_cast<float>(Step(local->X)) +
                         it->AxisDown * static_cast<float>(Step(local->Y)));
    }
    return std::nullopt;
}

int OrientationCube::Step(float u) {
    if (u > 0.33333334f) return 1;
    if (u < -0.33333334f) return -1;
    return 0;
}

}  // namespace tessaly::scene
