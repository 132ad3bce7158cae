/*
 * Joins triangles into flat regions with a union-find forest stored in colourOf, where a triangle
 * that names itself is a root. The edge map remembers the first triangle met on each welded edge;
 * a later triangle on that edge is tested against it, first by colour and then by plane, and the
 * two regions are linked if both agree. A last pass points each triangle of the part straight at
 * its root.
 */
#include "export/detail/FlatRegions.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "export/detail/VisibleSurfaces.h"

namespace tessaly::exporting::detail {

using scene::Vector2;

namespace {

// Whether two shaded colours differ by no more than the rounding of their shading.
bool CloseColours(scene::Vector4 a, scene::Vector4 b) {
    // Compared as Component levels: 100 and 102 are close, 100 and 103 are not.
    const float pairs[4][2] = {{a.X, b.X}, {a.Y, b.Y}, {a.Z, b.Z}, {a.W, b.W}};
    for (const auto& p : pairs)
        if (std::abs(MeshProjection::Component(p[0]) - MeshProjection::Component(p[1])) > 2) return false;
    return true;
}

// How far a point's nearness lies from the plane of a triangle, relative to the nearness there.
double OffPlane(const MeshProjectedTriangle& t, const MeshProjection::CornerDepths& k, Vector2 p, float nearness) {
    const auto plane = detail::NearnessPlane::Of(t, k);
    // Without a usable plane the distance is infinite, so this triangle cannot vouch for flatness.
    if (!plane) return std::numeric_limits<double>::infinity();
    const double at = plane->At(p.X, p.Y);
    // The small floor avoids 0 / 0 when both values are zero.
    return std::fabs(at - nearness) / std::max({std::fabs(at), std::fabs(static_cast<double>(nearness)), 1e-30});
}

// The corner of a triangle that is neither of two welded numbers, with its nearness.
bool ThirdCorner(const MeshProjectedTriangle& t, const MeshProjection::CornerDepths& k,
                 const MeshProjection::WeldedTriangle& w, std::int32_t a, std::int32_t b, Vector2& point,
                 float& nearness) {
    // Fails when welding left the triangle no corner besides the two given, as with numbers 4, 7,
    // 4.
    const std::int32_t ids[3] = {w.A, w.B, w.C};
    const Vector2 points[3] = {t.A, t.B, t.C};
    const float ks[3] = {k.A, k.B, k.C};
    for (int i = 0; i < 3; ++i)
        if (ids[i] != a && ids[i] != b) {
            point = points[i];
            nearness = ks[i];
            return true;
        }
    return false;
}

}  // namespace

void FlatColours(std::span<const std::uint32_t> part, const MeshProjection::SurfaceTriangles& input,
                 std::vector<std::uint32_t>& colourOf, detail::FlatMap<std::uint32_t>& edges) {
    constexpr double Flat = 1e-5;
    edges.Reset(part.size() * 2);
    // On entry, following colourOf from any triangle used here must end at a root, or the loop
    // would not finish. Each step also shortens the path: with 5 -> 3 -> 1, entry 5 is set to 1.
    auto root = [&](std::uint32_t t) {
        while (colourOf[t] != t) {
            colourOf[t] = colourOf[colourOf[t]];
            t = colourOf[t];
        }
        return t;
    };
    for (std::uint32_t t : part) {
        const auto& w = input.Welded[t];
        ForEachSide(w, [&](std::uint64_t key, MeshProjection::CornerPair side) {
            bool added = false;
            const std::uint32_t u = edges.FindOrAdd(key, t, added);
            // u equals t when welding made one triangle run along the same edge twice.
            if (added || u == t) return;
            const std::uint32_t ru = root(u), rt = root(t);
            // The roots' colours are compared, not the neighbours', which limits drift along a
            // strip: with levels 100, 102, 104 the second joins the first, but the third is 4 away
            // from the root and stays apart.
            if (ru == rt || !CloseColours(input.Triangles[ru].Color, input.Triangles[rt].Color)) return;
            Vector2 p, q;
            float kp = 0, kq = 0;
            if (!ThirdCorner(input.Triangles[t], input.Nearness[t], w, side.From, side.To, p, kp) ||
                !ThirdCorner(input.Triangles[u], input.Nearness[u], input.Welded[u], side.From, side.To, q, kq))
                return;
            // Each third corner is measured against the other triangle's plane, and the smaller
            // distance counts, so one usable plane is enough.
            const double off = std::min(OffPlane(input.Triangles[u], input.Nearness[u], p, kp),
                                        OffPlane(input.Triangles[t], input.Nearness[t], q, kq));
            // The earlier triangle's region keeps its root, so the result depends on the list
            // order.
            if (off <= Flat) colourOf[rt] = ru;
        });
    }
    for (std::uint32_t t : part) colourOf[t] = root(t);
}

}  // namespace tessaly::exporting::detail
