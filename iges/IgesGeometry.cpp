/*
 * Builds placed curves and surfaces, in scaled model units, from the directory entries and
 * parameters of an IGES file. Segments and SurfaceOf are the recursive entry points: both pass
 * through Interpret, which caches by entity, space and placement, guards against cycles, excess
 * work and the deadline, and turns exceptions into file errors. Inside it, Curve or Surface picks
 * the construction by type number and calls the entry points again for the entities referred to.
 * Pointers that lead past the directory raise a shared counter, by which Interpret tells a broken
 * reference from an unsupported entity.
 */
#include "iges/IgesGeometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "brep/BSplineCurve.h"
#include "brep/BSplineSurface.h"
#include "brep/CircleCurve.h"
#include "brep/CompositeCurve.h"
#include "brep/ConeSurface.h"
#include "brep/CylinderSurface.h"
#include "brep/EllipseCurve.h"
#include "brep/ExtrusionSurface.h"
#include "brep/LineCurve.h"
#include "brep/OffsetSurface.h"
#include "brep/ParameterCurve.h"
#include "brep/PlaneSurface.h"
#include "brep/PolylineCurve.h"
#include "brep/RevolutionSurface.h"
#include "brep/RuledSurface.h"
#include "brep/SphereSurface.h"
#include "brep/TorusSurface.h"
#include "iges/IgesEntityType.h"
#include "scene/loading/Mesh3DLimits.h"

namespace tessaly::iges {

using brep::CurveSegment;
using brep::Transform3D;
using brep::Vector2D;
using brep::Vector3D;

namespace {

constexpr double TwoPi = 2 * std::numbers::pi;

IgesGeometry::SegmentsPtr One(brep::BrepCurvePtr curve, double first, double last) {
    return std::make_shared<const IgesGeometry::SegmentList>(
        IgesGeometry::SegmentList{{std::move(curve), first, last}});
}

// Turns a1 so that the arc runs counter-clockwise from a0, at most one full turn.
double Sweep(double a0, double a1, bool full) {
    // Coinciding ends give angles that are equal or differ by rounding, so the caller's flag
    // decides a full turn. Otherwise a0 = 3 and a1 = -3 gives a1 = 3.283, a short arc across the
    // seam; a0 = pi and a1 = -pi needs both additions and ends at 3 pi.
    if (full) a1 = a0 + TwoPi;
    // Both angles come from atan2, so two turns at most are needed.
    for (int i = 0; i < 2 && !(a1 > a0); ++i) a1 += TwoPi;
    return a1;
}

}  // namespace

// The file is held by reference and must outlive this object. The per-entity tables are sized here
// once, so the directory has to be complete by now. With 1000 parameter lines and 100 entries the
// work limit is 2097152 + 32000 + 1600 = 2130752.
IgesGeometry::IgesGeometry(IgesFile& file) : file_(file), scale_(file.Global().MillimetresPerUnit()) {
    std::size_t count = file.Directory().size();
    own_[0].resize(count);
    own_[1].resize(count);
    busy_.resize(count);
    // Each entity is interpreted about once per placement; this bound stops files whose entities
    // refer to each other along exponentially many paths.
    workLimit_ = (std::int64_t{1} << 21) + 32 * static_cast<std::int64_t>(file.PresentParameterLines()) +
                 16 * static_cast<std::int64_t>(count);
}

// A linear search keeps the type names in the order in which they were first met.
void IgesGeometry::Count(const std::string& typeName) {
    for (auto& [name, count] : unsupported_)
        if (name == typeName) {
            ++count;
            return;
        }
    unsupported_.emplace_back(typeName, 1);
}

// Passing the entity's index limits this to one error per entity, although the same entity may be
// built under several placements.
void IgesGeometry::TooFew(const IgesEntity& entity) {
    file_.AddError(entity.ToString() + ": it has fewer parameters than its counts ask for", entity.Index);
}

// The results are cached apart for model and parameter space because the translation is scaled in
// the first and not in the second. A depth above 0 shortens the chain that may be followed, so
// such a result is not cached. A chain that loops ends at the depth limit.
Transform3D IgesGeometry::Own(std::int32_t index, bool modelSpace, int depth) {
    bool cacheable = depth == 0 && index >= 0 && static_cast<std::size_t>(index) < own_[modelSpace].size();
    if (cacheable && own_[modelSpace][static_cast<std::size_t>(index)])
        return *own_[modelSpace][static_cast<std::size_t>(index)];
    // Own(m) = Own(next of m) x matrix of m, followed for at most MaximumDepth + 1 matrices.
    const double s = modelSpace ? scale_ : 1.0;
    Transform3D result;
    std::int32_t current = index;
    for (int d = depth; d <= MaximumDepth && file_.TypeOf(current) == 124; ++d) {
        auto p = file_.Parameters(current);
        // The file stores the matrix row by row with the translation as fourth value of each row,
        // while the constructor takes columns: hence 1, 5, 9 and then 4, 8, 12. Missing diagonal
        // values default to 1, so an empty parameter list acts as the identity. The scale applies
        // to the translation alone, since the rotation has no unit.
        Transform3D m({p->Real(1, 1), p->Real(5), p->Real(9)}, {p->Real(2), p->Real(6, 1), p->Real(10)},
                      {p->Real(3), p->Real(7), p->Real(11, 1)}, Vector3D(p->Real(4), p->Real(8), p->Real(12)) * s);
        result = m * result;
        // Indexing is in range here: TypeOf gives 0 for an index outside the directory, and the
        // loop demands 124.
        const IgesEntity& matrix = file_.Directory()[static_cast<std::size_t>(current)];
        // A chain that ends in a pointer past the file is read again at every use, so it is told each time.
        if (matrix.DanglingMatrix != 0) {
            Dangles(matrix.DanglingMatrix);
            ++defaulted_;
            cacheable = false;
        }
        current = matrix.Matrix;
    }
    if (cacheable) own_[modelSpace][static_cast<std::size_t>(index)] = result;
    return result;
}

// The entity's own matrix stands on the right of the placement, so it acts on the coordinates
// first. A matrix pointer past the file leaves the placement as it is, but is counted, so that
// Interpret marks the entity as defaulted.
Transform3D IgesGeometry::Placed(std::int32_t index, const Transform3D& placement, bool modelSpace) {
    const IgesEntity* e = file_.Entry(index);
    if (!e) return placement;
    if (e->DanglingMatrix != 0) {
        Dangles(e->DanglingMatrix);
        ++defaulted_;
    }
    if (e->Matrix < 0) return placement;
    return placement * Own(e->Matrix, modelSpace, 0);
}

// Zero or a negative value means that no entity is referred to and is not recorded. With 10
// entries, pointer 7 is entry 3 and fine, while 21 would be entry 10 and goes into the set, which
// keeps a repeated pointer once.
bool IgesGeometry::Dangles(std::int32_t pointer) {
    if (pointer <= 0 || file_.PointerToIndex(pointer) >= 0) return false;
    dangling_.insert(pointer);
    return true;
}

// Resolves a pointer to an entry index, or -1. An omitted pointer (0) gives -1 silently; a
// positive one that leads nowhere also raises defaulted_, which Interpret compares before and
// after the build.
std::int32_t IgesGeometry::Follow(std::int32_t pointer) {
    const std::int32_t index = file_.PointerToIndex(pointer);
    if (index < 0 && pointer > 0) {
        dangling_.insert(pointer);
        ++defaulted_;
    }
    return index;
}

// The index must lie inside the directory. An entity still marked busy is being built further up
// the call stack, so entering it again would recurse without end.
bool IgesGeometry::Enter(std::int32_t index, std::size_t work) {
    if (busy_[static_cast<std::size_t>(index)]) {
        file_.AddError(file_.Directory()[static_cast<std::size_t>(index)].ToString() + ": it refers back to itself",
                       index);
        return false;
    }
    if (scene::Mesh3DLimits::IsPastDeadline()) {
        deadlineStopped_ = true;
        return false;
    }
    // The extra 1 makes an entity without tokens cost something too. The sum does not go down
    // again, so once the limit is passed later entities are refused as well, and the flag below
    // keeps the error to a single text.
    work_ += static_cast<std::int64_t>(work) + 1;
    if (work_ > workLimit_) {
        if (!workReported_) {
            workReported_ = true;
            file_.AddError(file_.Directory()[static_cast<std::size_t>(index)].ToString() +
                           ": the geometry of the file refers to the same entities along too many paths, the rest is "
                           "left out");
        }
        return false;
    }
    return true;
}

// Runs build for one entity under one key and remembers the result, null included, so a failure is
// not worked through again for the same key. Refusals by depth or by Enter return before the cache
// is written: they depend on the path or the state of the load, not on the entity.
template <typename Result, typename Build>
Result IgesGeometry::Interpret(std::unordered_map<Key, Result, KeyHash>& cache, Key key, int depth, Build&& build) {
    const IgesEntity* entity = file_.Entry(key.Index);
    if (!entity || depth > MaximumDepth) return nullptr;
    if (auto hit = cache.find(key); hit != cache.end()) {
        // A hit skips the build and with it the calls of Follow that counted the broken pointer.
        // Raising the counter here lets the entity that uses this one still be seen as defaulted.
        if (!defaultedEntries_.empty() && defaultedEntries_.contains(key.Index)) ++defaulted_;
        return hit->second;
    }
    // The shared pointer keeps the tokens alive while build recurses into other entities.
    auto p = file_.Parameters(key.Index);
    if (!Enter(key.Index, p->Count())) return nullptr;
    // The reference stays valid through the recursion because busy_ is resized in the constructor
    // and nowhere else here.
    auto& busy = busy_[static_cast<std::size_t>(key.Index)];
    busy = 1;
    Result result;
    bool recorded = false;
    // Nested builds raise the same counter, so a broken pointer deep below marks the enclosing
    // entities on the way up too.
    const std::int64_t before = defaulted_;
    try {
        result = build(*entity, *p);
    } catch (const std::exception& e) {
        // One entity that cannot be built is recorded against itself; the load goes on.
        file_.AddError(entity->ToString() + ": " + e.what(), key.Index);
        recorded = true;
        result = nullptr;
    }
    // Reached after a std::exception as well; a mark left standing would make the next use of the
    // entity look like a cycle.
    busy = 0;
    // An entity that refers past the file is told as such, not as unsupported.
    if (defaulted_ > before)
        defaultedEntries_.insert(key.Index);
    else if (!result && !recorded)
        Count(IgesTypeName(entity->Type));
    // The insertion waits until the build is over, as nested calls add entries to the same map in
    // the meantime.
    cache.emplace(std::move(key), result);
    return result;
}

// With modelSpace false the curve is read as coordinates in a surface's parameter plane, without
// the unit scale; the flag is part of the key, so both readings of one entity can be cached side
// by side.
IgesGeometry::SegmentsPtr IgesGeometry::Segments(std::int32_t index, const Transform3D& placement, bool modelSpace,
                                                 int depth) {
    return Interpret(curves_, Key{index, modelSpace, placement}, depth,
                     [&](const IgesEntity& entity, const IgesParameters& p) {
                         // A curve on a surface is placed by its curves' and surface's own matrices, not its own.
                         const Transform3D t = entity.Type == 142 ? placement : Placed(index, placement, modelSpace);
                         auto result = Curve(entity, p, t, modelSpace, depth);
                         // Copied segments are work too: composites of composites grow with every level.
                         if (result) work_ += static_cast<std::int64_t>(result->size());
                         return result;
                     });
}

IgesGeometry::SegmentsPtr IgesGeometry::Curve(const IgesEntity& entity, const IgesParameters& p, const Transform3D& t,
                                              bool modelSpace, int depth) {
    // Parameter-space curves keep the numbers of the file: scaling them would move them off the
    // surface's own parameter range.
    const double s = modelSpace ? scale_ : 1.0;
    switch (entity.Type) {
        case 100: {
            // The common z comes first, then centre, start and end as x, y pairs. Angles are
            // measured in this plane before placement; the frame carries the placement.
            double zt = p.Real(1) * s;
            Vector3D c(p.Real(2) * s, p.Real(3) * s, zt), a(p.Real(4) * s, p.Real(5) * s, zt),
                b(p.Real(6) * s, p.Real(7) * s, zt);
            // The radius comes from the start point; the end point contributes its angle alone, so
            // an end slightly off the circle is drawn onto it.
            double r = (a - c).Length();
            double a0 = std::atan2(a.Y - c.Y, a.X - c.X), a1 = std::atan2(b.Y - c.Y, b.X - c.X);
            if (!std::isfinite(r) || !std::isfinite(a0) || !std::isfinite(a1)) return nullptr;
            // The tolerance is relative to the radius: at r = 10, ends within 1e-8 of each other
            // make a full circle.
            a1 = Sweep(a0, a1, (a - b).Length() <= r * 1e-9);
            double k = 1;
            auto frame = PlacedFrame(c, t, k);
            return One(std::make_shared<brep::CircleCurve>(frame, r * k), a0, a1);
        }
        case 102: {
            // The declared count is held to the tokens present: 5 members with 3 tokens left gives
            // 3, and a negative count gives 0.
            std::int64_t n = std::min<std::int64_t>(std::max(0, p.Int(1)), p.Remaining(2));
            auto segments = std::make_shared<SegmentList>();
            for (std::int64_t i = 0; i < n; ++i) {
                // Stopping here keeps the members gathered so far and records that the result was
                // cut by the deadline.
                if (scene::Mesh3DLimits::IsPastDeadline()) {
                    deadlineStopped_ = true;
                    break;
                }
                if (work_ > workLimit_) break;
                // Members inherit the composite's placement t and add their own matrices to it.
                // One that cannot be built is skipped, and the rest still form the curve.
                auto member = Segments(Follow(p.Int(2 + i)), t, modelSpace, depth + 1);
                if (member) segments->insert(segments->end(), member->begin(), member->end());
            }
            // A non-null list holds at least one segment. Surface relies on this when it takes
            // front() without a check.
            if (segments->empty()) return nullptr;
            return segments;
        }
        case 104: {
            if (entity.Form != 1) return nullptr;
            double A = p.Real(1), C = p.Real(3), F = p.Real(6), zt = p.Real(7) * s;
            // Read as A x^2 + C y^2 + F = 0, which has real points when -F/A and -F/C are both
            // positive. A = 1, C = 4, F = -16 gives semi-axes 4 and 2.
            if (A == 0 || C == 0 || !(-F / A > 0) || !(-F / C > 0)) return nullptr;
            double a = std::sqrt(-F / A) * s, b = std::sqrt(-F / C) * s;
            double x1 = p.Real(8) * s, y1 = p.Real(9) * s, x2 = p.Real(10) * s, y2 = p.Real(11) * s;
            // These are angles of the ellipse's parameter, not of the point as seen from the
            // centre, hence the division by the semi-axes. With a = 4 and b = 2 the point (2.828,
            // 1.414) lies at 45 degrees, though it is seen at about 26.6.
            double t0 = std::atan2(y1 / b, x1 / a), t1 = std::atan2(y2 / b, x2 / a);
            if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(t0) || !std::isfinite(t1)) return nullptr;
            double gap = std::hypot(x2 - x1, y2 - y1);
            t1 = Sweep(t0, t1, gap <= std::max(a, b) * 1e-9);
            double k = 1;
            auto frame = PlacedFrame({0, 0, zt}, t, k);
            return One(std::make_shared<brep::EllipseCurve>(frame, a * k, b * k), t0, t1);
        }
        case 106: {
            int form = entity.Form;
            if (form != 1 && form != 2 && form != 11 && form != 12 && form != 63) return nullptr;
            std::int32_t ip = p.Int(1);
            std::int64_t n = p.Int(2);
            // Parameter 1 selects the layout: 1 is x, y pairs after a common z at position 3, 2 is
            // triples, and other values take six numbers per point, of which the first three are
            // used. In pairs, the third point starts at 4 + 2 * 2 = 8.
            std::int64_t start = ip == 1 ? 4 : 3, stride = ip == 1 ? 2 : ip == 2 ? 3 : 6;
            if (n < 2) return nullptr;
            // A short list is reported but still used as far as whole points go: 10 pairs declared
            // with 17 tokens left gives 8 points. A polyline needs two.
            if (n > p.Remaining(start) / stride) {
                TooFew(entity);
                n = p.Remaining(start) / stride;
                if (n < 2) return nullptr;
            }
            // Left unscaled, unlike the arc's z, because the whole point is multiplied by s below.
            double zt = p.Real(3);
            std::vector<Vector3D> points;
            points.reserve(static_cast<std::size_t>(n));
            for (std::int64_t i = 0; i < n; ++i) {
                std::int64_t at = start + i * stride;
                Vector3D q = ip == 1 ? Vector3D(p.Real(at), p.Real(at + 1), zt) : p.Point(at);
                points.push_back(t.Apply(q * s));
            }
            auto curve = std::make_shared<brep::PolylineCurve>(std::move(points));
            return One(curve, 0, curve->End());
        }
        case 110: {
            // The ends are placed before the direction is taken, so parameter 0 is the start and 1
            // the end under any placement.
            Vector3D a = t.Apply(p.Point(1) * s), b = t.Apply(p.Point(4) * s);
            return One(std::make_shared<brep::LineCurve>(a, b - a), 0, 1);
        }
        case 126:
            return BSplineCurve(entity, p, t, s);
        case 142: {
            // Parameter 4 is the curve in model space, 2 the surface and 3 the curve in its
            // parameter plane. The surface route is taken when parameter 4 leads to no entry.
            std::int32_t modelCurve = Follow(p.Int(4));
            if (modelCurve >= 0) return Segments(modelCurve, t, modelSpace, depth + 1);
            auto surface = SurfaceOf(Follow(p.Int(2)), t, depth + 1);
            // The u, v numbers of the file fit a surface that is built with the file's own
            // parametrisation; on another one they would name different points.
            if (!surface || !surface->SharesParameters) return nullptr;
            // Identity and no scale, because the placement is already in the surface on which the
            // curve is laid.
            auto uv = Segments(Follow(p.Int(3)), Transform3D::Identity(), false, depth + 1);
            if (!uv) return nullptr;
            auto segments = std::make_shared<SegmentList>();
            for (const auto& segment : *uv) {
                auto curve = std::make_shared<brep::ParameterCurve>(surface->Surface, segment.Curve,
                                                                    std::min(segment.First, segment.Last),
                                                                    std::max(segment.First, segment.Last));
                // The curve gets its bounds in ascending order, while the segment keeps First and
                // Last as they were, so a reversed segment keeps its direction.
                segments->push_back({curve, segment.First, segment.Last});
            }
            return segments;
        }
        default:
            return nullptr;
    }
}

IgesGeometry::SegmentsPtr IgesGeometry::BSplineCurve(const IgesEntity& entity, const IgesParameters& p,
                                                     const Transform3D& t, double s) {
    // k is the highest point index and m the degree; a missing k becomes -1 and is refused, since
    // 0 is a possible index. For k = 3 and m = 3 there are 8 knots and 4 points: knots at 7 to 14,
    // weights at 15 to 18, points at 19 to 30, and the range at 31 and 32.
    std::int64_t k = p.Int(1, -1), m = p.Int(2);
    if (k < 0 || m <= 0) return nullptr;
    std::int64_t knotCount = k + m + 2, pointCount = k + 1;
    // Knots, weights and points must all be present before anything is allocated.
    if (knotCount + 4 * pointCount > p.Remaining(7)) {
        TooFew(entity);
        return nullptr;
    }
    if (m > brep::KnotVector::MaxDegree) return nullptr;
    std::vector<double> knots(static_cast<std::size_t>(knotCount));
    for (std::int64_t i = 0; i < knotCount; ++i) knots[static_cast<std::size_t>(i)] = p.Real(7 + i);
    std::int64_t at = 7 + knotCount;
    std::vector<double> weights;
    // A value of 1 means that all weights are equal, and the list stays empty. The weights still
    // take up their tokens in the file, so the position moves past them in either case.
    if (p.Int(5) != 1) {
        weights.resize(static_cast<std::size_t>(pointCount));
        for (std::int64_t i = 0; i < pointCount; ++i) weights[static_cast<std::size_t>(i)] = p.Real(at + i, 1);
    }
    at += pointCount;
    std::vector<Vector3D> points(static_cast<std::size_t>(pointCount));
    for (std::int64_t i = 0; i < pointCount; ++i)
        points[static_cast<std::size_t>(i)] = t.Apply(p.Point(at + 3 * i) * s);
    at += 3 * pointCount;
    brep::KnotVector vector(static_cast<int>(m), std::move(knots));
    if (!vector.Fits(pointCount)) return nullptr;
    // The domain is read before the knot vector is moved into the curve.
    double start = vector.DomainStart(), end = vector.DomainEnd();
    // Knots that run backwards leave no domain to clamp into.
    if (!(start <= end)) {
        file_.AddError(entity.ToString() + ": its knots do not ascend", entity.Index);
        return nullptr;
    }
    // A missing start or end falls back to the domain's own, and a range that reaches beyond the
    // knots is cut to them.
    double v0 = std::clamp(p.Real(at, start), start, end), v1 = std::clamp(p.Real(at + 1, end), start, end);
    auto curve = std::make_shared<brep::BSplineCurve>(std::move(vector), std::move(points), std::move(weights));
    return One(curve, v0, v1);
}

IgesGeometry::SurfacePtr IgesGeometry::SurfaceOf(std::int32_t index, const Transform3D& placement, int depth) {
    return Interpret(surfaces_, Key{index, true, placement}, depth,
                     [&](const IgesEntity& entity, const IgesParameters& p) {
                         return Surface(entity, p, Placed(index, placement), depth);
                     });
}

// The placement has no influence on the flag, so the identity serves for the question. A surface
// that cannot be built answers false.
bool IgesGeometry::SharesParameterSpace(std::int32_t index) {
    auto entry = SurfaceOf(index, Transform3D::Identity(), 0);
    return entry && entry->SharesParameters;
}

// Passing the placement with which the surface was built finds the cached entry; another one
// builds the surface again. Without a domain both corners are set to zero.
bool IgesGeometry::TryGetDomain(std::int32_t index, const Transform3D& placement, Vector2D& min, Vector2D& max) {
    auto entry = SurfaceOf(index, placement, 0);
    if (!entry || !entry->HasDomain) {
        min = max = {};
        return false;
    }
    min = entry->Min;
    max = entry->Max;
    return true;
}

// Several segments become one curve with one parameter unit per segment, so three segments run
// from 0 to 3. A single segment keeps its own curve and range.
brep::CurveSegment IgesGeometry::Single(const SegmentList& segments) {
    if (segments.size() == 1) return segments.front();
    return {std::make_shared<brep::CompositeCurve>(segments), 0, static_cast<double>(segments.size())};
}

IgesGeometry::SurfacePtr IgesGeometry::Surface(const IgesEntity& entity, const IgesParameters& p, const Transform3D& t,
                                               int depth) {
    const double s = scale_;
    switch (entity.Type) {
        case 108: {
            // The plane is n . x = D with n not necessarily of unit length. n * D / |n|^2 is its
            // point nearest the origin: n = (0, 0, 2) and D = 10 gives (0, 0, 5). D is a length
            // along n and therefore takes the scale.
            Vector3D n(p.Real(1), p.Real(2), p.Real(3));
            double n2 = n.LengthSquared();
            if (!(n2 > 0) || !std::isfinite(n2)) return nullptr;
            Vector3D point = n * (p.Real(4) * s / n2);
            Vector3D normal = t.ApplyDirection(n);
            return std::make_shared<const SurfaceEntry>(SurfaceEntry{
                std::make_shared<brep::PlaneSurface>(brep::Frame3D(t.Apply(point), normal, normal.AnyPerpendicular())),
                false,
                false,
                {},
                {}});
        }
        case 118: {
            auto first = Segments(Follow(p.Int(1)), t, true, depth + 1);
            // Both curves are asked for before either is tested, so broken pointers in both are
            // recorded.
            auto second = Segments(Follow(p.Int(2)), t, true, depth + 1);
            if (!first || !second) return nullptr;
            // With 1 in parameter 3 the start of the first curve is joined to the end of the
            // second, which is done by reversing the second.
            SegmentList other = p.Int(3) == 1 ? CurveSegment::Reverse(*second) : *second;
            auto surface = std::make_shared<brep::RuledSurface>(std::make_shared<brep::CompositeCurve>(*first),
                                                                std::make_shared<brep::CompositeCurve>(other));
            return std::make_shared<const SurfaceEntry>(SurfaceEntry{surface, false, true, {0, 0}, {1, 1}});
        }
        case 120: {
            auto axis = Segments(Follow(p.Int(1)), t, true, depth + 1);
            if (!axis || axis->size() != 1) return nullptr;
            // The axis contributes its two end points and nothing else; if they coincide there is
            // no direction to turn about.
            Vector3D a = axis->front().StartPoint(), b = axis->front().EndPoint();
            Vector3D direction = (b - a).Normalized();
            if (direction.LengthSquared() == 0) return nullptr;
            auto generatrix = Segments(Follow(p.Int(2)), t, true, depth + 1);
            if (!generatrix) return nullptr;
            auto surface = std::make_shared<brep::RevolutionSurface>(
                std::make_shared<brep::CompositeCurve>(*generatrix), a, direction);
            // The first parameter is the angle, a full turn when the file gives none; the second
            // counts the segments of the generatrix, one unit for each.
            return std::make_shared<const SurfaceEntry>(SurfaceEntry{
                surface, false, true, {p.Real(3, 0), 0}, {p.Real(4, TwoPi), static_cast<double>(generatrix->size())}});
        }
        case 122: {
            auto directrix = Segments(Follow(p.Int(1)), t, true, depth + 1);
            if (!directrix) return nullptr;
            CurveSegment single = Single(*directrix);
            // The file gives the end position of the directrix's start point, not a vector. Both
            // points are placed before the subtraction, so the translation cancels out.
            Vector3D end = t.Apply(p.Point(2) * s);
            Vector3D direction = end - directrix->front().StartPoint();
            auto surface = std::make_shared<brep::ExtrusionSurface>(single.Curve, direction);
            return std::make_shared<const SurfaceEntry>(SurfaceEntry{surface,
                                                                     false,
                                                                     true,
                                                                     {std::min(single.First, single.Last), 0},
                                                                     {std::max(single.First, single.Last), 1}});
        }
        case 128:
            return BSplineSurface(entity, p, t, s);
        case 140: {
            auto base = SurfaceOf(Follow(p.Int(5)), t, depth + 1);
            if (!base) return nullptr;
            auto surface = std::make_shared<brep::OffsetSurface>(base->Surface, p.Real(4) * s);
            // An offset keeps the parameters of its base, so the flags and the domain carry over
            // unchanged.
            return std::make_shared<const SurfaceEntry>(
                SurfaceEntry{surface, base->SharesParameters, base->HasDomain, base->Min, base->Max});
        }
        case 190:
        case 192:
        case 194:
        case 196:
        case 198:
            return Analytic(entity, p, t);
        default:
            return nullptr;
    }
}

// Without an entry the point is the placed origin, so an analytic surface with no location sits at
// the origin of its own system.
Vector3D IgesGeometry::PointAt(std::int32_t pointer, const Transform3D& t) {
    std::int32_t index = Follow(pointer);
    if (index < 0) return t.Apply({});
    auto q = file_.Parameters(index);
    return Placed(index, t).Apply(q->Point(1) * scale_);
}

// No unit scale is applied, as a direction has no length to convert. The empty result lets the
// caller choose its own default.
std::optional<Vector3D> IgesGeometry::DirectionAt(std::int32_t pointer, const Transform3D& t) {
    std::int32_t index = Follow(pointer);
    if (index < 0) return std::nullopt;
    auto q = file_.Parameters(index);
    return Placed(index, t).ApplyDirection(q->Point(1));
}

IgesGeometry::SurfacePtr IgesGeometry::Analytic(const IgesEntity& entity, const IgesParameters& p,
                                                const Transform3D& t) {
    const double s = scale_;
    // Parameter positions of axis, radius, second value and reference direction per type.
    int axisAt = 2, refAt = 3;
    switch (entity.Type) {
        case 190:
            axisAt = 2, refAt = 3;
            break;
        case 192:
            axisAt = 2, refAt = 4;
            break;
        case 194:
            axisAt = 2, refAt = 5;
            break;
        case 196:
            // The sphere has no value between its axis and reference: its radius stands at 2,
            // ahead of both.
            axisAt = 3, refAt = 4;
            break;
        case 198:
            axisAt = 2, refAt = 5;
            break;
        default:
            return nullptr;
    }
    Vector3D location = PointAt(p.Int(1), t);
    // A missing axis becomes the local z axis under the placement, and a missing reference is any
    // direction perpendicular to the axis actually used, so the order of these two lines matters.
    Vector3D axis = DirectionAt(p.Int(axisAt), t).value_or(t.ApplyDirection({0, 0, 1}));
    Vector3D reference = DirectionAt(p.Int(refAt), t).value_or(axis.AnyPerpendicular());
    brep::Frame3D frame(location, axis, reference);
    brep::BrepSurfacePtr surface;
    switch (entity.Type) {
        case 190:
            surface = std::make_shared<brep::PlaneSurface>(frame);
            break;
        case 192:
            surface = std::make_shared<brep::CylinderSurface>(frame, p.Real(3) * s);
            break;
        case 194:
            // The half angle is given in degrees and the factor is pi / 180: 45 becomes about
            // 0.785.
            surface = std::make_shared<brep::ConeSurface>(frame, p.Real(3) * s, p.Real(4) * 0.017453292519943295);
            break;
        case 196:
            surface = std::make_shared<brep::SphereSurface>(frame, p.Real(2) * s);
            break;
        case 198:
            surface = std::make_shared<brep::TorusSurface>(frame, p.Real(3) * s, p.Real(4) * s);
            break;
        default:
            return nullptr;
    }
    // These surfaces have parametrisations of their own and no stated extent. A curve given solely
    // in the parameter plane is therefore not built on them, and TryGetDomain returns false.
    return std::make_shared<const SurfaceEntry>(SurfaceEntry{surface, false, false, {}, {}});
}

IgesGeometry::SurfacePtr IgesGeometry::BSplineSurface(const IgesEntity& entity, const IgesParameters& p,
                                                      const Transform3D& t, double s) {
    // k1, k2 are the highest point indices and m1, m2 the degrees. For 3, 1 and 3, 1 there are 8 +
    // 4 knots at 10 to 21, 8 weights at 22 to 29, 8 points at 30 to 53, and the domain at 54 to
    // 57.
    std::int64_t k1 = p.Int(1, -1), k2 = p.Int(2, -1), m1 = p.Int(3), m2 = p.Int(4);
    if (k1 < 0 || k2 < 0 || m1 <= 0 || m2 <= 0) return nullptr;
    std::int64_t uCount = k1 + m1 + 2, vCount = k2 + m2 + 2;
    std::int64_t rows = k1 + 1, columns = k2 + 1;
    // 64-bit products: the counts come from the file and are checked against the tokens present.
    std::int64_t points = rows * columns;
    // Each point needs four tokens, one weight and three coordinates. Dividing the tokens left
    // avoids the product 4 * points, which could overflow 64 bits; the first test also keeps the
    // dividend from being negative.
    if (uCount + vCount > p.Remaining(10) || points > (p.Remaining(10) - uCount - vCount) / 4) {
        TooFew(entity);
        return nullptr;
    }
    if (m1 > brep::KnotVector::MaxDegree || m2 > brep::KnotVector::MaxDegree) return nullptr;
    std::vector<double> uKnots(static_cast<std::size_t>(uCount)), vKnots(static_cast<std::size_t>(vCount));
    std::int64_t at = 10;
    for (auto& knot : uKnots) knot = p.Real(at++);
    for (auto& knot : vKnots) knot = p.Real(at++);
    brep::Array2D<double> weights;
    if (p.Int(7) != 1) {
        weights = brep::Array2D<double>(static_cast<std::size_t>(rows), static_cast<std::size_t>(columns));
        // The first index runs fastest in the file, so with 4 rows the value for i = 1, j = 1 is
        // at offset 5. The points below follow the same order.
        for (std::int64_t j = 0; j < columns; ++j)
            for (std::int64_t i = 0; i < rows; ++i)
                weights(static_cast<std::size_t>(i), static_cast<std::size_t>(j)) = p.Real(at + j * rows + i, 1);
    }
    at += points;
    brep::Array2D<Vector3D> grid(static_cast<std::size_t>(rows), static_cast<std::size_t>(columns));
    for (std::int64_t j = 0; j < columns; ++j)
        for (std::int64_t i = 0; i < rows; ++i)
            grid(static_cast<std::size_t>(i), static_cast<std::size_t>(j)) =
                t.Apply(p.Point(at + 3 * (j * rows + i)) * s);
    at += 3 * points;
    brep::KnotVector u(static_cast<int>(m1), std::move(uKnots)), v(static_cast<int>(m2), std::move(vKnots));
    if (!u.Fits(rows) || !v.Fits(columns)) return nullptr;
    double us = u.DomainStart(), ue = u.DomainEnd(), vs = v.DomainStart(), ve = v.DomainEnd();
    if (!(us <= ue) || !(vs <= ve)) {
        file_.AddError(entity.ToString() + ": its knots do not ascend", entity.Index);
        return nullptr;
    }
    // The file lists both u bounds before both v bounds, which is why the lower corner takes
    // offsets 0 and 2 and the upper one 1 and 3.
    Vector2D min(std::clamp(p.Real(at, us), us, ue), std::clamp(p.Real(at + 2, vs), vs, ve));
    Vector2D max(std::clamp(p.Real(at + 1, ue), us, ue), std::clamp(p.Real(at + 3, ve), vs, ve));
    auto surface =
        std::make_shared<brep::BSplineSurface>(std::move(u), std::move(v), std::move(grid), std::move(weights));
    // This is the one place where SharesParameters is set to true outright; offset surfaces copy
    // it from their base.
    return std::make_shared<const SurfaceEntry>(SurfaceEntry{surface, true, true, min, max});
}

// k returns the factor by which the placement stretches the local x axis, and callers multiply
// their radii by it. Taking the normal from the placed x and y axes, not from a placed z, keeps
// angles running from x towards y even when the placement mirrors.
brep::Frame3D IgesGeometry::PlacedFrame(const Vector3D& origin, const Transform3D& transform, double& k) {
    Vector3D x = transform.ApplyDirection({1, 0, 0}), y = transform.ApplyDirection({0, 1, 0});
    k = x.Length();
    return brep::Frame3D(transform.Apply(origin), Vector3D::Cross(x, y), x);
}

brep::BrepColor IgesGeometry::Color(std::int32_t index) const {
    const IgesEntity* entity = file_.Entry(index);
    if (!entity) return std::nullopt;
    std::int32_t c = entity->Color;
    if (c == 0) return std::nullopt;
    if (c > 0) {
        static constexpr float standard[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                                 {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
        // Positive values count from 1, so 2 is the second row, red; a value past the table gives
        // no colour.
        if (c > 8) return std::nullopt;
        const float* rgb = standard[c - 1];
        return scene::Vector4{rgb[0], rgb[1], rgb[2], 1};
    }
    // Negative values are pointers to a colour definition: -15 is pointer 15, entry 7. Widening
    // before the negation keeps the smallest 32-bit value from overflowing.
    std::int32_t definition = file_.PointerToIndex(-static_cast<std::int64_t>(c));
    if (definition < 0 || file_.TypeOf(definition) != 314) return std::nullopt;
    auto p = file_.Parameters(definition);
    // Components are percentages: 50 becomes 0.5, and 120 is cut to 1.
    auto component = [&](int i) { return static_cast<float>(std::clamp(p->Real(i) / 100, 0.0, 1.0)); };
    return scene::Vector4{component(1), component(2), component(3), 1};
}

}  // namespace tessaly::iges
