#pragma once
// IGES curves and surfaces as exact kernel geometry in millimetres, transformation matrices and
// colours. Results are cached per entry and placement, failures included; unsupported types are
// counted by name for the load report.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "brep/BrepSurface.h"
#include "brep/BrepTopology.h"
#include "brep/CurveSegment.h"
#include "brep/Frame3D.h"
#include "brep/Transform3D.h"
#include "brep/Vector2D.h"
#include "iges/IgesFile.h"

namespace tessaly::iges {

class IgesGeometry {
public:
    struct SurfaceEntry {
        brep::BrepSurfacePtr Surface;
        // The file's parameter-space curves can be laid on Surface as they are.
        bool SharesParameters = false;
        bool HasDomain = false;
        brep::Vector2D Min;
        brep::Vector2D Max;
    };
    using SegmentList = std::vector<brep::CurveSegment>;
    using SegmentsPtr = std::shared_ptr<const SegmentList>;
    using SurfacePtr = std::shared_ptr<const SurfaceEntry>;

    // Deepest nesting of curves in curves, surfaces in surfaces and matrix chains.
    static constexpr int MaximumDepth = 32;

    explicit IgesGeometry(IgesFile& file);

    // The segments of a curve entity under a placement (applied after its own matrix), or null.
    SegmentsPtr Segments(std::int32_t index, const brep::Transform3D& placement, bool modelSpace, int depth);
    // The surface of a surface entity under a placement, or null.
    SurfacePtr SurfaceOf(std::int32_t index, const brep::Transform3D& placement, int depth);
    bool SharesParameterSpace(std::int32_t index);
    bool TryGetDomain(std::int32_t index, const brep::Transform3D& placement, brep::Vector2D& min, brep::Vector2D& max);
    // The transform of the matrix chain that starts at an entry (the identity when it is no 124).
    brep::Transform3D Own(std::int32_t index, bool modelSpace, int depth);
    // The placement composed with the entry's own matrix chain, that chain applied first.
    brep::Transform3D Placed(std::int32_t index, const brep::Transform3D& placement, bool modelSpace = true);
    brep::BrepColor Color(std::int32_t index) const;
    void Count(const std::string& typeName);

    // Whether a pointer leads past the entries of the file; such a pointer is noted.
    bool Dangles(std::int32_t pointer);
    // The entry a pointer leads to, or -1; a pointer past the file is noted, and counts as defaulted
    // (the caller goes on without its entity).
    std::int32_t Follow(std::int32_t pointer);
    // The distinct pointers noted so.
    std::size_t DanglingCount() const noexcept { return dangling_.size(); }
    // Reads that put a default in the place of such a pointer (an identity matrix, an axis, a
    // point) or went on without its entity; an entity read so counts again at every use.
    std::int64_t Defaulted() const noexcept { return defaulted_; }

    // Unsupported type names with their counts, in the order first counted.
    const std::vector<std::pair<std::string, std::int64_t>>& Unsupported() const noexcept { return unsupported_; }
    double MillimetresPerUnit() const noexcept { return scale_; }
    // The load deadline passed while an entity was being interpreted.
    bool DeadlineStopped() const noexcept { return deadlineStopped_; }
    IgesFile& File() noexcept { return file_; }

    // A frame at a definition-space point carried by a transform; k receives the scale of its X axis.
    static brep::Frame3D PlacedFrame(const brep::Vector3D& origin, const brep::Transform3D& transform, double& k);
    // One segment's curve and range, or the composite of several over 0 .. count.
    static brep::CurveSegment Single(const SegmentList& segments);

private:
    struct Key {
        std::int32_t Index;
        bool ModelSpace;
        brep::Transform3D Placement;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept {
            return brep::detail::HashCombine(k.Placement.Hash(), static_cast<std::size_t>(k.Index) * 2 + k.ModelSpace);
        }
    };
    // False when the entity is in progress (a cycle), the deadline has passed or the work bound is spent.
    bool Enter(std::int32_t index, std::size_t work);
    // The cached result of an entity under a key, else built once, with exceptions recorded.
    template <typename Result, typename Build>
    Result Interpret(std::unordered_map<Key, Result, KeyHash>& cache, Key key, int depth, Build&& build);
    SegmentsPtr Curve(const IgesEntity& entity, const IgesParameters& p, const brep::Transform3D& t, bool modelSpace,
                      int depth);
    SurfacePtr Surface(const IgesEntity& entity, const IgesParameters& p, const brep::Transform3D& t, int depth);
    SegmentsPtr BSplineCurve(const IgesEntity& entity, const IgesParameters& p, const brep::Transform3D& t, double s);
    SurfacePtr BSplineSurface(const IgesEntity& entity, const IgesParameters& p, const brep::Transform3D& t, double s);
    SurfacePtr Analytic(const IgesEntity& entity, const IgesParameters& p, const brep::Transform3D& t);
    brep::Vector3D PointAt(std::int32_t pointer, const brep::Transform3D& t);
    std::optional<brep::Vector3D> DirectionAt(std::int32_t pointer, const brep::Transform3D& t);
    void TooFew(const IgesEntity& entity);

    IgesFile& file_;
    double scale_;
    std::unordered_map<Key, SegmentsPtr, KeyHash> curves_;
    std::unordered_map<Key, SurfacePtr, KeyHash> surfaces_;
    std::vector<std::optional<brep::Transform3D>> own_[2];
    std::vector<std::uint8_t> busy_;
    std::vector<std::pair<std::string, std::int64_t>> unsupported_;
    std::unordered_set<std::int32_t> dangling_;
    std::int64_t defaulted_ = 0;
    // Entries whose reading put in a default (their results are cached).
    std::unordered_set<std::int32_t> defaultedEntries_;
    std::int64_t work_ = 0;
    std::int64_t workLimit_;
    bool workReported_ = false;
    bool deadlineStopped_ = false;
};

}  // namespace tessaly::iges
