/*
 * Builds faces by hand and measures the meshes made from them. The model functions return faces
 * that share edge objects: where two faces meet, both refer to the same BrepEdge with opposite
 * direction flags. FaceOn derives a face's sense from a sampled surface normal, and SinglePart
 * wraps a face list into a model with one placed body. Check works from the other end: it welds
 * mesh positions and counts how triangles use the edges, so cracks and wrong winding show up as
 * plain numbers. The functions keep no state between calls.
 */
#pragma once
// Small B-rep models built in code for the tessellator tests, and checks over their meshes.
#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <tuple>
#include <vector>

#include "brep/BrepModel.h"
#include "brep/CircleCurve.h"
#include "brep/ConeSurface.h"
#include "brep/CylinderSurface.h"
#include "brep/Frame3D.h"
#include "brep/PlaneSurface.h"
#include "brep/SphereSurface.h"
#include "brep/TorusSurface.h"
#include "scene/model/MeshGeometry.h"

namespace tessaly::brep::testing {

inline constexpr double Pi = std::numbers::pi;

// Two calls with equal coordinates give two separate vertices, so edges that meet must be handed
// the same pointer.
inline BrepVertexPtr Vertex(double x, double y, double z) {
    return std::make_shared<BrepVertex>(Vector3D(x, y, z));
}

// The curve is null: the two vertices alone describe the segment.
inline BrepEdgePtr Line(const BrepVertexPtr& a, const BrepVertexPtr& b) {
    return std::make_shared<BrepEdge>(nullptr, a, b);
}

// One vertex serves as both start and end, which closes the edge. It lies on the frame's X axis at
// the given radius, so the frame's reference direction decides where the circle begins.
inline BrepEdgePtr Circle(const Frame3D& frame, double radius) {
    auto v = Vertex(0, 0, 0);
    v->Point = frame.ToWorld(radius, 0, 0);
    return std::make_shared<BrepEdge>(std::make_shared<CircleCurve>(frame, radius), v, v);
}

inline BrepLoopPtr LoopOf(std::vector<BrepCoedge> coedges, bool outer = true) {
    auto loop = std::make_shared<BrepLoop>();
    loop->Coedges = std::move(coedges);
    loop->IsOuter = outer;
    return loop;
}

// A face whose sense makes its normal point along outward at the given surface parameters.
inline BrepFacePtr FaceOn(BrepSurfacePtr surface, Vector2D at, const Vector3D& outward, std::vector<BrepLoopPtr> loops,
                          std::string label = "#1") {
    auto face = std::make_shared<BrepFace>(surface, std::move(label));
    // Only the sign of the dot product counts, so outward may be a rough direction of any length.
    // One at right angles to the normal gives 0 and would mark the face as reversed.
    face->SameSense = Vector3D::Dot(surface->Normal(at.X, at.Y), outward) > 0;
    face->Loops = std::move(loops);
    return face;
}

inline BrepModel SinglePart(std::vector<BrepFacePtr> faces, bool solid = true, BrepColor colour = {}) {
    auto body = std::make_shared<BrepBody>();
    body->Faces = std::move(faces);
    body->IsSolid = solid;
    body->Color = colour;
    auto part = std::make_shared<BrepPart>();
    part->Name = "part";
    part->Bodies.push_back(body);
    BrepModel model;
    model.Placements.push_back({part, std::nullopt, Transform3D::Identity()});
    return model;
}

// Box [0, sx] x [0, sy] x [0, sz].
inline std::vector<BrepFacePtr> BoxFaces(double sx, double sy, double sz, Vector3D at = {}) {
    BrepVertexPtr v[8];
    // The bits of the index choose the corner: bit 0 is X, bit 1 is Y and bit 2 is Z. Corner 5
    // (binary 101) is at (sx, 0, sz) relative to at.
    for (int i = 0; i < 8; ++i)
        v[i] = Vertex(at.X + (i & 1 ? sx : 0), at.Y + (i & 2 ? sy : 0), at.Z + (i & 4 ? sz : 0));
    std::map<std::pair<int, int>, BrepEdgePtr> edges;
    // Hands out one shared edge for a corner pair, whichever way it is asked for. The edge always
    // runs from the lower index to the higher, so edge(0, 2) creates it and gives a forward
    // coedge, while edge(2, 0) finds the same edge and gives a reversed one.
    auto edge = [&](int a, int b) {
        auto key = std::make_pair(std::min(a, b), std::max(a, b));
        auto& e = edges[key];
        if (!e) e = Line(v[key.first], v[key.second]);
        return BrepCoedge(e, e->Start == v[a]);
    };
    struct Side {
        int a, b, c, d;
        Vector3D normal;
    };
    // Corners run counter-clockwise seen from outside. Side one goes 0 to 2 (+Y), then 2 to 3
    // (+X), and Y cross X is -Z, its normal. This order makes neighbouring sides walk their common
    // edge in opposite directions; a changed row must keep it.
    const Side sides[6] = {{0, 2, 3, 1, {0, 0, -1}}, {4, 5, 7, 6, {0, 0, 1}},  {0, 1, 5, 4, {0, -1, 0}},
                           {2, 6, 7, 3, {0, 1, 0}},  {0, 4, 6, 2, {-1, 0, 0}}, {1, 3, 7, 5, {1, 0, 0}}};
    std::vector<BrepFacePtr> faces;
    for (const auto& s : sides) {
        Vector3D origin = v[s.a]->Point;
        // The first side lies in the plane, so it is square to the normal and serves as the
        // plane's X direction.
        Vector3D reference = v[s.b]->Point - origin;
        auto plane = std::make_shared<PlaneSurface>(Frame3D(origin, s.normal, reference));
        faces.push_back(FaceOn(plane, {0, 0}, s.normal,
                               {LoopOf({edge(s.a, s.b), edge(s.b, s.c), edge(s.c, s.d), edge(s.d, s.a)})}));
    }
    return faces;
}

// A tube: outer radius 2, inner radius 1, from z = 0 to z = 3.
inline std::vector<BrepFacePtr> TubeFaces() {
    Frame3D bottom({0, 0, 0}, {0, 0, 1}, {1, 0, 0}), top({0, 0, 3}, {0, 0, 1}, {1, 0, 0});
    auto outerBottom = Circle(bottom, 2), outerTop = Circle(top, 2);
    auto innerBottom = Circle(bottom, 1), innerTop = Circle(top, 1);
    auto outer = std::make_shared<CylinderSurface>(bottom, 2);
    auto inner = std::make_shared<CylinderSurface>(bottom, 1);
    // The inner wall bounds the material from within, so its outward direction points at the axis:
    // -X at u = 0. The end planes carry the inner circle as a second loop with IsOuter false,
    // which makes it a hole. The exact volume is 9 pi.
    return {
        FaceOn(outer, {0, 1}, {1, 0, 0}, {LoopOf({{outerBottom, true}}), LoopOf({{outerTop, false}})}, "#10"),
        FaceOn(inner, {0, 1}, {-1, 0, 0}, {LoopOf({{innerBottom, false}}), LoopOf({{innerTop, true}})}, "#11"),
        FaceOn(std::make_shared<PlaneSurface>(Frame3D({0, 0, 0}, {0, 0, -1}, {1, 0, 0})), {0, 0}, {0, 0, -1},
               {LoopOf({{outerBottom, false}}), LoopOf({{innerBottom, true}}, false)}, "#12"),
        FaceOn(std::make_shared<PlaneSurface>(Frame3D({0, 0, 3}, {0, 0, 1}, {1, 0, 0})), {0, 0}, {0, 0, 1},
               {LoopOf({{outerTop, true}}), LoopOf({{innerTop, false}}, false)}, "#13"),
    };
}

// A cone of base radius 1 at z = 0 with its apex at z = 2, and its base disk.
inline std::vector<BrepFacePtr> ConeFaces() {
    Frame3D frame({0, 0, 0}, {0, 0, 1}, {1, 0, 0});
    auto base = Circle(frame, 1);
    // The angle is negative because the radius shrinks along +Z: it loses 0.5 per unit of height,
    // so radius 1 at z = 0 reaches 0 at z = 2.
    auto cone = std::make_shared<ConeSurface>(frame, 1, std::atan(-0.5));
    // The side has a single loop, as no edge marks the apex. Its outward direction (1, 0, 0.5) is
    // square to the side line from (1, 0, 0) to (0, 0, 2).
    return {
        FaceOn(cone, {0, 0.5}, {1, 0, 0.5}, {LoopOf({{base, true}})}, "#20"),
        FaceOn(std::make_shared<PlaneSurface>(Frame3D({0, 0, 0}, {0, 0, -1}, {1, 0, 0})), {0, 0}, {0, 0, -1},
               {LoopOf({{base, false}})}, "#21"),
    };
}

// A frustum on the far side of a cone's apex, where the cone's radius is negative: radius 2 at
// z = -3, radius 1 at z = -2, closed by two disks.
inline std::vector<BrepFacePtr> FrustumPastApexFaces() {
    Frame3D frame({0, 0, 0}, {0, 0, 1}, {1, 0, 0});
    // At 45 degrees the radius is 1 + z, which puts the apex at z = -1 and gives -2 at z = -3 and
    // -1 at z = -2. The circles below take the absolute values.
    auto cone = std::make_shared<ConeSurface>(frame, 1, Pi / 4);
    Frame3D low({0, 0, -3}, {0, 0, 1}, {1, 0, 0}), high({0, 0, -2}, {0, 0, 1}, {1, 0, 0});
    auto bottom = Circle(low, 2), top = Circle(high, 1);
    // With a negative radius the point at u = pi falls on the +X side, which is why the sample
    // there goes with an outward direction of positive X.
    return {
        FaceOn(cone, {Pi, -2.5}, {1.5, 0, 0.5}, {LoopOf({{bottom, true}}), LoopOf({{top, false}})}, "#40"),
        FaceOn(std::make_shared<PlaneSurface>(Frame3D({0, 0, -3}, {0, 0, -1}, {1, 0, 0})), {0, 0}, {0, 0, -1},
               {LoopOf({{bottom, false}})}, "#41"),
        FaceOn(std::make_shared<PlaneSurface>(Frame3D({0, 0, -2}, {0, 0, 1}, {1, 0, 0})), {0, 0}, {0, 0, 1},
               {LoopOf({{top, true}})}, "#42"),
    };
}

// Half a torus (major 3, minor 1) cut along the meridians at u = 0 and u = pi, closed by two disks.
inline std::vector<BrepFacePtr> HalfTorusFaces() {
    Frame3D axis({0, 0, 0}, {0, 0, 1}, {1, 0, 0});
    auto torus = std::make_shared<TorusSurface>(axis, 3, 1);
    auto first = Circle(Frame3D({3, 0, 0}, {0, -1, 0}, {1, 0, 0}), 1);
    auto second = Circle(Frame3D({-3, 0, 0}, {0, 1, 0}, {-1, 0, 0}), 1);
    // Both cuts lie in the plane y = 0 and the kept half has y >= 0, so the two disks share one
    // orientation and face -Y.
    auto disk = [](Vector3D centre) { return std::make_shared<PlaneSurface>(Frame3D(centre, {0, -1, 0}, {1, 0, 0})); };
    return {
        FaceOn(torus, {Pi / 2, 0}, {0, 1, 0}, {LoopOf({{first, true}}), LoopOf({{second, true}})}, "#30"),
        FaceOn(disk({3, 0, 0}), {0, 0}, {0, -1, 0}, {LoopOf({{first, false}})}, "#31"),
        FaceOn(disk({-3, 0, 0}), {0, 0}, {0, -1, 0}, {LoopOf({{second, false}})}, "#32"),
    };
}

// A closed mesh with consistent winding has zero open, overused and flipped edges. Volume is the
// enclosed volume only in that case.
struct MeshCheck {
    int Triangles = 0;
    int OpenEdges = 0;      // edges used by one triangle only
    int OverusedEdges = 0;  // edges used by more than two triangles
    int FlippedEdges = 0;   // directed edges used twice the same way
    double Volume = 0;      // signed; positive for outward normals
    double Area = 0;
};

// Welds positions within eps and counts edge uses over the triangles that stay non-degenerate.
inline MeshCheck Check(const scene::MeshGeometry& g, double eps = 1e-4) {
    std::map<std::tuple<long, long, long>, int> cells;
    std::vector<int> id(g.Positions.size());
    std::vector<scene::Vector3> welded;
    for (std::size_t i = 0; i < g.Positions.size(); ++i) {
        const auto& p = g.Positions[i];
        // Rounds to a grid of step eps. The quotient must fit a long: where that has 32 bits, eps
        // 1e-4 allows coordinates up to about 214748.
        long x = std::lround(p.X / eps), y = std::lround(p.Y / eps), z = std::lround(p.Z / eps);
        int found = -1;
        // Close points can round to different cells: with eps 1e-4, 0.00004 goes to cell 0 and
        // 0.00006 to cell 1. The search therefore covers the 27 cells around the point.
        for (long dx = -1; dx <= 1 && found < 0; ++dx)
            for (long dy = -1; dy <= 1 && found < 0; ++dy)
                for (long dz = -1; dz <= 1 && found < 0; ++dz) {
                    auto it = cells.find({x + dx, y + dy, z + dz});
                    if (it != cells.end()) {
                        auto q = welded[it->second];
                        // Points in adjacent cells can be almost two eps apart, so the real
                        // distance is tested on each axis, against the first point of the weld.
                        if (std::abs(q.X - p.X) <= eps && std::abs(q.Y - p.Y) <= eps && std::abs(q.Z - p.Z) <= eps)
                            found = it->second;
                    }
                }
        if (found < 0) {
            found = static_cast<int>(welded.size());
            welded.push_back(p);
            cells[{x, y, z}] = found;
        }
        id[i] = found;
    }
    MeshCheck check;
    std::map<std::pair<int, int>, int> directed;
    // An incomplete triple at the end of the indices is ignored.
    for (std::size_t t = 0; t + 2 < g.Indices.size(); t += 3) {
        int a = id[g.Indices[t]], b = id[g.Indices[t + 1]], c = id[g.Indices[t + 2]];
        auto pa = g.Positions[g.Indices[t]], pb = g.Positions[g.Indices[t + 1]], pc = g.Positions[g.Indices[t + 2]];
        Vector3D A(pa.X, pa.Y, pa.Z), B(pb.X, pb.Y, pb.Z), C(pc.X, pc.Y, pc.Z);
        // Signed volume of the tetrahedron from the origin to the triangle. Over a closed mesh the
        // parts outside the body cancel. Volume and area use the unwelded positions and include
        // triangles that the next test skips.
        check.Volume += Vector3D::Dot(A, Vector3D::Cross(B, C)) / 6;
        check.Area += Vector3D::Cross(B - A, C - A).Length() / 2;
        // A triangle with two corners welded together would count an edge from a point to itself,
        // so it adds no edges.
        if (a == b || b == c || a == c) continue;
        ++check.Triangles;
        ++directed[{a, b}];
        ++directed[{b, c}];
        ++directed[{c, a}];
    }
    std::map<std::pair<int, int>, int> undirected;
    for (const auto& [e, n] : directed) {
        if (n > 1) ++check.FlippedEdges;
        // Adds both directions of an edge: (3, 7) once and (7, 3) once give 2, a proper inner
        // edge. (3, 7) twice also gives 2, and only the flipped count tells them apart.
        undirected[{std::min(e.first, e.second), std::max(e.first, e.second)}] += n;
    }
    for (const auto& [e, n] : undirected) {
        if (n == 1) ++check.OpenEdges;
        if (n > 2) ++check.OverusedEdges;
    }
    return check;
}

}  // namespace tessaly::brep::testing
