#pragma once
// What of each projected triangle is visible. A buffer keeps, at every pixel, the nearest
// triangle; a triangle that others cover in part is cut exactly: the part of each covering
// triangle that lies nearer than the triangle's own plane is taken away from it, however small
// the triangle. The polygon work is done in fixed point (1/65536 pixel) inside a frame a little
// larger than the drawing.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <polyclipping/clipper.hpp>

#include "export/MeshProjection.h"
#include "export/detail/FlatMap.h"
#include "export/detail/TriangleScan.h"

namespace tessaly::exporting::detail {

using IntPath = ClipperLib::Path;
using IntPaths = ClipperLib::Paths;

// Fixed-point units per screen pixel.
constexpr double IntScale = 65536;

enum class Seen : std::uint8_t { Hidden, Whole, Covered };

// The nearness over the plane of a screen triangle: K0 + Alpha (x - X0) + Beta (y - Y0).
struct NearnessPlane {
    double X0 = 0, Y0 = 0, K0 = 0, Alpha = 0, Beta = 0;
    double At(double x, double y) const { return K0 + Alpha * (x - X0) + Beta * (y - Y0); }
    // None for a triangle without area.
    static std::optional<NearnessPlane> Of(const MeshProjectedTriangle& triangle,
                                           const MeshProjection::CornerDepths& nearness);
};

// The nearest triangle and its nearness at every sample (the smaller nearness wins, then the
// lower triangle number, whatever the order of writing).
class NearestBuffer {
public:
    NearestBuffer(float width, float height, std::span<const MeshProjectedTriangle> triangles,
                  std::span<const MeshProjection::CornerDepths> nearness,
                  std::span<const MeshProjection::WeldedTriangle> welded);

    // Hidden when a nearer triangle holds every sample centre the triangle holds (or it lies off
    // the grid); Covered, with the triangles that may cover it in `nearer` (sorted, each once),
    // when some centres show nearer ones, or when a nearer one that reaches into it shows
    // within a sample around it or is a small one lying over it; Whole otherwise.
    Seen Inspect(std::uint32_t triangle, std::vector<std::uint32_t>& nearer) const;

    // How much nearer one nearness must be than another to count as in front.
    float Bias(float a, float b) const;

    std::span<const MeshProjectedTriangle> Triangles() const { return triangles_; }
    std::span<const MeshProjection::CornerDepths> Nearness() const { return nearness_; }
    std::span<const MeshProjection::WeldedTriangle> Welded() const { return welded_; }
    // The triangles with a corner at a welded vertex.
    std::span<const std::uint32_t> TrianglesAt(std::int32_t vertex) const;
    float Width() const { return width_; }
    float Height() const { return height_; }

private:
    // Lists the triangles by welded vertex.
    void Link();

    float width_, height_;
    SampleGrid grid_;
    std::span<const MeshProjectedTriangle> triangles_;
    std::span<const MeshProjection::CornerDepths> nearness_;
    std::span<const MeshProjection::WeldedTriangle> welded_;
    // Per sample: nearness bits (ordered) << 32 | triangle, the triangle's top bit set when it
    // touches the sample without holding its centre; all ones when empty.
    std::vector<std::uint64_t> entries_;
    // Pairs (triangle, small triangle in front of it at a sample it holds), sorted.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> touches_;
    // Triangles by welded vertex: vertex v has trianglesAt_[starts_[v] .. starts_[v + 1]); welded
    // numbers far beyond the triangle count are renumbered through sparse_ first.
    std::vector<std::uint32_t> starts_, trianglesAt_;
    std::unique_ptr<FlatMap<std::uint32_t>> sparse_;
    float rangeBias_ = 0;
};

// Polygon work of one thread.
class SurfaceCutter {
public:
    // `sampled` tells per triangle what the samples show of it; hidden ones are not cut out.
    SurfaceCutter(const NearestBuffer& buffer, std::span<const Seen> sampled) : buffer_(buffer), sampled_(sampled) {}

    // The visible pieces of a triangle that the `nearer` triangles may cover: Whole when they
    // take nothing noticeable, Hidden when nothing noticeable is left, Covered with the
    // pieces (outer loops positive, holes negative) otherwise. `fronts` gets the triangles
    // that lie in front of part of it (none when it is hidden).
    Seen Cut(std::uint32_t triangle, std::span<const std::uint32_t> nearer, IntPaths& pieces,
             std::vector<std::uint32_t>& fronts);

    // Appends a triangle, inside the frame and turned positive.
    void AddTriangle(std::uint32_t triangle, IntPaths& paths);
    // Appends a loop inside the frame, keeping its turn.
    void AddLoop(std::span<const scene::Vector2> loop, IntPaths& paths);

    // The union of paths (nonzero fill); false when the polygon work fails.
    bool Merge(const IntPaths& paths, IntPaths& merged);

private:
    // Adds the mesh neighbours of the candidates that lie over the triangle, in front of its
    // plane somewhere and are not hidden, so that occluders thinner than the samples are not
    // missed.
    template <class Plane>
    void Expand(std::uint32_t triangle, Plane&& plane);

    // Takes the regions from `from` on away from the convex parts; false when there are too
    // many of either for that to pay.
    bool Subtract(std::size_t from);
    double PartsArea() const;
    // The steps of Cut.
    bool AddRegions(std::uint32_t triangle, const NearnessPlane& plane, std::size_t from,
                    std::vector<std::uint32_t>& fronts);
    std::optional<double> Remaining(bool convex, const IntPath& subject, IntPaths& pieces);

    const NearestBuffer& buffer_;
    std::span<const Seen> sampled_;
    ClipperLib::Clipper clipper_;
    std::vector<std::uint32_t> candidates_;
    FlatMap<std::uint8_t> tried_{64};
    // Convex polygons one after another.
    struct Polygons {
        std::vector<ClipperLib::DoublePoint> Points;
        std::vector<std::pair<std::size_t, std::size_t>> Parts;  // first point, count
        void Clear() {
            Points.clear();
            Parts.clear();
        }
        void Add(std::span<const ClipperLib::DoublePoint> polygon) {
            Parts.emplace_back(Points.size(), polygon.size());
            Points.insert(Points.end(), polygon.begin(), polygon.end());
        }
    };

    std::vector<ClipperLib::DoublePoint> subject_, polygon_, scratch_, rest_;
    std::vector<std::vector<ClipperLib::DoublePoint>> regions_;
    Polygons parts_, next_;
};

// Signed area in square pixels (outer loops positive).
double AreaOf(const IntPaths& paths);

}  // namespace tessaly::exporting::detail
