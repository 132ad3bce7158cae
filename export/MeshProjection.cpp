/*
 * Turns a 3D scene seen by a camera into flat drawing data: filled shapes, edge strokes, lines and
 * dots. Project drives the steps: vertices are mapped to the screen, triangles are counted and
 * written into parallel lists, and, when shapes are wanted, corners get weld numbers and flat
 * faces one colour. A depth buffer built from the same triangles then decides which parts of edges
 * and dots show. The lists are matched by index, so an entry in one describes the same triangle in
 * the others. Parallel loops write to places fixed beforehand or take a minimum, so thread timing
 * does not change the result.
 */
#include "export/MeshProjection.h"
#include "export/detail/FlatMap.h"
#include "export/detail/FlatRegions.h"
#include "export/detail/TriangleScan.h"
#include "export/detail/UnionFind.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include "platform/Exceptions.h"
#include "scene/model/MeshScene.h"
#include "scene/presentation/Mesh3DAppearance.h"
#include "scene/presentation/Mesh3DCamera.h"
#include "scene/presentation/Mesh3DLighting.h"
#include "scene/presentation/MeshEdgeGraph.h"

namespace tessaly::exporting {

using scene::Matrix4x4;
using scene::Vector2;
using scene::Vector3;
using scene::Vector4;

namespace {

constexpr float SmallestPositive = 1.4e-45f;
constexpr float LargestFloat = std::numeric_limits<float>::max();
constexpr int MaximumResolution = detail::SampleGrid::MaximumResolution;
using detail::Truncate;
constexpr std::size_t Chunk = 4096;

// A zero or NaN length returns the vector unchanged instead of dividing, so the result can be
// other than unit length; ShadeFlatFaces tests for that zero.
Vector3 Normalize(Vector3 v) {
    const float length = v.Length();
    return length > 0 ? v * (1.0f / length) : v;
}

// Sort key for "farthest first, NaN last" that ties by position.
std::uint64_t DescendingKey(float depth, std::uint32_t index) {
    std::uint32_t bits;
    if (std::isnan(depth)) {
        // The top value is kept for NaN, so it sorts behind the finite depths and both infinities.
        bits = 0xFFFFFFFFu;
    } else {
        if (depth == 0) depth = 0;  // -0 and 0 are equal
        std::uint32_t raw = std::bit_cast<std::uint32_t>(depth);
        // Ascending order of the float in unsigned form, then inverted for descending.
        raw = (raw & 0x80000000u) ? ~raw : raw | 0x80000000u;
        // Depth 2 is 0x40000000 and ends as 0x3FFFFFFF; depth 1 is 0x3F800000 and ends as
        // 0x407FFFFF. The farther one has the smaller key and comes first in an ascending sort.
        bits = ~raw;
        if (bits == 0xFFFFFFFFu) bits = 0xFFFFFFFEu;
    }
    // With the index in the low half no two keys are equal, so even an unstable sort keeps equal
    // depths in their order.
    return static_cast<std::uint64_t>(bits) << 32 | index;
}

template <class T, class Depth>
void SortDescending(std::vector<T>& items, Depth depth) {
    // The NaN tests come before the comparison because a bare > would make NaN equivalent to every
    // depth and break the strict weak ordering that std::stable_sort requires.
    std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
        const float da = depth(a), db = depth(b);
        if (std::isnan(da)) return false;
        if (std::isnan(db)) return true;
        return da > db;
    });
}

// Depth is the distance from the eye and serves sorting and stroke widths; Nearness is what the
// depth buffer compares. When Visible is false the other fields hold their defaults, so it has to
// be checked before they are used.
struct ScreenPoint {
    Vector2 Point;
    float Depth = 0;
    float Nearness = 0;  // affine on screen over a flat triangle; smaller is nearer
    bool Visible = false;
};

// Takes world points to drawing units, with y pointing down. Points are row vectors multiplied by
// view and then projection, so an output coordinate reads one column of the matrix.
class ScreenMapping {
public:
    ScreenMapping(const scene::Mesh3DCamera& camera, float width, float height)
        : width_(width), height_(height), eye_(camera.Eye()), orthographic_(camera.Orthographic) {
        // The lower bound of 1 keeps a height of 0 from dividing by zero.
        const float aspect = width / std::max(1.0f, height);
        const Matrix4x4 view = MeshProjection::ViewMatrix(camera);
        for (int r = 0; r < 4; ++r) back_[r] = view.M[r][2];
        matrix_ = view * camera.Projection(aspect);
    }

    ScreenPoint operator()(Vector3 p) const {
        const auto& m = matrix_.M;
        const float x = p.X * m[0][0] + p.Y * m[1][0] + p.Z * m[2][0] + m[3][0];
        const float y = p.X * m[0][1] + p.Y * m[1][1] + p.Z * m[2][1] + m[3][1];
        const float w = p.X * m[0][3] + p.Y * m[1][3] + p.Z * m[2][3] + m[3][3];
        // Written as a negation so that a NaN w is turned away too. Dividing by a w of zero or
        // less would give an infinite or mirrored place for a point at or behind the eye.
        if (!(w > SmallestPositive)) return {};
        // The view depth is affine on screen in an orthographic view, its reciprocal in a
        // perspective one (w is the view depth there).
        const double nearness = orthographic_
                                    ? -(static_cast<double>(p.X) * back_[0] + static_cast<double>(p.Y) * back_[1] +
                                        static_cast<double>(p.Z) * back_[2] + back_[3])
                                    : -1.0 / w;
        // x / w and y / w run from -1 to 1 across the picture: 0 lands in the middle, and y / w =
        // 1 lands at 0, the top edge.
        return {{(x / w * 0.5f + 0.5f) * width_, (0.5f - y / w * 0.5f) * height_},
                (eye_ - p).Length(),
                static_cast<float>(std::clamp<double>(nearness, -LargestFloat, LargestFloat)),
                true};
    }
    Vector3 Eye() const { return eye_; }

private:
    float width_, height_;
    Vector3 eye_;
    bool orthographic_;
    float back_[4] = {};  // the view's z column: z = p . back + back[3]
    Matrix4x4 matrix_;
};

float Length(Vector2 a, Vector2 b) {
    return std::hypot(b.X - a.X, b.Y - a.Y);
}

// Round half to even to a multiple of 0.05.
float RoundToStep(float width) {
    // A width of 1.13 is 22.6 steps, rounds to 23 and gives 1.15. Widths on the same step come out
    // bit for bit equal, which lets AddVisiblePart compare them with ==.
    return static_cast<float>(std::nearbyint(width / 0.05f) * 0.05f);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Depth buffer

MeshProjection::DepthBuffer::DepthBuffer(float width, float height, std::span<const MeshProjectedTriangle> triangles,
                                         std::span<const CornerDepths> depths)
    : DepthBuffer(width, height, triangles, depths, {}) {}

MeshProjection::DepthBuffer::DepthBuffer(float width, float height, std::span<const MeshProjectedTriangle> triangles,
                                         std::span<const CornerDepths> depths, std::span<const std::uint32_t> order) {
    // The grid must be set first, as Build takes the size of the sample array from it and Scan
    // walks it.
    grid_ = detail::SampleGrid::For(width, height);
    Build(triangles, depths, order);
}

template <class Visit>
int MeshProjection::DepthBuffer::Scan(const MeshProjectedTriangle& t, Visit&& visit) const {
    // The weights passed to the visitor belong to corners A, B and C in that order. A negative
    // result leaves the verdict to what the visitor found; Walk and Test hand on other results as
    // they are.
    return detail::ScanTriangle(grid_, t.A, t.B, t.C, 0, std::forward<Visit>(visit));
}

void MeshProjection::DepthBuffer::Build(std::span<const MeshProjectedTriangle> triangles,
                                        std::span<const CornerDepths> depths, std::span<const std::uint32_t> order) {
    // Samples that no triangle reaches keep this value, so whatever is tested there lies in front.
    depths_.assign(grid_.Samples(), LargestFloat);
    // Without an order the triangles run 0, 1, 2 and so on as far as both lists reach. With one,
    // an entry past the end of either list is skipped in both loops below.
    const std::size_t count = order.empty() ? std::min(triangles.size(), depths.size()) : order.size();
    auto at = [&](std::size_t k) { return order.empty() ? k : order[k]; };
    // The nearest depth wins whatever the order, so triangles are written in parallel.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1024), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t k = r.begin(); k != r.end(); ++k) {
            const std::size_t t = at(k);
            if (t >= triangles.size() || t >= depths.size()) continue;
            const CornerDepths d = depths[t];
            Scan(triangles[t], [&](std::size_t index, float w0, float w1, float w2) {
                const float depth = w0 * d.A + w1 * d.B + w2 * d.C;
                std::atomic_ref<float> slot(depths_[index]);
                float stored = slot.load(std::memory_order_relaxed);
                // Atomic minimum: a failed exchange reloads stored, so the loop ends once this
                // depth is written or another thread has put a nearer one there. Relaxed order is
                // enough, because parallel_for returns before the samples are read.
                while (depth < stored && !slot.compare_exchange_weak(stored, depth, std::memory_order_relaxed)) {
                }
            });
        }
    });
    // The biases follow the range of the values stored.
    float smallest = LargestFloat, largest = -LargestFloat;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t t = at(k);
        if (t >= triangles.size() || t >= depths.size()) continue;
        const CornerDepths d = depths[t];
        smallest = std::min({smallest, d.A, d.B, d.C});
        largest = std::max({largest, d.A, d.B, d.C});
    }
    // When no triangle was taken the two limits are still crossed over; this makes the range zero,
    // and both biases fall to SmallestPositive.
    if (!(largest >= smallest)) smallest = largest = 0;
    // Nearness from -0.5 to -0.25 is a range of 0.25 and gives a point bias of 0.0005 and a cover
    // bias of 2.5e-7. Lines and dots lie on the very surfaces that fill the buffer, so they need
    // far more slack than a triangle compared with its own samples.
    pointBias_ = std::max(SmallestPositive, 0.002f * (largest - smallest));
    coverBias_ = std::max(SmallestPositive, 1e-6f * (largest - smallest));
}

// With write set, the samples are lowered without atomics, so such a call must not overlap another
// one on the same buffer. It reports 1 for a triangle whose samples were visited, since visibility
// was not measured.
int MeshProjection::DepthBuffer::Walk(const MeshProjectedTriangle& triangle, CornerDepths d, bool write) {
    if (!write) return Test(triangle, d);
    const int result = Scan(triangle, [&](std::size_t index, float w0, float w1, float w2) {
        depths_[index] = std::min(depths_[index], w0 * d.A + w1 * d.B + w2 * d.C);
    });
    return result < 0 ? 1 : result;
}

// Gives 0 when the visited samples show the triangle in full, 2 when they hide it in full, and 1
// for a mix or when no sample was visited. The counts matter only when Scan returns a negative
// result.
int MeshProjection::DepthBuffer::Test(const MeshProjectedTriangle& triangle, CornerDepths d) const {
    std::int64_t visible = 0, hidden = 0;
    const int result = Scan(triangle, [&](std::size_t index, float w0, float w1, float w2) {
        // Neighbours that share an edge interpolate its samples with rounding of their own, so
        // a few units in the last place count as equal even when all depths are alike.
        const float stored = depths_[index];
        // For a stored depth of 100 the relative part is about 0.0001. It takes over where the
        // depths are nearly alike and coverBias_ is close to zero.
        const float bias = std::max(coverBias_, std::fabs(stored) * 8 * std::numeric_limits<float>::epsilon());
        if (w0 * d.A + w1 * d.B + w2 * d.C <= stored + bias)
            ++visible;
        else
            ++hidden;
    });
    if (result >= 0) return result;
    if (visible > 0 && hidden == 0) return 0;
    if (hidden > 0 && visible == 0) return 2;
    return 1;
}

// A point outside the grid counts as hidden. Inside it, the point is compared with a window of
// samples around it instead of the single sample it falls on.
bool MeshProjection::DepthBuffer::IsVisible(Vector2 point, float depth) const {
    const int resolutionX = grid_.ResolutionX, resolutionY = grid_.ResolutionY;
    const std::int64_t column = Truncate(point.X * grid_.ScaleX);
    const std::int64_t row = Truncate(point.Y * grid_.ScaleY);
    if (column < 0 || row < 0 || column >= resolutionX || row >= resolutionY) return false;
    // About one drawing unit to either side: a ScaleX of 2 gives r = 2 and a window of 5 x 5
    // samples, cut off at the grid's borders.
    const int r = std::max(1, static_cast<int>(std::nearbyint(grid_.ScaleX)));
    float farthest = -LargestFloat;
    const std::int64_t top = std::max<std::int64_t>(0, row - r),
                       bottom = std::min<std::int64_t>(resolutionY - 1, row + r);
    const std::int64_t left = std::max<std::int64_t>(0, column - r),
                       right = std::min<std::int64_t>(resolutionX - 1, column + r);
    for (std::int64_t i = top; i <= bottom; ++i) {
        const float* line = depths_.data() + static_cast<std::size_t>(i) * resolutionX;
        for (std::int64_t j = left; j <= right; ++j) farthest = std::max(farthest, line[j]);
    }
    // Taking the farthest sample favours visibility: an edge is not hidden by nearer samples of
    // the faces that meet in it, and one empty sample in the window is enough to show the point.
    return depth <= farthest + pointBias_;
}

// For a caller with one depth per end: the same numbers are compared with the buffer and set the
// stroke width.
void MeshProjection::DepthBuffer::AddVisible(std::vector<MeshProjectedLine>& lines, Vector2 start, Vector2 end,
                                             float startDepth, float endDepth, const MeshOutlineOptions& options,
                                             bool silhouette, float reference) const {
    const Vector2 points[2] = {start, end};
    const float depths[2] = {startDepth, endDepth};
    AddVisible(lines, points, depths, depths, options, silhouette, reference);
}

void MeshProjection::DepthBuffer::AddVisible(std::vector<MeshProjectedLine>& lines, std::span<const Vector2> points,
                                             std::span<const float> values, std::span<const float> depths,
                                             const MeshOutlineOptions& options, bool silhouette,
                                             float reference) const {
    // A long line is taken in parts of about MostSamples samples, one point shared between
    // parts, so that its samples take bounded room.
    constexpr std::size_t MostSamples = std::size_t{1} << 16;
    const std::size_t count = std::min({points.size(), values.size(), depths.size()});
    std::size_t begin = 0, samples = 0;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        // This must stay the same count that AddVisiblePart uses, or the bound on a part's samples
        // no longer holds. A segment without length still counts as one.
        samples += static_cast<std::size_t>(
            std::clamp<std::int64_t>(Truncate(std::ceil(Length(points[i], points[i + 1]))), 1, MaximumResolution));
        if (samples < MostSamples && i + 2 < count) continue;
        // With begin 0 and i 2 the part has 4 points, 0 to 3, and the next part begins at point 3,
        // so no segment falls between two parts.
        const std::size_t size = i + 2 - begin;
        AddVisiblePart(lines, points.subspan(begin, size), values.subspan(begin, size), depths.subspan(begin, size),
                       options, silhouette, reference);
        begin = i + 1;
        samples = 0;
    }
}

// Samples the polyline, marks the samples that show, closes short gaps, drops tiny runs and turns
// the remaining runs into strokes. values goes to the visibility test and depths to the widths;
// Outlines passes two different measures here, so swapping them would spoil both.
void MeshProjection::DepthBuffer::AddVisiblePart(std::vector<MeshProjectedLine>& lines, std::span<const Vector2> points,
                                                 std::span<const float> values, std::span<const float> depths,
                                                 const MeshOutlineOptions& options, bool silhouette,
                                                 float reference) const {
    const std::size_t count = std::min({points.size(), values.size(), depths.size()});
    if (count < 2) return;
    // Samples about a pixel apart: segment i holds the samples from starts[i] on (at most
    // MaximumResolution of them), the last sample is the last point.
    std::vector<std::size_t> starts(count);
    for (std::size_t i = 0; i + 1 < count; ++i) {
        const float length = Length(points[i], points[i + 1]);
        // Lengths 2.3 and 0.4 give starts 0, 3, 4. The minimum of 1 keeps neighbouring entries
        // apart, so locate does not divide by zero.
        starts[i + 1] = starts[i] + static_cast<std::size_t>(
                                        std::clamp<std::int64_t>(Truncate(std::ceil(length)), 1, MaximumResolution));
    }
    const std::size_t n = starts.back();
    // The segment of a sample and its place along it.
    auto locate = [&](std::size_t k) {
        // The search leaves out the last entry, so that the last sample falls at the end of the
        // last segment: with starts 0, 3, 4, sample 3 is segment 1 at 0 and sample 4 is segment 1
        // at 1.
        const auto after = std::upper_bound(starts.begin(), starts.end() - 1, k);
        const auto i = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, after - starts.begin() - 1));
        return std::pair<std::size_t, float>(
            i, static_cast<float>(k - starts[i]) / static_cast<float>(starts[i + 1] - starts[i]));
    };
    auto pointAt = [&](std::size_t k) {
        const auto [i, t] = locate(k);
        const Vector2 a = points[i], b = points[i + 1];
        return Vector2{a.X * (1 - t) + b.X * t, a.Y * (1 - t) + b.Y * t};
    };
    auto at = [&](std::span<const float> along, std::size_t k) {
        const auto [i, t] = locate(k);
        return along[i] * (1 - t) + along[i + 1] * t;
    };
    auto depthAt = [&](std::size_t k) { return at(depths, k); };
    std::vector<std::uint8_t> visible(n + 1);
    for (std::size_t k = 0; k <= n; ++k) visible[k] = IsVisible(pointAt(k), at(values, k));
    std::vector<std::size_t> passed;  // breaks a stroke goes on over
    // Close gaps of one or two hidden samples between visible ones.
    for (std::size_t k = 1; k < n;) {
        if (visible[k] || !visible[k - 1]) {
            ++k;
            continue;
        }
        std::size_t e = k;
        while (e <= n && !visible[e]) ++e;
        if (e - k <= 2 && e <= n)
            for (std::size_t i = k; i < e; ++i) visible[i] = true;
        k = e;
    }
    for (std::size_t k = 0; k <= n;) {
        if (!visible[k]) {
            ++k;
            continue;
        }
        std::size_t k1 = k;
        while (k1 + 1 <= n && visible[k1 + 1]) ++k1;
        const std::size_t k0 = k;
        k = k1 + 1;
        // A run of one or two samples would be a speck and is dropped, except on a line of at most
        // three samples, where it may be much of the line.
        if (k1 - k0 < 2 && n > 2) continue;
        // Strokes from break to break (the run's ends and the points within it); a stroke goes
        // on over a point that lies within a twentieth of a pixel of it, when its width stays.
        constexpr float Straight = 0.05f;  // pixels
        constexpr std::size_t MostPassed = 64;
        auto widthOf = [&](std::size_t a, std::size_t b, float& depth) {
            depth = (depthAt(a) + depthAt(b)) / 2;
            return RoundToStep(options.WidthAt(silhouette, depth, reference));
        };
        // from and to bound the stroke held back so far. It starts out empty, so the first emit
        // adds nothing.
        std::size_t from = k0, to = k0;
        passed.clear();
        float depth = 0, width = 0;
        auto emit = [&] {
            if (to > from) lines.push_back(MeshProjectedLine{pointAt(from), pointAt(to), options.Color, depth, width});
        };
        // Stroke ends are the line's points inside the run, and i == count stands for the end of
        // the run. A run from sample 2 to 9 with starts 0, 4, 12 is taken first to 4 and then to
        // 9.
        for (std::size_t i = 0; i <= count && to < k1; ++i) {
            if (i < count && starts[i] <= to) continue;
            const std::size_t next = i < count ? std::min(starts[i], k1) : k1;
            // A longer stroke is checked again at every break it has passed, so the work grows
            // with their number; at 64 the stroke is emitted and a new one begins.
            if (to > from && passed.size() < MostPassed) {
                float longerDepth = 0;
                const float longer = widthOf(from, next, longerDepth);
                const Vector2 a = pointAt(from), b = pointAt(next);
                const float span = Length(a, b);
                // A span of zero fails, so a stroke that comes back to its own start is not folded
                // into a point.
                bool straight = longer == width && span > 0;
                passed.push_back(to);
                for (std::size_t k = 0; k < passed.size() && straight; ++k) {
                    const Vector2 p = pointAt(passed[k]);
                    // The cross product is the distance of p from the line a-b times span, so both
                    // sides carry that factor and no division is needed: for a span of 100 the
                    // limit is 5.
                    straight = std::fabs((b.X - a.X) * (p.Y - a.Y) - (b.Y - a.Y) * (p.X - a.X)) <= Straight * span;
                }
                if (straight) {
                    to = next;
                    depth = longerDepth;
                    continue;
                }
            }
            emit();
            // The held stroke ended at to, so the new one starts there and the strokes of a run
            // join without a gap.
            from = to;
            to = next;
            passed.clear();
            width = widthOf(from, to, depth);
        }
        emit();
    }
}

// ---------------------------------------------------------------------------------------------
// Projection

Matrix4x4 MeshProjection::ViewMatrix(const scene::Mesh3DCamera& camera) {
    // The rows of the orientation are the axes; set as columns, they turn a row vector into view
    // space. The last row moves the eye to the origin: an eye at (0, 0, 5) with back (0, 0, 1)
    // gives M[3][2] = -5, so the world origin lands at z = -5.
    const Matrix4x4 o = camera.Orientation();
    const Vector3 right{o.M[0][0], o.M[0][1], o.M[0][2]};
    const Vector3 up{o.M[1][0], o.M[1][1], o.M[1][2]};
    const Vector3 back{o.M[2][0], o.M[2][1], o.M[2][2]};
    const Vector3 eye = camera.Eye();
    Matrix4x4 view;
    const Vector3 axes[3] = {right, up, back};
    for (int c = 0; c < 3; ++c) {
        view.M[0][c] = axes[c].X;
        view.M[1][c] = axes[c].Y;
        view.M[2][c] = axes[c].Z;
        view.M[3][c] = -Vector3::Dot(axes[c], eye);
    }
    return view;
}

// Maps 0..1 to 0..255: 0.5 gives 127.5, which nearbyint in its default mode takes to the even 128.
// NaN is handled first because clamp lets it through and its conversion to int is undefined.
int MeshProjection::Component(float channel) {
    if (std::isnan(channel)) return 0;
    const double scaled = std::nearbyint(static_cast<double>(std::clamp(channel, 0.0f, 1.0f)) * 255.0);
    return static_cast<int>(scaled);
}

// Counts what the scene holds, before projection, so triangles that Accepted later turns away are
// included. A kind without a case adds nothing.
std::int64_t MeshProjection::CountPrimitives(const scene::MeshScene* scene) {
    if (scene == nullptr) throw ArgumentNullError("scene");
    std::int64_t count = 0;
    for (const auto& node : scene->Nodes()) {
        const auto& g = *node.Geometry;
        switch (g.PrimitiveKind) {
            case scene::MeshPrimitiveKind::Triangles:
                count += g.TriangleCount();
                break;
            case scene::MeshPrimitiveKind::Points:
                count += static_cast<std::int64_t>(g.Positions.size());
                break;
            case scene::MeshPrimitiveKind::Lines:
                count += g.LineCount();
                break;
            default:
                break;
        }
    }
    return count;
}

namespace {

// Input shared by the parallel steps, which only read it. Scene and Camera are references, and
// NodeProjector keeps a reference to the context itself, so it must outlive the projectors.
// Options is null when no outlines are asked for. Project fills the fields by position, so their
// order here and there must agree.
struct ProjectionContext {
    const scene::MeshScene& Scene;
    const scene::Mesh3DCamera& Camera;
    float Width, Height;
    const MeshOutlineOptions* Options;
    bool Points;
    ScreenMapping Screen;
    scene::Mesh3DAppearanceValues Appearance;
    Vector3 KeyLight, FillLight;
};

// Rotation about the y axis: a quarter turn takes (0, 0, 1) to (1, 0, 0), and y stays as it is.
Vector3 Turned(Vector3 v, float a) {
    const float c = std::cos(a), s = std::sin(a);
    return {v.X * c + v.Z * s, v.Y, -v.X * s + v.Z * c};
}

// The projected triangles of all nodes, unsorted, with their parallel lists.
struct TriangleLists {
    std::vector<MeshProjectedTriangle> Triangles;
    std::vector<MeshProjection::CornerDepths> Nearness;
    // Only when shapes are wanted:
    std::vector<MeshProjection::WeldedTriangle> Welded;
    std::vector<std::int32_t> Parts;
};

Vector4 SampleTexture(const scene::MeshTexturePixels& pixels, Vector2 uv) {
    // White is the neutral answer when there are no pixels, or too few below: the caller
    // multiplies by it and keeps its colour.
    if (pixels.Width <= 0 || pixels.Height <= 0) return {1, 1, 1, 1};
    auto wrap = [](float v) { return v - std::floor(v); };
    // The texture repeats: u = -0.25 wraps to 0.75, which is column 3 of 4. A tiny negative value
    // can round up to 1 in wrap, and the min on the column and row keeps that inside the image.
    const float u = std::isfinite(uv.X) ? wrap(uv.X) : 0, v = std::isfinite(uv.Y) ? wrap(uv.Y) : 0;
    const int x = std::min(pixels.Width - 1, static_cast<int>(u * pixels.Width));
    const int y = std::min(pixels.Height - 1, static_cast<int>(v * pixels.Height));
    const std::size_t at = (static_cast<std::size_t>(y) * pixels.Width + x) * 4;
    if (at + 3 >= pixels.Rgba.size()) return {1, 1, 1, 1};
    return {pixels.Rgba[at] / 255.0f, pixels.Rgba[at + 1] / 255.0f, pixels.Rgba[at + 2] / 255.0f,
            pixels.Rgba[at + 3] / 255.0f};
}

// Holds the mapped vertices of one node and answers questions about its triangles. MapVertices
// must run before Lines, CountBlock and WriteBlock, which index screen_. After that the methods
// only read, so blocks of one node can run in parallel.
class NodeProjector {
public:
    NodeProjector(const ProjectionContext& context, std::size_t nodeIndex)
        : c_(context), node_(context.Scene.Nodes()[nodeIndex]), g_(*node_.Geometry) {
        partIndex_ = context.Scene.PartOf(static_cast<std::int64_t>(nodeIndex));
        base_ = g_.Material ? g_.Material->BaseColor : context.Appearance.SurfaceColor;
        mode_ = context.Appearance.PartColors;
        if (g_.Material && g_.Material->Texture && g_.Material->Texture->Pixels)
            texture_ = g_.Material->Texture->Pixels.get();
        const bool indexed = g_.IsIndexed();
        corners_ = indexed ? g_.Indices.size() : g_.Positions.size();
    }

    // An index outside the positions gives -1, and the callers then drop the whole line or
    // triangle instead of reading past the arrays.
    std::int32_t Corner(std::size_t k) const {
        if (!g_.IsIndexed()) return static_cast<std::int32_t>(k);
        const std::int32_t v = g_.Indices[k];
        return v >= 0 && static_cast<std::size_t>(v) < g_.Positions.size() ? v : -1;
    }

    // Part colours come before vertex colours, and those before the base colour; a node with
    // OwnEdges skips the part colours. Surfaces mode on a geometry without surface starts falls
    // back to one colour for the part.
    Vector4 ColorAt(std::int32_t vertex) const {
        Vector4 color;
        if (mode_ != scene::MeshPartColors::None && !node_.OwnEdges) {
            if (mode_ == scene::MeshPartColors::Surfaces && !g_.SurfaceStarts.empty()) {
                const auto& starts = g_.SurfaceStarts;
                // Counts the starts at or below the vertex, so the starts must ascend: with 0,
                // 100, 250, vertex 120 gives 2.
                const auto n = std::upper_bound(starts.begin(), starts.end(), vertex) - starts.begin();
                color = scene::Mesh3DAppearance::PartColor(n);
            } else {
                color = scene::Mesh3DAppearance::PartColor(static_cast<std::int64_t>(partIndex_) + 1000000);
            }
        } else if (static_cast<std::size_t>(vertex) < g_.Colors.size()) {
            color = g_.Colors[vertex];
        } else {
            color = base_;
        }
        // The alpha of the source colour is dropped here, so a translucent colour goes on as
        // opaque.
        color.W = 1;
        return color;
    }

    // World point, screen point and depth of every position.
    void MapVertices() {
        const auto& positions = g_.Positions;
        world_.resize(positions.size());
        screen_.resize(positions.size());
        const bool identity = node_.Transform.IsIdentity();
        // Element i is written by one task alone, so the arrays need their full size before the
        // loop but no locks.
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, positions.size(), Chunk), [&](const auto& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                const Vector3 w = identity ? positions[i] : node_.Transform.TransformPoint(positions[i]);
                world_[i] = w;
                screen_[i] = c_.Screen(w);
            }
        });
    }

    void Lines(std::vector<MeshProjectedLine>& lines, std::vector<MeshProjection::OverlaySegment>& overlay) const {
        // Corners are taken in pairs and an odd last one is left out. A line with an end that has
        // no screen place is dropped whole, not clipped.
        for (std::size_t k = 0; k + 2 <= corners_; k += 2) {
            const std::int32_t a = Corner(k), b = Corner(k + 1);
            if (a < 0 || b < 0) continue;
            const ScreenPoint& p = screen_[a];
            const ScreenPoint& q = screen_[b];
            if (!p.Visible || !q.Visible) continue;
            if (node_.OwnEdges) {
                // Own edges wait in the overlay because the depth buffer that clips them is built
                // later, from the triangles of all nodes.
                if (c_.Options && !c_.Points)
                    overlay.push_back({p.Point, q.Point, p.Depth, q.Depth, p.Nearness, q.Nearness});
            } else if (!c_.Points) {
                lines.push_back({p.Point, q.Point, ColorAt(a), p.Depth, 1.0f});
            }
        }
    }

    // Triangle runs are taken in blocks of Chunk: first counted, then written at an offset the
    // caller gives, so that all nodes' blocks share one parallel loop.
    std::size_t Blocks() const { return (corners_ / 3 + Chunk - 1) / Chunk; }

    // Must keep exactly the triangles that WriteBlock writes. Both ask Accepted; if they differed,
    // a block would write into its neighbour's places.
    std::size_t CountBlock(std::size_t k) const {
        std::size_t kept = 0;
        std::int32_t ia, ib, ic;
        for (std::size_t t = k * Chunk, end = std::min(corners_ / 3, (k + 1) * Chunk); t < end; ++t)
            kept += Accepted(t, ia, ib, ic);
        return kept;
    }

    // With shading, the welded corners hold the node's vertex indices, which the caller turns
    // into weld numbers.
    void WriteBlock(std::size_t k, TriangleLists& lists, std::size_t write, bool shade) const {
        const Vector3 eye = c_.Screen.Eye();
        std::int32_t ia, ib, ic;
        for (std::size_t t = k * Chunk, end = std::min(corners_ / 3, (k + 1) * Chunk); t < end; ++t) {
            if (!Accepted(t, ia, ib, ic)) continue;
            const ScreenPoint& a = screen_[ia];
            const ScreenPoint& b = screen_[ib];
            const ScreenPoint& c = screen_[ic];
            MeshProjectedTriangle& out = lists.Triangles[write];
            out.A = a.Point;
            out.B = b.Point;
            out.C = c.Point;
            // The mean distance of the corners orders whole triangles from far to near; hiding
            // works on the nearness of the corners instead.
            out.Depth = (a.Depth + b.Depth + c.Depth) / 3;
            lists.Nearness[write] = {a.Nearness, b.Nearness, c.Nearness};
            if (shade) {
                out.Color = Shade(ia, ib, ic, world_[ia], world_[ib], world_[ic], eye);
                lists.Welded[write] = {ia, ib, ic};
                lists.Parts[write] = partIndex_;
            }
            ++write;
        }
    }

    // Hands back the three corners and whether the triangle is kept. The sign of the area is
    // dropped, so triangles of either winding pass. When it returns false the corners may be -1.
    bool Accepted(std::size_t t, std::int32_t& ia, std::int32_t& ib, std::int32_t& ic) const {
        ia = Corner(3 * t), ib = Corner(3 * t + 1), ic = Corner(3 * t + 2);
        if (ia < 0 || ib < 0 || ic < 0) return false;
        const ScreenPoint& a = screen_[ia];
        const ScreenPoint& b = screen_[ib];
        const ScreenPoint& c = screen_[ic];
        if (!a.Visible || !b.Visible || !c.Visible) return false;
        const float area = std::fabs((b.Point.X - a.Point.X) * (c.Point.Y - a.Point.Y) -
                                     (b.Point.Y - a.Point.Y) * (c.Point.X - a.Point.X)) *
                           0.5f;
        // On a 1000 x 1000 drawing a triangle needs at least 0.1 square units. A NaN area fails
        // the comparison and is dropped as well.
        return area >= c_.Width * c_.Height * 1e-7f;
    }

    const std::vector<Vector3>& World() const { return world_; }
    bool IsTextured() const { return texture_ != nullptr; }
    Vector3 Eye() const { return c_.Screen.Eye(); }

    // The shading normal of a triangle: its vertex normals, else its plane; unit length, not
    // yet turned towards the eye.
    Vector3 Normal(std::int32_t ia, std::int32_t ib, std::int32_t ic, Vector3 wa, Vector3 wb, Vector3 wc) const {
        Vector3 normal;
        const auto& normals = g_.Normals;
        const std::size_t top = static_cast<std::size_t>(std::max({ia, ib, ic}));
        // The highest corner index lies within the normals only when all three corners have one.
        if (top < normals.size()) normal = node_.Transform.TransformVector(normals[ia] + normals[ib] + normals[ic]);
        float length = normal.Length();
        // Vertex normals that cancel out leave no direction, so the plane decides. A triangle
        // without area gets the up vector, which keeps the division below away from zero.
        if (!(length > 0)) {
            normal = Vector3::Cross(wb - wa, wc - wa);
            length = normal.Length();
            if (!(length > 0)) normal = {0, 1, 0}, length = 1;
        }
        return normal * (1.0f / length);
    }

    // Whether a triangle may lie in a flat face: its vertex normals, where it has them, are
    // alike to within the cosine given.
    bool EvenlyLit(std::int32_t ia, std::int32_t ib, std::int32_t ic, float cosine) const {
        const auto& normals = g_.Normals;
        // Missing or zero normals count as alike and leave the decision to the plane test in
        // ShadeFlatFaces. Corners b and c are compared with a but not with each other, so those
        // two may differ by up to twice the angle.
        if (static_cast<std::size_t>(std::max({ia, ib, ic})) >= normals.size()) return true;
        const Vector3 a = normals[ia], b = normals[ib], c = normals[ic];
        const float la = a.Length(), lb = b.Length(), lc = c.Length();
        if (!(la > 0 && lb > 0 && lc > 0)) return true;
        return Vector3::Dot(a, b) >= cosine * la * lb && Vector3::Dot(a, c) >= cosine * la * lc;
    }

    // The colour of a triangle before lighting: of its first corner, times its texture.
    Vector4 BaseColor(std::int32_t ia, std::int32_t ib, std::int32_t ic) const {
        Vector4 color = ColorAt(ia);
        const std::size_t top = static_cast<std::size_t>(std::max({ia, ib, ic}));
        if (texture_ && top < g_.TextureCoordinates.size()) {
            const auto& uv = g_.TextureCoordinates;
            // The coordinates are averaged before wrapping: 0.9, 1.0 and 1.1 give 1.0, right at
            // the seam, where wrapped values would mix both ends of the texture. The triangle gets
            // this one sample, whatever its size.
            const Vector2 mean{(uv[ia].X + uv[ib].X + uv[ic].X) / 3, (uv[ia].Y + uv[ib].Y + uv[ic].Y) / 3};
            const Vector4 s = SampleTexture(*texture_, mean);
            color.X *= s.X;
            color.Y *= s.Y;
            color.Z *= s.Z;
        }
        return color;
    }

    // A colour lit with a normal seen from a direction (both unit length).
    Vector4 Lit(Vector4 base, Vector3 normal, Vector3 view) const {
        // A surface seen from behind is lit as though it faced the viewer, so winding does not
        // matter.
        if (Vector3::Dot(normal, view) < 0) normal = normal * -1.0f;
        return scene::Mesh3DLighting::ShadeFlat(base, normal, view, c_.KeyLight, c_.FillLight, 0.35f, 0,
                                                c_.Appearance.MatteSurfaces);
    }

private:
    Vector4 Shade(std::int32_t ia, std::int32_t ib, std::int32_t ic, Vector3 wa, Vector3 wb, Vector3 wc,
                  Vector3 eye) const {
        const Vector3 view = Normalize(eye - (wa + wb + wc) * (1.0f / 3.0f));
        return Lit(BaseColor(ia, ib, ic), Normal(ia, ib, ic, wa, wb, wc), view);
    }

    const ProjectionContext& c_;
    const scene::MeshNode& node_;
    const scene::MeshGeometry& g_;
    std::int32_t partIndex_ = -1;
    Vector4 base_;
    scene::MeshPartColors mode_ = scene::MeshPartColors::None;
    const scene::MeshTexturePixels* texture_ = nullptr;
    std::size_t corners_ = 0;
    std::vector<Vector3> world_;
    std::vector<ScreenPoint> screen_;
};

// The outline edges of one geometry joined into polylines of welded points: a line runs on
// through a point where it meets exactly one other of its kind (silhouette or not), so that a
// curve made of edges shorter than a pixel is clipped and drawn as one.
struct OutlineChains {
    std::vector<std::int32_t> Points;       // the polylines one after another
    std::vector<std::size_t> Ends;          // end of each polyline in Points
    std::vector<std::uint8_t> Silhouettes;  // per polyline
    std::vector<std::uint32_t> Groups;      // per polyline: its set of edges that touch
};

struct OutlineEdge {
    // Indices of welded points. The kind is kept because a silhouette can have another width, so
    // the two kinds are not joined into one line.
    std::int32_t From, To;
    bool Silhouette;
};

OutlineChains Chain(std::span<const OutlineEdge> edges, std::size_t pointCount) {
    OutlineChains chains;
    // Edges per point, in edge order.
    std::vector<std::uint32_t> starts(pointCount + 1, 0), incident(edges.size() * 2);
    for (const auto& e : edges) ++starts[e.From + 1], ++starts[e.To + 1];
    for (std::size_t p = 0; p < pointCount; ++p) starts[p + 1] += starts[p];
    {
        std::vector<std::uint32_t> fill(starts.begin(), starts.end() - 1);
        for (std::size_t e = 0; e < edges.size(); ++e) {
            incident[fill[edges[e].From]++] = static_cast<std::uint32_t>(e);
            incident[fill[edges[e].To]++] = static_cast<std::uint32_t>(e);
        }
    }
    // Edges that touch form a group.
    std::vector<std::uint32_t> group(edges.size());
    for (std::size_t e = 0; e < edges.size(); ++e) group[e] = static_cast<std::uint32_t>(e);
    auto root = [&](std::uint32_t e) { return detail::Root(group, e); };
    for (std::size_t p = 0; p < pointCount; ++p)
        for (std::uint32_t k = starts[p] + 1; k < starts[p + 1]; ++k) {
            const std::uint32_t a = root(incident[starts[p]]), b = root(incident[k]);
            // The smaller root wins, so a group is numbered by its lowest edge, whatever the order
            // of joining.
            if (a != b) group[std::max(a, b)] = std::min(a, b);
        }
    std::vector<std::uint8_t> used(edges.size(), 0);
    // The edge that continues a line of the given kind at a point, or none.
    auto onward = [&](std::int32_t point, std::uint32_t arriving) -> std::optional<std::uint32_t> {
        // One edge means the line ends here, three or more a junction; both stop it. An edge whose
        // two ends are the same point finds itself as the next one, and the used mark stops that.
        if (starts[point + 1] - starts[point] != 2) return std::nullopt;
        const std::uint32_t first = incident[starts[point]], second = incident[starts[point] + 1];
        const std::uint32_t next = first == arriving ? second : first;
        if (used[next] || edges[next].Silhouette != edges[arriving].Silhouette) return std::nullopt;
        return next;
    };
    // Follows a line on from the point an edge reached, adding the points it passes.
    auto follow = [&](std::int32_t point, std::uint32_t at, std::vector<std::int32_t>& passed) {
        while (const auto next = onward(point, at)) {
            used[*next] = 1;
            point = edges[*next].From == point ? edges[*next].To : edges[*next].From;
            at = *next;
            passed.push_back(point);
        }
    };
    std::vector<std::int32_t> back;
    for (std::uint32_t e = 0; e < edges.size(); ++e) {
        if (used[e]) continue;
        used[e] = 1;
        back.clear();
        follow(edges[e].From, e, back);
        chains.Points.insert(chains.Points.end(), back.rbegin(), back.rend());
        chains.Points.push_back(edges[e].From);
        chains.Points.push_back(edges[e].To);
        follow(edges[e].To, e, chains.Points);
        chains.Ends.push_back(chains.Points.size());
        chains.Silhouettes.push_back(edges[e].Silhouette);
        chains.Groups.push_back(root(e));
    }
    return chains;
}

// Outline strokes of every triangle node: silhouettes, and creases and boundaries unless the
// model brings its own edges, joined into lines; a set of touching lines shorter than 1.5
// pixels in all is a speck and left out.
std::vector<MeshProjectedLine> Outlines(const ProjectionContext& c, const MeshProjection::DepthBuffer* buffer) {
    const MeshOutlineOptions& options = *c.Options;
    const float reference = options.ScaleWithDepth ? c.Camera.Distance : 0;
    const float crease = scene::MeshEdgeGraph::CreaseCosine(options.CreaseAngle);
    const float cell = scene::MeshEdgeGraph::WeldGridFor(c.Scene.Bounds());
    const bool own = c.Scene.HasOwnEdges();
    const Vector3 eye = c.Screen.Eye();
    const auto& nodes = c.Scene.Nodes();
    std::vector<std::vector<MeshProjectedLine>> perNode(nodes.size());
    tbb::parallel_for(std::size_t{0}, nodes.size(), [&](std::size_t n) {
        const auto& node = nodes[n];
        const auto& g = *node.Geometry;
        if (g.PrimitiveKind != scene::MeshPrimitiveKind::Triangles || g.Positions.empty()) return;
        const auto graph = scene::MeshEdgeGraph::Build(&g, node.Transform, cell);
        std::vector<ScreenPoint> points(graph->Points.size());
        for (std::size_t i = 0; i < points.size(); ++i) points[i] = c.Screen(graph->Points[i]);
        const auto& edges = graph->Edges;
        const std::size_t chunks = (edges.size() + Chunk - 1) / Chunk;
        std::vector<std::vector<OutlineEdge>> perChunk(chunks);
        // Whether the eye lies on the side of the face that its normal points to. A silhouette
        // edge has one face that passes and one that fails.
        auto faces = [&](std::int32_t f) {
            return Vector3::Dot(graph->FaceNormals[f], eye - graph->FaceCentres[f]) >= 0;
        };
        tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t k) {
            auto& out = perChunk[k];
            const std::size_t end = std::min(edges.size(), (k + 1) * Chunk);
            for (std::size_t e = k * Chunk; e < end; ++e) {
                const scene::MeshEdge& edge = edges[e];
                const bool silhouette = edge.FaceCount == 2 && faces(edge.FirstFace) != faces(edge.SecondFace);
                const bool drawn = own ? silhouette : silhouette || graph->IsFeature(edge, crease);
                if (drawn) out.push_back({edge.From, edge.To, silhouette});
            }
        });
        std::vector<OutlineEdge> drawn;
        // Joining the pieces in chunk order keeps the edges in graph order, and Chain's lines
        // depend on that order.
        for (const auto& piece : perChunk) drawn.insert(drawn.end(), piece.begin(), piece.end());
        const OutlineChains chains = Chain(drawn, points.size());
        // Screen length of each set of touching lines.
        std::vector<float> lengths(drawn.size(), 0);
        // The step stores the end of the current line as the next beginning before l moves on.
        for (std::size_t l = 0, begin = 0; l < chains.Ends.size(); begin = chains.Ends[l++])
            for (std::size_t i = begin; i + 1 < chains.Ends[l]; ++i) {
                const ScreenPoint& a = points[chains.Points[i]];
                const ScreenPoint& b = points[chains.Points[i + 1]];
                if (a.Visible && b.Visible) lengths[chains.Groups[l]] += Length(a.Point, b.Point);
            }
        auto& out = perNode[n];
        std::vector<Vector2> line;
        std::vector<float> nearness, depths;
        auto flush = [&](bool silhouette) {
            if (line.size() >= 2) {
                // Nearness is what the buffer holds, while depths set the widths. Without
                // clipping, a segment takes its width from the depth of its first point, and the
                // width is not rounded to steps.
                if (options.RemoveHiddenLines && buffer) {
                    buffer->AddVisible(out, line, nearness, depths, options, silhouette, reference);
                } else {
                    for (std::size_t i = 0; i + 1 < line.size(); ++i)
                        out.push_back({line[i], line[i + 1], options.Color, depths[i],
                                       options.WidthAt(silhouette, depths[i], reference)});
                }
            }
            line.clear();
            nearness.clear();
            depths.clear();
        };
        for (std::size_t l = 0, begin = 0; l < chains.Ends.size(); begin = chains.Ends[l++]) {
            // Ten touching edges of 0.5 pixels sum to 5 and stay, while one such edge alone is
            // left out. The negation also drops a NaN sum.
            if (!(lengths[chains.Groups[l]] >= 1.5f)) continue;
            const bool silhouette = chains.Silhouettes[l] != 0;
            // A point behind the eye breaks the line; a point on the one before adds nothing.
            for (std::size_t i = begin; i < chains.Ends[l]; ++i) {
                const ScreenPoint& p = points[chains.Points[i]];
                if (!p.Visible) {
                    flush(silhouette);
                    continue;
                }
                // The distance is taken to the last point kept, so a run of tiny steps adds up
                // until one of its points counts.
                if (!line.empty() && !(Length(line.back(), p.Point) >= 0.01f)) continue;
                line.push_back(p.Point);
                nearness.push_back(p.Nearness);
                depths.push_back(p.Depth);
            }
            flush(silhouette);
        }
    });
    std::vector<MeshProjectedLine> result;
    std::size_t total = 0;
    for (const auto& piece : perNode) total += piece.size();
    result.reserve(total);
    // Node order here, with a stable sort after it, fixes the order of strokes of equal width,
    // whichever node finished first.
    for (const auto& piece : perNode) result.insert(result.end(), piece.begin(), piece.end());
    std::stable_sort(result.begin(), result.end(),
                     [](const MeshProjectedLine& a, const MeshProjectedLine& b) { return a.Width < b.Width; });
    return result;
}

void Dots(const ProjectionContext& c, const MeshProjection::DepthBuffer* buffer,
          std::vector<MeshProjectedLine>& lines) {
    const MeshOutlineOptions* options = c.Options;
    // Dots are hidden only when the options ask for it; a null clip lets them through.
    const MeshProjection::DepthBuffer* clip = options && options->RemoveHiddenLines ? buffer : nullptr;
    const float reference = options && options->ScaleWithDepth ? c.Camera.Distance : 0;
    const auto& nodes = c.Scene.Nodes();
    for (const auto& node : nodes) {
        const auto& g = *node.Geometry;
        const bool taken = g.PrimitiveKind == scene::MeshPrimitiveKind::Points || (c.Points && !node.OwnEdges);
        if (!taken) continue;
        const Vector4 base = g.Material ? g.Material->BaseColor : c.Appearance.SurfaceColor;
        const std::size_t start = lines.size();
        // Room for every position is made first, so that a task writes to its own slots. kept
        // holds bytes and not vector<bool>, whose packed bits could not be written by several
        // threads at once.
        lines.resize(start + g.Positions.size());
        std::vector<std::uint8_t> kept(g.Positions.size(), 0);
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, g.Positions.size(), Chunk), [&](const auto& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                const ScreenPoint p = c.Screen(node.Transform.TransformPoint(g.Positions[i]));
                if (!p.Visible || (clip && !clip->IsVisible(p.Point, p.Nearness))) continue;
                const Vector4 color = options ? options->Color : i < g.Colors.size() ? g.Colors[i] : base;
                const float width = options ? 2 * options->WidthAt(false, p.Depth, reference) : 1.0f;
                // A dot is a line with both ends at one point; its size is the width, twice the
                // line width when options are given.
                lines[start + i] = {p.Point, p.Point, color, p.Depth, width};
                kept[i] = 1;
            }
        });
        std::size_t write = start;
        // Closes the holes in order: with kept 1, 0, 1 the third dot moves to the second slot.
        // write does not pass the slot being read, so nothing unread is overwritten.
        for (std::size_t i = 0; i < kept.size(); ++i)
            if (kept[i]) lines[write++] = lines[start + i];
        lines.resize(write);
    }
}

// One block of one node's triangles.
struct TriangleJob {
    std::size_t Node, Block;
};

// The triangles of every node's projector, written at their places in node order.
struct ProjectedTriangles {
    std::vector<std::unique_ptr<NodeProjector>> Projectors;  // none for point nodes
    std::vector<TriangleJob> Jobs;                           // in node order
    std::vector<std::size_t> Offsets;                        // each job's first triangle; the total last
};

// Vertices of every node are mapped at once; line nodes go to the lines and the overlay, the
// triangle nodes give their blocks.
ProjectedTriangles MapNodes(const ProjectionContext& c, std::vector<MeshProjectedLine>& lines,
                            std::vector<MeshProjection::OverlaySegment>& overlay) {
    const auto& nodes = c.Scene.Nodes();
    ProjectedTriangles p;
    p.Projectors.resize(nodes.size());
    tbb::parallel_for(std::size_t{0}, nodes.size(), [&](std::size_t n) {
        if (nodes[n].Geometry->PrimitiveKind == scene::MeshPrimitiveKind::Points) return;
        p.Projectors[n] = std::make_unique<NodeProjector>(c, n);
        p.Projectors[n]->MapVertices();
    });
    // Serial on purpose of order: lines and jobs come out by node, and WriteTriangles and
    // NumberWelds rely on the jobs of one node standing together.
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        if (!p.Projectors[n]) continue;
        if (nodes[n].Geometry->PrimitiveKind == scene::MeshPrimitiveKind::Lines) {
            p.Projectors[n]->Lines(lines, overlay);
            continue;
        }
        for (std::size_t k = 0; k < p.Projectors[n]->Blocks(); ++k) p.Jobs.push_back({n, k});
    }
    return p;
}

// The triangle blocks of all nodes run in one parallel loop, each writing at its place.
void WriteTriangles(ProjectedTriangles& p, TriangleLists& lists, bool wantShapes) {
    const auto& jobs = p.Jobs;
    auto& offsets = p.Offsets;
    // Counts are stored one place up so that the running sum turns them into starts: counts 3, 0,
    // 5 give 0, 3, 3, 8, and the third job writes places 3 to 7. This leaves the blocks apart, so
    // they need no locks.
    offsets.assign(jobs.size() + 1, 0);
    tbb::parallel_for(std::size_t{0}, jobs.size(),
                      [&](std::size_t j) { offsets[j + 1] = p.Projectors[jobs[j].Node]->CountBlock(jobs[j].Block); });
    for (std::size_t j = 0; j < jobs.size(); ++j) offsets[j + 1] += offsets[j];
    lists.Triangles.resize(offsets.back());
    lists.Nearness.resize(offsets.back());
    if (wantShapes) {
        lists.Welded.resize(offsets.back());
        lists.Parts.resize(offsets.back());
    }
    tbb::parallel_for(std::size_t{0}, jobs.size(), [&](std::size_t j) {
        p.Projectors[jobs[j].Node]->WriteBlock(jobs[j].Block, lists, offsets[j], wantShapes);
    });
}

// The triangles of one node in the lists, with its vertices in order of first use by a corner
// and their weld numbers.
struct NodeRange {
    // Begin and End are places in the triangle lists, End excluded.
    std::size_t Node, Begin, End;
    std::vector<std::int32_t> Order;    // vertex indices by first use
    std::vector<std::int32_t> Numbers;  // weld number per entry of Order
};

// Flat faces are shaded once: welded neighbours of a node that lie in one plane and share a
// colour form a face, lit with its mean normal as seen from its middle, so that every triangle
// of it gets the same colour (per triangle, the light would differ by the direction of view).
// The corners of the triangles still hold the entries of their range's vertex order.
void ShadeFlatFaces(const ProjectedTriangles& p, std::span<const NodeRange> ranges, TriangleLists& lists, float span) {
    // Planes meet within about a thousandth of a radian, and lie within that of each other
    // plus a millionth of the scene's size.
    constexpr double Angle = 1e-3, Cosine = 1 - Angle * Angle / 2;
    const double gap = 1e-6 * static_cast<double>(span);
    tbb::parallel_for(std::size_t{0}, ranges.size(), [&](std::size_t r) {
        const NodeRange& range = ranges[r];
        const NodeProjector& projector = *p.Projectors[range.Node];
        // A textured triangle has its own sampled colour, so these nodes keep the colours that
        // WriteBlock gave them.
        if (projector.IsTextured()) return;
        const auto& world = projector.World();
        const Vector3 eye = projector.Eye();
        const auto n = static_cast<std::uint32_t>(range.End - range.Begin);
        auto corners = [&](std::uint32_t i) {
            // Corners hold entries of Order at this stage, so the vertex index is one lookup away.
            const auto& w = lists.Welded[range.Begin + i];
            return std::array<std::int32_t, 3>{range.Order[w.A], range.Order[w.B], range.Order[w.C]};
        };
        // Each triangle's plane normal, turned towards the eye; zero without area, and for a
        // triangle of a curved surface (vertex normals that differ), which is lit on its own.
        std::vector<Vector3> planes(n);
        std::uint32_t flat = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            const auto v = corners(i);
            // A triangle skipped here keeps a zero plane, which keeps it out of the joining below.
            if (!projector.EvenlyLit(v[0], v[1], v[2], static_cast<float>(Cosine))) continue;
            ++flat;
            const Vector3 a = world[v[0]], b = world[v[1]], c = world[v[2]];
            const double ux = b.X - a.X, uy = b.Y - a.Y, uz = b.Z - a.Z;
            const double vx = c.X - a.X, vy = c.Y - a.Y, vz = c.Z - a.Z;
            double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
            const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
            if (!(length > 0) || !std::isfinite(length)) continue;
            // Turning the normals towards the eye lets neighbours with opposite winding still
            // count as one plane.
            const double toward = nx * (eye.X - a.X) + ny * (eye.Y - a.Y) + nz * (eye.Z - a.Z);
            const double sign = toward < 0 ? -1 : 1;
            planes[i] = {static_cast<float>(sign * nx / length), static_cast<float>(sign * ny / length),
                         static_cast<float>(sign * nz / length)};
        }
        // Fewer than two candidates cannot form a face.
        if (flat < 2) return;
        // Whether the triangles of two faces lie in the plane of the other's first triangle.
        auto inPlane = [&](std::uint32_t face, std::uint32_t other) {
            const Vector3 normal = planes[face];
            if (Vector3::Dot(normal, planes[other]) < Cosine) return false;
            const Vector3 origin = world[corners(face)[0]];
            for (std::int32_t v : corners(other)) {
                const Vector3 d = world[v] - origin;
                // The slack grows with the distance from the origin: a corner 10 units away may
                // lie 0.01 off the plane. gap covers rounding for corners close to the origin,
                // where the first part nearly vanishes.
                if (std::fabs(static_cast<double>(Vector3::Dot(normal, d))) > Angle * d.Length() + gap) return false;
            }
            return true;
        };
        std::vector<std::uint32_t> parent(n);
        for (std::uint32_t i = 0; i < n; ++i) parent[i] = i;
        detail::FlatMap<std::uint32_t> sides(static_cast<std::size_t>(n) * 2);
        for (std::uint32_t i = 0; i < n; ++i) {
            if (planes[i].Length() == 0) continue;
            const auto& w = lists.Welded[range.Begin + i];
            // Sides are matched by weld number and not by vertex, so triangles that repeat a
            // vertex at the same place are still neighbours.
            const MeshProjection::WeldedTriangle welded{range.Numbers[w.A], range.Numbers[w.B], range.Numbers[w.C]};
            detail::ForEachSide(welded, [&](std::uint64_t key, MeshProjection::CornerPair) {
                bool added = false;
                // The first triangle on a side is stored and later ones are tried against it, so
                // on a side shared by three, the third meets the first and not the second.
                const std::uint32_t u = sides.FindOrAdd(key, i, added);
                if (added) return;
                const std::uint32_t ru = detail::Root(parent, u), ri = detail::Root(parent, i);
                // The roots stand for their faces. The test measures one triangle's corners
                // against the other's plane and is not symmetric, so it has to pass both ways.
                if (ru == ri || !inPlane(ru, ri) || !inPlane(ri, ru)) return;
                const auto cu = corners(ru), ci = corners(ri);
                const Vector4 bu = projector.BaseColor(cu[0], cu[1], cu[2]),
                              bi = projector.BaseColor(ci[0], ci[1], ci[2]);
                // Equality is exact and taken before lighting, so the root's base colour holds for
                // the whole face when it is lit below.
                if (bu == bi) parent[ri] = ru;
            });
        }
        // Per face of two or more triangles: area-weighted normal and middle.
        struct Face {
            double Normal[3] = {0, 0, 0}, Middle[3] = {0, 0, 0}, Area = 0;
            std::uint32_t Count = 0;
        };
        std::vector<std::int32_t> faceOf(n, -1);
        std::vector<std::uint32_t> count(n, 0);
        for (std::uint32_t i = 0; i < n; ++i) {
            // From here on parent[i] is the root itself, and the loops below read it without a
            // search.
            parent[i] = detail::Root(parent, i);
            ++count[parent[i]];
        }
        std::vector<Face> faces;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t root = parent[i];
            if (count[root] < 2) continue;
            if (faceOf[root] < 0) {
                faceOf[root] = static_cast<std::int32_t>(faces.size());
                faces.emplace_back();
            }
            Face& face = faces[static_cast<std::size_t>(faceOf[root])];
            const auto v = corners(i);
            const Vector3 a = world[v[0]], b = world[v[1]], c = world[v[2]];
            const Vector3 middle = (a + b + c) * (1.0f / 3.0f);
            Vector3 normal = projector.Normal(v[0], v[1], v[2], a, b, c);
            // Normals are turned before they are summed; neighbours of opposite winding would
            // otherwise cancel out.
            if (Vector3::Dot(normal, eye - middle) < 0) normal = normal * -1.0f;
            const double area = 0.5 * static_cast<double>(Vector3::Cross(b - a, c - a).Length());
            const float xyz[2][3] = {{normal.X, normal.Y, normal.Z}, {middle.X, middle.Y, middle.Z}};
            for (int k = 0; k < 3; ++k) {
                // Weighting by area makes the mean independent of how the face is cut: middles at
                // x = 0 and x = 4 with areas 3 and 1 give x = 1.
                face.Normal[k] += area * xyz[0][k];
                face.Middle[k] += area * xyz[1][k];
            }
            face.Area += area;
            ++face.Count;
        }
        std::vector<Vector4> colors(faces.size());
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t root = parent[i];
            // Lights a face once, when the loop comes to its root.
            if (faceOf[root] < 0 || root != i) continue;
            const Face& face = faces[static_cast<std::size_t>(faceOf[root])];
            // The areas can still come out as zero in float, and dividing by them would give no
            // middle, so the face takes the colour its root already has.
            if (!(face.Area > 0)) {
                colors[static_cast<std::size_t>(faceOf[root])] = lists.Triangles[range.Begin + i].Color;
                continue;
            }
            const Vector3 middle{static_cast<float>(face.Middle[0] / face.Area),
                                 static_cast<float>(face.Middle[1] / face.Area),
                                 static_cast<float>(face.Middle[2] / face.Area)};
            Vector3 normal = Normalize({static_cast<float>(face.Normal[0]), static_cast<float>(face.Normal[1]),
                                        static_cast<float>(face.Normal[2])});
            // If the summed normals vanish, the root's plane normal serves; a joined triangle has
            // one that is not zero.
            if (normal.Length() == 0) normal = planes[i];
            const auto v = corners(i);
            colors[static_cast<std::size_t>(faceOf[root])] =
                projector.Lit(projector.BaseColor(v[0], v[1], v[2]), normal, Normalize(eye - middle));
        }
        for (std::uint32_t i = 0; i < n; ++i)
            if (faceOf[parent[i]] >= 0)
                lists.Triangles[range.Begin + i].Color = colors[static_cast<std::size_t>(faceOf[parent[i]])];
    });
}

// Each node lists its vertices in order of first use by a corner (nodes in parallel); one
// pass in node order then numbers their cells; flat faces are shaded; the corners take the
// numbers.
void NumberWelds(const ProjectedTriangles& p, TriangleLists& lists, detail::CellNumbers& numbers, float cell,
                 float span) {
    const auto& jobs = p.Jobs;
    const auto& offsets = p.Offsets;
    std::vector<NodeRange> ranges;
    for (std::size_t j = 0; j < jobs.size();) {
        std::size_t e = j;
        while (e < jobs.size() && jobs[e].Node == jobs[j].Node) ++e;
        // offsets has one entry more than there are jobs, so offsets[e] also exists for the last
        // node, where it is the total.
        ranges.push_back({jobs[j].Node, offsets[j], offsets[e], {}, {}});
        j = e;
    }
    tbb::parallel_for(std::size_t{0}, ranges.size(), [&](std::size_t r) {
        NodeRange& range = ranges[r];
        // Maps a vertex to its entry in Order, -1 until a corner uses it. Triangles (7, 9, 4) and
        // (9, 7, 2) give Order 7, 9, 4, 2 and become (0, 1, 2) and (1, 0, 3).
        std::vector<std::int32_t> local(p.Projectors[range.Node]->World().size(), -1);
        for (std::size_t t = range.Begin; t < range.End; ++t) {
            auto& w = lists.Welded[t];
            for (std::int32_t* corner : {&w.A, &w.B, &w.C}) {
                std::int32_t& index = local[*corner];
                if (index < 0) {
                    index = static_cast<std::int32_t>(range.Order.size());
                    range.Order.push_back(*corner);
                }
                *corner = index;
            }
        }
    });
    for (NodeRange& range : ranges) {
        const auto& world = p.Projectors[range.Node]->World();
        range.Numbers.resize(range.Order.size());
        // Serial, since a new number depends on those given before. The table is shared by all
        // nodes, so vertices of different nodes in one cell get the same number.
        for (std::size_t i = 0; i < range.Order.size(); ++i)
            range.Numbers[i] = numbers.FindOrAdd(scene::MeshEdgeGraph::CellOf(world[range.Order[i]], cell));
    }
    // This call has its place between the two steps: it needs Numbers, and it reads the corners as
    // entries of Order, which the next loop overwrites.
    ShadeFlatFaces(p, ranges, lists, span);
    tbb::parallel_for(std::size_t{0}, ranges.size(), [&](std::size_t r) {
        const NodeRange& range = ranges[r];
        tbb::parallel_for(tbb::blocked_range<std::size_t>(range.Begin, range.End, Chunk), [&](const auto& b) {
            for (std::size_t t = b.begin(); t != b.end(); ++t) {
                auto& w = lists.Welded[t];
                w = {range.Numbers[w.A], range.Numbers[w.B], range.Numbers[w.C]};
            }
        });
    });
}

// Triangle indices farthest first; NaN last; equal depths keep their order.
std::vector<std::uint32_t> FarthestFirst(const std::vector<MeshProjectedTriangle>& triangles) {
    const std::size_t count = triangles.size();
    std::vector<std::uint32_t> order(count);
    std::vector<std::uint64_t> keys(count);
    tbb::parallel_for(std::size_t{0}, count, [&](std::size_t t) {
        keys[t] = DescendingKey(triangles[t].Depth, static_cast<std::uint32_t>(t));
    });
    tbb::parallel_sort(keys.begin(), keys.end());
    // The cast drops the depth half of the key and leaves the triangle's index, so the lists
    // themselves need not move.
    for (std::size_t k = 0; k < count; ++k) order[k] = static_cast<std::uint32_t>(keys[k]);
    return order;
}

}  // namespace

MeshProjection MeshProjection::Project(const scene::MeshScene* scene, const scene::Mesh3DCamera* camera, float width,
                                       float height, const MeshOutlineOptions* options, bool points) {
    // A missing scene or camera is an error, while null options mean that no outlines are wanted.
    if (scene == nullptr) throw ArgumentNullError("scene");
    if (camera == nullptr) throw ArgumentNullError("camera");
    const auto appearance = scene::Mesh3DAppearance::Current();
    // The lights follow the camera's yaw: at 0.7 they stand exactly as listed below, and at other
    // angles they turn by the difference.
    const float turn = camera->Yaw - 0.7f;
    ProjectionContext context{*scene,
                              *camera,
                              width,
                              height,
                              options,
                              points,
                              ScreenMapping(*camera, width, height),
                              appearance,
                              Turned({0.3522082f, 0.5534701f, 0.7547319f}, turn),
                              Turned({-0.745356f, 0.2981424f, 0.5962848f}, turn)};
    // Shapes are wanted without outlines, or with outlines drawn over the surfaces.
    const bool wantShapes = !points && (options == nullptr || options->OverSurfaces);

    MeshProjection result;
    TriangleLists lists;
    std::vector<OverlaySegment> overlay;
    // Weld numbers in order of first appearance of a corner over the whole projection.
    const float cell = scene::MeshEdgeGraph::WeldGridFor(scene->Bounds());
    std::size_t expected = 0;
    for (const auto& node : scene->Nodes()) expected += node.Geometry->Positions.size();
    detail::CellNumbers numbers(wantShapes ? expected / 2 : 16);

    {
        // The projectors and their vertex tables end with this block, before the depth buffer
        // takes its memory. The lists hold what the later steps need.
        ProjectedTriangles projected = MapNodes(context, result.lines_, overlay);
        WriteTriangles(projected, lists, wantShapes);
        if (wantShapes) NumberWelds(projected, lists, numbers, cell, scene->Bounds().Size().Length());
    }

    const std::vector<std::uint32_t> order = FarthestFirst(lists.Triangles);
    SortDescending(result.lines_, [](const MeshProjectedLine& l) { return l.Depth; });

    // Stays null when no triangle was kept. Dots are then not hidden, the overlay is skipped and
    // no shapes are made.
    std::unique_ptr<DepthBuffer> buffer;
    // The nearest depth wins in any order; memory order keeps the buffer writes local.
    if (!order.empty()) buffer = std::make_unique<DepthBuffer>(width, height, lists.Triangles, lists.Nearness);

    if (options && !points) {
        // Comes before the overlay, since it assigns the list to which the overlay's strokes are
        // added.
        result.edgeLines_ = Outlines(context, buffer.get());
        if (buffer)
            for (const auto& s : overlay) {
                const Vector2 points[2] = {s.Start, s.End};
                const float nearness[2] = {s.StartNearness, s.EndNearness}, depths[2] = {s.StartDepth, s.EndDepth};
                // Own edges are clipped by nearness, as outlines are, but they count as plain
                // edges and take a reference of 0.
                buffer->AddVisible(result.edgeLines_, points, nearness, depths, *options, false, 0);
            }
    }

    const std::size_t linesBefore = result.lines_.size();
    Dots(context, buffer.get(), result.lines_);
    // Dots were added behind the sorted lines, so the list is sorted again. The sort is stable, so
    // a line stays ahead of a dot of equal depth.
    if (result.lines_.size() > linesBefore)
        SortDescending(result.lines_, [](const MeshProjectedLine& l) { return l.Depth; });

    // The surface step has a buffer of its own; this one is no longer needed.
    const bool drawn = buffer != nullptr;
    buffer.reset();
    if (wantShapes && drawn)
        result.shapes_ = Surfaces({lists.Triangles, lists.Nearness, lists.Welded, lists.Parts}, order, width, height);
    return result;
}

}  // namespace tessaly::exporting
