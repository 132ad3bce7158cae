/*
 * Writes a boundary model as IGES: trimmed surfaces for the faces it can express and flat patches
 * for mesh triangles. Write walks the placements, and Face builds a face's entities once through
 * Entities, then adds a trimmed surface pointing to them for each placement. Entities samples the
 * edges first, because those points limit surfaces that have no end of their own, and then writes
 * the surface and its loops. A surface or boundary pointer of 0, or nonFinite_ set by a bad number
 * on the way, makes Entities give up the face, and Write returns how many were lost.
 */
#include "iges/IgesBrepWriter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "brep/BSplineCurve.h"
#include "brep/BSplineSurface.h"
#include "brep/BrepTessellator.h"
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

namespace tessaly::iges {

using brep::Vector3D;
using exporting::IgesFileWriter;

namespace {

constexpr double TwoPi = 2 * std::numbers::pi;

std::string Int(std::int64_t value) {
    return std::to_string(value);
}

// The polyline as a degree-1 B-spline whose parameter is the polyline's.
std::shared_ptr<const brep::BSplineCurve> AsSpline(const brep::PolylineCurve& polyline) {
    // Point i sits at parameter i, and the end knots are doubled so that the curve starts and ends
    // on its end points. Three points give the knots 0, 0, 1, 2, 2.
    const std::size_t n = polyline.Points.size();
    std::vector<double> knots{0};
    for (std::size_t i = 0; i < n; ++i) knots.push_back(static_cast<double>(i));
    knots.push_back(static_cast<double>(n - 1));
    return std::make_shared<brep::BSplineCurve>(brep::KnotVector(1, std::move(knots)), polyline.Points);
}

// The part of a B-spline between t0 < t1 as a curve of its own that starts and ends at its first
// and last control points: knots are inserted at both ends until they are full.
std::shared_ptr<const brep::BSplineCurve> Piece(const brep::BSplineCurve& curve, double t0, double t1) {
    const int p = curve.Knots.Degree();
    std::vector<double> u = curve.Knots.Values();
    t0 = std::max(t0, curve.Start());
    t1 = std::min(t1, curve.End());
    // Nothing is left of the range after clamping, or a bound is NaN. The caller then falls back
    // to a fit.
    if (!(t0 < t1)) return nullptr;
    // Homogeneous control points, so that a rational curve is cut exactly.
    std::vector<std::array<double, 4>> q;
    for (std::size_t i = 0; i < curve.Points.size(); ++i) {
        const double w = curve.Weight(i);
        const Vector3D& c = curve.Points[i];
        q.push_back({c.X * w, c.Y * w, c.Z * w, w});
    }
    auto insert = [&](double t) {
        // Each pass inserts t once and adds one control point, until t occurs p times; the curve
        // then passes through a control point there and can be cut. With degree 2 and knots 0, 0,
        // 0, 1, 1, 1, cutting at 0.5 takes two passes and turns three points into five.
        for (auto s = std::count(u.begin(), u.end(), t); s < p; ++s) {
            std::size_t k = static_cast<std::size_t>(p);
            // Finds the last span of nonzero length that starts at or before t. The search stops
            // at the last control point's index, so a t at the end of the curve still lands in a
            // real span and the divisor below is not zero.
            for (std::size_t i = k; i + 1 < q.size(); ++i)
                if (u[i + 1] <= t && u[i + 1] < u[i + 2]) k = i + 1;
            std::vector<std::array<double, 4>> r(q.size() + 1);
            for (std::size_t j = 0; j < r.size(); ++j) {
                if (j + p <= k) {
                    r[j] = q[j];
                } else if (j > k) {
                    r[j] = q[j - 1];
                } else {
                    // Only the p points whose influence reaches the span are blended; those before
                    // it are kept and those after it move up by one. In the example above the
                    // first pass blends two points with a = 0.5 each.
                    const double a = (t - u[j]) / (u[j + p] - u[j]);
                    for (int c = 0; c < 4; ++c) r[j][c] = (1 - a) * q[j - 1][c] + a * q[j][c];
                }
            }
            q = std::move(r);
            u.insert(u.begin() + static_cast<std::ptrdiff_t>(k) + 1, t);
        }
    };
    insert(t0);
    insert(t1);
    // The last knot at t0 and the first at t1 bound the piece's spans.
    const auto k0 = static_cast<std::size_t>(std::upper_bound(u.begin(), u.end(), t0) - u.begin()) - 1;
    // With degree 2 and knots 0, 0, 0, 0.5, 0.5, 1, 1, 1, the piece from 0.5 to 1 has k0 = 4 and
    // k1 = 5. It takes points 2 to 4 and the knots 0.5 and 1 three times each, which keeps the
    // rule that knots number points plus degree plus one.
    const auto k1 = static_cast<std::size_t>(std::lower_bound(u.begin(), u.end(), t1) - u.begin());
    std::vector<double> knots(static_cast<std::size_t>(p) + 1, t0);
    knots.insert(knots.end(), u.begin() + static_cast<std::ptrdiff_t>(k0) + 1,
                 u.begin() + static_cast<std::ptrdiff_t>(k1));
    knots.insert(knots.end(), static_cast<std::size_t>(p) + 1, t1);
    std::vector<Vector3D> points;
    std::vector<double> weights;
    for (std::size_t i = k0 - p; i < k1; ++i) {
        const double w = q[i][3];
        // A point of weight zero has no position to divide out, so the cut is given up.
        if (!(w != 0)) return nullptr;
        points.push_back({q[i][0] / w, q[i][1] / w, q[i][2] / w});
        if (curve.IsRational()) weights.push_back(w);
    }
    return std::make_shared<brep::BSplineCurve>(brep::KnotVector(p, std::move(knots)), std::move(points),
                                                std::move(weights));
}

// An arc of a circle or ellipse from t0 to t1 as the rational quadratic B-spline that is exactly it,
// in pieces of at most a quarter turn.
std::shared_ptr<const brep::BSplineCurve> ArcSpline(const brep::Frame3D& frame, double a, double b, double t0,
                                                    double t1) {
    // The result runs over 0 to the number of pieces, not over angles, so callers must take its
    // range from the curve itself and not reuse t0 and t1.
    if (!std::isfinite(t0) || !std::isfinite(t1) || !(t0 < t1)) return nullptr;
    t1 = std::min(t1, t0 + 2 * std::numbers::pi);
    // The 1e-9 keeps rounding from adding a piece: a half turn that comes out a hair over two
    // quarters still gives 2. At most a quarter turn per piece also keeps w at about 0.707 or
    // more, so the division by w below is harmless.
    const int pieces = std::clamp(static_cast<int>(std::ceil((t1 - t0) / (std::numbers::pi / 2) - 1e-9)), 1, 4);
    const double step = (t1 - t0) / pieces, w = std::cos(step / 2);
    std::vector<double> knots{0, 0, 0};
    std::vector<Vector3D> points;
    std::vector<double> weights;
    for (int i = 0; i < pieces; ++i) {
        const double start = t0 + i * step, middle = start + step / 2;
        points.push_back(frame.ToWorld(a * std::cos(start), b * std::sin(start), 0));
        // The middle control point is where the tangents at both ends of the piece meet, 1 / w
        // times as far out as the arc. For a quarter of a unit circle that is 1.414 from the
        // centre, with weight 0.707.
        points.push_back(frame.ToWorld(a * std::cos(middle) / w, b * std::sin(middle) / w, 0));
        weights.insert(weights.end(), {1, w});
        // A double knot between pieces makes them share an end point. Two pieces give 0, 0, 0, 1,
        // 1, 2, 2 here and one more 2 after the loop: eight knots for five points.
        knots.insert(knots.end(), 2, i + 1.0);
    }
    points.push_back(frame.ToWorld(a * std::cos(t1), b * std::sin(t1), 0));
    weights.push_back(1);
    knots.push_back(pieces);
    return std::make_shared<brep::BSplineCurve>(brep::KnotVector(2, std::move(knots)), std::move(points),
                                                std::move(weights));
}

}  // namespace

// Returns the number of different faces that could not be written, however often each one is
// placed. Mesh triangles that are skipped are not part of the count. Entities collect in the
// writer, and the stream is written once at the end.
std::int32_t IgesBrepWriter::Write(const brep::BrepModel& model, std::ostream& stream, const std::string& name,
                                   const std::optional<exporting::MeshExportMetadata>& metadata) {
    IgesFileWriter writer(name, metadata, model.AuthoringSystem);
    IgesBrepWriter self(writer, model);
    for (const auto& placement : model.Placements) {
        if (!placement.Part) continue;
        const brep::Transform3D& t = placement.Transform;
        // A matrix pointer of 0 stands for no transformation. The matrix is made once per
        // placement and shared by its faces and triangles.
        const std::int32_t matrix = t.IsIdentity() ? 0
                                                   : writer.Transform(t.X.ToExchange(), t.Y.ToExchange(),
                                                                      t.Z.ToExchange(), t.Translation.ToExchange());
        for (const auto& body : placement.Part->Bodies) {
            if (!body) continue;
            for (const auto& face : body->Faces) {
                if (face) self.Face(*face, face->Color ? face->Color : body->Color, matrix);
            }
        }
        for (const auto& mesh : placement.Part->Meshes) {
            if (!mesh) continue;
            const auto count = static_cast<std::int64_t>(mesh->Points.size());
            std::optional<exporting::ExchangeColor> color;
            if (mesh->Color) color = *mesh->Color;
            // The bound leaves out an incomplete triple at the end of the index list.
            for (std::size_t i = 0; i + 3 <= mesh->Triangles.size(); i += 3) {
                const int a = mesh->Triangles[i], b = mesh->Triangles[i + 1], c = mesh->Triangles[i + 2];
                if (a < 0 || b < 0 || c < 0 || a >= count || b >= count || c >= count) continue;
                const auto pa = mesh->Points[a].ToExchange(), pb = mesh->Points[b].ToExchange(),
                           pc = mesh->Points[c].ToExchange();
                // Compared after the conversion to exchange coordinates, so corners that only
                // become equal through it are caught too.
                if (pa == pb || pb == pc || pa == pc) continue;
                // A patch has four corners; giving the third twice closes its far side to a point
                // and makes it a triangle.
                writer.Patch(pa, pb, pc, pc, matrix, color);
            }
        }
    }
    writer.Write(stream);
    return self.failedFaces_;
}

IgesBrepWriter::IgesBrepWriter(IgesFileWriter& writer, const brep::BrepModel& model)
    : writer_(writer), tolerance_(brep::BrepTessellator::DefaultTolerance(model)) {
    // Fits use a chord ten times finer than the one that decides whether ends meet, so that the
    // error of a fit uses up little of the gap Boundary accepts.
    fine_ = tolerance_;
    fine_.Chord = tolerance_.Chord * 0.1;
}

std::string IgesBrepWriter::Real(double value) {
    // The text is returned even for a bad number. The flag is what counts: Entities looks at it
    // after the surface and after each boundary, so callers in between need no check of their own.
    if (!std::isfinite(value)) nonFinite_ = true;
    return IgesFileWriter::Real(value);
}

void IgesBrepWriter::Coordinates(std::vector<std::string>& parameters, const Vector3D& point) {
    if (!std::isfinite(point.X) || !std::isfinite(point.Y) || !std::isfinite(point.Z)) nonFinite_ = true;
    writer_.Coordinates(parameters, point.ToExchange());
}

// ---- faces and loops

void IgesBrepWriter::Face(const brep::BrepFace& face, const brep::BrepColor& color, std::int32_t matrix) {
    // The cache is keyed by the face's address and also keeps failures, so a face placed ten times
    // is converted once and counted as failed once.
    auto found = faces_.find(&face);
    if (found == faces_.end()) {
        found = faces_.emplace(&face, Entities(face)).first;
        if (!found->second) ++failedFaces_;
    }
    if (!found->second) return;
    const FaceEntities& entities = *found->second;
    // The second value says whether an outer boundary is given. A face without loops writes 0
    // there and for the outer pointer, which leaves the surface bounded by its own limits.
    std::vector<std::string> parameters{Int(entities.Surface), entities.Outer != 0 ? "1" : "0",
                                        Int(static_cast<std::int64_t>(entities.Inner.size())), Int(entities.Outer)};
    std::vector<std::int32_t> references{entities.Surface, entities.Outer};
    for (std::int32_t inner : entities.Inner) {
        parameters.push_back(Int(inner));
        references.push_back(inner);
    }
    std::optional<exporting::ExchangeColor> colour;
    if (color) colour = *color;
    // Matrix and colour go on the trimmed surface alone. That is what lets placements with other
    // matrices or body colours share the surface and boundary entities.
    writer_.Add(144, 0, parameters, references, matrix, colour);
}

std::optional<IgesBrepWriter::FaceEntities> IgesBrepWriter::Entities(const brep::BrepFace& face) {
    // The flag must be cleared before anything of this face is written; otherwise one bad face
    // would make the following ones fail as well.
    nonFinite_ = false;
    std::vector<const brep::BrepLoop*> loops;
    for (const auto& loop : face.Loops)
        if (loop && !loop->Coedges.empty()) loops.push_back(loop.get());
    std::vector<Vector3D> points;
    for (const auto* loop : loops)
        for (const auto& coedge : loop->Coedges) {
            // An edge that is missing leaves a hole in the loop, so the face is given up before
            // any entity is added for it.
            if (!coedge.Edge) return std::nullopt;
            const auto sampled = coedge.Edge->Sampled(tolerance_);
            if (sampled && sampled->Points)
                points.insert(points.end(), sampled->Points->begin(), sampled->Points->end());
        }
    // A trimmed surface has no flag for its sense, so a face that runs against its surface gets a
    // surface whose normal is turned. Surface does this by reversing one of the two parameter
    // directions, and parameter curves must follow the same reversal.
    const bool reversed = !face.SameSense;
    FaceEntities entities;
    entities.Surface = Surface(face.Surface, points, reversed);
    if (entities.Surface == 0 || nonFinite_) return std::nullopt;
    // The first loop marked as outer wins. The size of the list stands for none found yet.
    std::size_t outer = loops.size();
    for (std::size_t i = 0; i < loops.size() && outer == loops.size(); ++i)
        if (loops[i]->IsOuter) outer = i;
    if (outer == loops.size() && !loops.empty()) {
        // Without a mark, the loop with the largest box is taken as the outer one, since holes lie
        // inside it. Starting at -1 lets a loop of extent 0 be chosen, and a tie goes to the
        // earlier loop.
        double largest = -1;
        for (std::size_t i = 0; i < loops.size(); ++i) {
            const double extent = Extent(*loops[i]);
            if (extent > largest) largest = extent, outer = i;
        }
    }
    const auto* spline = dynamic_cast<const brep::BSplineSurface*>(face.Surface.get());
    for (std::size_t i = 0; i < loops.size(); ++i) {
        const std::int32_t boundary = Boundary(*loops[i], entities.Surface, spline, reversed);
        // One lost loop gives up the whole face: without it a hole would be filled or the outer
        // limit would be missing.
        if (boundary == 0 || nonFinite_) return std::nullopt;
        if (i == outer)
            entities.Outer = boundary;
        else
            entities.Inner.push_back(boundary);
    }
    return entities;
}

double IgesBrepWriter::Extent(const brep::BrepLoop& loop) {
    const double inf = std::numeric_limits<double>::infinity();
    Vector3D min{inf, inf, inf}, max{-inf, -inf, -inf};
    bool any = false;
    for (const auto& coedge : loop.Coedges) {
        if (!coedge.Edge) continue;
        const auto sampled = coedge.Edge->Sampled(tolerance_);
        if (!sampled || !sampled->Points) continue;
        for (const auto& p : *sampled->Points) {
            any = true;
            min = {std::min(min.X, p.X), std::min(min.Y, p.Y), std::min(min.Z, p.Z)};
            max = {std::max(max.X, p.X), std::max(max.Y, p.Y), std::max(max.Z, p.Z)};
        }
    }
    // The diagonal of the box around the sampled points: a box of 3 by 4 by 0 gives 5. A loop
    // without samples gives 0 instead of the infinities the box started with.
    return any ? (max - min).Length() : 0;
}

std::int32_t IgesBrepWriter::Boundary(const brep::BrepLoop& loop, std::int32_t surface,
                                      const brep::BSplineSurface* spline, bool reversed) {
    // Each coedge's curves with the points where they start and end, so that gaps can be closed.
    struct Run {
        std::vector<std::int32_t> Pieces;
        Vector3D Start, End;
    };
    std::vector<Run> runs;
    for (const auto& coedge : loop.Coedges) {
        Run run;
        run.Pieces = Pieces(coedge);
        if (run.Pieces.empty()) {
            // A coedge without a curve is a gap unless its ends meet.
            if (coedge.First() && coedge.Last() &&
                (coedge.Last()->Point - coedge.First()->Point).Length() > tolerance_.Chord)
                return 0;
            continue;
        }
        // The coedge may run against the edge, and the edge against its curve; two reversals
        // cancel out. With both flags false the curve is travelled forwards.
        const bool backwards = coedge.Sense != coedge.Edge->SameSense;
        double t0 = 0, t1 = 0;
        if (coedge.Edge->Curve && !dynamic_cast<const brep::LineCurve*>(coedge.Edge->Curve.get()) &&
            coedge.Edge->TryGetRange(tolerance_, t0, t1)) {
            run.Start = coedge.Edge->Curve->Evaluate(backwards ? t1 : t0);
            run.End = coedge.Edge->Curve->Evaluate(backwards ? t0 : t1);
            // The same test that Pieces uses to move curve ends, so the ends recorded here are
            // those of the entities it wrote. With a different test the gaps measured below would
            // be wrong.
            if (Moves(run.Start, &coedge.First()->Point)) run.Start = coedge.First()->Point;
            if (Moves(run.End, &coedge.Last()->Point)) run.End = coedge.Last()->Point;
        } else {
            // Straight edges and edges without a curve were drawn from vertex to vertex, so their
            // ends are the vertices themselves.
            run.Start = coedge.First()->Point;
            run.End = coedge.Last()->Point;
        }
        runs.push_back(std::move(run));
    }
    std::vector<std::int32_t> pieces;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        pieces.insert(pieces.end(), runs[i].Pieces.begin(), runs[i].Pieces.end());
        // The index wraps round, so the last run is checked against the first and the loop has to
        // close. A single run is checked against itself.
        const Vector3D& next = runs[(i + 1) % runs.size()].Start;
        const double gap = (next - runs[i].End).Length();
        if (gap > tolerance_.Chord) return 0;
        // Small gaps get a joining line. An end left unmoved next to its vertex is off by at most
        // 0.0001 of the chord, so two such ends at one vertex differ by at most 0.0002 and stay
        // below this limit.
        if (gap > tolerance_.Chord * 0.001 && runs.size() > 1) pieces.push_back(Line(runs[i].End, next));
    }
    // A loop in which no coedge draws anything has no boundary to write, and 0 makes the face
    // fail.
    if (pieces.empty()) return 0;
    const std::int32_t model = Joined(pieces);
    std::int32_t parameter = 0;
    // The curve in the surface's own parameters is an extra for B-spline surfaces, which are
    // written with their parameters intact. If it cannot be made, its pointer stays 0 and the last
    // value names the space curve as the preferred one.
    if (spline) {
        if (auto list = ParameterPieces(loop, *spline, reversed); list && !list->empty()) parameter = Joined(*list);
    }
    const std::vector<std::string> parameters{"0", Int(surface), Int(parameter), Int(model), parameter ? "1" : "2"};
    const std::vector<std::int32_t> references{surface, parameter, model};
    return writer_.Add(142, 0, parameters, references);
}

std::optional<std::vector<std::int32_t>> IgesBrepWriter::ParameterPieces(const brep::BrepLoop& loop,
                                                                         const brep::BSplineSurface& surface,
                                                                         bool reversed) {
    const auto& knots = surface.UKnots.Values();
    // The mirror that SplineSurface applies to a reversed surface: u becomes m - u. With knots
    // from 2 to 5, m is 7 and u = 2 goes to 5. The two places must agree, or the curves would trim
    // the wrong part.
    const double m = knots.front() + knots.back();
    std::vector<std::int32_t> pieces;
    for (const auto& coedge : loop.Coedges) {
        const auto* curve = coedge.Edge ? dynamic_cast<const brep::ParameterCurve*>(coedge.Edge->Curve.get()) : nullptr;
        double t0 = 0, t1 = 0;
        // All or nothing: a coedge whose curve does not lie on this very surface object ends the
        // attempt, as a parameter loop with a part missing would not close.
        if (!curve || curve->Surface.get() != &surface || !curve->Curve ||
            !coedge.Edge->TryGetRange(tolerance_, t0, t1))
            return std::nullopt;
        brep::BrepCurvePtr planar = curve->Curve;
        if (reversed) {
            planar = planar->Transformed(brep::Transform3D({-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {m, 0, 0}));
            if (!planar) return std::nullopt;
        }
        // No vertices are passed, because they are points in space and this curve lies in the
        // parameter plane.
        auto more = Travel(*coedge.Edge, *planar, t0, t1, coedge.Sense != coedge.Edge->SameSense);
        pieces.insert(pieces.end(), more.begin(), more.end());
    }
    return pieces;
}

// ---- curves

std::vector<std::int32_t> IgesBrepWriter::Pieces(const brep::BrepCoedge& coedge) {
    // An empty list means that nothing is drawn. Boundary then decides by the distance between the
    // vertices whether that is a gap.
    if (!coedge.Edge || !coedge.First() || !coedge.Last()) return {};
    const brep::BrepEdge& edge = *coedge.Edge;
    if (edge.Curve && !dynamic_cast<const brep::LineCurve*>(edge.Curve.get())) {
        double t0 = 0, t1 = 0;
        if (!edge.TryGetRange(tolerance_, t0, t1)) return {};
        return Travel(edge, *edge.Curve, t0, t1, coedge.Sense != edge.SameSense, &coedge.First()->Point,
                      &coedge.Last()->Point);
    }
    // A straight edge is drawn between its vertices and not along its stored line, so it meets its
    // neighbours exactly. Equal vertices give no line, which Boundary accepts as their distance is
    // 0.
    const Vector3D start = coedge.First()->Point, end = coedge.Last()->Point;
    if (start == end) return {};
    return {Line(start, end)};
}

std::vector<std::int32_t> IgesBrepWriter::Travel(const brep::BrepEdge& edge, const brep::BrepCurve& curve, double t0,
                                                 double t1, bool reversed, const Vector3D* from, const Vector3D* to) {
    // A range with t0 > t1 passes over the seam of a closed curve. On a circle from 0 to 6.283, a
    // range from 5 to 1 becomes 5 to 6.283 and then 0 to 1. The limits come from the edge's curve,
    // whose parameters the curve in the plane shares.
    if (!(t0 > t1) || !brep::BrepEdge::ClosesOnItself(*edge.Curve, tolerance_))
        return Pieces(curve, t0, t1, reversed, from, to);
    // Over the seam: from t0 to the end of the curve, then on from its start; a travel against the
    // curve takes the stretches the other way round.
    auto before = Pieces(curve, t0, edge.Curve->End(), reversed, reversed ? nullptr : from, reversed ? to : nullptr);
    auto after = Pieces(curve, edge.Curve->Start(), t1, reversed, reversed ? from : nullptr, reversed ? nullptr : to);
    if (before.empty() || after.empty()) return {};
    if (reversed) std::swap(before, after);
    before.insert(before.end(), after.begin(), after.end());
    return before;
}

std::vector<std::int32_t> IgesBrepWriter::Pieces(const brep::BrepCurve& curve, double t0, double t1, bool reversed,
                                                 const Vector3D* from, const Vector3D* to) {
    // The curve's own ends in the direction of travel; either may have to move onto its vertex.
    const Vector3D first = curve.Evaluate(reversed ? t1 : t0), last = curve.Evaluate(reversed ? t0 : t1);
    // Callers give the range in the curve's own direction and the travel in reversed, while from
    // and to follow the travel.
    const bool moves = Moves(first, from) || Moves(last, to);
    // Anything without an IGES entity of its own is fitted; so is an exact curve that cannot be
    // written with moved ends.
    auto fit = [&]() -> std::vector<std::int32_t> {
        // Swapped bounds make the fit run in the direction of travel, so what follows treats it as
        // not reversed. Reversing it again would turn the piece round.
        auto fitted = reversed ? curve.Fitted(t1, t0, fine_) : curve.Fitted(t0, t1, fine_);
        if (!fitted) return {};
        if (moves) return {Snapped(*fitted, false, from, to)};
        return {Spline(*fitted, fitted->Start(), fitted->End(), false)};
    };
    // The curve over the range as a clamped B-spline, whose end points are its ends.
    auto moved = [&](const std::shared_ptr<const brep::BSplineCurve>& exact) -> std::vector<std::int32_t> {
        // No exact piece could be cut, for instance because of an empty range or a weight of zero,
        // so the curve is fitted.
        if (!exact) return fit();
        return {Snapped(*exact, reversed, from, to)};
    };
    if (dynamic_cast<const brep::LineCurve*>(&curve))
        return {Line(Moves(first, from) ? *from : first, Moves(last, to) ? *to : last)};
    if (const auto* circle = dynamic_cast<const brep::CircleCurve*>(&curve)) {
        // The ends of an arc entity must lie on its circle, so they cannot be moved onto a vertex
        // beside it. The arc becomes a B-spline first, whose end points can move. Ellipses are
        // treated the same way.
        if (moves) return moved(ArcSpline(circle->Frame, circle->Radius, circle->Radius, t0, t1));
        return {Arc(circle->Frame, circle->Radius, circle->Radius, t0, t1, reversed, true)};
    }
    if (const auto* ellipse = dynamic_cast<const brep::EllipseCurve*>(&curve)) {
        if (moves) return moved(ArcSpline(ellipse->Frame, ellipse->SemiAxis1, ellipse->SemiAxis2, t0, t1));
        return {Arc(ellipse->Frame, ellipse->SemiAxis1, ellipse->SemiAxis2, t0, t1, reversed, false)};
    }
    if (const auto* spline = dynamic_cast<const brep::BSplineCurve*>(&curve)) {
        if (moves) return moved(Piece(*spline, t0, t1));
        // Without moved ends the whole spline is written with the range beside it, and nothing has
        // to be cut.
        return {Spline(*spline, t0, t1, reversed)};
    }
    if (const auto* polyline = dynamic_cast<const brep::PolylineCurve*>(&curve)) {
        if (polyline->Points.size() < 2) return {};
        const auto spline = AsSpline(*polyline);
        if (moves) return moved(Piece(*spline, t0, t1));
        return {Spline(*spline, t0, t1, reversed)};
    }
    if (const auto* composite = dynamic_cast<const brep::CompositeCurve*>(&curve))
        return Composite(*composite, t0, t1, reversed, from, to);
    if (const auto* parameter = dynamic_cast<const brep::ParameterCurve*>(&curve)) {
        // On a plane the curve in space is of the same kind as the one in the parameters, so it
        // can go through the cases above and need not be fitted. The range is used unchanged.
        if (dynamic_cast<const brep::PlaneSurface*>(parameter->Surface.get()))
            if (auto model = parameter->ModelCurve()) return Pieces(*model, t0, t1, reversed, from, to);
    }
    return fit();
}

std::vector<std::int32_t> IgesBrepWriter::Composite(const brep::CompositeCurve& curve, double t0, double t1,
                                                    bool reversed, const Vector3D* from, const Vector3D* to) {
    struct Stretch {
        const brep::BrepCurve* Curve;
        double A, B;
    };
    std::vector<Stretch> parts;
    const auto count = static_cast<double>(curve.Segments.size());
    // The whole part of a parameter picks the segment and the fraction the place within it. A
    // range from 0.5 to 2.25 gives half of segment 0, all of segment 1 and a quarter of segment 2.
    // If segment 0 runs from 10 to 20, its stretch is 15 to 20.
    for (double i = std::max(0.0, std::floor(t0)); i < count && t1 > i; ++i) {
        const double lo = std::max(t0, i), hi = std::min(t1, i + 1);
        if (!(lo < hi)) continue;
        const auto& segment = curve.Segments[static_cast<std::size_t>(i)];
        parts.push_back({segment.Curve.get(), segment.First + (lo - i) * (segment.Last - segment.First),
                         segment.First + (hi - i) * (segment.Last - segment.First)});
    }
    // This turns only the order of the stretches; the direction of each one is turned in the call
    // below.
    if (reversed) std::reverse(parts.begin(), parts.end());
    // Only the first and the last segment of the travel end at the vertices.
    std::vector<std::int32_t> pieces;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& [segment, a, b] = parts[i];
        // A segment may itself run from a higher to a lower parameter. Pieces wants the bounds in
        // rising order, so that is added to the travel's direction, and two reversals cancel out.
        auto group = Pieces(*segment, std::min(a, b), std::max(a, b), reversed != (a > b), i == 0 ? from : nullptr,
                            i + 1 == parts.size() ? to : nullptr);
        pieces.insert(pieces.end(), group.begin(), group.end());
    }
    return pieces;
}

// One curve is passed on as it is and several become a composite curve, whose members must be
// listed in the order of travel.
std::int32_t IgesBrepWriter::Joined(const std::vector<std::int32_t>& pointers) {
    if (pointers.empty()) return 0;
    if (pointers.size() == 1) return pointers.front();
    std::vector<std::string> parameters{Int(static_cast<std::int64_t>(pointers.size()))};
    for (std::int32_t pointer : pointers) parameters.push_back(Int(pointer));
    return writer_.Add(102, 0, parameters, pointers);
}

std::int32_t IgesBrepWriter::Line(const Vector3D& start, const Vector3D& end) {
    std::vector<std::string> parameters;
    Coordinates(parameters, start);
    Coordinates(parameters, end);
    return writer_.Add(110, 0, parameters);
}

std::int32_t IgesBrepWriter::Arc(const brep::Frame3D& frame, double a, double b, double t0, double t1, bool reversed,
                                 bool circle) {
    Vector3D y = frame.Y, z = frame.Z;
    // An arc entity runs counterclockwise in its plane, so a reversed one is seen from behind.
    // Turning y and z together keeps the frame right-handed and changes the sign of the angles:
    // 0.5 to 2 becomes -2 to -0.5, which starts at the point that was at angle 2.
    if (reversed) {
        y = -y, z = -z;
        const double s = -t1;
        t1 = -t0, t0 = s;
    }
    // The axes go to Transform without passing through Coordinates, so they have to be checked
    // here.
    for (const Vector3D* v : std::initializer_list<const Vector3D*>{&frame.Origin, &frame.X, &y, &z})
        if (!std::isfinite(v->X) || !std::isfinite(v->Y) || !std::isfinite(v->Z)) nonFinite_ = true;
    const std::int32_t matrix =
        writer_.Transform(frame.X.ToExchange(), y.ToExchange(), z.ToExchange(), frame.Origin.ToExchange());
    const double x0 = a * std::cos(t0), y0 = b * std::sin(t0);
    double x1 = a * std::cos(t1), y1 = b * std::sin(t1);
    // The limit is a full turn less 1e-9. Equal end points mean a whole circle or ellipse; with
    // the rounding error of a computed end point it could be read as a tiny arc instead.
    if (t1 - t0 >= 6.283185306179586) x1 = x0, y1 = y0;
    if (circle) {
        return writer_.Add(100, 0, std::vector<std::string>{"0.", "0.", "0.", Real(x0), Real(y0), Real(x1), Real(y1)},
                           {}, matrix);
    }
    // The ellipse as the conic x² / a² + y² / b² - 1 = 0, centred in its own plane since the
    // matrix places it. Half axes 2 and 1 give the factors 0.25, 0, 1, 0, 0 and -1, followed by
    // the plane's height and the two end points.
    return writer_.Add(104, 1,
                       std::vector<std::string>{Real(1 / (a * a)), "0.", Real(1 / (b * b)), "0.", "0.", "-1.", "0.",
                                                Real(x0), Real(y0), Real(x1), Real(y1)},
                       {}, matrix);
}

std::int32_t IgesBrepWriter::Spline(const brep::BSplineCurve& curve, double t0, double t1, bool reversed) {
    const std::size_t n = curve.Points.size();
    const auto& knots = curve.Knots.Values();
    // Reversing mirrors the knots and takes weights and points from the back. The knots 0, 0, 1,
    // 3, 3 become 0, 0, 2, 3, 3, and a range from 1 to 3 becomes 0 to 2, so the same stretch is
    // drawn the other way.
    const double mirror = knots.front() + knots.back();
    std::vector<std::string> parameters{Int(static_cast<std::int64_t>(n) - 1),
                                        Int(curve.Knots.Degree()),
                                        "0",
                                        "0",
                                        curve.IsRational() ? "0" : "1",
                                        "0"};
    for (std::size_t i = 0; i < knots.size(); ++i)
        parameters.push_back(Real(reversed ? mirror - knots[knots.size() - 1 - i] : knots[i]));
    for (std::size_t i = 0; i < n; ++i) parameters.push_back(Real(curve.Weight(reversed ? n - 1 - i : i)));
    for (std::size_t i = 0; i < n; ++i) Coordinates(parameters, curve.Points[reversed ? n - 1 - i : i]);
    parameters.push_back(Real(reversed ? mirror - t1 : t0));
    parameters.push_back(Real(reversed ? mirror - t0 : t1));
    // A unit normal would go here for a curve marked as planar. The third value above says it is
    // not, so zeros are written.
    parameters.insert(parameters.end(), {"0.", "0.", "0."});
    return writer_.Add(126, 0, parameters);
}

bool IgesBrepWriter::Moves(const Vector3D& end, const Vector3D* vertex) const {
    if (!vertex) return false;
    const double gap = (end - *vertex).Length();
    // With a chord of 0.01, an end moves if it is more than 0.000001 and at most 0.01 away. Closer
    // ends are good enough to keep the exact entity, and those further off are left for Boundary
    // to judge. A NaN gap gives false.
    return gap > tolerance_.Chord * 1e-4 && gap <= tolerance_.Chord;
}

std::int32_t IgesBrepWriter::Snapped(const brep::BSplineCurve& curve, bool reversed, const Vector3D* from,
                                     const Vector3D* to) {
    std::vector<Vector3D> points = curve.Points;
    // The vertices follow the travel while the control points follow the curve, so a reversed
    // curve has to end at from. The curve must begin and end at its outer control points, as
    // moving them would otherwise not move its ends.
    const Vector3D* start = reversed ? to : from;
    const Vector3D* end = reversed ? from : to;
    if (Moves(points.front(), start)) points.front() = *start;
    if (Moves(points.back(), end)) points.back() = *end;
    const brep::BSplineCurve moved(curve.Knots, std::move(points), curve.Weights);
    return Spline(moved, moved.Start(), moved.End(), reversed);
}

// ---- surfaces

std::int32_t IgesBrepWriter::Surface(const brep::BrepSurfacePtr& surface, const std::vector<Vector3D>& points,
                                     bool reversed) {
    // Each case must turn the normal when reversed is set, and the points have to come from the
    // face's edges, because they decide how much of an endless surface is written. A result of 0
    // means it could not be written.
    const brep::BrepSurface* s = surface.get();
    if (!s) return 0;
    if (const auto* plane = dynamic_cast<const brep::PlaneSurface*>(s)) return Plane(plane->Frame, points, reversed);
    if (const auto* cylinder = dynamic_cast<const brep::CylinderSurface*>(s)) {
        auto [h0, h1] = Heights(cylinder->Frame, points);
        // Running the generating line downwards turns the normal of the surface of revolution. The
        // cone below does the same.
        if (reversed) std::swap(h0, h1);
        const double r = cylinder->Radius;
        return Revolved(cylinder->Frame.Origin, cylinder->Frame.Z,
                        Line(cylinder->Frame.ToWorld(r, 0, h0), cylinder->Frame.ToWorld(r, 0, h1)));
    }
    if (const auto* cone = dynamic_cast<const brep::ConeSurface*>(s)) {
        auto [h0, h1] = Heights(cone->Frame, points);
        if (reversed) std::swap(h0, h1);
        const double slope = std::tan(cone->SemiAngle), r = cone->Radius;
        // The radius grows with the height: radius 2 and a half angle of 45 degrees give 5 at
        // height 3.
        return Revolved(cone->Frame.Origin, cone->Frame.Z,
                        Line(cone->Frame.ToWorld(h0 * slope + r, 0, h0), cone->Frame.ToWorld(h1 * slope + r, 0, h1)));
    }
    if (const auto* sphere = dynamic_cast<const brep::SphereSurface*>(s)) {
        // Half a circle from pole to pole, in the plane that holds the axis. The whole sphere is
        // written, so no points are needed.
        const std::int32_t arc = Arc(Profile(sphere->Frame, {}), sphere->Radius, sphere->Radius, -std::numbers::pi / 2,
                                     std::numbers::pi / 2, reversed, true);
        return Revolved(sphere->Frame.Origin, sphere->Frame.Z, arc);
    }
    if (const auto* torus = dynamic_cast<const brep::TorusSurface*>(s)) {
        // If the tube is thicker than its distance from the axis, the surface passes through
        // itself. For a face on the inner sheet the circle's centre is put on the other side of
        // the axis, and the angles are measured from there.
        const double major = IsInnerSheet(torus->MajorRadius, torus->MinorRadius, torus->Frame, points)
                                 ? -torus->MajorRadius
                                 : torus->MajorRadius;
        std::vector<double> angles;
        for (const auto& p : points) {
            const Vector3D q = torus->Frame.ToLocal(p);
            angles.push_back(std::atan2(q.Z, std::sqrt(q.X * q.X + q.Y * q.Y) - major));
        }
        const auto [t0, t1] = Turn(angles, TwoPi);
        // The circle on the far side of the axis gives the opposite normal, which is made up for
        // in the direction of the arc.
        const std::int32_t arc = Arc(Profile(torus->Frame, {major, 0, 0}), torus->MinorRadius, torus->MinorRadius, t0,
                                     t1, reversed != (major < 0), true);
        return Revolved(torus->Frame.Origin, torus->Frame.Z, arc);
    }
    if (const auto* revolution = dynamic_cast<const brep::RevolutionSurface*>(s)) {
        const auto& c = *revolution->Profile;
        std::vector<double> values;
        for (const auto& p : points) values.push_back(revolution->Project(p, std::nullopt).Y);
        // A closed profile is cut down to the part the face uses, which may pass over its seam. An
        // open one keeps its own limits if they are finite.
        const auto [v0, v1] = c.Period() > 0 ? Turn(values, c.Period()) : Range(c.Start(), c.End(), values);
        const std::int32_t generatrix = Joined(Pieces(c, v0, v1, reversed));
        if (generatrix == 0) return 0;
        return Revolved(revolution->AxisPoint, revolution->AxisDirection, generatrix);
    }
    if (const auto* extrusion = dynamic_cast<const brep::ExtrusionSurface*>(s)) {
        const auto& c = *extrusion->Profile;
        const Vector3D d = extrusion->Direction;
        std::vector<double> us, vs;
        for (const auto& p : points) {
            const auto uv = extrusion->Project(p, std::nullopt);
            us.push_back(uv.X), vs.push_back(uv.Y);
        }
        const auto [u0, u1] = c.Period() > 0 ? std::pair<double, double>{0, c.Period()} : Range(c.Start(), c.End(), us);
        // The straight direction has no limits of its own; the NaN bounds make Range use the
        // points.
        const auto [vmin, vmax] = Range(std::nan(""), std::nan(""), vs);
        const brep::Transform3D shift({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, d * vmin);
        std::int32_t directrix = 0;
        // The entity starts at its directrix, so the profile is first shifted to the lowest v in
        // use. If the curve cannot be shifted as it is, a fit is shifted instead.
        if (auto moved = c.Transformed(shift)) {
            directrix = Joined(Pieces(*moved, u0, u1, reversed));
        } else if (auto fitted = reversed ? c.Fitted(u1, u0, fine_) : c.Fitted(u0, u1, fine_)) {
            if (auto movedFit = std::dynamic_pointer_cast<const brep::BSplineCurve>(fitted->Transformed(shift)))
                directrix = Spline(*movedFit, movedFit->Start(), movedFit->End(), false);
        }
        if (directrix == 0) return 0;
        std::vector<std::string> parameters{Int(directrix)};
        // The entity wants the far end of the line that begins at the directrix's start. That
        // start is at u1 when the directrix runs backwards.
        Coordinates(parameters, c.Evaluate(reversed ? u1 : u0) + d * vmax);
        return writer_.Add(122, 0, parameters, std::vector<std::int32_t>{directrix});
    }
    if (const auto* spline = dynamic_cast<const brep::BSplineSurface*>(s)) return SplineSurface(*spline, reversed);
    if (const auto* offset = dynamic_cast<const brep::OffsetSurface*>(s)) {
        const std::int32_t base = Surface(offset->BaseSurface, points, reversed);
        if (base == 0) return 0;
        brep::Vector2D min, max;
        // The vector shows which side of the base a positive distance lies on. It is taken at the
        // middle of the domain, or at 0, 0 if there is none.
        Vector3D normal = offset->BaseSurface->TryGetDomain(min, max)
                              ? offset->BaseSurface->Normal((min.X + max.X) / 2, (min.Y + max.Y) / 2)
                              : offset->BaseSurface->Normal(0, 0);
        if (reversed) normal = -normal;
        // Reversing turns the base's normal, so the distance changes sign too and the surface
        // stays where it was: 2 along +Z becomes -2 along -Z.
        std::vector<std::string> parameters{Real(normal.X), Real(normal.Y), Real(normal.Z),
                                            Real(reversed ? -offset->Distance : offset->Distance), Int(base)};
        return writer_.Add(140, 0, parameters, std::vector<std::int32_t>{base});
    }
    if (const auto* ruled = dynamic_cast<const brep::RuledSurface*>(s)) {
        std::int32_t first =
            Joined(Pieces(*ruled->FirstRail, ruled->FirstRail->Start(), ruled->FirstRail->End(), false));
        std::int32_t second =
            Joined(Pieces(*ruled->SecondRail, ruled->SecondRail->Start(), ruled->SecondRail->End(), false));
        if (first == 0 || second == 0) return 0;
        // Swapping the rails reverses the direction across them and so turns the normal. Both
        // still run forwards, so they are joined start to start as before.
        if (reversed) std::swap(first, second);
        return writer_.Add(118, 1, std::vector<std::string>{Int(first), Int(second), "0", "0"},
                           std::vector<std::int32_t>{first, second});
    }
    // A kind of surface without a case above; the face counts as failed.
    return 0;
}

std::int32_t IgesBrepWriter::Plane(const brep::Frame3D& frame, const std::vector<Vector3D>& points, bool reversed) {
    // Without edge points there is nothing to say how large the patch should be.
    if (points.empty()) return 0;
    const double inf = std::numeric_limits<double>::infinity();
    double umin = inf, umax = -inf, vmin = inf, vmax = -inf;
    for (const auto& p : points) {
        const Vector3D q = frame.ToLocal(p);
        umin = std::min(umin, q.X), umax = std::max(umax, q.X);
        vmin = std::min(vmin, q.Y), vmax = std::max(vmax, q.Y);
    }
    // The patch must reach past the boundary so that the trimming curves lie inside it. A face of
    // 100 by 40 with a chord of 0.01 gets 1.01 on each side.
    const double margin = std::max(umax - umin, vmax - vmin) * 0.01 + tolerance_.Chord;
    umin -= margin, umax += margin, vmin -= margin, vmax += margin;
    // Swapping the ends of one axis mirrors the patch and turns its normal. The corners go row by
    // row, not round the rim, so the third lies across from the first along v.
    if (reversed) std::swap(umin, umax);
    const Vector3D corners[4] = {frame.ToWorld(umin, vmin, 0), frame.ToWorld(umax, vmin, 0),
                                 frame.ToWorld(umin, vmax, 0), frame.ToWorld(umax, vmax, 0)};
    for (const auto& c : corners)
        if (!std::isfinite(c.X) || !std::isfinite(c.Y) || !std::isfinite(c.Z)) nonFinite_ = true;
    return writer_.Patch(corners[0].ToExchange(), corners[1].ToExchange(), corners[2].ToExchange(),
                         corners[3].ToExchange());
}

std::pair<double, double> IgesBrepWriter::Heights(const brep::Frame3D& frame,
                                                  const std::vector<Vector3D>& points) const {
    if (points.empty()) return {0, 1};
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const auto& p : points) {
        const double h = Vector3D::Dot(p - frame.Origin, frame.Z);
        lo = std::min(lo, h), hi = std::max(hi, h);
    }
    // The chord keeps the range from shrinking to nothing when all points lie at one height, as on
    // a single circle round the axis.
    const double margin = (hi - lo) * 0.01 + tolerance_.Chord;
    return {lo - margin, hi + margin};
}

std::int32_t IgesBrepWriter::Revolved(const Vector3D& origin, const Vector3D& direction, std::int32_t generatrix) {
    if (generatrix == 0) return 0;
    const std::int32_t axis = Line(origin, origin + direction);
    // A full turn in every case; the face's loops cut out the part in use. The axis comes before
    // the generatrix in both lists.
    return writer_.Add(120, 0, std::vector<std::string>{Int(axis), Int(generatrix), "0.", "6.283185307179586"},
                       std::vector<std::int32_t>{axis, generatrix});
}

std::int32_t IgesBrepWriter::SplineSurface(const brep::BSplineSurface& surface, bool reversed) {
    const std::size_t nu = surface.Points.Rows(), nv = surface.Points.Columns();
    const auto& uk = surface.UKnots.Values();
    const auto& vk = surface.VKnots.Values();
    // Only u is mirrored, since mirroring v as well would turn the normal back. Knots, weights,
    // points and domain all have to follow, and ParameterPieces relies on the same mirror.
    const double mirror = uk.front() + uk.back();
    std::vector<std::string> parameters{Int(static_cast<std::int64_t>(nu) - 1),
                                        Int(static_cast<std::int64_t>(nv) - 1),
                                        Int(surface.UKnots.Degree()),
                                        Int(surface.VKnots.Degree()),
                                        "0",
                                        "0",
                                        surface.IsRational() ? "0" : "1",
                                        "0",
                                        "0"};
    for (std::size_t i = 0; i < uk.size(); ++i)
        parameters.push_back(Real(reversed ? mirror - uk[uk.size() - 1 - i] : uk[i]));
    for (double k : vk) parameters.push_back(Real(k));
    // The u index runs fastest: a net of 3 by 2 is written as (0,0), (1,0), (2,0), (0,1) and so
    // on. The weights are written even if the surface is not rational, as 1.
    for (std::size_t j = 0; j < nv; ++j)
        for (std::size_t i = 0; i < nu; ++i)
            parameters.push_back(Real(surface.IsRational() ? surface.Weights(reversed ? nu - 1 - i : i, j) : 1.0));
    for (std::size_t j = 0; j < nv; ++j)
        for (std::size_t i = 0; i < nu; ++i) Coordinates(parameters, surface.Points(reversed ? nu - 1 - i : i, j));
    const double u0 = surface.UKnots.DomainStart(), u1 = surface.UKnots.DomainEnd();
    parameters.push_back(Real(reversed ? mirror - u1 : u0));
    parameters.push_back(Real(reversed ? mirror - u0 : u1));
    parameters.push_back(Real(surface.VKnots.DomainStart()));
    parameters.push_back(Real(surface.VKnots.DomainEnd()));
    return writer_.Add(128, 0, parameters);
}

std::pair<double, double> IgesBrepWriter::Range(double a, double b, const std::vector<double>& values) const {
    // A curve's own finite limits win. Otherwise the range comes from the finite values with a
    // margin, so 0 to 10 with a chord of 0.01 gives -0.11 to 10.11, and with no usable value it is
    // 0 to 1.
    if (std::isfinite(a) && std::isfinite(b) && a < b) return {a, b};
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (double v : values)
        if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    if (lo > hi) return {0, 1};
    const double margin = (hi - lo) * 0.01 + tolerance_.Chord;
    return {lo - margin, hi + margin};
}

std::pair<double, double> IgesBrepWriter::Turn(const std::vector<double>& values, double period) {
    std::vector<double> kept;
    // The inner remainder keeps the sign of v, so the period is added and the remainder taken
    // again: -10 with a period of 360 gives 350.
    for (double v : values)
        if (std::isfinite(v)) kept.push_back(std::fmod(std::fmod(v, period) + period, period));
    if (kept.empty()) return {0, period};
    std::sort(kept.begin(), kept.end());
    // The part in use is what remains outside the widest gap. The gap across the seam is the first
    // candidate. For 10, 20 and 350 with a period of 360 it is 20, but 20 to 350 is wider with
    // 330, so the part starts at 350.
    double gap = kept.front() + period - kept.back();
    double after = kept.front();
    for (std::size_t i = 1; i < kept.size(); ++i)
        if (kept[i] - kept[i - 1] > gap) gap = kept[i] - kept[i - 1], after = kept[i];
    const double margin = (period - gap) * 0.01 + period * 0.001;
    // The margins would fill the gap, so the whole period is used. Otherwise the result stays
    // shorter than a period but may end beyond it: the example has a margin of 0.66 and gives
    // 349.34 to 380.66.
    if (gap <= 2 * margin) return {kept.front(), kept.front() + period};
    return {after - margin, after + margin + period - gap};
}

brep::Frame3D IgesBrepWriter::Profile(const brep::Frame3D& frame, const Vector3D& local) {
    // The plane through the axis in which angle 0 points along the frame's X and a quarter turn
    // along its Z, so an angle on the profile is a latitude on the sphere or torus.
    return brep::Frame3D(frame.ToWorld(local.X, local.Y, local.Z), -frame.Y, frame.X);
}

bool IgesBrepWriter::IsInnerSheet(double major, double minor, const brep::Frame3D& frame,
                                  const std::vector<Vector3D>& points) {
    if (minor <= major || points.empty()) return false;
    std::size_t inner = 0;
    for (const auto& p : points) {
        const Vector3D q = frame.ToLocal(p);
        const double rho = std::sqrt(q.X * q.X + q.Y * q.Y);
        // Compares how far the point is from the tube circle on its own side and from the one
        // across the axis. With major 1 and minor 3, a point at distance 2 and height 0 is off by
        // 2 from the first and by 0 from the second, so it counts as inner.
        if (std::abs(std::hypot(rho - major, q.Z) - minor) > std::abs(std::hypot(rho + major, q.Z) - minor)) ++inner;
    }
    // More than half must agree, so stray points or points where the sheets meet do not decide it
    // alone.
    return inner * 2 > points.size();
}

}  // namespace tessaly::iges
