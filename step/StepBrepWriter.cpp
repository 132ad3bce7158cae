/*
 * Writes a BrepModel as STEP Part 21 text. WriteModel writes the representation of each distinct
 * part once and then places it, while Body, Face, Edges and Vertex go down the topology and
 * Surface and Curve write the geometry below it. These methods return instance numbers, with 0 or
 * an empty list for what could not be written, and a failure travels up until Body drops the face
 * and counts it. Maps keyed by object address let shared vertices, edges, curves and surfaces
 * become shared instances. The nonFinite_ flag, raised by the number helpers, makes a face with
 * such a number fail.
 */
#include "step/StepBrepWriter.h"

#include <algorithm>
#include <cmath>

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

namespace tessaly::step {

using brep::Vector3D;
using exporting::StepItem;
using exporting::StepItemKind;
using exporting::StepPart21Writer;

namespace {

// Tracks whether a non-finite number was met while one object was written, so that the object is
// not cached; the flag stays raised for the face that is being written.
class NonFiniteWatch {
public:
    // Lowers the flag for the object about to be written but remembers its earlier state. An
    // object with finite numbers can then be cached even if something before it in the same face
    // was bad.
    explicit NonFiniteWatch(bool& flag) : flag_(flag), before_(flag) { flag_ = false; }
    // Puts an earlier alarm back and keeps a new one. As watches nest, a bad point inside a curve
    // inside a swept surface reaches the watch of the surface and then Face.
    ~NonFiniteWatch() { flag_ = flag_ || before_; }
    NonFiniteWatch(const NonFiniteWatch&) = delete;
    NonFiniteWatch& operator=(const NonFiniteWatch&) = delete;
    bool Bad() const { return flag_; }

private:
    bool& flag_;
    bool before_;
};

// Run-length groups of exactly equal knots: the group sizes and the distinct values.
void Multiplicities(const std::vector<double>& knots, std::vector<std::int32_t>& counts, std::vector<double>& values) {
    // The knots 0,0,0,0,0.5,1,1,1,1 give the counts 4,1,4 and the values 0,0.5,1. Equal knots have
    // to be adjacent, as in a sorted vector, and both output lists have to come in empty because
    // they are only appended to.
    for (double knot : knots) {
        if (!values.empty() && values.back() == knot) {
            ++counts.back();
        } else {
            values.push_back(knot);
            counts.push_back(1);
        }
    }
}

exporting::ExchangeColor ColorOf(const scene::Vector4& color) {
    return color;
}

}  // namespace

// The result is the number of faces left out, so 0 means that no face was lost. Finish has to
// follow the last instance, and the count is read after WriteModel has run.
std::int32_t StepBrepWriter::Write(const brep::BrepModel& model, std::ostream& stream, const std::string& name,
                                   const std::optional<exporting::MeshExportMetadata>& metadata) {
    StepPart21Writer writer(stream, name, metadata, model.AuthoringSystem);
    StepBrepWriter self(writer, model);
    self.WriteModel(model, name);
    writer.Finish();
    return self.failedFaces_;
}

StepBrepWriter::StepBrepWriter(StepPart21Writer& writer, const brep::BrepModel& model)
    : writer_(writer), tolerance_(brep::BrepTessellator::DefaultTolerance(model)) {
    fine_ = tolerance_;
    // Curves and ruled surfaces that have to be approximated are fitted ten times closer than the
    // model tolerance: with a chord of 0.01 they aim at 0.001, so the approximation uses up little
    // of the tolerance.
    fine_.Chord = tolerance_.Chord * 0.1;
}

void StepBrepWriter::WriteModel(const brep::BrepModel& model, const std::string& name) {
    std::vector<const brep::BrepPlacement*> placements;
    // Placements without a part, or with an empty one, are dropped here, so the loops below can
    // use Part without a test.
    for (const auto& placement : model.Placements)
        if (placement.Part && !placement.Part->IsEmpty()) placements.push_back(&placement);
    // A single part in its own position needs no assembly; its product is then the whole file. Two
    // placements make an assembly even if both are the identity.
    const bool identity = placements.size() == 1 && placements.front()->Transform.IsIdentity();

    std::unordered_map<const brep::BrepPart*, PartShape> shapes;
    for (const auto* placement : placements) {
        const brep::BrepPart& part = *placement->Part;
        // Parts are told apart by address. A part placed ten times is written once and referred to
        // ten times.
        if (shapes.contains(&part)) continue;
        const std::string partName = part.Name.value_or(name);
        const std::int32_t origin = writer_.Origin();
        const auto items = Items(part);
        PartShape shape{writer_.Representation(partName, items, origin), origin, std::nullopt};
        bool rigid = identity;
        // Assemble needs a product, while Mapped needs only the representation. A part placed once
        // rigidly and once scaled gets one representation and one product, and the two placements
        // refer to it in different ways.
        for (const auto* other : placements)
            if (other->Part.get() == &part && other->Transform.IsRigid()) rigid = true;
        if (rigid) {
            shape.Product = writer_.Product(partName);
            writer_.Define(*shape.Product, shape.Representation);
        }
        shapes.emplace(&part, shape);
    }
    // The part's product has been defined in the loop above, as the identity makes its part rigid.
    if (identity) return;

    struct Assembled {
        const brep::BrepPlacement* Placement;
        PartShape Shape;
        std::int32_t Target;
    };
    std::vector<Assembled> assembled;
    // The frames and mapped items gathered here become the items of the root representation, which
    // therefore cannot be written before the placements have been gone through.
    std::vector<std::int32_t> rootItems{writer_.Origin()};
    for (const auto* placement : placements) {
        const PartShape& shape = shapes.at(placement->Part.get());
        const brep::Transform3D& t = placement->Transform;
        if (t.IsRigid()) {
            const std::int32_t target = Axis(t.Translation, t.Z, t.X);
            rootItems.push_back(target);
            assembled.push_back({placement, shape, target});
        } else {
            // A mapped item has one scale factor, which is taken from the length of X, while the
            // axes are passed at unit length: an X of length 2 becomes a unit axis and the scale
            // 2. A zero or non-finite length gives 1, so neither reaches the file as a scale.
            const double length = t.X.Length();
            const double scale = length > 0 && std::isfinite(length) ? length : 1.0;
            rootItems.push_back(writer_.Mapped(shape.Representation, shape.Origin, t.Translation.ToExchange(),
                                               t.X.Normalized().ToExchange(), t.Y.Normalized().ToExchange(),
                                               t.Z.Normalized().ToExchange(), scale));
        }
    }
    const exporting::StepProduct root = writer_.Product(name);
    const std::int32_t rootRepresentation = writer_.Representation(name, rootItems);
    writer_.Define(root, rootRepresentation);
    // The links come after the root representation because they need its number. Product is set
    // for these entries, since a part with a rigid placement was given one above.
    for (const auto& entry : assembled) {
        const brep::BrepPart& part = *entry.Placement->Part;
        // The instance takes the name of the placement, then that of the part, then that of the
        // file.
        const std::string instance = entry.Placement->Name.value_or(part.Name.value_or(name));
        writer_.Assemble(root, rootRepresentation, *entry.Shape.Product, entry.Shape.Representation, entry.Shape.Origin,
                         entry.Target, instance);
    }
}

std::vector<StepItem> StepBrepWriter::Items(const brep::BrepPart& part) {
    std::vector<StepItem> items;
    for (const auto& body : part.Bodies) {
        if (!body) continue;
        StepItem item = Body(*body);
        // A body of which no face could be written has the number 0 and is left out; its faces are
        // already counted as failed.
        if (item.Id != 0) items.push_back(item);
    }
    for (const auto& mesh : part.Meshes) {
        if (!mesh) continue;
        std::vector<exporting::ExchangePoint> points;
        points.reserve(mesh->Points.size());
        for (const auto& p : mesh->Points) points.push_back(p.ToExchange());
        // Meshes are written as facets beside the exact bodies of the same part. They do not pass
        // through Face, so a mesh that yields nothing does not change the count of failed faces.
        StepItem item = writer_.Faceted(mesh->Name.value_or(""), points, mesh->Triangles);
        if (item.Id == 0) continue;
        if (mesh->Color) writer_.Style(item.Id, ColorOf(*mesh->Color));
        items.push_back(item);
    }
    return items;
}

StepItem StepBrepWriter::Body(const brep::BrepBody& body) {
    std::vector<std::int32_t> faces;
    bool all = true;
    for (const auto& face : body.Faces) {
        // A null face counts as failed as well, so a body with a hole in its face list is not
        // written as a solid.
        const std::int32_t written = face ? Face(*face) : 0;
        if (written == 0) {
            ++failedFaces_;
            all = false;
            continue;
        }
        if (face->Color) writer_.Style(written, ColorOf(*face->Color));
        faces.push_back(written);
    }
    if (faces.empty()) return {};
    const std::string name = StepPart21Writer::Text(body.Name.value_or(""));
    StepItem item;
    // A closed shell has to be complete. If one of the six faces of a solid box fails, the other
    // five are written as an open shell in a surface model, and the box arrives as a sheet with
    // one failed face counted.
    if (body.IsSolid && all) {
        const std::int32_t shell = writer_.Add("CLOSED_SHELL", "'',(" + StepPart21Writer::Refs(faces) + ")");
        item = {writer_.Add("MANIFOLD_SOLID_BREP", name + "," + StepPart21Writer::Ref(shell)), StepItemKind::Solid};
    } else {
        const std::int32_t shell = writer_.Add("OPEN_SHELL", "'',(" + StepPart21Writer::Refs(faces) + ")");
        item = {writer_.Add("SHELL_BASED_SURFACE_MODEL", name + ",(" + StepPart21Writer::Ref(shell) + ")"),
                StepItemKind::Sheet};
    }
    // The body's colour is attached to the whole item, next to the colours of single faces set
    // above.
    if (body.Color) writer_.Style(item.Id, ColorOf(*body.Color));
    return item;
}

std::int32_t StepBrepWriter::Face(const brep::BrepFace& face) {
    // Each face starts with a lowered flag, so a bad number in one face does not fail the next.
    nonFinite_ = false;
    const std::int32_t surface = Surface(face.Surface);
    // Instances written before a return of 0 stay in the file without a face that refers to them.
    if (surface == 0 || nonFinite_) return 0;
    std::vector<std::int32_t> bounds;
    for (const auto& loop : face.Loops) {
        if (!loop) continue;
        std::int32_t written = 0;
        // A loop without coedges shrinks to a point, such as the apex of a cone, and is written as
        // a vertex loop. If it has no vertex either, it is skipped and the face goes on without
        // it.
        if (loop->Coedges.empty()) {
            if (!loop->Vertex) continue;
            const std::int32_t vertex = Vertex(loop->Vertex);
            if (vertex == 0) return 0;
            written = writer_.Add("VERTEX_LOOP", "''," + StepPart21Writer::Ref(vertex));
        } else {
            std::vector<std::int32_t> oriented;
            for (const auto& coedge : loop->Coedges) {
                std::vector<std::int32_t> edges;
                if (coedge.Edge) edges = Edges(*coedge.Edge);
                // One unwritable edge fails the whole face: a loop with a gap would no longer
                // bound it.
                if (edges.empty() || nonFinite_) return 0;
                // Edges written in two run backwards with their coedge.
                if (!coedge.Sense) std::reverse(edges.begin(), edges.end());
                // The flag of the oriented edge refers to the direction of the edge from its start
                // to its end. For an edge split into A and B, a coedge against it lists B and then
                // A, each with .F.
                for (const std::int32_t edge : edges)
                    oriented.push_back(writer_.Add(
                        "ORIENTED_EDGE", "'',*,*," + StepPart21Writer::Ref(edge) + (coedge.Sense ? ",.T." : ",.F.")));
            }
            written = writer_.Add("EDGE_LOOP", "'',(" + StepPart21Writer::Refs(oriented) + ")");
        }
        // The bound is always written with .T., as the direction of the loop is already held by
        // the order and the flags of its oriented edges.
        bounds.push_back(writer_.Add(loop->IsOuter ? "FACE_OUTER_BOUND" : "FACE_BOUND",
                                     "''," + StepPart21Writer::Ref(written) + ",.T."));
    }
    if (nonFinite_) return 0;
    // The last flag tells whether the face looks along the normal of its surface; it cannot be
    // left to the surface, which other faces may share.
    return writer_.Add("ADVANCED_FACE", "'',(" + StepPart21Writer::Refs(bounds) + ")," +
                                            StepPart21Writer::Ref(surface) + (face.SameSense ? ",.T." : ",.F."));
}

std::int32_t StepBrepWriter::Vertex(const brep::BrepVertexPtr& vertex) {
    if (!vertex) return 0;
    // Edges that meet have to name the same VERTEX_POINT to be connected in the file, so the
    // vertex object and not its position is the key.
    if (auto it = instances_.find(vertex.get()); it != instances_.end()) return it->second;
    NonFiniteWatch watch(nonFinite_);
    const std::int32_t point = Point(vertex->Point);
    // A bad vertex is not cached. The next face that uses it writes the point again, raises the
    // flag again and fails too; a cached number would let that face through.
    if (watch.Bad()) return 0;
    const std::int32_t number = writer_.Add("VERTEX_POINT", "''," + StepPart21Writer::Ref(point));
    instances_.emplace(vertex.get(), number);
    return number;
}

std::vector<std::int32_t> StepBrepWriter::Edges(const brep::BrepEdge& edge) {
    // Two faces that share an edge get the same numbers, which is what joins them in a shell.
    if (auto it = edges_.find(&edge); it != edges_.end()) return it->second;
    if (!edge.Start || !edge.End) return {};
    std::vector<std::int32_t> written;
    double t0 = 0, t1 = 0;
    // A range with t0 > t1 on a closed curve runs over the point where the curve starts and ends.
    // On a circle from 0 to 6.283, an edge from 5 to 1 covers 5 to 6.283 and then 0 to 1, and is
    // written as those two edges.
    if (edge.Curve && brep::BrepEdge::ClosesOnItself(*edge.Curve, tolerance_) && edge.TryGetRange(tolerance_, t0, t1) &&
        t0 > t1) {
        written = OverSeam(edge, t0, t1);
    } else if (const std::int32_t single = Edge(edge); single != 0) {
        written = {single};
    }
    // Only a success is kept; an edge that failed is tried again for the next face and can raise
    // the flag there.
    if (!written.empty()) edges_.emplace(&edge, written);
    return written;
}

std::int32_t StepBrepWriter::Edge(const brep::BrepEdge& edge) {
    NonFiniteWatch watch(nonFinite_);
    const std::int32_t start = Vertex(edge.Start);
    std::int32_t end = Vertex(edge.End);
    // Both vertices are needed, even for a closed edge, where start and end may be the same one.
    if (start == 0 || end == 0) return 0;
    std::int32_t curve = 0;
    bool sense = true;
    if (!edge.Curve) {
        // An edge without a curve is straight. The line is built from the start towards the end,
        // so the sense stays true.
        curve = Line(edge.Start->Point, edge.End->Point - edge.Start->Point);
    } else {
        sense = edge.SameSense;
        curve = Geometry(edge, std::nullopt);
        // The ends of a surface curve that meet are one vertex: the curve reads back closed.
        if (curve != 0 && IsSurfaceCurve(edge) && edge.Start != edge.End &&
            (edge.End->Point - edge.Start->Point).Length() <= tolerance_.Chord * 0.001)
            end = start;
        // An edge that shrinks to about a point may have no curve that can be written. Within the
        // chord tolerance a curve of no length stands in, so that the face is not lost; a longer
        // edge without a curve fails.
        if (curve == 0 && (edge.End->Point - edge.Start->Point).Length() <= tolerance_.Chord)
            curve = Degenerate(edge.Start->Point);
    }
    if (curve == 0 || watch.Bad()) return 0;
    return writer_.Add("EDGE_CURVE", "''," + StepPart21Writer::Ref(start) + "," + StepPart21Writer::Ref(end) + "," +
                                         StepPart21Writer::Ref(curve) + (sense ? ",.T." : ",.F."));
}

std::vector<std::int32_t> StepBrepWriter::OverSeam(const brep::BrepEdge& edge, double t0, double t1) {
    NonFiniteWatch watch(nonFinite_);
    const std::int32_t start = Vertex(edge.Start);
    const std::int32_t end = Vertex(edge.End);
    if (start == 0 || end == 0) return {};
    const brep::BrepCurve& curve = *edge.Curve;
    // The closed curve begins and ends at this point, so one vertex serves both stretches. It has
    // no object in the model and is not in instances_; the cache in Edges keeps it from being
    // written again for the next face.
    const std::int32_t seam =
        writer_.Add("VERTEX_POINT", "''," + StepPart21Writer::Ref(Point(curve.Evaluate(curve.Start()))));
    // Along the curve: from t0 to its end, then on from its start to t1. An edge against the curve
    // meets the second stretch first.
    std::int32_t before = Geometry(edge, std::pair{t0, curve.End()});
    std::int32_t after = Geometry(edge, std::pair{curve.Start(), t1});
    if (before == 0 || after == 0 || watch.Bad()) return {};
    // Going against the curve, the edge starts at t1 and runs down to the curve's start, then from
    // its end down to t0. In the example of 5 to 1, the first written edge then covers 1 to 0 and
    // the second 6.283 to 5.
    if (!edge.SameSense) std::swap(before, after);
    const std::string sense = edge.SameSense ? ",.T." : ",.F.";
    const std::int32_t first =
        writer_.Add("EDGE_CURVE", "''," + StepPart21Writer::Ref(start) + "," + StepPart21Writer::Ref(seam) + "," +
                                      StepPart21Writer::Ref(before) + sense);
    const std::int32_t second =
        writer_.Add("EDGE_CURVE", "''," + StepPart21Writer::Ref(seam) + "," + StepPart21Writer::Ref(end) + "," +
                                      StepPart21Writer::Ref(after) + sense);
    return {first, second};
}

bool StepBrepWriter::IsSurfaceCurve(const brep::BrepEdge& edge) {
    // True for a curve known only by its path in the parameters of a spline surface. If it also
    // offers a curve in space, that one is written instead, through Curve.
    const auto* parameter = dynamic_cast<const brep::ParameterCurve*>(edge.Curve.get());
    return parameter && dynamic_cast<const brep::BSplineSurface*>(parameter->Surface.get()) && !parameter->ModelCurve();
}

std::int32_t StepBrepWriter::Geometry(const brep::BrepEdge& edge, std::optional<std::pair<double, double>> range) {
    // The edge's own range unless one is given, found only where it is needed.
    auto ranged = [&] {
        double t0 = 0, t1 = 0;
        // Fills the captured range on first use; a range given by OverSeam is left as it is.
        if (!range && edge.TryGetRange(tolerance_, t0, t1)) range = {t0, t1};
        return range.has_value();
    };
    if (IsSurfaceCurve(edge)) {
        if (!ranged()) return 0;
        // The static_cast relies on the type test in IsSurfaceCurve just above.
        return SurfaceCurve(static_cast<const brep::ParameterCurve&>(*edge.Curve), range->first, range->second);
    }
    std::int32_t curve = Curve(edge.Curve);
    // Curve writes the whole curve and ignores the range, since the vertices of the edge bound it:
    // both halves of a split circle refer to one CIRCLE. Only if it has no such form is the
    // stretch in range fitted as a spline. A fitted spline belongs to this edge alone and is not
    // stored under the curve.
    if (curve == 0 && ranged()) {
        if (auto fitted = edge.Curve->Fitted(range->first, range->second, fine_)) curve = BSpline(*fitted);
    }
    return curve;
}

// ---- numbers and points

std::string StepBrepWriter::Real(double value) {
    // Only raises the flag and still returns text, so callers can build their instance without a
    // test; the flag is examined once at the end. A number passed straight to the writer's Real
    // would go unnoticed.
    if (!std::isfinite(value)) nonFinite_ = true;
    return StepPart21Writer::Real(value);
}

std::string StepBrepWriter::Reals(const std::vector<double>& values) {
    // Returns the bare list, as the callers add the parentheses; an empty vector gives an empty
    // text.
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) text += ',';
        text += Real(values[i]);
    }
    return text;
}

void StepBrepWriter::Check(const Vector3D& v) {
    if (!std::isfinite(v.X) || !std::isfinite(v.Y) || !std::isfinite(v.Z)) nonFinite_ = true;
}

std::int32_t StepBrepWriter::Point(const Vector3D& point) {
    Check(point);
    return writer_.Point(point.ToExchange());
}

std::int32_t StepBrepWriter::Point2D(const Vector3D& point) {
    // Z is not written, so it is replaced by 0 in the check and a bad Z cannot fail the face.
    Check({point.X, point.Y, 0});
    return writer_.Point2D(point.X, point.Y);
}

std::int32_t StepBrepWriter::Axis(const Vector3D& origin, const Vector3D& z, const Vector3D& x) {
    // The order is origin, Z, X, as in the STEP placement, which names the axis before the
    // reference direction.
    Check(origin), Check(z), Check(x);
    return writer_.Axis(origin.ToExchange(), z.ToExchange(), x.ToExchange());
}

// ---- curves

std::int32_t StepBrepWriter::Curve(const brep::BrepCurvePtr& curve) {
    if (!curve) return 0;
    // The number stands for the curve in space. ParameterSpaceCurve keeps its own map, because the
    // same curve object is written there with points of two coordinates.
    if (auto it = instances_.find(curve.get()); it != instances_.end()) return it->second;
    NonFiniteWatch watch(nonFinite_);
    const brep::BrepCurve* c = curve.get();
    std::int32_t number = 0;
    if (const auto* line = dynamic_cast<const brep::LineCurve*>(c)) {
        number = Line(line->Origin, line->Direction);
    } else if (const auto* circle = dynamic_cast<const brep::CircleCurve*>(c)) {
        const std::int32_t axis = Axis(circle->Frame.Origin, circle->Frame.Z, circle->Frame.X);
        number = writer_.Add("CIRCLE", "''," + StepPart21Writer::Ref(axis) + "," + Real(circle->Radius));
    } else if (const auto* ellipse = dynamic_cast<const brep::EllipseCurve*>(c)) {
        const std::int32_t axis = Axis(ellipse->Frame.Origin, ellipse->Frame.Z, ellipse->Frame.X);
        number = writer_.Add("ELLIPSE", "''," + StepPart21Writer::Ref(axis) + "," + Real(ellipse->SemiAxis1) + "," +
                                            Real(ellipse->SemiAxis2));
    } else if (const auto* spline = dynamic_cast<const brep::BSplineCurve*>(c)) {
        number = BSpline(*spline);
    } else if (const auto* polyline = dynamic_cast<const brep::PolylineCurve*>(c)) {
        std::vector<std::int32_t> points;
        for (const auto& p : polyline->Points) points.push_back(Point(p));
        // Fewer than two points make no polyline; the 0 sends Geometry on to a fit.
        if (points.size() >= 2) number = writer_.Add("POLYLINE", "'',(" + StepPart21Writer::Refs(points) + ")");
    } else if (const auto* composite = dynamic_cast<const brep::CompositeCurve*>(c)) {
        number = Composite(*composite);
    } else if (const auto* parameter = dynamic_cast<const brep::ParameterCurve*>(c)) {
        // Both this curve and its curve in space end up in instances_ under one number.
        if (auto model = parameter->ModelCurve()) number = Curve(model);
    }
    // A type not handled above also ends here with 0. Nothing is stored, so the callers can turn
    // to a fitted spline.
    if (number == 0 || watch.Bad()) return 0;
    instances_.emplace(curve.get(), number);
    return number;
}

std::int32_t StepBrepWriter::Line(const Vector3D& point, const Vector3D& vector) {
    // Serves both a LineCurve and an edge without a curve, where the vector is the difference of
    // the two vertices.
    const std::int32_t p = Point(point);
    Check(vector);
    const std::int32_t v = writer_.Vector(vector.ToExchange());
    return writer_.Add("LINE", "''," + StepPart21Writer::Ref(p) + "," + StepPart21Writer::Ref(v));
}

std::int32_t StepBrepWriter::Degenerate(const Vector3D& point) {
    // A spline of degree 1 with two control points on the same spot. Its knots 0 and 1 count twice
    // each, which makes the four that two points and degree 1 call for (2 + 1 + 1).
    const std::int32_t p = Point(point);
    const std::int32_t q = Point(point);
    return writer_.Add("B_SPLINE_CURVE_WITH_KNOTS", "'',1,(" + StepPart21Writer::Ref(p) + "," +
                                                        StepPart21Writer::Ref(q) +
                                                        "),.UNSPECIFIED.,.F.,.F.,(2,2),(0.,1.),.UNSPECIFIED.");
}

std::int32_t StepBrepWriter::BSpline(const brep::BSplineCurve& curve, bool planar) {
    std::vector<std::int32_t> points;
    points.reserve(curve.Points.size());
    // The planar form writes points of two coordinates for curves in the parameters of a surface;
    // the rest of the text is the same in both forms.
    for (const auto& p : curve.Points) points.push_back(planar ? Point2D(p) : Point(p));
    std::vector<std::int32_t> counts;
    std::vector<double> knots;
    Multiplicities(curve.Knots.Values(), counts, knots);
    const std::string degree = std::to_string(curve.Knots.Degree());
    const std::string refs = "(" + StepPart21Writer::Refs(points) + ")";
    const std::string knotText = "(" + StepPart21Writer::Integers(counts) + "),(" + Reals(knots) + "),.UNSPECIFIED.";
    if (!curve.IsRational()) {
        return writer_.Add("B_SPLINE_CURVE_WITH_KNOTS",
                           "''," + degree + "," + refs + ",.UNSPECIFIED.,.F.,.F.," + knotText);
    }
    std::vector<double> weights;
    for (std::size_t i = 0; i < curve.Points.size(); ++i) weights.push_back(curve.Weight(i));
    // Weights need a complex instance that joins several entity types. Part 21 wants its parts in
    // alphabetical order, and each holds only its own attributes, which is why the name moves to
    // REPRESENTATION_ITEM at the end.
    return writer_.AddComplex("BOUNDED_CURVE()B_SPLINE_CURVE(" + degree + "," + refs +
                              ",.UNSPECIFIED.,.F.,.F.)B_SPLINE_CURVE_WITH_KNOTS(" + knotText +
                              ")CURVE()GEOMETRIC_REPRESENTATION_ITEM()RATIONAL_B_SPLINE_CURVE((" + Reals(weights) +
                              "))REPRESENTATION_ITEM('')");
}

std::int32_t StepBrepWriter::Composite(const brep::CompositeCurve& curve) {
    std::vector<std::int32_t> segments;
    for (const auto& segment : curve.Segments) {
        std::int32_t piece = Curve(segment.Curve);
        if (piece != 0) {
            // Each segment is cut from its whole curve by parameters. A segment from 2 to 0.5 runs
            // against its curve and gets .F.; one from 0.5 to 2 gets .T.
            piece = writer_.Add("TRIMMED_CURVE", "''," + StepPart21Writer::Ref(piece) + ",(PARAMETER_VALUE(" +
                                                     Real(segment.First) + ")),(PARAMETER_VALUE(" + Real(segment.Last) +
                                                     "))," + (segment.Last >= segment.First ? ".T." : ".F.") +
                                                     ",.PARAMETER.");
        } else {
            auto fitted = segment.Curve->Fitted(segment.First, segment.Last, fine_);
            // One segment that can be neither written nor fitted gives up the whole composite,
            // since a gap would break the chain. Geometry may then still fit the edge as a single
            // spline.
            if (!fitted) return 0;
            piece = BSpline(*fitted);
        }
        // The sense is .T. here because the direction of the segment is already part of the
        // trimmed or fitted piece.
        segments.push_back(writer_.Add("COMPOSITE_CURVE_SEGMENT", ".CONTINUOUS.,.T.," + StepPart21Writer::Ref(piece)));
    }
    return writer_.Add("COMPOSITE_CURVE", "'',(" + StepPart21Writer::Refs(segments) + "),.F.");
}

std::int32_t StepBrepWriter::SurfaceCurve(const brep::ParameterCurve& curve, double t0, double t1) {
    std::int32_t model = 0;
    if (auto fitted = curve.Fitted(t0, t1, fine_))
        model = BSpline(*fitted);
    else
        model = Degenerate(curve.Evaluate(t0));
    const std::int32_t pcurve = ParameterSpaceCurve(curve.Curve, t0, t1);
    // The surface is written only if there is a curve to lie on it. For an edge of the face on the
    // same surface, this finds the instance that Face has just written.
    const std::int32_t surface = pcurve != 0 ? Surface(curve.Surface) : 0;
    // The curve in space is enough for a valid edge, so a missing parameter curve or surface costs
    // only the extra description.
    if (pcurve == 0 || surface == 0) return model;
    const std::int32_t definition =
        writer_.Add("DEFINITIONAL_REPRESENTATION",
                    "'',(" + StepPart21Writer::Ref(pcurve) + ")," + StepPart21Writer::Ref(writer_.ParameterContext()));
    const std::int32_t p =
        writer_.Add("PCURVE", "''," + StepPart21Writer::Ref(surface) + "," + StepPart21Writer::Ref(definition));
    // Joins the curve in space with its path on the surface; PCURVE_S1 names the path as the
    // leading one of the two.
    return writer_.Add("SURFACE_CURVE",
                       "''," + StepPart21Writer::Ref(model) + ",(" + StepPart21Writer::Ref(p) + "),.PCURVE_S1.");
}

std::int32_t StepBrepWriter::ParameterSpaceCurve(const brep::BrepCurvePtr& curve, double t0, double t1) {
    if (!curve) return 0;
    // A line becomes a spline of degree 1 over exactly t0 to t1, so its parameter stays that of
    // the original: from 2 to 5 the knots are 2,2,5,5, and 3.5 is the middle. The range differs
    // from edge to edge, so it is not cached.
    if (dynamic_cast<const brep::LineCurve*>(curve.get())) {
        const std::int32_t p = Point2D(curve->Evaluate(t0));
        const std::int32_t q = Point2D(curve->Evaluate(t1));
        return writer_.Add("B_SPLINE_CURVE_WITH_KNOTS",
                           "'',1,(" + StepPart21Writer::Ref(p) + "," + StepPart21Writer::Ref(q) +
                               "),.UNSPECIFIED.,.F.,.F.,(2,2),(" + Real(t0) + "," + Real(t1) + "),.UNSPECIFIED.");
    }
    std::int32_t number = 0;
    if (auto it = parameterCurves_.find(curve.get()); it != parameterCurves_.end()) {
        number = it->second;
    } else {
        if (const auto* spline = dynamic_cast<const brep::BSplineCurve*>(curve.get())) {
            number = BSpline(*spline, true);
        } else if (const auto* polyline = dynamic_cast<const brep::PolylineCurve*>(curve.get())) {
            std::vector<std::int32_t> points;
            for (const auto& p : polyline->Points) points.push_back(Point2D(p));
            if (points.size() >= 2) number = writer_.Add("POLYLINE", "'',(" + StepPart21Writer::Refs(points) + ")");
        }
        // Also stores 0 for a type that has no form here, so it is not examined again for another
        // edge.
        parameterCurves_.emplace(curve.get(), number);
    }
    if (number == 0) return 0;
    // The stored instance covers the whole curve. It is used as it is only when the range matches
    // both ends exactly; otherwise a trimmed curve is put around it.
    if (curve->Start() == t0 && curve->End() == t1) return number;
    return writer_.Add("TRIMMED_CURVE", "''," + StepPart21Writer::Ref(number) + ",(PARAMETER_VALUE(" + Real(t0) +
                                            ")),(PARAMETER_VALUE(" + Real(t1) + ")),.T.,.PARAMETER.");
}

// ---- surfaces

std::int32_t StepBrepWriter::Surface(const brep::BrepSurfacePtr& surface) {
    if (!surface) return 0;
    // Faces on the same surface object refer to one instance, and so do the surface curves along
    // their edges.
    if (auto it = instances_.find(surface.get()); it != instances_.end()) return it->second;
    NonFiniteWatch watch(nonFinite_);
    const brep::BrepSurface* s = surface.get();
    std::int32_t number = 0;
    using Ref = std::string (*)(std::int32_t);
    const Ref ref = &StepPart21Writer::Ref;
    if (const auto* plane = dynamic_cast<const brep::PlaneSurface*>(s)) {
        number = writer_.Add("PLANE", "''," + ref(Axis(plane->Frame.Origin, plane->Frame.Z, plane->Frame.X)));
    } else if (const auto* cylinder = dynamic_cast<const brep::CylinderSurface*>(s)) {
        const std::int32_t axis = Axis(cylinder->Frame.Origin, cylinder->Frame.Z, cylinder->Frame.X);
        number = writer_.Add("CYLINDRICAL_SURFACE", "''," + ref(axis) + "," + Real(cylinder->Radius));
    } else if (const auto* cone = dynamic_cast<const brep::ConeSurface*>(s)) {
        const std::int32_t axis = Axis(cone->Frame.Origin, cone->Frame.Z, cone->Frame.X);
        number =
            writer_.Add("CONICAL_SURFACE", "''," + ref(axis) + "," + Real(cone->Radius) + "," + Real(cone->SemiAngle));
    } else if (const auto* sphere = dynamic_cast<const brep::SphereSurface*>(s)) {
        const std::int32_t axis = Axis(sphere->Frame.Origin, sphere->Frame.Z, sphere->Frame.X);
        number = writer_.Add("SPHERICAL_SURFACE", "''," + ref(axis) + "," + Real(sphere->Radius));
    } else if (const auto* torus = dynamic_cast<const brep::TorusSurface*>(s)) {
        const std::int32_t axis = Axis(torus->Frame.Origin, torus->Frame.Z, torus->Frame.X);
        number = writer_.Add("TOROIDAL_SURFACE",
                             "''," + ref(axis) + "," + Real(torus->MajorRadius) + "," + Real(torus->MinorRadius));
    } else if (const auto* spline = dynamic_cast<const brep::BSplineSurface*>(s)) {
        number = BSplineSurface(*spline);
    } else if (const auto* extrusion = dynamic_cast<const brep::ExtrusionSurface*>(s)) {
        // The profile has to be writable first; without it the surface stays 0 and the face fails.
        const std::int32_t profile = SweptCurve(extrusion->Profile);
        if (profile != 0) {
            Check(extrusion->Direction);
            const std::int32_t vector = writer_.Vector(extrusion->Direction.ToExchange());
            number = writer_.Add("SURFACE_OF_LINEAR_EXTRUSION", "''," + ref(profile) + "," + ref(vector));
        }
    } else if (const auto* revolution = dynamic_cast<const brep::RevolutionSurface*>(s)) {
        const std::int32_t profile = SweptCurve(revolution->Profile);
        if (profile != 0) {
            const std::int32_t point = Point(revolution->AxisPoint);
            Check(revolution->AxisDirection);
            const std::int32_t direction = writer_.Direction(revolution->AxisDirection.ToExchange());
            const std::int32_t axis = writer_.Add("AXIS1_PLACEMENT", "''," + ref(point) + "," + ref(direction));
            number = writer_.Add("SURFACE_OF_REVOLUTION", "''," + ref(profile) + "," + ref(axis));
        }
    } else if (const auto* offset = dynamic_cast<const brep::OffsetSurface*>(s)) {
        // Calls itself for the base surface, which gets its own cache entry and can be shared with
        // faces that lie directly on it.
        const std::int32_t basis = Surface(offset->BaseSurface);
        if (basis != 0)
            number = writer_.Add("OFFSET_SURFACE", "''," + ref(basis) + "," + Real(offset->Distance) + ",.F.");
    } else if (const auto* ruled = dynamic_cast<const brep::RuledSurface*>(s)) {
        // A ruled surface is replaced by a spline surface that Ruled fits to it; if that fails,
        // the face is left out.
        if (auto approximation = Ruled(*ruled)) number = BSplineSurface(*approximation);
    }
    if (number == 0 || watch.Bad()) return 0;
    instances_.emplace(surface.get(), number);
    return number;
}

std::int32_t StepBrepWriter::SweptCurve(const brep::BrepCurvePtr& profile) {
    const std::int32_t number = Curve(profile);
    // There is no edge here to give a range, so a profile that Curve cannot write is fitted over
    // its whole length. That needs finite ends; an unbounded profile gives 0.
    if (number != 0 || !profile) return number;
    const double start = profile->Start(), end = profile->End();
    if (!std::isfinite(start) || !std::isfinite(end)) return 0;
    auto fitted = profile->Fitted(start, end, fine_);
    return fitted ? BSpline(*fitted) : 0;
}

std::int32_t StepBrepWriter::BSplineSurface(const brep::BSplineSurface& surface) {
    const std::size_t rows = surface.Points.Rows(), columns = surface.Points.Columns();
    std::string grid;
    std::string weightGrid;
    // The outer list runs along u and the inner one along v: 2 rows and 3 columns give
    // ((p00,p01,p02),(p10,p11,p12)). The weights follow the same nesting, so each stands at the
    // place of its point.
    for (std::size_t i = 0; i < rows; ++i) {
        std::vector<std::int32_t> row;
        std::vector<double> weights;
        for (std::size_t j = 0; j < columns; ++j) {
            row.push_back(Point(surface.Points(i, j)));
            if (surface.IsRational()) weights.push_back(surface.Weights(i, j));
        }
        if (i) grid += ',', weightGrid += ',';
        // Appended, not "(" + temporary, on which GCC 12 warns of an overlap that cannot happen.
        grid.append("(").append(StepPart21Writer::Refs(row)).append(")");
        // Without weights this gathers only empty parentheses, which the plain form below does not
        // use.
        weightGrid.append("(").append(Reals(weights)).append(")");
    }
    std::vector<std::int32_t> uCounts, vCounts;
    std::vector<double> uKnots, vKnots;
    Multiplicities(surface.UKnots.Values(), uCounts, uKnots);
    Multiplicities(surface.VKnots.Values(), vCounts, vKnots);
    const std::string degrees = std::to_string(surface.UKnots.Degree()) + "," + std::to_string(surface.VKnots.Degree());
    // The order is fixed by the entity: the counts of u and v first, then the knot values of u and
    // v.
    const std::string knots = "(" + StepPart21Writer::Integers(uCounts) + "),(" + StepPart21Writer::Integers(vCounts) +
                              "),(" + Reals(uKnots) + "),(" + Reals(vKnots) + "),.UNSPECIFIED.";
    if (!surface.IsRational()) {
        return writer_.Add("B_SPLINE_SURFACE_WITH_KNOTS",
                           "''," + degrees + ",(" + grid + "),.UNSPECIFIED.,.F.,.F.,.F.," + knots);
    }
    // As for the rational curve, the parts stand in alphabetical order and the weights have a part
    // of their own.
    return writer_.AddComplex("BOUNDED_SURFACE()B_SPLINE_SURFACE(" + degrees + ",(" + grid +
                              "),.UNSPECIFIED.,.F.,.F.,.F.)B_SPLINE_SURFACE_WITH_KNOTS(" + knots +
                              ")GEOMETRIC_REPRESENTATION_ITEM()RATIONAL_B_SPLINE_SURFACE((" + weightGrid +
                              "))REPRESENTATION_ITEM('')SURFACE()");
}

std::shared_ptr<const brep::BSplineSurface> StepBrepWriter::Ruled(const brep::RuledSurface& surface) const {
    // Fits the two edge curves of the surface, at 0 and at 1 in the second parameter, and doubles
    // the number of spans from 16 up to 1024 until both are close enough. The straight lines
    // between them need no fitting.
    for (int n = 16; n <= 1024; n *= 2) {
        std::vector<double> parameters;
        std::vector<Vector3D> first, second;
        for (int i = 0; i <= n; ++i) {
            const double s = static_cast<double>(i) / n;
            parameters.push_back(s);
            first.push_back(surface.Evaluate(s, 0));
            second.push_back(surface.Evaluate(s, 1));
        }
        // Both curves are interpolated at the same parameters with the same degree, so the knots
        // of the first can serve the grid of both. Points at equal s face each other, which keeps
        // the rulings in place.
        auto a = brep::BSplineCurve::Interpolate(first, &parameters, 3);
        auto b = brep::BSplineCurve::Interpolate(second, &parameters, 3);
        if (!a || !b || a->Points.size() != b->Points.size()) return nullptr;
        double deviation = 0;
        for (int i = 0; i < n; ++i) {
            // The curves pass through the samples, so their error is measured halfway between
            // them: with 16 spans, the first test is at 1/32.
            const double m = (parameters[i] + parameters[i + 1]) / 2;
            deviation = std::max(deviation, (a->Evaluate(m) - surface.Evaluate(m, 0)).Length());
            deviation = std::max(deviation, (b->Evaluate(m) - surface.Evaluate(m, 1)).Length());
        }
        // The last round is accepted whatever its deviation, so a difficult surface comes out less
        // exact rather than not at all.
        if (!(deviation > fine_.Chord) || n == 1024) {
            brep::Array2D<Vector3D> grid(a->Points.size(), 2);
            for (std::size_t i = 0; i < a->Points.size(); ++i) {
                grid(i, 0) = a->Points[i];
                grid(i, 1) = b->Points[i];
            }
            try {
                // Degree 1 with the knots 0,0,1,1 draws a straight line between the two columns,
                // which is the ruling itself.
                return std::make_shared<brep::BSplineSurface>(a->Knots, brep::KnotVector(1, {0, 0, 1, 1}),
                                                              std::move(grid));
            } catch (const ArgumentError&) {
                // Knots or points that the surface class rejects become a null result, so only
                // this face is lost and the export goes on.
                return nullptr;
            }
        }
    }
    return nullptr;
}

}  // namespace tessaly::step
