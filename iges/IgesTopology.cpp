/*
 * Builds faces, loops, edges and vertices in two ways. Bare, bounded and trimmed surfaces get
 * their loops by chaining curves or from the surface's natural domain, while solids descend
 * through shell, face, loop, edge list and vertex list, sharing edges and vertices through caches.
 * The placement travels down as an argument, and solids, shells and faces each apply their own
 * transform before passing it on. A missing vertex list deep in that descent reaches the face
 * through faceMissing_, which TopologicalFace sets at its start and reads after its loops, so
 * faces must be built one at a time.
 */
#include "iges/IgesTopology.h"

#include <algorithm>
#include <cmath>

#include "brep/BSplineSurface.h"
#include "brep/CompositeCurve.h"
#include "brep/ParameterCurve.h"
#include "brep/PlaneSurface.h"

namespace tessaly::iges {

using brep::Transform3D;

brep::BrepLoopPtr IgesTopology::Natural(const IgesGeometry::SurfaceEntry& surface) {
    if (!surface.HasDomain) return nullptr;
    return brep::BrepLoop::Natural(surface.Surface, surface.Min, surface.Max);
}

brep::BrepFacePtr IgesTopology::Face(std::int32_t entity, std::int32_t surfaceEntity,
                                     const IgesGeometry::SurfaceEntry& surface, bool sameSense,
                                     std::vector<brep::BrepLoopPtr> loops) {
    const IgesEntity* e = file_.Entry(entity);
    auto face = std::make_shared<brep::BrepFace>(surface.Surface, e ? e->ToString() : std::string(), sameSense);
    face->Loops = std::move(loops);
    face->Color = geometry_.Color(entity);
    if (!face->Color) face->Color = geometry_.Color(surfaceEntity);
    return face;
}

brep::BrepFacePtr IgesTopology::UntrimmedSurface(std::int32_t index, const Transform3D& placement) {
    // Comparing the count of defaults before and after tells a surface lost to a pointer the file
    // does not hold from one that simply has no range to draw; the second gives null without going
    // through Failed.
    const std::int64_t before = geometry_.Defaulted();
    auto surface = geometry_.SurfaceOf(index, placement, 0);
    if (!surface || !surface->HasDomain) return geometry_.Defaulted() > before ? LoseFace() : nullptr;
    if (auto flat = FlatPatch(index, *surface)) return Built(flat, before);
    return Built(Face(index, index, *surface, true, {Natural(*surface)}), before);
}

brep::BrepFacePtr IgesTopology::FlatPatch(std::int32_t index, const IgesGeometry::SurfaceEntry& surface) {
    const auto* patch = dynamic_cast<const brep::BSplineSurface*>(surface.Surface.get());
    if (!patch || patch->UKnots.Degree() != 1 || patch->VKnots.Degree() != 1 || patch->Points.Rows() != 2 ||
        patch->Points.Columns() != 2)
        return nullptr;
    // Equal weights cancel out, so 2, 2, 2, 2 is the same patch as 1, 1, 1, 1; uneven ones send it
    // back to the general surface.
    if (patch->IsRational()) {
        const double w = patch->Weights(0, 0);
        for (std::size_t i = 0; i < 2; ++i)
            for (std::size_t j = 0; j < 2; ++j)
                if (patch->Weights(i, j) != w) return nullptr;
    }
    // The natural boundary runs (0,0), (1,0), (1,1), (0,1); a corner repeated along it (a
    // triangle written as a patch) is one corner of the polygon.
    const brep::Vector3D corners[4] = {patch->Points(0, 0), patch->Points(1, 0), patch->Points(1, 1),
                                       patch->Points(0, 1)};
    std::vector<brep::Vector3D> polygon;
    // Corners A, B, B, D leave the triangle A, B, D. The closing pair is not seen here, so A, B,
    // C, A is cut to A, B, C by the test after the loop.
    for (const auto& corner : corners)
        if (polygon.empty() || !(corner == polygon.back())) polygon.push_back(corner);
    if (polygon.size() > 1 && polygon.front() == polygon.back()) polygon.pop_back();
    if (polygon.size() < 3) return nullptr;
    // Only a convex polygon in one plane is exactly the patch's surface.
    const std::size_t n = polygon.size();
    // Taking the corners in boundary order keeps the normal on the side of the patch's own, from U
    // towards V, so the face can be built with its sense as true.
    const brep::Vector3D normal = brep::Vector3D::Cross(polygon[1] - polygon[0], polygon[2] - polygon[0]);
    double size = 0;
    for (const auto& p : polygon) size = std::max(size, (p - polygon[0]).Length());
    const double area = normal.Length();
    // The area is compared with the square of the size, so the test does not depend on units: at
    // size 100 the bound is 1e-8. Written as a negated greater-than, it also turns away NaN.
    if (!(area > 1e-12 * size * size) || !std::isfinite(area)) return nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        const brep::Vector3D& a = polygon[i];
        const brep::Vector3D& b = polygon[(i + 1) % n];
        const brep::Vector3D& c = polygon[(i + 2) % n];
        // Dividing the dot product by area gives the distance from the plane, so a corner may
        // stand off by 1e-9 of the size, which is 1e-6 for a polygon 1000 across.
        if (std::abs(brep::Vector3D::Dot(c - polygon[0], normal)) > 1e-9 * size * area) return nullptr;
        if (!(brep::Vector3D::Dot(brep::Vector3D::Cross(b - a, c - b), normal) > 0)) return nullptr;
    }
    auto loop = std::make_shared<brep::BrepLoop>();
    std::vector<brep::BrepVertexPtr> vertices;
    for (const auto& p : polygon) vertices.push_back(std::make_shared<brep::BrepVertex>(p));
    // The remainder closes the ring: with four corners the last edge runs from 3 to 0. Without a
    // curve, each edge is the straight line between its vertices.
    for (std::size_t i = 0; i < n; ++i)
        loop->Coedges.emplace_back(std::make_shared<brep::BrepEdge>(nullptr, vertices[i], vertices[(i + 1) % n], true),
                                   true);
    loop->IsOuter = true;
    IgesGeometry::SurfaceEntry plane;
    plane.Surface = std::make_shared<brep::PlaneSurface>(
        brep::Frame3D(polygon[0], normal.Normalized(), normal.Normalized().AnyPerpendicular()));
    return Face(index, index, plane, true, {loop});
}

brep::BrepFacePtr IgesTopology::TrimmedSurface(std::int32_t index, const Transform3D& placement) {
    const std::int64_t before = geometry_.Defaulted();
    // The face's own transform goes into t, and both the surface and its boundaries are read under
    // t, so that they stay on each other.
    Transform3D t = geometry_.Placed(index, placement);
    auto p = file_.Parameters(index);
    // Drawn without its surface or a boundary the file does not hold, the face would be filled wrongly.
    if (geometry_.Dangles(p->Int(1))) return LoseFace();
    std::int32_t surfaceIndex = file_.PointerToIndex(p->Int(1));
    auto surface = geometry_.SurfaceOf(surfaceIndex, t, 0);
    if (!surface) return Failed(before);
    std::int64_t inner = std::min<std::int64_t>(std::max(0, p->Int(3)), p->Remaining(5));
    // Parameter 2 at zero says that the outer boundary is the surface's own, so pointer 4 is not
    // looked at. The pointers are tested before any loop is built.
    if (p->Int(2) != 0 && geometry_.Dangles(p->Int(4))) return LoseFace();
    for (std::int64_t i = 0; i < inner; ++i)
        if (geometry_.Dangles(p->Int(5 + i))) return LoseFace();
    std::vector<brep::BrepLoopPtr> loops;
    brep::BrepLoopPtr outer =
        p->Int(2) != 0 ? Boundary(file_.PointerToIndex(p->Int(4)), *surface, t, true) : Natural(*surface);
    if (!outer) return Failed(before);
    loops.push_back(outer);
    // An inner boundary that cannot be read is left out and the face stays, whereas the outer one
    // is required.
    for (std::int64_t i = 0; i < inner; ++i)
        if (auto loop = Boundary(file_.PointerToIndex(p->Int(5 + i)), *surface, t, false)) loops.push_back(loop);
    return Built(Face(index, surfaceIndex, *surface, true, std::move(loops)), before);
}

brep::BrepLoopPtr IgesTopology::Boundary(std::int32_t index, const IgesGeometry::SurfaceEntry& surface,
                                         const Transform3D& placement, bool outer) {
    if (file_.TypeOf(index) != 142) return nullptr;
    auto p = file_.Parameters(index);
    IgesGeometry::SegmentList segments;
    std::int32_t uvCurve = geometry_.Follow(p->Int(3));
    // Whether the surface shares its parameters does not depend on its placement.
    if (uvCurve >= 0 && surface.SharesParameters) {
        // The curve lies in the surface's parameter space and is lifted through surface.Surface,
        // which is already placed, hence the identity here; giving it the placement as well would
        // move it twice.
        if (auto uv = geometry_.Segments(uvCurve, Transform3D::Identity(), false, 0)) {
            for (const auto& segment : *uv) {
                // The curve's range must ascend, while the segment keeps its direction: First 5
                // and Last 2 give a range of 2 to 5 that is still run from 5 to 2.
                auto curve = std::make_shared<brep::ParameterCurve>(surface.Surface, segment.Curve,
                                                                    std::min(segment.First, segment.Last),
                                                                    std::max(segment.First, segment.Last));
                segments.push_back({curve, segment.First, segment.Last});
            }
        }
    }
    // Also reached when a parameter curve was followed but gave no segments. The curve of
    // parameter 4 is in model space, so it takes the placement.
    if (segments.empty()) {
        std::int32_t modelCurve = geometry_.Follow(p->Int(4));
        if (modelCurve >= 0)
            if (auto model = geometry_.Segments(modelCurve, placement, true, 0)) segments = *model;
    }
    if (segments.empty()) return nullptr;
    return brep::BrepLoop::Chain(segments, outer);
}

brep::BrepFacePtr IgesTopology::BoundedSurface(std::int32_t index, const Transform3D& placement) {
    const std::int64_t before = geometry_.Defaulted();
    Transform3D t = geometry_.Placed(index, placement);
    auto p = file_.Parameters(index);
    if (geometry_.Dangles(p->Int(2))) return LoseFace();
    std::int32_t surfaceIndex = file_.PointerToIndex(p->Int(2));
    auto surface = geometry_.SurfaceOf(surfaceIndex, t, 0);
    if (!surface) return Failed(before);
    std::vector<brep::BrepLoopPtr> loops;
    std::int64_t n = std::min<std::int64_t>(std::max(0, p->Int(3)), p->Remaining(4));
    for (std::int64_t i = 0; i < n; ++i)
        if (geometry_.Dangles(p->Int(4 + i))) return LoseFace();
    for (std::int64_t i = 0; i < n; ++i)
        if (auto loop = BoundaryEntity(file_.PointerToIndex(p->Int(4 + i)), t, i == 0)) loops.push_back(loop);
    if (loops.empty()) {
        auto natural = Natural(*surface);
        if (!natural) return Failed(before);
        loops.push_back(natural);
    }
    return Built(Face(index, surfaceIndex, *surface, true, std::move(loops)), before);
}

brep::BrepLoopPtr IgesTopology::BoundaryEntity(std::int32_t index, const Transform3D& placement, bool outer) {
    if (file_.TypeOf(index) != 141) return nullptr;
    auto p = file_.Parameters(index);
    std::int64_t n = std::max(0, p->Int(4));
    IgesGeometry::SegmentList segments;
    std::int64_t k = 5;
    for (std::int64_t i = 0; i < n && p->Remaining(k) > 0; ++i) {
        auto curve = geometry_.Segments(geometry_.Follow(p->Int(k)), placement, true, 0);
        if (curve) {
            auto part = p->Int(k + 1, 1) == 2 ? brep::CurveSegment::Reverse(*curve) : *curve;
            segments.insert(segments.end(), part.begin(), part.end());
        }
        // Steps over the curve, its sense, the count and the parameter curves counted: from k = 5
        // with 2 of them, the next record starts at 10. The step is taken even if the curve could
        // not be read, or the later records would be read out of place.
        k += 3 + std::max(0, p->Int(k + 2));
    }
    if (segments.empty()) return nullptr;
    return brep::BrepLoop::Chain(segments, outer);
}

brep::BrepBodyPtr IgesTopology::Solid(std::int32_t index, const Transform3D& placement) {
    std::int64_t before = geometry_.Defaulted();
    Transform3D t = geometry_.Placed(index, placement);
    // Shell raises the same flag by reference, so a solid with several defaulted transforms is
    // counted once, and only if it has faces to draw.
    bool misplaced = geometry_.Defaulted() > before;
    auto p = file_.Parameters(index);
    std::vector<brep::BrepFacePtr> faces;
    // Voids without their solid are nothing to draw.
    if (geometry_.Dangles(p->Int(1))) {
        ++lost_.Solids;
        return nullptr;
    }
    Shell(file_.PointerToIndex(p->Int(1)), t, faces, misplaced);
    // Pointer and flag come in pairs. With 5 parameters left the bound is 5 / 2 + 1 = 3, which
    // lets in a last void without its flag.
    std::int64_t voids = std::min<std::int64_t>(std::max(0, p->Int(3)), p->Remaining(4) / 2 + 1);
    for (std::int64_t i = 0; i < voids; ++i) {
        if (geometry_.Dangles(p->Int(4 + 2 * i)))
            ++lost_.Shells;
        else
            Shell(file_.PointerToIndex(p->Int(4 + 2 * i)), t, faces, misplaced);
    }
    if (faces.empty()) return nullptr;
    if (misplaced) ++lost_.PlacedSolids;
    auto body = std::make_shared<brep::BrepBody>();
    body->Faces = std::move(faces);
    body->IsSolid = true;
    body->Color = geometry_.Color(index);
    return body;
}

void IgesTopology::Shell(std::int32_t index, const Transform3D& placement, std::vector<brep::BrepFacePtr>& faces,
                         bool& misplaced) {
    if (file_.TypeOf(index) != 514) return;
    const std::int64_t before = geometry_.Defaulted();
    Transform3D t = geometry_.Placed(index, placement);
    misplaced = misplaced || geometry_.Defaulted() > before;
    auto p = file_.Parameters(index);
    std::int64_t n = std::min<std::int64_t>(std::max(0, p->Int(1)), p->Remaining(2) / 2 + 1);
    for (std::int64_t i = 0; i < n; ++i) {
        if (geometry_.Dangles(p->Int(2 + 2 * i))) {
            ++lost_.Faces;
            continue;
        }
        std::int32_t faceIndex = file_.PointerToIndex(p->Int(2 + 2 * i));
        try {
            if (auto face = TopologicalFace(faceIndex, t, p->Int(3 + 2 * i, 1) == 1)) faces.push_back(face);
        } catch (const std::exception& e) {
            const IgesEntity* entry = file_.Entry(faceIndex);
            file_.AddError((entry ? entry->ToString() : std::string("face")) + ": " + e.what(), faceIndex);
            Skip();
        }
    }
}

brep::BrepFacePtr IgesTopology::TopologicalFace(std::int32_t index, const Transform3D& placement, bool sameSense) {
    if (file_.TypeOf(index) != 510) return Skip();
    const std::int64_t before = geometry_.Defaulted();
    Transform3D t = geometry_.Placed(index, placement);
    auto p = file_.Parameters(index);
    // Assigned, not combined, so that a flag left by a face that threw midway does not reach this
    // one.
    faceMissing_ = geometry_.Dangles(p->Int(1));
    std::int32_t surfaceIndex = file_.PointerToIndex(p->Int(1));
    auto surface = faceMissing_ ? nullptr : geometry_.SurfaceOf(surfaceIndex, t, 0);
    std::int64_t n = std::min<std::int64_t>(std::max(0, p->Int(2)), p->Remaining(4));
    bool firstOuter = p->Int(3) == 1;
    std::vector<brep::BrepLoopPtr> loops;
    for (std::int64_t i = 0; surface && !faceMissing_ && i < n; ++i) {
        if (geometry_.Dangles(p->Int(4 + i))) {
            faceMissing_ = true;
            continue;
        }
        if (auto loop = TopologicalLoop(file_.PointerToIndex(p->Int(4 + i)), t, i == 0 && firstOuter))
            loops.push_back(loop);
    }
    // Drawn without a loop or an edge the file does not hold, the face would be filled wrongly.
    if (faceMissing_) {
        faceMissing_ = false;
        return LoseFace();
    }
    if (!surface || loops.empty()) return Failed(before);
    // The loops run round the surface's normal; a face used against it runs them the other way.
    if (!sameSense)
        for (auto& loop : loops) {
            // Order and sense change together to keep the loop joined end to end: A-B, B-C, C-A
            // becomes A-C, C-B, B-A. The senses belong to this face's coedges; the cached edges,
            // which neighbours share, stay untouched.
            std::reverse(loop->Coedges.begin(), loop->Coedges.end());
            for (auto& coedge : loop->Coedges) coedge.Sense = !coedge.Sense;
        }
    return Built(Face(index, surfaceIndex, *surface, sameSense, std::move(loops)), before);
}

brep::BrepLoopPtr IgesTopology::TopologicalLoop(std::int32_t index, const Transform3D& placement, bool outer) {
    if (file_.TypeOf(index) != 508) return nullptr;
    auto p = file_.Parameters(index);
    std::int64_t n = std::max(0, p->Int(1));
    auto loop = std::make_shared<brep::BrepLoop>();
    loop->IsOuter = outer;
    std::int64_t k = 2;
    for (std::int64_t i = 0; i < n && p->Remaining(k) > 0; ++i) {
        if (geometry_.Dangles(p->Int(k + 1))) faceMissing_ = true;
        std::int32_t type = p->Int(k), list = file_.PointerToIndex(p->Int(k + 1)), position = p->Int(k + 2);
        bool sense = p->Int(k + 3, 1) == 1;
        // k moves on before the type is tested, so the continue below cannot stall the loop. Five
        // values and the counted pairs are passed: from 2 with one pair, to 9.
        k += 5 + 2 * static_cast<std::int64_t>(std::max(0, p->Int(k + 4)));
        if (type == 1) {
            // A vertex stands for a whole loop only when it is the sole entry, as at the tip of a
            // cone; among edges it is passed over.
            if (n == 1)
                if (auto vertex = Vertex(list, position, placement)) {
                    loop->Vertex = vertex;
                    return loop;
                }
            continue;
        }
        if (auto edge = Edge(list, position, placement)) loop->Coedges.emplace_back(edge, sense);
    }
    if (loop->Coedges.empty()) return nullptr;
    return loop;
}

template <typename Result, typename Build>
Result IgesTopology::Cached(std::unordered_map<Key, Result, KeyHash>& cache, std::int32_t list, std::int32_t position,
                            const Transform3D& placement, Build&& build) {
    // The placement is part of the key, as one list used under two transforms gives two different
    // points or edges.
    Key key{list, position, placement};
    if (auto hit = cache.find(key); hit != cache.end()) return hit->second;
    Result result;
    auto p = file_.Parameters(list);
    // Positions start at 1. A null result is cached as well, so a failure is worked out, and its
    // loss counted, once per key. Callers check the list's type before they come here.
    if (position >= 1 && position <= p->Int(1)) result = build(*p);
    cache.emplace(std::move(key), result);
    return result;
}

brep::BrepEdgePtr IgesTopology::Edge(std::int32_t list, std::int32_t position, const Transform3D& placement) {
    if (file_.TypeOf(list) != 504) return nullptr;
    // An edge whose vertex list is not in the file loses every face that uses it.
    const std::int64_t use = (std::int64_t{list} << 32) | static_cast<std::uint32_t>(position);
    auto result = Cached(edges_, list, position, placement, [&](const IgesParameters& p) -> brep::BrepEdgePtr {
        // Each edge takes five parameters: edge 1 has a = 5, with its curve at 2, its start vertex
        // list and position at 3 and 4, and its end at 5 and 6; edge 2 starts at 7.
        std::int64_t a = 5 * static_cast<std::int64_t>(position);
        const bool startDangles = geometry_.Dangles(p.Int(a - 2));
        if (geometry_.Dangles(p.Int(a)) || startDangles) {
            lostEdges_.insert(use);
            return nullptr;
        }
        auto start = Vertex(file_.PointerToIndex(p.Int(a - 2)), p.Int(a - 1), placement);
        auto end = Vertex(file_.PointerToIndex(p.Int(a)), p.Int(a + 1), placement);
        if (!start || !end) return nullptr;
        Transform3D t = geometry_.Placed(list, placement);
        // A curve the file does not hold leaves the edge straight.
        if (geometry_.Dangles(p.Int(a - 3))) ++lost_.Edges;
        auto segments = geometry_.Segments(file_.PointerToIndex(p.Int(a - 3)), t, true, 0);
        brep::BrepEdgePtr edge;
        if (segments && segments->size() >= 2) {
            edge =
                std::make_shared<brep::BrepEdge>(std::make_shared<brep::CompositeCurve>(*segments), start, end, true);
            edge->T0 = 0;
            edge->T1 = static_cast<double>(segments->size());
        } else if (segments && segments->size() == 1) {
            const auto& s = segments->front();
            // A segment run backwards, say from 4 to 1, becomes sense false over the ascending
            // range 1 to 4.
            edge = std::make_shared<brep::BrepEdge>(s.Curve, start, end, s.First <= s.Last);
            edge->T0 = std::min(s.First, s.Last);
            edge->T1 = std::max(s.First, s.Last);
        } else {
            edge = std::make_shared<brep::BrepEdge>(nullptr, start, end, true);
        }
        return edge;
    });
    // A second face asking for the same edge gets the cached null and the build step does not run,
    // so the set remembers why it is null. Its key leaves out the placement, on which a missing
    // list does not depend.
    if (!result && lostEdges_.contains(use)) faceMissing_ = true;
    return result;
}

brep::BrepVertexPtr IgesTopology::Vertex(std::int32_t list, std::int32_t position, const Transform3D& placement) {
    if (file_.TypeOf(list) != 502) return nullptr;
    return Cached(vertices_, list, position, placement, [&](const IgesParameters& p) {
        Transform3D t = geometry_.Placed(list, placement);
        // Vertex 1 starts at parameter 2 and vertex 2 at 5. The point becomes millimetres before
        // the transform, which is in millimetres already.
        return std::make_shared<brep::BrepVertex>(
            t.Apply(p.Point(3 * static_cast<std::int64_t>(position) - 1) * geometry_.MillimetresPerUnit()));
    });
}

}  // namespace tessaly::iges
