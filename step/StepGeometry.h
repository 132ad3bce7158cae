#pragma once
// Geometry instances of a STEP file read into the kernel's exact curves and surfaces: points,
// directions, vectors, placements, curves and their pieces, parameter-space curves, knot vectors
// and surfaces. One reader per load; results are cached per (length factor, instance number),
// failures included, so every user of an instance under one factor gets the same object.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "brep/BrepCurve.h"
#include "brep/BrepSurface.h"
#include "brep/CurveSegment.h"
#include "brep/Frame3D.h"
#include "brep/KnotVector.h"
#include "brep/ParameterCurve.h"
#include "brep/Vector3D.h"
#include "step/StepFile.h"
#include "step/StepRecordReader.h"
#include "step/detail/StepReading.h"
#include "step/StepUnits.h"
#include "step/StepValue.h"

namespace tessaly::step {

class StepParallelBodies;

using StepPieces = std::vector<brep::CurveSegment>;

class StepGeometry {
public:
    // Nested geometry reads (curves in curves, surfaces over surfaces, pieces of composites)
    // deeper than this fail.
    static constexpr int MaximumDepth = 64;
    // The most pieces one composite curve may gather.
    static constexpr std::size_t MaximumPieces = 1 << 16;

    explicit StepGeometry(StepFile& file);
    // A reader for one body of a parallel build (no cache reservation for the whole file).
    explicit StepGeometry(StepRecordReader& reader);

    // The current unit scale; callers set it to the scale of the representation they read.
    const StepUnitScale& Scale() const noexcept { return scale_; }
    void SetScale(const StepUnitScale& scale) noexcept { scale_ = scale; }

    std::optional<brep::Vector3D> Point(const StepValue& value);
    std::optional<brep::Vector3D> Direction(const StepValue& value);
    std::optional<brep::Vector3D> Vector(const StepValue& value);
    std::optional<brep::Frame3D> Frame(const StepValue& value);

    // The cached curve of the referenced instance, or none.
    brep::BrepCurvePtr Curve(const StepValue& value);
    // The pieces of a curve instance; parameter-space pieces are made on that surface only.
    std::optional<StepPieces> Pieces(const StepEntity& instance, const brep::BrepSurfacePtr& surface);
    // The pieces of all segments of a composite curve, or none when one segment gives none.
    std::optional<StepPieces> CompositePieces(const StepEntity& instance, const brep::BrepSurfacePtr& surface);
    // The parameter-space curve that a curve on a surface names as its master, or none.
    std::shared_ptr<const brep::ParameterCurve> MasterParameterCurve(const StepValue& value);
    // The knot vector of a B-spline in one direction, or none when it cannot be formed or does
    // not fit the control-point count.
    std::optional<brep::KnotVector> Knots(const StepEntity& instance, std::string_view knotPart, int simplePosition,
                                          int complexPosition, int distance, std::int64_t degree, std::int64_t count);

    // The cached surface of the referenced instance, or none.
    brep::BrepSurfacePtr Surface(const StepValue& value);
    // Whether the instance is of a surface type that Surface reads.
    static bool IsSurfaceType(const StepEntity& instance);

    // Adds one to the unsupported-item count of a key.
    void Count(std::string_view key);
    // The unsupported-item table in first-seen order.
    const std::vector<std::pair<std::string, std::int64_t>>& Unsupported() const noexcept { return unsupported_; }

    // Pieces that composite curves may still gather in this load.
    std::int64_t PiecesBudget() const noexcept { return piecesBudget_; }
    // Bodies read ahead whose curves and surfaces this reader finds once they are taken over.
    void UseBodies(StepParallelBodies* bodies) noexcept { bodies_ = bodies; }
    // Appends the instance numbers of the curves and surfaces read.
    void AddNumbers(std::vector<std::int32_t>& numbers) const;
    // Whether the reader of one body of a parallel build gathered no more pieces than this one may
    // still gather; TakeOver then counts what it read as read here.
    bool CanTakeOver(const StepGeometry& body) const;
    // The records the file does not hold that reads referred to, in the order met: a read that
    // gives a result all the same made it with a default or without the part (an axis, a point, a
    // segment). A cached curve or surface read so names its record again at every use.
    std::size_t MissedCount() const noexcept { return missed_.size(); }
    std::span<const std::int32_t> MissedSince(std::size_t count) const noexcept {
        return std::span<const std::int32_t>(missed_).subspan(std::min(count, missed_.size()));
    }
    // Notes such a record met by a reader that works with this one (the units of a representation).
    void NoteMissed(std::int32_t number) { missed_.push_back(number); }
    void TakeOver(const StepGeometry& body);

    static bool IsComposite(std::string_view type);
    // The name of the curve-on-surface part of an instance, or empty.
    static std::string_view OnSurface(const StepEntity& instance);

private:
    using Key = detail::ScaledKey;
    using KeyHash = detail::ScaledKeyHash;
    // A cache entry; InProgress marks an instance being read, so a reference cycle reads as a failure.
    template <typename T>
    struct Entry {
        T Value;
        bool InProgress = false;
        std::int32_t Missed = -1;  // the last record the read referred to that the file does not hold
    };
    class DepthGuard;
    // The cached result of read for the referenced instance under the current length factor.
    template <typename T>
    using Cache = std::unordered_map<Key, Entry<T>, KeyHash>;
    template <typename T, typename Read>
    T Cached(Cache<T> StepGeometry::*cache, const StepValue& value, const char* what, Read read);

    std::optional<brep::Vector3D> Coordinates(const StepValue& value, double factor) const;
    brep::BrepCurvePtr ReadCurve(const StepEntity& instance);
    brep::BrepCurvePtr BSplineCurve(const StepEntity& instance);
    std::optional<StepPieces> PiecesOf(const StepEntity& instance, const brep::BrepSurfacePtr& surface);
    std::optional<StepPieces> Trimmed(const StepEntity& instance);
    std::optional<double> Trim(const StepValue& select, const brep::BrepCurve& curve);
    std::optional<StepPieces> OnParameters(const StepEntity& pcurve, const brep::BrepSurfacePtr& surface);
    brep::BrepSurfacePtr ReadSurface(const StepEntity& instance);
    brep::BrepSurfacePtr BSplineSurface(const StepEntity& instance);
    std::shared_ptr<const StepEntity> Find(const StepValue& value);
    // Notes a reference to a number that no record of the file has; false for a record there.
    bool NoteIfMissing(std::int32_t number);

    const StepFile& file_;
    StepRecords records_;
    StepUnitScale scale_;
    int depth_ = 0;
    StepParallelBodies* bodies_ = nullptr;
    Cache<brep::BrepCurvePtr> curves_;
    Cache<brep::BrepSurfacePtr> surfaces_;
    // Instances whose pieces are being gathered (a composite through its own segment).
    std::vector<std::int32_t> piecesInProgress_;
    // Pieces that composite curves may still gather in this load.
    std::int64_t piecesBudget_;
    std::vector<std::pair<std::string, std::int64_t>> unsupported_;
    std::unordered_map<std::string, std::size_t> unsupportedIndex_;
    std::vector<std::int32_t> missed_;
};

}  // namespace tessaly::step
