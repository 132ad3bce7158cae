/*
 * Turns the annotations of a STEP file into line and triangle points of BrepAnnotation objects,
 * placed in model coordinates. Read walks the draughting models first, then the occurrences none
 * of them reached, then the wireframe curve sets. Collect descends to an occurrence, Occurrence
 * finds its name, colour and geometry, and Item hands that geometry to Tessellated or Curve, which
 * append the points. The scale set in the shared geometry reader has to fit the representation
 * being read, so it is set before each descent. One point budget is shared by the whole load, and
 * once it is exceeded further geometry is left out.
 */
#include "step/StepAnnotations.h"

#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brep/TessellationTolerance.h"
#include "scene/loading/Mesh3DTrace.h"
#include "step/detail/StepCoordinates.h"

namespace tessaly::step {

using brep::BrepAnnotation;
using brep::Transform3D;
using brep::Vector3D;

namespace {

// Used both to recognise an occurrence met in a descent and to list the unreached ones afterwards.
// A type added here is covered by both passes.
constexpr std::array<std::string_view, 2> OccurrenceTypes{"TESSELLATED_ANNOTATION_OCCURRENCE",
                                                          "ANNOTATION_CURVE_OCCURRENCE"};

bool IsOccurrence(const StepEntity& instance) {
    for (const auto type : OccurrenceTypes)
        if (instance.Is(type)) return true;
    return false;
}

bool IsFinite(const Vector3D& p) {
    return std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z);
}

// The placed points of a coordinates list, entries of two numbers lying in z = 0; a bad entry,
// or one that the placement carries out of range, keeps its place and is skipped where used.
detail::StepCoordinates PlacedCoordinates(const std::shared_ptr<const StepEntity>& list, double length,
                                          const Transform3D& placement) {
    // An absent list or one of another type gives no points, on which Tessellated stops.
    if (!list || list->Type() != "COORDINATES_LIST") return {};
    auto points = detail::ReadCoordinates(list->Item(2).List(), 2, length);
    for (std::size_t i = 0; i < points.Count(); ++i) {
        if (points.Bad[i]) continue;
        points.Points[i] = placement.Apply(points.Points[i]);
        if (!IsFinite(points.Points[i])) {
            // Indices in the file count positions in this list, so a bad point is zeroed and
            // flagged but not erased; erasing it would shift the points after it and join wrong
            // ones.
            points.Points[i] = {};
            points.Bad[i] = true;
        }
    }
    return points;
}

}  // namespace

void StepAnnotations::Add(brep::BrepModel& model, BrepAnnotation annotation) {
    // An occurrence whose geometry was unreadable, of an unsupported type or over the budget ends
    // up empty here and is neither stored nor counted.
    if (annotation.IsEmpty()) return;
    model.Annotations.push_back(std::move(annotation));
    ++count_;
}

bool StepAnnotations::Take(std::int64_t points) {
    // With 100 points left, a request for 60 leaves 40. A following request for 50 fails and also
    // sets the budget to 0, so a smaller set after it is refused too instead of slipping into the
    // remainder.
    if (points <= pointBudget_) {
        pointBudget_ -= points;
        return true;
    }
    if (!budgetReported_)
        scene::Mesh3DTrace::Warning("the file's annotations share more points than it holds; the rest are left out",
                                    "Take");
    budgetReported_ = true;
    pointBudget_ = 0;
    return false;
}

void StepAnnotations::Read(brep::BrepModel& model, const Placements& placements) {
    // Shared by all draughting models: an occurrence listed in two of them is added once, with the
    // placement and scale of the first.
    std::unordered_set<std::int32_t> visited;
    StepUnitScale scale;
    for (const auto& draughting : file_.OfType("DRAUGHTING_MODEL")) {
        if (!draughting || draughting->Parts.empty()) continue;
        // In an instance of several parts the name, items and context belong to the REPRESENTATION
        // part; a simple instance carries them in its only part. Items 1 and 2 are the items and
        // the context in both cases.
        const StepEntityPart* part = draughting->Part("REPRESENTATION");
        if (!part) part = &draughting->Parts.front();
        const Transform3D placement = PlacementOf(draughting->Id, placements);
        scale = units_.Resolve(part->Item(2));
        geometry_.SetScale(scale);
        for (const StepValue& entry : part->Item(1).List()) Collect(entry, placement, model, visited, 0);
    }
    // These occurrences have no representation to take units from, so the scale of the last
    // draughting model read is used, or the default one when there was none.
    geometry_.SetScale(scale);
    // Occurrences that no draughting model reaches are still shown, where the file puts them.
    for (const auto type : OccurrenceTypes) {
        for (const auto& occurrence : file_.OfType(type)) {
            if (!occurrence || !visited.insert(occurrence->Id).second) continue;
            Occurrence(*occurrence, Transform3D::Identity(), model);
        }
    }
    // Comes last because it sets a scale of its own for each representation.
    Supplemental(model, placements);
}

Transform3D StepAnnotations::PlacementOf(std::int32_t draughtingModel, const Placements& placements) {
    auto number = [](const StepValue& value) {
        return value.Kind() == StepValueKind::Reference ? value.Reference() : 0;
    };
    // The draughting model may stand on either side of the relationship. A related representation
    // without a known placement does not end the search; a later relationship may name one that
    // has it.
    for (const auto& relationship : file_.OfType("MECHANICAL_DESIGN_AND_DRAUGHTING_RELATIONSHIP")) {
        if (!relationship) continue;
        const std::int32_t first = number(relationship->Item(2));
        const std::int32_t second = number(relationship->Item(3));
        std::int32_t other = 0;
        if (second == draughtingModel)
            other = first;
        else if (first == draughtingModel)
            other = second;
        if (other == 0) continue;
        if (auto it = placements.find(other); it != placements.end()) return it->second;
    }
    return Transform3D::Identity();
}

void StepAnnotations::Collect(const StepValue& value, const Transform3D& placement, brep::BrepModel& model,
                              std::unordered_set<std::int32_t>& visited, int depth) {
    // The depth is tested before the instance is marked as visited. An occurrence that lies too
    // deep thus stays unmarked, and Read still adds it in its second pass, with the identity
    // placement.
    if (value.Kind() != StepValueKind::Reference || depth > MaximumDepth) return;
    const auto instance = file_.Find(value.Reference());
    // Marking the instance before descending also ends a cycle, such as a callout that lists
    // itself.
    if (!instance || !visited.insert(instance->Id).second) return;
    if (IsOccurrence(*instance)) {
        Occurrence(*instance, placement, model);
        return;
    }
    if (instance->Type() == "ANNOTATION_PLANE") {
        for (const StepValue& element : instance->Item(3).List())
            Collect(element, placement, model, visited, depth + 1);
        return;
    }
    if (const StepEntityPart* callout = instance->Part("DRAUGHTING_CALLOUT")) {
        // A part of a complex instance holds only its own attributes, so the contents come first
        // there; in a simple instance the inherited name stands before them.
        const StepValue& contents = callout->Item(instance->Parts.size() > 1 ? 0 : 1);
        for (const StepValue& element : contents.List()) Collect(element, placement, model, visited, depth + 1);
    }
}

void StepAnnotations::Occurrence(const StepEntity& occurrence, const Transform3D& placement, brep::BrepModel& model) {
    if (occurrence.Parts.empty()) return;
    const StepEntityPart* styled = occurrence.Part("STYLED_ITEM");
    std::optional<std::string_view> name;
    const StepValue* styles = nullptr;
    const StepValue* itemValue = nullptr;
    if (styled && occurrence.Parts.size() > 1 && styled->Arguments.size() == 2) {
        // A partial entity holds only its own attributes (styles, item); the name belongs to the
        // representation-item part.
        styles = &styled->Item(0);
        itemValue = &styled->Item(1);
        if (const StepEntityPart* representationItem = occurrence.Part("REPRESENTATION_ITEM"))
            name = representationItem->Item(0).String();
    } else {
        // A simple instance lists the inherited attributes too: name, styles, item.
        const StepEntityPart& part = styled ? *styled : occurrence.Parts.front();
        name = part.Item(0).String();
        styles = &part.Item(1);
        itemValue = &part.Item(2);
    }
    if (itemValue->Kind() != StepValueKind::Reference) return;
    const auto item = file_.Find(itemValue->Reference());
    if (!item) return;
    // Hiding either the occurrence or the geometry it styles is enough to leave it out.
    if (styles_.IsInvisible(occurrence.Id) || styles_.IsInvisible(item->Id)) return;
    BrepAnnotation annotation(name ? std::optional<std::string>(std::string(*name)) : std::nullopt,
                              styles_.CurveColor(*styles));
    Item(*item, placement, annotation);
    Add(model, std::move(annotation));
}

void StepAnnotations::Item(const StepEntity& item, const Transform3D& placement, BrepAnnotation& annotation) {
    if (const StepEntityPart* set = item.Part("TESSELLATED_GEOMETRIC_SET")) {
        Transform3D placed = placement;
        // A repositioned set has a frame of its own, which is combined with the placement handed
        // in. If the frame cannot be read, the set is placed by the latter alone.
        if (const StepEntityPart* repositioned = item.Part("REPOSITIONED_TESSELLATED_ITEM")) {
            if (const auto frame = geometry_.Frame(repositioned->Item(0))) placed = placement * frame->ToTransform();
        }
        const StepValue& children = set->Item(item.Parts.size() > 1 ? 0 : 1);
        for (const StepValue& child : children.List()) {
            if (child.Kind() != StepValueKind::Reference) continue;
            if (const auto instance = file_.Find(child.Reference())) Tessellated(*instance, placed, annotation);
        }
        return;
    }
    const std::string_view type = item.Type();
    if (type == "GEOMETRIC_CURVE_SET" || type == "GEOMETRIC_SET") {
        for (const StepValue& element : item.Item(1).List()) Curve(element, placement, annotation);
        return;
    }
    // Types that Tessellated does not know add nothing, so the annotation stays empty and Add
    // drops it.
    Tessellated(item, placement, annotation);
}

void StepAnnotations::Tessellated(const StepEntity& instance, const Transform3D& placement,
                                  BrepAnnotation& annotation) {
    const std::string_view type = instance.Type();
    const bool curves = type == "TESSELLATED_CURVE_SET";
    const bool complex = type == "COMPLEX_TRIANGULATED_SURFACE_SET";
    if (!curves && !complex && type != "TRIANGULATED_SURFACE_SET") return;
    const StepValue& listValue = instance.Item(1);
    const auto list = listValue.Kind() == StepValueKind::Reference ? file_.Find(listValue.Reference()) : nullptr;
    // The cost is taken before the coordinates are converted. Many occurrences can share one large
    // list, and each of them converts it again.
    if (!list || !Take(static_cast<std::int64_t>(list->Item(2).List().size() + instance.Item(4).List().size()))) return;
    detail::StepCoordinates points = PlacedCoordinates(list, geometry_.Scale().Length, placement);
    if (points.Count() == 0) return;
    const std::size_t linesBefore = annotation.LinePoints.size(), trianglesBefore = annotation.TrianglePoints.size();
    // Indices in the file start at 1. An index of 0 becomes -1, so a result has to pass IsGood
    // before it is used as a position.
    auto index = [](const StepValue& value) { return value.Integer() - 1; };

    if (curves) {
        for (const StepValue& strip : instance.Item(2).List()) {
            const auto k = strip.List();
            // A strip of the indices 4, 5, 6 gives the segments 4-5 and 5-6, four points in
            // LinePoints. Writing the test as i + 1 < size keeps an empty strip from wrapping the
            // unsigned size.
            for (std::size_t i = 0; i + 1 < k.size(); ++i) {
                const std::int64_t a = index(k[i]), b = index(k[i + 1]);
                if (!points.IsGood(a) || !points.IsGood(b)) continue;
                annotation.LinePoints.push_back(points.Points[static_cast<std::size_t>(a)]);
                annotation.LinePoints.push_back(points.Points[static_cast<std::size_t>(b)]);
            }
        }
        // The points produced are charged after the fact and are kept even if the budget does not
        // cover them; it then drops to 0 and stops the sets that follow.
        Take(static_cast<std::int64_t>(annotation.LinePoints.size() - linesBefore));
        return;
    }

    // With a point index, corners count into that index and not into the coordinates: for the
    // index (7, 9, 12), corner 2 means coordinate 9. This has to happen before the first triangle
    // is taken.
    if (const auto pointIndex = instance.Item(4).List(); !pointIndex.empty())
        points = detail::Indexed(points, pointIndex);
    auto triangle = [&](const StepValue& a, const StepValue& b, const StepValue& c) {
        const std::int64_t corners[3] = {index(a), index(b), index(c)};
        // The three corners are checked before one is stored, so TrianglePoints keeps a length
        // divisible by three.
        for (const std::int64_t k : corners)
            if (!points.IsGood(k)) return;
        for (const std::int64_t k : corners)
            annotation.TrianglePoints.push_back(points.Points[static_cast<std::size_t>(k)]);
    };
    if (!complex) {
        for (const StepValue& entry : instance.Item(5).List()) {
            const auto k = entry.List();
            if (k.size() == 3) triangle(k[0], k[1], k[2]);
        }
        Take(static_cast<std::int64_t>(annotation.TrianglePoints.size() - trianglesBefore));
        return;
    }
    // Strip triangles are taken in list order; annotations are drawn unlit, so winding does not show.
    for (const StepValue& strip : instance.Item(5).List()) {
        const auto k = strip.List();
        // The strip 1, 2, 3, 4 gives the triangles 1-2-3 and 2-3-4; fewer than three indices give
        // none.
        for (std::size_t i = 2; i < k.size(); ++i) triangle(k[i - 2], k[i - 1], k[i]);
    }
    for (const StepValue& fan : instance.Item(6).List()) {
        const auto k = fan.List();
        // The fan 1, 2, 3, 4 gives 1-2-3 and 1-3-4, with the first index in each triangle.
        for (std::size_t i = 2; i < k.size(); ++i) triangle(k[0], k[i - 1], k[i]);
    }
    Take(static_cast<std::int64_t>(annotation.TrianglePoints.size() - trianglesBefore));
}

void StepAnnotations::Curve(const StepValue& value, const Transform3D& placement, BrepAnnotation& annotation) {
    if (value.Kind() != StepValueKind::Reference) return;
    const auto instance = file_.Find(value.Reference());
    // The budget is tested before the curve is sampled, as its cost is known only afterwards.
    if (!instance || instance->Type() == "CARTESIAN_POINT" || pointBudget_ <= 0) return;
    std::vector<Vector3D> points;
    if (instance->Type() == "POLYLINE") {
        for (const StepValue& point : instance->Item(1).List())
            if (const auto p = geometry_.Point(point)) points.push_back(*p);
    } else {
        const auto pieces = geometry_.Pieces(*instance, nullptr);
        if (!pieces) return;
        // Only the turning angle limits the segments: 15 degrees.
        brep::TessellationTolerance tolerance;
        tolerance.Chord = std::numeric_limits<double>::infinity();
        // A full circle turns through 360 degrees and so takes about 24 segments, whatever its
        // radius.
        tolerance.Angle = 0.2617993877991494;
        for (const auto& piece : *pieces) {
            if (!piece.Curve || !std::isfinite(piece.First) || !std::isfinite(piece.Last)) continue;
            piece.Curve->Sample(piece.First, piece.Last, tolerance, points);
        }
    }
    // Charges two points for each sample, slightly more than is written: 5 samples cost 10 and
    // give 4 segments, which are 8 points.
    if (!Take(2 * static_cast<std::int64_t>(points.size()))) return;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const Vector3D a = placement.Apply(points[i]), b = placement.Apply(points[i + 1]);
        if (!IsFinite(a) || !IsFinite(b)) continue;
        annotation.LinePoints.push_back(a);
        annotation.LinePoints.push_back(b);
    }
}

void StepAnnotations::Supplemental(brep::BrepModel& model, const Placements& placements) {
    for (const auto& representation : file_.OfType("GEOMETRICALLY_BOUNDED_WIREFRAME_SHAPE_REPRESENTATION")) {
        if (!representation) continue;
        geometry_.SetScale(units_.Resolve(representation->Item(2)));
        const auto it = placements.find(representation->Id);
        // Placements are looked up by the representation itself here, not through a relationship
        // as for draughting models.
        const Transform3D placement = it != placements.end() ? it->second : Transform3D::Identity();
        for (const StepValue& entry : representation->Item(1).List()) {
            if (entry.Kind() != StepValueKind::Reference) continue;
            const auto set = file_.Find(entry.Reference());
            if (!set || set->Type() != "GEOMETRIC_CURVE_SET" || styles_.IsInvisible(set->Id)) continue;
            const auto name = set->Item(0).String();
            BrepAnnotation annotation(name ? std::optional<std::string>(std::string(*name)) : std::nullopt,
                                      ColorOfSet(*set));
            Item(*set, placement, annotation);
            Add(model, std::move(annotation));
        }
    }
}

brep::BrepColor StepAnnotations::ColorOfSet(const StepEntity& set) const {
    // An annotation has a single colour, so the first coloured element decides for the whole set
    // when the set has none.
    if (auto color = styles_.ColorOf(set.Id)) return color;
    for (const StepValue& element : set.Item(1).List()) {
        if (element.Kind() != StepValueKind::Reference) continue;
        if (auto color = styles_.ColorOf(element.Reference())) return color;
    }
    return std::nullopt;
}

}  // namespace tessaly::step
