/*
 * Turns point, placement, curve and surface records into kernel geometry in the current unit
 * scale. Whole curves and surfaces go through one cached read that looks up the record, guards
 * against cycles and deep nesting, and dispatches on the entity type. Bounded curves take a second
 * path, which breaks composites, trims and parameter curves into ordered segments and charges
 * composite segments to a piece budget. Bad input comes back as null or empty, while unsupported
 * types are counted and dangling references noted on the side. Reads change the scale, depth,
 * caches and in-progress list without locking, so one instance must not be used by two threads at
 * once.
 */
#include "step/StepGeometry.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "brep/Array2D.h"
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
#include "brep/PlaneSurface.h"
#include "brep/PolylineCurve.h"
#include "brep/RevolutionSurface.h"
#include "brep/SphereSurface.h"
#include "brep/TorusSurface.h"
#include "common/Diagnostics.h"
#include "step/StepParallelBodies.h"

namespace tessaly::step {

using brep::BrepCurvePtr;
using brep::BrepSurfacePtr;
using brep::CurveSegment;
using brep::Vector3D;

using detail::IsNotFalse;
using detail::IsTrue;

namespace {

// Index of the first attribute after the name. A simple record keeps the inherited name at index
// 0, as in SURFACE_CURVE('',#1,(#2),...), so its curve is item 1; in a complex record the name
// sits in another part and the curve is item 0.
std::ptrdiff_t Offset(const StepEntity& instance) {
    return instance.Parts.size() == 1 ? 1 : 0;
}

// A complex record is recognised by its B_SPLINE_CURVE part, whatever its other parts are. A
// simple record carries only its own leaf name, so each subtype has to be listed.
bool IsBSplineCurve(const StepEntity& instance) {
    const std::string_view type = instance.Type();
    return instance.Is("B_SPLINE_CURVE") || type == "B_SPLINE_CURVE_WITH_KNOTS" || type == "UNIFORM_CURVE" ||
           type == "QUASI_UNIFORM_CURVE" || type == "BEZIER_CURVE";
}
// Works as the curve test does: the part name catches complex records and the listed leaf names
// catch simple ones.
bool IsBSplineSurface(const StepEntity& instance) {
    const std::string_view type = instance.Type();
    return instance.Is("B_SPLINE_SURFACE") || type == "B_SPLINE_SURFACE_WITH_KNOTS" || type == "UNIFORM_SURFACE" ||
           type == "QUASI_UNIFORM_SURFACE" || type == "BEZIER_SURFACE";
}

// The non-spline types that ReadSurface builds. A type added there must be added here too, or
// IsSurfaceType will deny a surface that can be read.
constexpr std::string_view SurfaceTypes[] = {
    "PLANE",
    "CYLINDRICAL_SURFACE",
    "CONICAL_SURFACE",
    "SPHERICAL_SURFACE",
    "TOROIDAL_SURFACE",
    "DEGENERATE_TOROIDAL_SURFACE",
    "SURFACE_OF_REVOLUTION",
    "SURFACE_OF_LINEAR_EXTRUSION",
    "OFFSET_SURFACE",
    "RECTANGULAR_TRIMMED_SURFACE",
};

// Weights that make a rational curve or surface: every one finite and positive.
bool ValidWeights(const std::vector<double>& weights) {
    // NaN and infinity fail isfinite. An empty list passes, so callers decide separately whether
    // weights are present.
    return std::all_of(weights.begin(), weights.end(), [](double w) { return std::isfinite(w) && w > 0; });
}

}  // namespace

// Counts nesting of geometry reads; a read deeper than MaximumDepth fails.
class StepGeometry::DepthGuard {
public:
    // The depth goes up even when the limit is already passed, so the destructor's decrement
    // always balances it. The caller has to test the guard before reading on.
    explicit DepthGuard(StepGeometry& geometry) : geometry_(geometry) { ++geometry_.depth_; }
    ~DepthGuard() { --geometry_.depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    explicit operator bool() const noexcept { return geometry_.depth_ <= MaximumDepth; }

private:
    StepGeometry& geometry_;
};

namespace {
// Sixteen pieces per record, but at least 1,048,576. A file of 1,000 records gets that floor, and
// one of 100,000 records gets 1,600,000. The result depends only on the file, which lets
// CanTakeOver work out what another instance has spent.
std::int64_t PiecesBudgetOf(const StepFile& file) {
    return std::max<std::int64_t>(std::int64_t{16} * static_cast<std::int64_t>(file.RecordCount()),
                                  std::int64_t{1} << 20);
}
}  // namespace

// The reserved sizes are estimates from the edge and face counts that save rehashing; the maps may
// still grow past them.
StepGeometry::StepGeometry(StepFile& file) : file_(file), records_(file), piecesBudget_(PiecesBudgetOf(file)) {
    curves_.reserve(file.OrdinalsOfType("EDGE_CURVE").size() + 64);
    surfaces_.reserve(file.OrdinalsOfType("ADVANCED_FACE").size() + 64);
}

// Reads through a given record reader and starts with the same full budget as an instance made
// from the file itself.
StepGeometry::StepGeometry(StepRecordReader& reader)
    : file_(reader.File()), records_(reader), piecesBudget_(PiecesBudgetOf(reader.File())) {}

// Looks a record up and notes the number when the reference leads nowhere. Cached compares the
// noted numbers before and after a read, so readers in this class should look up through here.
std::shared_ptr<const StepEntity> StepGeometry::Find(const StepValue& value) {
    auto record = records_.Find(value);
    if (!record && value.Kind() == StepValueKind::Reference) NoteIfMissing(value.Reference());
    return record;
}

// True only when the file has no record of that number. A record that exists but could not be
// parsed gives false and is not noted.
bool StepGeometry::NoteIfMissing(std::int32_t number) {
    if (!file_.Lacks(number)) return false;
    missed_.push_back(number);
    return true;
}

// Appends the number of each cached entry, including those that read as null. A number read under
// two length scales is appended twice, and the order is that of the maps.
void StepGeometry::AddNumbers(std::vector<std::int32_t>& numbers) const {
    for (const auto& entry : curves_) numbers.push_back(entry.first.Number);
    for (const auto& entry : surfaces_) numbers.push_back(entry.first.Number);
}

// The other instance's spending is the full budget less what it has left. With a full budget of
// 1,048,576 and 1,000,000 left it spent 48,576, which must still fit in this budget. Both must
// read the same file for the subtraction to mean anything.
bool StepGeometry::CanTakeOver(const StepGeometry& body) const {
    return PiecesBudgetOf(file_) - body.piecesBudget_ <= piecesBudget_;
}

// Charges the other instance's spending here and adds up its unsupported counts. The budget is not
// checked, so CanTakeOver has to agree first or it goes negative. Cached geometry is not copied;
// Cached finds it through bodies_.
void StepGeometry::TakeOver(const StepGeometry& body) {
    piecesBudget_ -= PiecesBudgetOf(file_) - body.piecesBudget_;
    for (const auto& [key, count] : body.unsupported_) {
        // The index maps a key to its position in the list. The size before appending is the
        // position a new key will get, so the list keeps the order in which keys were first met.
        auto [found, added] = unsupportedIndex_.try_emplace(key, unsupported_.size());
        if (added) unsupported_.emplace_back(key, 0);
        unsupported_[found->second].second += count;
    }
}

// ---- points, directions, placements ----

std::optional<Vector3D> StepGeometry::Coordinates(const StepValue& value, double factor) const {
    // Two values are enough, and z is then 0: with a factor of 25.4, (1,2) becomes (25.4, 50.8,
    // 0). Finiteness is tested after scaling, so a value that overflows in the multiplication is
    // refused too.
    const auto list = value.List();
    if (list.size() < 2) return std::nullopt;
    const double x = list[0].Number() * factor;
    const double y = list[1].Number() * factor;
    const double z = list.size() > 2 ? list[2].Number() * factor : 0.0;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return std::nullopt;
    return Vector3D(x, y, z);
}

std::optional<Vector3D> StepGeometry::Point(const StepValue& value) {
    const auto record = Find(value);
    if (!record || record->Type() != "CARTESIAN_POINT") return std::nullopt;
    return Coordinates(record->Item(1), scale_.Length);
}

// Directions have no length unit, so the factor is 1 whatever the current scale.
std::optional<Vector3D> StepGeometry::Direction(const StepValue& value) {
    const auto record = Find(value);
    if (!record || record->Type() != "DIRECTION") return std::nullopt;
    return Coordinates(record->Item(1), 1.0);
}

// Takes a DIRECTION as it stands, or a VECTOR as its unit orientation times the scaled magnitude.
// Orientation (0,0,2) with magnitude 3 and a length scale of 1000 gives (0,0,3000).
std::optional<Vector3D> StepGeometry::Vector(const StepValue& value) {
    const auto record = Find(value);
    if (!record) return std::nullopt;
    if (record->Type() == "DIRECTION") return Coordinates(record->Item(1), 1.0);
    if (record->Type() != "VECTOR") return std::nullopt;
    const auto orientation = Direction(record->Item(1));
    const double magnitude = record->Item(2).Number();
    if (!orientation || !std::isfinite(magnitude)) return std::nullopt;
    const Vector3D result = orientation->Normalized() * (magnitude * scale_.Length);
    // Two finite factors can still overflow when multiplied, so the product is tested as well.
    if (!std::isfinite(result.X) || !std::isfinite(result.Y) || !std::isfinite(result.Z)) return std::nullopt;
    return result;
}

// Only the origin is required. An axis or reference direction that is absent or unreadable falls
// back to a default, so a damaged direction does not lose the geometry placed by it.
std::optional<brep::Frame3D> StepGeometry::Frame(const StepValue& value) {
    const auto record = Find(value);
    if (!record) return std::nullopt;
    const std::string_view type = record->Type();
    if (type == "AXIS2_PLACEMENT_3D") {
        const auto origin = Point(record->Item(1));
        if (!origin) return std::nullopt;
        const Vector3D axis = Direction(record->Item(2)).value_or(Vector3D(0, 0, 1));
        const auto reference = Direction(record->Item(3));
        // The default reference is derived from the axis actually read; a fixed X direction could
        // be parallel to it.
        return brep::Frame3D(*origin, axis, reference ? *reference : axis.AnyPerpendicular());
    }
    if (type == "AXIS2_PLACEMENT_2D") {
        const auto origin = Point(record->Item(1));
        if (!origin) return std::nullopt;
        // A 2D placement becomes a frame in the z = 0 plane, so parameter-space circles and
        // ellipses use the same code as 3D ones.
        return brep::Frame3D(*origin, Vector3D(0, 0, 1), Direction(record->Item(2)).value_or(Vector3D(1, 0, 0)));
    }
    if (type == "AXIS1_PLACEMENT") {
        const auto origin = Point(record->Item(1));
        if (!origin) return std::nullopt;
        const Vector3D axis = Direction(record->Item(2)).value_or(Vector3D(0, 0, 1));
        // This placement gives an axis and no reference direction, so X is an arbitrary
        // perpendicular. Callers should rely on the origin and Z alone.
        return brep::Frame3D(*origin, axis, axis.AnyPerpendicular());
    }
    return std::nullopt;
}

// ---- curves ----

bool StepGeometry::IsComposite(std::string_view type) {
    // These types all keep their segment list at item 1, which is where CompositePieces reads it.
    return type == "COMPOSITE_CURVE" || type == "COMPOSITE_CURVE_ON_SURFACE" || type == "BOUNDARY_CURVE" ||
           type == "OUTER_BOUNDARY_CURVE";
}

// Gives the name of the part holding the 3D curve and its associated curves, or an empty view. A
// non-empty name is one the record has, so callers dereference Part(name) without a test.
std::string_view StepGeometry::OnSurface(const StepEntity& instance) {
    for (std::string_view name : {"SURFACE_CURVE", "SEAM_CURVE", "INTERSECTION_CURVE", "BOUNDED_SURFACE_CURVE"})
        if (instance.Is(name)) return name;
    return {};
}

// Reads a curve or surface at most once per length scale and record number, and keeps null results
// as well, so a failed read is not repeated. The scale is in the key because the same record gives
// different geometry in another unit. Callers with the same key receive the same object, and
// OnParameters relies on that when it compares surfaces by pointer.
template <typename T, typename Read>
T StepGeometry::Cached(Cache<T> StepGeometry::*cache, const StepValue& value, const char* what, Read read) {
    if (value.Kind() != StepValueKind::Reference) return nullptr;
    const Key key{scale_.Length, value.Reference()};
    // A body taken over from a parallel build holds what it read as if it were read here.
    if (bodies_) {
        // An entry missing from the taken body falls through to this instance's own cache and
        // read.
        if (const StepGeometry* taken = bodies_->TakenGeometry(key.Number)) {
            const Cache<T>& theirs = taken->*cache;
            if (auto it = theirs.find(key); it != theirs.end()) {
                if (it->second.Missed >= 0) missed_.push_back(it->second.Missed);
                return it->second.Value;
            }
        }
    }
    // The entry goes in before the read starts, so that a record reaching itself finds it in
    // progress.
    auto [found, added] = (this->*cache).try_emplace(key);
    // References to the entry stay valid while the map grows during the read below.
    Entry<T>& entry = found->second;
    if (!added) {
        // The record is being read further up the stack. An OFFSET_SURFACE #10 whose basis is #10
        // gets null here, and the outer read then fails in the ordinary way instead of recursing
        // for ever.
        if (entry.InProgress) return nullptr;
        // A cache hit skips the read that met the dangling reference, so the number is noted again
        // for the present caller.
        if (entry.Missed >= 0) missed_.push_back(entry.Missed);
        return entry.Value;
    }
    const auto record = records_.Find(key.Number);
    if (!record) {
        if (NoteIfMissing(key.Number)) entry.Missed = key.Number;
        return nullptr;
    }
    // A larger count after the read means that something below led nowhere, even if the read still
    // gave a result.
    const std::size_t before = missed_.size();
    entry.InProgress = true;
    T result;
    {
        DepthGuard guard(*this);
        if (guard) {
            try {
                result = read(*record);
            } catch (const std::exception& error) {
                // Defer is asked first, and the error is traced only when it returns false. Either
                // way the result stays null.
                if (!records_.Defer())
                    TESSALY_TRACE_ERROR(std::string("Cannot read the ") + what + " #" + std::to_string(key.Number) +
                                        ": " + error.what());
            }
        }
    }
    entry.Value = result;
    entry.InProgress = false;
    // One number is enough to tell later callers that the entry is incomplete, so only the last is
    // kept.
    if (missed_.size() > before) entry.Missed = missed_.back();
    return result;
}

BrepCurvePtr StepGeometry::Curve(const StepValue& value) {
    return Cached(&StepGeometry::curves_, value, "curve",
                  [this](const StepEntity& record) { return ReadCurve(record); });
}

// The spline and on-surface tests come first because they look at the parts of complex records;
// the rest compare the type name. A known type with unusable values returns null uncounted, and
// only a type matched by nothing reaches Count.
BrepCurvePtr StepGeometry::ReadCurve(const StepEntity& instance) {
    if (IsBSplineCurve(instance)) return BSplineCurve(instance);
    if (const std::string_view name = OnSurface(instance); !name.empty()) {
        const StepEntityPart& part = *instance.Part(name);
        // The 3D curve stands for the whole record here. Its associated parameter curves are used
        // only by PiecesOf and MasterParameterCurve.
        return Curve(part.Item(Offset(instance)));
    }
    const std::string_view type = instance.Type();
    if (IsComposite(type)) {
        // No surface is passed, so segments that lie on surfaces give their 3D curves.
        auto pieces = CompositePieces(instance, nullptr);
        if (!pieces) return nullptr;
        return std::make_shared<brep::CompositeCurve>(std::move(*pieces));
    }
    if (type == "LINE") {
        const auto origin = Point(instance.Item(1));
        const auto direction = Vector(instance.Item(2));
        if (!origin || !direction) return nullptr;
        // The direction is not normalised: its length carries the VECTOR's magnitude, which trim
        // parameters along the line depend on.
        return std::make_shared<brep::LineCurve>(*origin, *direction);
    }
    if (type == "CIRCLE") {
        const auto frame = Frame(instance.Item(1));
        const double radius = instance.Item(2).Number() * scale_.Length;
        // Written as a negated comparison so that NaN is refused as well as zero and negative
        // values.
        if (!frame || !std::isfinite(radius) || !(radius > 0)) return nullptr;
        return std::make_shared<brep::CircleCurve>(*frame, radius);
    }
    if (type == "ELLIPSE") {
        const auto frame = Frame(instance.Item(1));
        const double first = instance.Item(2).Number() * scale_.Length;
        const double second = instance.Item(3).Number() * scale_.Length;
        if (!frame || !std::isfinite(first) || !std::isfinite(second) || !(first > 0) || !(second > 0)) return nullptr;
        return std::make_shared<brep::EllipseCurve>(*frame, first, second);
    }
    if (type == "POLYLINE") {
        std::vector<Vector3D> points;
        // Unreadable points are left out and the polyline runs on through the others. A spline
        // cannot do this, since its knots depend on the number of points.
        for (const StepValue& element : instance.Item(1).List())
            if (auto point = Point(element)) points.push_back(*point);
        if (points.size() < 2) return nullptr;
        return std::make_shared<brep::PolylineCurve>(std::move(points));
    }
    // The trims are dropped and the whole basis curve is returned. Code that needs the ends must
    // go through Pieces, which calls Trimmed.
    if (type == "TRIMMED_CURVE") return Curve(instance.Item(1));
    Count(type);
    return nullptr;
}

// Reads degree and points from the B_SPLINE_CURVE part of a complex record, where they start at 0,
// or from a simple record, where they follow the name. One unreadable point fails the curve,
// because leaving it out would shift all later points against the knots.
BrepCurvePtr StepGeometry::BSplineCurve(const StepEntity& instance) {
    const StepEntityPart* part = instance.Part("B_SPLINE_CURVE");
    const std::ptrdiff_t offset = part ? 0 : 1;
    if (!part) part = &instance.Parts.front();
    const std::int64_t degree = part->Item(offset).Integer();
    const auto entries = part->Item(offset + 1).List();
    const auto count = static_cast<std::int64_t>(entries.size());
    // A curve of degree d needs at least d + 1 points, so a cubic with three points is refused.
    if (degree < 1 || degree >= count) return nullptr;
    std::vector<Vector3D> points;
    points.reserve(entries.size());
    for (const StepValue& entry : entries) {
        const auto point = Point(entry);
        if (!point) return nullptr;
        points.push_back(*point);
    }
    const std::string type(instance.Type());
    // In a simple record the multiplicities are item 6, after name, degree, points, form and two
    // flags. In the complex part they are item 0. The knots follow directly, hence the distance of
    // 1.
    auto knots = Knots(instance, "B_SPLINE_CURVE_WITH_KNOTS", 6, 0, 1, degree, count);
    if (!knots) {
        Count(type + " knots");
        return nullptr;
    }
    std::vector<double> weights;
    if (const StepEntityPart* rational = instance.Part("RATIONAL_B_SPLINE_CURVE")) {
        // A simple record has its weights as the last argument, after the inherited ones; a
        // complex part holds nothing else, so they come first.
        const StepValue& list = instance.Parts.size() == 1
                                    ? rational->Item(static_cast<std::ptrdiff_t>(rational->Arguments.size()) - 1)
                                    : rational->Item(0);
        for (const StepValue& weight : list.List()) weights.push_back(weight.Number());
        // The kernel uses weights only when there is one per point; those must be usable.
        if (weights.size() == points.size() && !ValidWeights(weights)) {
            Count(type + " weights");
            return nullptr;
        }
    }
    try {
        return std::make_shared<brep::BSplineCurve>(std::move(*knots), std::move(points), std::move(weights));
    } catch (const std::exception& error) {
        if (!records_.Defer())
            TESSALY_TRACE_ERROR("Cannot build the B-spline curve of " + type + " #" + std::to_string(instance.Id) +
                                ": " + error.what());
        // A refusal by the kernel's constructor is counted under the same key as unusable knots.
        Count(type + " knots");
        return nullptr;
    }
}

// Builds the knot vector from explicit multiplicities and values, or from the rule of a uniform,
// quasi-uniform or Bezier type. The position of the multiplicities depends on whether the record
// is simple or complex, and the values lie `distance` items further on. Surfaces call this once
// per direction.
std::optional<brep::KnotVector> StepGeometry::Knots(const StepEntity& instance, std::string_view knotPart,
                                                    int simplePosition, int complexPosition, int distance,
                                                    std::int64_t degree, std::int64_t count) {
    const std::int64_t d = degree;
    const std::int64_t n = count;
    // The limits are tested before anything is allocated, so a huge degree or point count in the
    // file costs no memory.
    if (d < 1 || d > brep::KnotVector::MaxDegree || n <= d || n + d + 1 > brep::KnotVector::MaxKnotCount)
        return std::nullopt;
    const int degreeInt = static_cast<int>(d);
    // A cubic with 4 points needs 4 + 3 + 1 = 8 knots, which multiplicities (4,4) supply.
    const std::int64_t expected = n + d + 1;
    std::vector<double> values;

    if (const StepEntityPart* part = instance.Part(knotPart)) {
        const int position = instance.Parts.size() == 1 ? simplePosition : complexPosition;
        const auto multiplicities = part->Item(position).List();
        const auto knots = part->Item(position + distance).List();
        const std::size_t used = std::min(multiplicities.size(), knots.size());
        // The multiplicities must add up to the knot count before anything is expanded.
        std::int64_t total = 0;
        for (std::size_t i = 0; i < used; ++i) {
            const std::int64_t m = multiplicities[i].Integer();
            if (m <= 0) continue;
            // Comparing with what is left, instead of adding first, keeps a huge multiplicity from
            // overflowing the total.
            if (m > expected - total) return std::nullopt;
            total += m;
        }
        if (total != expected) return std::nullopt;
        std::vector<int> counts(used);
        std::vector<double> knotValues(used);
        for (std::size_t i = 0; i < used; ++i) {
            // Multiplicities that were passed over in the sum become 0 here, so the expansion
            // yields exactly the expected number of knots.
            counts[i] = static_cast<int>(std::clamp<std::int64_t>(multiplicities[i].Integer(), 0, expected));
            knotValues[i] = knots[i].Number();
        }
        brep::KnotVector vector = brep::KnotVector::FromMultiplicities(degreeInt, counts, knotValues);
        if (!vector.Fits(n)) return std::nullopt;
        return vector;
    }
    values.reserve(static_cast<std::size_t>(expected));
    if (instance.Is("UNIFORM_CURVE") || instance.Is("UNIFORM_SURFACE")) {
        // Evenly spaced knots starting at -d: degree 3 with 5 points gives -3 to 5, and the
        // curve's domain starts at 0.
        for (std::int64_t i = 0; i < expected; ++i) values.push_back(static_cast<double>(i - d));
    } else if (instance.Is("QUASI_UNIFORM_CURVE") || instance.Is("QUASI_UNIFORM_SURFACE")) {
        // The end knots are repeated d + 1 times with single steps between. Degree 3 with 6 points
        // gives m = 3 and the knots 0,0,0,0,1,2,3,3,3,3.
        const std::int64_t m = n - d;
        for (std::int64_t i = 0; i <= d; ++i) values.push_back(0);
        for (std::int64_t i = 1; i < m; ++i) values.push_back(static_cast<double>(i));
        for (std::int64_t i = 0; i <= d; ++i) values.push_back(static_cast<double>(m));
    } else if (instance.Is("BEZIER_CURVE") || instance.Is("BEZIER_SURFACE")) {
        // Bezier segments share their end points, so s segments need s * d + 1 points. Seven
        // points of degree 3 make two segments with knots 0 four times, 1 three times and 2 four
        // times; six points fit no whole number of segments and are refused.
        const std::int64_t s = std::max<std::int64_t>(1, (n - 1) / d);
        if (s * d + 1 != n) return std::nullopt;
        for (std::int64_t i = 0; i <= d; ++i) values.push_back(0);
        for (std::int64_t k = 1; k < s; ++k)
            for (std::int64_t i = 0; i < d; ++i) values.push_back(static_cast<double>(k));
        for (std::int64_t i = 0; i <= d; ++i) values.push_back(static_cast<double>(s));
    } else {
        // A spline with neither knots nor a type that implies them cannot be evaluated; the caller
        // counts it under its "knots" key.
        return std::nullopt;
    }
    brep::KnotVector vector(degreeInt, std::move(values));
    if (!vector.Fits(n)) return std::nullopt;
    return vector;
}

// ---- pieces ----

std::optional<StepPieces> StepGeometry::Pieces(const StepEntity& instance, const BrepSurfacePtr& surface) {
    // A composite through its own segment, or a curve on a surface over itself, reads as nothing.
    if (std::find(piecesInProgress_.begin(), piecesInProgress_.end(), instance.Id) != piecesInProgress_.end())
        return std::nullopt;
    // The guard is tested before the number is pushed, so a read that is too deep leaves the
    // in-progress list as it was.
    DepthGuard guard(*this);
    if (!guard) return std::nullopt;
    piecesInProgress_.push_back(instance.Id);
    std::optional<StepPieces> result;
    try {
        result = PiecesOf(instance, surface);
    } catch (const std::exception& error) {
        if (!records_.Defer())
            TESSALY_TRACE_ERROR("Cannot read the curve #" + std::to_string(instance.Id) + ": " + error.what());
        result.reset();
    }
    // Standard exceptions end in the handler above, so a failed read is popped too. A number left
    // behind would make the same curve read as nothing from then on.
    piecesInProgress_.pop_back();
    return result;
}

// Prefers a parameter curve on the given surface, then the 3D curve. A composite passes the
// surface down, so each of its segments makes that choice for itself.
std::optional<StepPieces> StepGeometry::PiecesOf(const StepEntity& instance, const BrepSurfacePtr& surface) {
    const std::string_view type = instance.Type();
    if (IsComposite(type)) return CompositePieces(instance, surface);
    if (type == "PCURVE") return OnParameters(instance, surface);
    if (const std::string_view name = OnSurface(instance); !name.empty()) {
        const StepEntityPart& part = *instance.Part(name);
        const std::ptrdiff_t offset = Offset(instance);
        // An edge between two faces can list a parameter curve for each. OnParameters refuses
        // those on another surface, so the first one that lies on the given surface wins.
        for (const StepValue& associated : part.Item(offset + 1).List()) {
            const auto pcurve = Find(associated);
            if (!pcurve || pcurve->Type() != "PCURVE") continue;
            if (auto pieces = OnParameters(*pcurve, surface)) return pieces;
        }
        const auto curve3d = Find(part.Item(offset));
        if (!curve3d) return std::nullopt;
        return Pieces(*curve3d, nullptr);
    }
    if (type == "TRIMMED_CURVE") return Trimmed(instance);
    // Going back through Curve by number reuses the cached object instead of building the curve
    // again.
    const BrepCurvePtr curve = Curve(StepValue::MakeReference(instance.Id));
    if (!curve) return std::nullopt;
    // A periodic curve without trims stands for one full turn starting at parameter 0. A curve
    // with an infinite end has no bounded piece and gives nothing.
    if (curve->Period() > 0) return StepPieces{CurveSegment{curve, 0, curve->Period()}};
    if (std::isfinite(curve->Start()) && std::isfinite(curve->End()))
        return StepPieces{CurveSegment{curve, curve->Start(), curve->End()}};
    return std::nullopt;
}

// Joins the pieces of the segments in file order. Entries that are not segments are skipped, but a
// segment whose parent curve cannot be read fails the whole composite, since leaving it out would
// open a gap.
std::optional<StepPieces> StepGeometry::CompositePieces(const StepEntity& instance, const BrepSurfacePtr& surface) {
    StepPieces result;
    for (const StepValue& entry : instance.Item(1).List()) {
        const auto segment = Find(entry);
        // Matching the end of the name also admits the reparametrised subtype. Segments have no
        // name attribute, so item 1 is the sense and item 2 the parent curve.
        if (!segment || !segment->Type().ends_with("COMPOSITE_CURVE_SEGMENT")) continue;
        const auto parent = Find(segment->Item(2));
        if (!parent) return std::nullopt;
        auto pieces = Pieces(*parent, surface);
        if (!pieces) return std::nullopt;
        // Shared composites nest multiplicatively: bound both this curve and the load's total.
        const auto added = static_cast<std::int64_t>(pieces->size());
        if (result.size() + pieces->size() > MaximumPieces) return std::nullopt;
        // Out of the load's budget: a parallel build leaves the body to the file's own reading.
        if (added > piecesBudget_ || !records_.Take(&StepSharedBudget::Pieces, added)) {
            records_.Defer();
            return std::nullopt;
        }
        piecesBudget_ -= added;
        if (IsTrue(segment->Item(1))) {
            result.insert(result.end(), pieces->begin(), pieces->end());
        } else {
            // The parent's pieces are reversed as one list, because a parent with several pieces
            // has to change their order as well as their directions.
            const StepPieces reversed = CurveSegment::Reverse(*pieces);
            result.insert(result.end(), reversed.begin(), reversed.end());
        }
    }
    if (result.empty()) return std::nullopt;
    return result;
}

// The order of the two parameters carries the direction, so the second may be smaller than the
// first.
std::optional<StepPieces> StepGeometry::Trimmed(const StepEntity& instance) {
    const BrepCurvePtr basis = Curve(instance.Item(1));
    if (!basis) return std::nullopt;
    const auto t1 = Trim(instance.Item(2), *basis);
    auto t2 = Trim(instance.Item(3), *basis);
    if (!t1 || !t2) return std::nullopt;
    const bool sense = IsNotFalse(instance.Item(4));
    const double period = basis->Period();
    // On a periodic curve the second trim is moved by one period to lie on the side the sense asks
    // for. With a period of 2π, trims 6 and 1 run to 1 + 2π = 7.28; against the sense, 1 and 6 run
    // down to 6 - 2π = -0.28. Equal trims give a full turn.
    if (period > 0) {
        if (sense && *t1 >= *t2)
            *t2 += period;
        else if (!sense && *t2 >= *t1)
            *t2 -= period;
    }
    return StepPieces{CurveSegment{basis, *t1, *t2}};
}

// A trim may offer a point, a parameter or both. The first point that projects to a finite
// parameter wins wherever it stands in the list; a parameter value is only remembered until the
// loop ends, and the last one counts.
std::optional<double> StepGeometry::Trim(const StepValue& select, const brep::BrepCurve& curve) {
    std::optional<double> parameter;
    for (const StepValue& element : select.List()) {
        if (element.Kind() == StepValueKind::Reference) {
            const auto record = Find(element);
            if (!record || record->Type() != "CARTESIAN_POINT") continue;
            const auto point = Point(element);
            if (!point) continue;
            const double t = curve.Project(*point);
            if (std::isfinite(t)) return t;
            continue;
        }
        const StepTypedValue* typed = element.Typed();
        if (!typed || typed->Name != "PARAMETER_VALUE") continue;
        // On periodic curves the parameter is an angle in the file's unit: 90 in degrees becomes
        // 1.5708. Other parameters are used unscaled.
        const double value = typed->Value.Number() * (curve.Period() > 0 ? scale_.Angle : 1.0);
        if (std::isfinite(value)) parameter = value;
    }
    return parameter;
}

// Gives the pieces of a parameter curve lifted onto its surface, or nothing unless the surface is
// a B-spline one and is the one the record names.
std::optional<StepPieces> StepGeometry::OnParameters(const StepEntity& pcurve, const BrepSurfacePtr& surface) {
    if (!surface || !dynamic_cast<const brep::BSplineSurface*>(surface.get())) return std::nullopt;
    // Comparing pointers is enough because the cache gives one object per number and scale. The
    // comparison must come before the scale is changed below, or the surface would be looked up
    // under another key.
    if (Surface(pcurve.Item(1)) != surface) return std::nullopt;
    const auto representation = Find(pcurve.Item(2));
    if (!representation) return std::nullopt;
    const auto items = representation->Item(1).List();
    if (items.empty()) return std::nullopt;
    const auto item = Find(items[0]);
    if (!item) return std::nullopt;

    // Parameter-space curves have no units; restore the caller's scale on every path.
    struct ScaleRestore {
        StepGeometry& Geometry;
        StepUnitScale Saved;
        ~ScaleRestore() { Geometry.scale_ = Saved; }
    } restore{*this, scale_};
    scale_ = StepUnitScale{};
    auto pieces = Pieces(*item, nullptr);
    // Restored at once for the code that follows; the guard object covers an exception from the
    // read above.
    scale_ = restore.Saved;
    if (!pieces) return std::nullopt;
    StepPieces result;
    result.reserve(pieces->size());
    for (const CurveSegment& piece : *pieces) {
        // A piece may run backwards, but the curve's own range has to ascend. The segment keeps
        // First and Last as they were, and so keeps its direction.
        auto curve = std::make_shared<brep::ParameterCurve>(surface, piece.Curve, std::min(piece.First, piece.Last),
                                                            std::max(piece.First, piece.Last));
        result.push_back(CurveSegment{std::move(curve), piece.First, piece.Last});
    }
    return result;
}

// The parameter curve that the record names as its master representation, or null when the master
// is the 3D curve, the surface is not a B-spline one, or the curve takes more than one piece.
std::shared_ptr<const brep::ParameterCurve> StepGeometry::MasterParameterCurve(const StepValue& value) {
    const auto instance = Find(value);
    if (!instance) return nullptr;
    const std::string_view name = OnSurface(*instance);
    if (name.empty()) return nullptr;
    const StepEntityPart& part = *instance->Part(name);
    const std::ptrdiff_t offset = Offset(*instance);
    const auto master = part.Item(offset + 2).String();
    // PCURVE_S1 and PCURVE_S2 mean the first and second entry of the associated list, which may be
    // shorter than the master claims.
    std::size_t index;
    if (master == std::string_view("PCURVE_S1"))
        index = 0;
    else if (master == std::string_view("PCURVE_S2"))
        index = 1;
    else
        return nullptr;
    const auto associated = part.Item(offset + 1).List();
    if (index >= associated.size()) return nullptr;
    const auto pcurve = Find(associated[index]);
    if (!pcurve || pcurve->Type() != "PCURVE") return nullptr;
    const BrepSurfacePtr surface = Surface(pcurve->Item(1));
    const auto pieces = OnParameters(*pcurve, surface);
    if (!pieces || pieces->size() != 1) return nullptr;
    return std::dynamic_pointer_cast<const brep::ParameterCurve>(pieces->front().Curve);
}

// ---- surfaces ----

bool StepGeometry::IsSurfaceType(const StepEntity& instance) {
    // Decides from the type alone and reads nothing, so true does not promise that Surface will
    // succeed.
    if (IsBSplineSurface(instance)) return true;
    const std::string_view type = instance.Type();
    return std::find(std::begin(SurfaceTypes), std::end(SurfaceTypes), type) != std::end(SurfaceTypes);
}

BrepSurfacePtr StepGeometry::Surface(const StepValue& value) {
    return Cached(&StepGeometry::surfaces_, value, "surface",
                  [this](const StepEntity& record) { return ReadSurface(record); });
}

// Mirrors ReadCurve: null for a known type with unusable values, a count only for a type matched
// by nothing. Nested surfaces and profiles go through the cached reads, which stop cycles and
// excessive depth.
BrepSurfacePtr StepGeometry::ReadSurface(const StepEntity& instance) {
    if (IsBSplineSurface(instance)) return BSplineSurface(instance);
    const std::string_view type = instance.Type();
    const double length = scale_.Length;
    if (type == "PLANE") {
        const auto frame = Frame(instance.Item(1));
        if (!frame) return nullptr;
        return std::make_shared<brep::PlaneSurface>(*frame);
    }
    if (type == "CYLINDRICAL_SURFACE" || type == "SPHERICAL_SURFACE") {
        const auto frame = Frame(instance.Item(1));
        const double radius = instance.Item(2).Number() * length;
        if (!frame || !std::isfinite(radius) || !(radius > 0)) return nullptr;
        if (type == "CYLINDRICAL_SURFACE") return std::make_shared<brep::CylinderSurface>(*frame, radius);
        return std::make_shared<brep::SphereSurface>(*frame, radius);
    }
    if (type == "CONICAL_SURFACE") {
        const auto frame = Frame(instance.Item(1));
        const double radius = instance.Item(2).Number() * length;
        const double angle = instance.Item(3).Number() * scale_.Angle;
        // A radius of 0 is allowed here, unlike for the cylinder: the placement then lies at the
        // apex.
        if (!frame || !std::isfinite(radius) || !(radius >= 0) || !std::isfinite(angle)) return nullptr;
        return std::make_shared<brep::ConeSurface>(*frame, radius, angle);
    }
    if (type == "TOROIDAL_SURFACE" || type == "DEGENERATE_TOROIDAL_SURFACE") {
        const auto frame = Frame(instance.Item(1));
        const double major = instance.Item(2).Number() * length;
        const double minor = instance.Item(3).Number() * length;
        // Only the minor radius has to be positive; the major one is passed on with any finite
        // value.
        if (!frame || !std::isfinite(major) || !std::isfinite(minor) || !(minor > 0)) return nullptr;
        return std::make_shared<brep::TorusSurface>(*frame, major, minor);
    }
    if (type == "SURFACE_OF_REVOLUTION") {
        const BrepCurvePtr profile = Curve(instance.Item(1));
        const auto axis = Frame(instance.Item(2));
        if (!profile || !axis) return nullptr;
        // Only the origin and Z of the frame are used, since AXIS1_PLACEMENT leaves X arbitrary.
        return std::make_shared<brep::RevolutionSurface>(profile, axis->Origin, axis->Z.Normalized());
    }
    if (type == "SURFACE_OF_LINEAR_EXTRUSION") {
        const BrepCurvePtr profile = Curve(instance.Item(1));
        const auto vector = Vector(instance.Item(2));
        if (!profile || !vector) return nullptr;
        return std::make_shared<brep::ExtrusionSurface>(profile, *vector);
    }
    if (type == "OFFSET_SURFACE") {
        const BrepSurfacePtr basis = Surface(instance.Item(1));
        const double distance = instance.Item(2).Number() * length;
        // The sign of the distance is kept, because it selects the side of the basis surface.
        if (!basis || !std::isfinite(distance)) return nullptr;
        return std::make_shared<brep::OffsetSurface>(basis, distance);
    }
    // The rectangle is dropped and the basis surface itself returned, so both numbers lead to the
    // same object.
    if (type == "RECTANGULAR_TRIMMED_SURFACE") return Surface(instance.Item(1));
    Count(type);
    return nullptr;
}

// Reads the control points as rows along u, each row running along v, and stores them row after
// row. Both degrees precede the points, and an unreadable point or a row of another length fails
// the surface.
BrepSurfacePtr StepGeometry::BSplineSurface(const StepEntity& instance) {
    const StepEntityPart* part = instance.Part("B_SPLINE_SURFACE");
    const std::ptrdiff_t offset = part ? 0 : 1;
    if (!part) part = &instance.Parts.front();
    const std::int64_t uDegree = part->Item(offset).Integer();
    const std::int64_t vDegree = part->Item(offset + 1).Integer();
    const auto rows = part->Item(offset + 2).List();
    // Besides checking the degree, this guarantees at least two rows, so the first row can be read
    // below.
    if (uDegree < 1 || vDegree < 1 || static_cast<std::int64_t>(rows.size()) <= uDegree) return nullptr;
    const std::size_t columns = rows.front().List().size();
    if (static_cast<std::int64_t>(columns) <= vDegree) return nullptr;
    std::vector<Vector3D> points;
    points.reserve(rows.size() * columns);
    for (const StepValue& row : rows) {
        const auto entries = row.List();
        if (entries.size() != columns) return nullptr;
        for (const StepValue& entry : entries) {
            const auto point = Point(entry);
            if (!point) return nullptr;
            points.push_back(*point);
        }
    }
    const std::string type(instance.Type());
    const auto rowCount = static_cast<std::int64_t>(rows.size());
    const auto columnCount = static_cast<std::int64_t>(columns);
    // The four lists come as u multiplicities, v multiplicities, u knots, v knots. Each direction
    // therefore finds its values 2 items after its multiplicities: 8 and 10 for u, 9 and 11 for v
    // in a simple record.
    auto uKnots = Knots(instance, "B_SPLINE_SURFACE_WITH_KNOTS", 8, 0, 2, uDegree, rowCount);
    auto vKnots = Knots(instance, "B_SPLINE_SURFACE_WITH_KNOTS", 9, 1, 2, vDegree, columnCount);
    if (!uKnots || !vKnots) {
        Count(type + " knots");
        return nullptr;
    }
    brep::Array2D<double> weights;
    if (const StepEntityPart* rational = instance.Part("RATIONAL_B_SPLINE_SURFACE")) {
        const StepValue& list = instance.Parts.size() == 1
                                    ? rational->Item(static_cast<std::ptrdiff_t>(rational->Arguments.size()) - 1)
                                    : rational->Item(0);
        const auto weightRows = list.List();
        // Weights are used only when their row count matches the points; otherwise the surface is
        // built without any.
        if (weightRows.size() == rows.size()) {
            std::vector<double> values(rows.size() * columns, 0.0);
            for (std::size_t i = 0; i < weightRows.size(); ++i) {
                const auto row = weightRows[i].List();
                // The same row-after-row layout as the points: with 3 columns, row 1 and column 2
                // land at index 5. Surplus weights in a row are ignored.
                for (std::size_t j = 0; j < columns && j < row.size(); ++j) values[i * columns + j] = row[j].Number();
            }
            // Missing entries stay 0 and, like zero, negative or non-finite weights, fail the surface.
            if (!ValidWeights(values)) {
                Count(type + " weights");
                return nullptr;
            }
            weights = brep::Array2D<double>(rows.size(), columns, std::move(values));
        }
    }
    try {
        return std::make_shared<brep::BSplineSurface>(std::move(*uKnots), std::move(*vKnots),
                                                      brep::Array2D<Vector3D>(rows.size(), columns, std::move(points)),
                                                      std::move(weights));
    } catch (const std::exception& error) {
        if (!records_.Defer())
            TESSALY_TRACE_ERROR("Cannot build the B-spline surface of " + type + " #" + std::to_string(instance.Id) +
                                ": " + error.what());
        Count(type + " knots");
        return nullptr;
    }
}

// ---- unsupported items ----

void StepGeometry::Count(std::string_view key) {
    // Counts an unsupported type, or a type with its failing aspect, under one key. A new key is
    // indexed at the place where it is about to be appended, so the list stays in the order of
    // first appearance.
    auto [found, added] = unsupportedIndex_.try_emplace(std::string(key), unsupported_.size());
    if (added) unsupported_.emplace_back(std::string(key), 0);
    ++unsupported_[found->second].second;
}

}  // namespace tessaly::step
