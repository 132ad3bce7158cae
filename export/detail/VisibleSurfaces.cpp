#include "export/detail/VisibleSurfaces.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

namespace tessaly::exporting::detail {

using scene::Vector2;
using Point = ClipperLib::DoublePoint;

namespace {

constexpr std::uint64_t Empty = ~std::uint64_t{0};
constexpr std::uint32_t Empty32 = ~std::uint32_t{0};
// Marks the entry of a triangle that touches a sample without holding its centre.
constexpr std::uint32_t TouchFlag = std::uint32_t{1} << 31;
// The buffer only finds what may cover a triangle; the cut itself is exact.
constexpr int SamplesPerPixel = 1;
// Samples around a triangle whose nearer triangles count as covering it: what covers it only
// between its own sample centres is found there.
constexpr float Reach = 1;
// A triangle that holds no sample centre is kept at the samples whose cells it touches.
constexpr float Touch = 0.71f;
// The drawing frame's margin in pixels: pieces end a little beyond the drawing.
constexpr double Margin = 2;
// Square pixels of area that count as nothing.
constexpr double Noticeable = 1e-3;

std::uint32_t Ordered(float value) {
    if (value == 0) value = 0;  // -0 and 0 are equal
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

float Unordered(std::uint32_t ordered) {
    return std::bit_cast<float>((ordered & 0x80000000u) ? ordered & 0x7FFFFFFFu : ~ordered);
}

bool Finite(const MeshProjection::CornerDepths& k) {
    return std::isfinite(k.A) && std::isfinite(k.B) && std::isfinite(k.C);
}

double Cross(Point o, Point a, Point b) {
    return (a.X - o.X) * (b.Y - o.Y) - (a.Y - o.Y) * (b.X - o.X);
}

double Square(Point a, Point b) {
    return (a.X - b.X) * (a.X - b.X) + (a.Y - b.Y) * (a.Y - b.Y);
}

// Keeps the part of a convex polygon where value(point) <= 0 for an affine value.
template <class Value>
void ClipBelow(std::vector<Point>& polygon, std::vector<Point>& scratch, Value&& value) {
    // A crossing next to a corner lands on it: such repeats would make edges without length,
    // which bound nothing.
    constexpr double Repeat = 1e-18;  // square pixels
    auto add = [&](Point p) {
        if (scratch.empty() || Square(p, scratch.back()) > Repeat) scratch.push_back(p);
    };
    scratch.clear();
    const std::size_t n = polygon.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Point p = polygon[i], q = polygon[(i + 1) % n];
        const double vp = value(p), vq = value(q);
        if (vp <= 0) add(p);
        if ((vp < 0 && vq > 0) || (vp > 0 && vq < 0)) {
            const double t = vp / (vp - vq);
            add({p.X + (q.X - p.X) * t, p.Y + (q.Y - p.Y) * t});
        }
    }
    while (scratch.size() > 1 && Square(scratch.front(), scratch.back()) <= Repeat) scratch.pop_back();
    polygon.swap(scratch);
}

// The polygon inside the drawing frame.
void ClipToFrame(std::vector<Point>& polygon, std::vector<Point>& scratch, double width, double height) {
    bool inside = true;
    for (const Point p : polygon)
        inside = inside && p.X >= -Margin && p.X <= width + Margin && p.Y >= -Margin && p.Y <= height + Margin;
    if (inside) return;
    ClipBelow(polygon, scratch, [](Point p) { return -Margin - p.X; });
    ClipBelow(polygon, scratch, [&](Point p) { return p.X - (width + Margin); });
    ClipBelow(polygon, scratch, [](Point p) { return -Margin - p.Y; });
    ClipBelow(polygon, scratch, [&](Point p) { return p.Y - (height + Margin); });
}

// The polygon in fixed point, turned positive unless asked to keep its turn; empty when it has
// no area left.
IntPath ToInt(const std::vector<Point>& polygon, bool keepTurn = false) {
    IntPath path;
    path.reserve(polygon.size());
    for (const Point p : polygon) {
        const ClipperLib::IntPoint q(static_cast<ClipperLib::cInt>(std::llround(p.X * IntScale)),
                                     static_cast<ClipperLib::cInt>(std::llround(p.Y * IntScale)));
        if (path.empty() || !(path.back() == q)) path.push_back(q);
    }
    while (path.size() > 1 && path.front() == path.back()) path.pop_back();
    if (path.size() < 3) return {};
    const double area = ClipperLib::Area(path);
    if (area == 0) return {};
    if (area < 0 && !keepTurn) std::reverse(path.begin(), path.end());
    return path;
}

// How two convex polygons lie: apart (sharing at most a line), the second covering the first,
// or overlapping otherwise.
enum class Overlap { Apart, Covers, Partly };

Overlap Relate(std::span<const Point> first, std::span<const Point> second) {
    constexpr double Tolerance = 1e-6;  // pixels
    auto turn = [](std::span<const Point> p) {
        double area = 0;
        for (std::size_t i = 0; i < p.size(); ++i) area += Cross({0, 0}, p[i], p[(i + 1) % p.size()]);
        return area < 0 ? -1.0 : 1.0;
    };
    auto length = [](Point p, Point q) { return std::sqrt((q.X - p.X) * (q.X - p.X) + (q.Y - p.Y) * (q.Y - p.Y)); };
    // Separated along the outward normal of an edge of `a` when `b` lies wholly beyond it
    // (within the tolerance).
    auto separates = [&](std::span<const Point> a, std::span<const Point> b) {
        const double sign = turn(a);
        for (std::size_t i = 0; i < a.size(); ++i) {
            const Point p = a[i], q = a[(i + 1) % a.size()];
            if (!(length(p, q) > 0)) continue;  // an edge without length bounds nothing
            double nearest = std::numeric_limits<double>::infinity();
            for (const Point r : b) nearest = std::min(nearest, -sign * Cross(p, q, r));
            if (nearest >= 0 || nearest >= -Tolerance * length(p, q)) return true;
        }
        return false;
    };
    if (separates(first, second) || separates(second, first)) return Overlap::Apart;
    const double sign = turn(second);
    for (std::size_t i = 0; i < second.size(); ++i) {
        const Point p = second[i], q = second[(i + 1) % second.size()];
        for (const Point r : first) {
            const double inward = sign * Cross(p, q, r);
            if (inward < 0 && inward < -Tolerance * length(p, q)) return Overlap::Partly;
        }
    }
    return Overlap::Covers;
}

// Whether a point lies in a triangle or on its edges (either turn).
bool Within(const std::array<Point, 3>& triangle, Point point) {
    bool below = false, above = false;
    for (std::size_t i = 0; i < 3; ++i) {
        const double side = Cross(triangle[i], triangle[(i + 1) % 3], point);
        below = below || side < 0;
        above = above || side > 0;
    }
    return !(below && above);
}

bool BoxesMeet(const MeshProjectedTriangle& a, const MeshProjectedTriangle& b) {
    return std::max({b.A.X, b.B.X, b.C.X}) > std::min({a.A.X, a.B.X, a.C.X}) &&
           std::min({b.A.X, b.B.X, b.C.X}) < std::max({a.A.X, a.B.X, a.C.X}) &&
           std::max({b.A.Y, b.B.Y, b.C.Y}) > std::min({a.A.Y, a.B.Y, a.C.Y}) &&
           std::min({b.A.Y, b.B.Y, b.C.Y}) < std::max({a.A.Y, a.B.Y, a.C.Y});
}

std::array<Point, 3> Corners(const MeshProjectedTriangle& t) {
    return {Point{t.A.X, t.A.Y}, Point{t.B.X, t.B.Y}, Point{t.C.X, t.C.Y}};
}

void Corners(const MeshProjectedTriangle& t, std::vector<Point>& polygon) {
    const auto corners = Corners(t);
    polygon.assign(corners.begin(), corners.end());
}

}  // namespace

std::optional<NearnessPlane> NearnessPlane::Of(const MeshProjectedTriangle& t, const MeshProjection::CornerDepths& k) {
    const Point p0{t.A.X, t.A.Y}, p1{t.B.X, t.B.Y}, p2{t.C.X, t.C.Y};
    const double l = Cross(p0, p1, p2);
    if (!(std::fabs(l) > 0) || !std::isfinite(l)) return std::nullopt;
    const double d1 = static_cast<double>(k.B) - k.A, d2 = static_cast<double>(k.C) - k.A;
    return NearnessPlane{p0.X, p0.Y, k.A, (d1 * (p2.Y - p0.Y) - d2 * (p1.Y - p0.Y)) / l,
                         (d2 * (p1.X - p0.X) - d1 * (p2.X - p0.X)) / l};
}

double AreaOf(const IntPaths& paths) {
    double area = 0;
    for (const auto& path : paths) area += ClipperLib::Area(path);
    return area / (IntScale * IntScale);
}

// ---------------------------------------------------------------------------------------------
// Nearest buffer

NearestBuffer::NearestBuffer(float width, float height, std::span<const MeshProjectedTriangle> triangles,
                             std::span<const MeshProjection::CornerDepths> nearness,
                             std::span<const MeshProjection::WeldedTriangle> welded)
    : width_(width),
      height_(height),
      grid_(SampleGrid::For(width, height, SamplesPerPixel)),
      triangles_(triangles),
      nearness_(nearness),
      welded_(welded) {
    const std::size_t count =
        std::min({triangles.size(), nearness.size(), welded.size(), static_cast<std::size_t>(TouchFlag - 1)});
    triangles_ = triangles.first(count);
    nearness_ = nearness.first(count);
    welded_ = welded.first(count);
    entries_.assign(grid_.Samples(), Empty);
    // The lower entry wins whatever the order, so triangles are written in parallel.
    auto write = [&](std::size_t index, std::uint64_t entry) {
        std::atomic_ref<std::uint64_t> slot(entries_[index]);
        std::uint64_t stored = slot.load(std::memory_order_relaxed);
        while (entry < stored && !slot.compare_exchange_weak(stored, entry, std::memory_order_relaxed)) {
        }
    };
    tbb::enumerable_thread_specific<std::vector<std::uint32_t>> lonely;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1024), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t t = r.begin(); t != r.end(); ++t) {
            const auto k = nearness[t];
            if (!Finite(k)) continue;
            const auto& triangle = triangles[t];
            std::size_t written = 0;
            ScanTriangle(
                grid_, triangle.A, triangle.B, triangle.C, 0, [&](std::size_t index, float w0, float w1, float w2) {
                    write(index, static_cast<std::uint64_t>(Ordered(w0 * k.A + w1 * k.B + w2 * k.C)) << 32 | t);
                    ++written;
                });
            if (written == 0) lonely.local().push_back(static_cast<std::uint32_t>(t));
        }
    });
    // A triangle so small or thin that no sample centre lies in it is found at the samples it
    // touches: where none holds the centre, it is written there; where one holds it behind the
    // touching one, that one notes it as what may cover it between the samples.
    std::vector<std::uint32_t> small;
    for (const auto& part : lonely) small.insert(small.end(), part.begin(), part.end());
    tbb::enumerable_thread_specific<std::vector<std::pair<std::uint32_t, std::uint32_t>>> found;
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, small.size(), 256), [&](const tbb::blocked_range<std::size_t>& r) {
            auto& pairs = found.local();
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                const std::uint32_t t = small[i];
                const auto k = nearness[t];
                const auto& triangle = triangles[t];
                const float lowest = std::min({k.A, k.B, k.C}), highest = std::max({k.A, k.B, k.C});
                std::uint32_t last = Empty32;
                ScanTriangle(
                    grid_, triangle.A, triangle.B, triangle.C, Touch,
                    [&](std::size_t index, float w0, float w1, float w2) {
                        const float value = std::clamp(w0 * k.A + w1 * k.B + w2 * k.C, lowest, highest);
                        const std::uint64_t stored =
                            std::atomic_ref<std::uint64_t>(entries_[index]).load(std::memory_order_relaxed);
                        const auto holder = static_cast<std::uint32_t>(stored);
                        if (stored == Empty || (holder & TouchFlag) != 0) {
                            write(index, static_cast<std::uint64_t>(Ordered(value)) << 32 | t | TouchFlag);
                        } else if (value < Unordered(static_cast<std::uint32_t>(stored >> 32)) && holder != last) {
                            pairs.emplace_back(holder, t);
                            last = holder;
                        }
                    });
            }
        });
    for (const auto& part : found) touches_.insert(touches_.end(), part.begin(), part.end());
    std::sort(touches_.begin(), touches_.end());
    touches_.erase(std::unique(touches_.begin(), touches_.end()), touches_.end());
    Link();
    float smallest = std::numeric_limits<float>::max(), largest = -smallest;
    for (std::size_t t = 0; t < count; ++t) {
        const auto k = nearness[t];
        if (!Finite(k)) continue;
        smallest = std::min({smallest, k.A, k.B, k.C});
        largest = std::max({largest, k.A, k.B, k.C});
    }
    rangeBias_ = largest > smallest ? 1e-6f * (largest - smallest) : 0;
}

void NearestBuffer::Link() {
    std::int64_t largest = -1;
    bool negative = false;
    for (const auto& w : welded_) {
        largest = std::max<std::int64_t>({largest, w.A, w.B, w.C});
        negative = negative || w.A < 0 || w.B < 0 || w.C < 0;
    }
    std::size_t vertices = static_cast<std::size_t>(largest + 1);
    if (negative || vertices > 4 * welded_.size() + 1024) {
        sparse_ = std::make_unique<FlatMap<std::uint32_t>>(welded_.size());
        vertices = 0;
        for (const auto& w : welded_)
            for (std::int32_t v : {w.A, w.B, w.C}) {
                bool added = false;
                sparse_->FindOrAdd(static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(vertices), added);
                vertices += added;
            }
    }
    starts_.assign(vertices + 1, 0);
    auto index = [&](std::int32_t v) -> std::size_t {
        return sparse_ ? *sparse_->Find(static_cast<std::uint32_t>(v)) : static_cast<std::size_t>(v);
    };
    for (std::size_t t = 0; t < welded_.size(); ++t)
        for (std::int32_t v : {welded_[t].A, welded_[t].B, welded_[t].C}) ++starts_[index(v) + 1];
    for (std::size_t v = 0; v < vertices; ++v) starts_[v + 1] += starts_[v];
    trianglesAt_.resize(starts_.back());
    std::vector<std::uint32_t> fill(starts_.begin(), starts_.end() - 1);
    for (std::size_t t = 0; t < welded_.size(); ++t)
        for (std::int32_t v : {welded_[t].A, welded_[t].B, welded_[t].C})
            trianglesAt_[fill[index(v)]++] = static_cast<std::uint32_t>(t);
}

std::span<const std::uint32_t> NearestBuffer::TrianglesAt(std::int32_t vertex) const {
    std::size_t v;
    if (sparse_) {
        const std::uint32_t* found = sparse_->Find(static_cast<std::uint32_t>(vertex));
        if (!found) return {};
        v = *found;
    } else {
        if (vertex < 0 || static_cast<std::size_t>(vertex) + 1 >= starts_.size()) return {};
        v = static_cast<std::size_t>(vertex);
    }
    return std::span<const std::uint32_t>(trianglesAt_.data() + starts_[v], starts_[v + 1] - starts_[v]);
}

float NearestBuffer::Bias(float a, float b) const {
    // Neighbours that share an edge interpolate its samples with rounding of their own.
    return std::max({rangeBias_, 4e-6f * std::max(std::fabs(a), std::fabs(b)), 1e-30f});
}

Seen NearestBuffer::Inspect(std::uint32_t t, std::vector<std::uint32_t>& nearer) const {
    nearer.clear();
    if (t >= triangles_.size() || t >= nearness_.size() || !Finite(nearness_[t])) return Seen::Hidden;
    const auto& triangle = triangles_[t];
    const auto k = nearness_[t];
    std::int64_t visible = 0, hidden = 0, touched = 0;
    std::uint32_t last = Empty32;
    const float largest = std::max({std::fabs(k.A), std::fabs(k.B), std::fabs(k.C)});
    const float bias = Bias(largest, largest);
    // The entry's triangle (with its touch mark) when the sample shows one in front of this
    // one's plane, which is then noted; none when it shows this one, nothing or something
    // behind.
    auto nearerAt = [&](std::size_t index, float w0, float w1, float w2) -> std::optional<std::uint32_t> {
        const std::uint64_t entry = entries_[index];
        const auto id = static_cast<std::uint32_t>(entry);
        if (entry == Empty || (id & ~TouchFlag) == t) return std::nullopt;
        if (!(Unordered(static_cast<std::uint32_t>(entry >> 32)) < w0 * k.A + w1 * k.B + w2 * k.C - bias))
            return std::nullopt;
        if (id != last) {
            nearer.push_back(id & ~TouchFlag);
            last = id;
        }
        return id;
    };
    // Whether another triangle may cover this one: it overlaps it and lies in front of its plane
    // somewhere (at a corner, both being flat).
    const auto own = Corners(triangle);
    const auto plane = NearnessPlane::Of(triangle, k);
    auto mayCover = [&](std::uint32_t o) {
        const auto& other = triangles_[o];
        const auto ko = nearness_[o];
        const Vector2 corners[3] = {other.A, other.B, other.C};
        const float ks[3] = {ko.A, ko.B, ko.C};
        bool front = false;
        for (int c = 0; c < 3 && !front && plane; ++c) {
            const double at = plane->At(corners[c].X, corners[c].Y);
            front = ks[c] < at - Bias(ks[c], static_cast<float>(at));
        }
        return front && Relate(own, Corners(other)) != Overlap::Apart;
    };
    std::uint32_t lastToucher = Empty32;
    bool lastCovers = false;
    // First the samples in it: one that a nearer triangle holds sends it to be cut, all of them
    // hide it. A sample that only a triangle without sample centres touches says nothing
    // certain (such a one is written around itself, beyond its edges).
    const int result = ScanTriangle(grid_, triangle.A, triangle.B, triangle.C, 0,
                                    [&](std::size_t index, float w0, float w1, float w2) {
                                        const auto front = nearerAt(index, w0, w1, w2);
                                        if (!front) {
                                            ++visible;
                                        } else if ((*front & TouchFlag) == 0) {
                                            ++hidden;
                                        } else {
                                            const std::uint32_t o = *front & ~TouchFlag;
                                            if (o != lastToucher) lastToucher = o, lastCovers = mayCover(o);
                                            ++(lastCovers ? touched : visible);
                                        }
                                    });
    if (result >= 0) return Seen::Hidden;
    if (hidden > 0 && visible == 0 && touched == 0) {
        // Hidden at every sample centre; hidden for certain when nearer ones also hold its
        // corners, else a part of it between the samples may show (where it reaches past what
        // hides the samples).
        std::sort(nearer.begin(), nearer.end());
        nearer.erase(std::unique(nearer.begin(), nearer.end()), nearer.end());
        auto holds = [&](std::uint32_t o, Point corner, float own) {
            const auto& other = triangles_[o];
            const auto at = NearnessPlane::Of(other, nearness_[o]);
            if (!at || !Within(Corners(other), corner)) return false;
            const double there = at->At(corner.X, corner.Y);
            return there < own - Bias(own, static_cast<float>(there));
        };
        // The triangle holding a point, found by walking from one across the edges that face
        // the point (a few steps at most), and whether it is nearer there.
        auto walk = [&](std::uint32_t o, Point corner, float own) {
            for (int step = 0; step < 4; ++step) {
                const auto c = Corners(triangles_[o]);
                if (Within(c, corner)) return holds(o, corner, own);
                const double turn = Cross(c[0], c[1], c[2]) < 0 ? -1 : 1;
                const auto& w = welded_[o];
                const std::int32_t ends[3][2] = {{w.A, w.B}, {w.B, w.C}, {w.C, w.A}};
                std::optional<std::uint32_t> next;
                for (int e = 0; e < 3 && !next; ++e) {
                    if (turn * Cross(c[e], c[(e + 1) % 3], corner) >= 0) continue;
                    for (std::uint32_t u : TrianglesAt(ends[e][0])) {
                        const auto& v = welded_[u];
                        if (u != o && (v.A == ends[e][1] || v.B == ends[e][1] || v.C == ends[e][1])) {
                            next = u;
                            break;
                        }
                    }
                }
                if (!next) return false;
                o = *next;
            }
            return false;
        };
        // What hides its samples, or what holds it where one of the four samples around the
        // corner is held.
        auto coveredAt = [&](Point corner, float own) {
            for (std::uint32_t o : nearer)
                if (holds(o, corner, own)) return true;
            const auto column = static_cast<std::int64_t>(std::floor(corner.X * grid_.ScaleX - 0.5));
            const auto row = static_cast<std::int64_t>(std::floor(corner.Y * grid_.ScaleY - 0.5));
            for (std::int64_t r = row; r <= row + 1; ++r)
                for (std::int64_t c = column; c <= column + 1; ++c) {
                    if (r < 0 || c < 0 || r >= grid_.ResolutionY || c >= grid_.ResolutionX) continue;
                    const std::uint64_t entry = entries_[static_cast<std::size_t>(r * grid_.ResolutionX + c)];
                    const auto o = static_cast<std::uint32_t>(entry);
                    if (entry == Empty || (o & TouchFlag) != 0 || o == t) continue;
                    if (walk(o, corner, own)) return true;
                }
            return false;
        };
        if (coveredAt(own[0], k.A) && coveredAt(own[1], k.B) && coveredAt(own[2], k.C)) return Seen::Hidden;
    }
    // Then what covers it only between its samples: what the samples around it show, and the
    // small triangles that lie over it; what does not reach into it takes nothing (neighbours
    // that share an edge, mostly).
    const bool inside = hidden > 0 || touched > 0;
    ScanTriangle(grid_, triangle.A, triangle.B, triangle.C, Reach, nearerAt);
    const auto over = std::equal_range(touches_.begin(), touches_.end(), std::pair{t, std::uint32_t{0}},
                                       [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto it = over.first; it != over.second; ++it) nearer.push_back(it->second);
    std::sort(nearer.begin(), nearer.end());
    nearer.erase(std::unique(nearer.begin(), nearer.end()), nearer.end());
    std::erase_if(nearer, [&](std::uint32_t o) { return !mayCover(o); });
    return inside || !nearer.empty() ? Seen::Covered : Seen::Whole;
}

// ---------------------------------------------------------------------------------------------
// Cutting and merging

template <class Plane>
void SurfaceCutter::Expand(std::uint32_t t, Plane&& plane) {
    // Enough for any triangle of a drawing; past it the samples' own finds must do.
    constexpr std::size_t MostCandidates = 1u << 16;
    const auto triangles = buffer_.Triangles();
    const auto nearness = buffer_.Nearness();
    const auto welded = buffer_.Welded();
    const auto& own = triangles[t];
    tried_.Reset(candidates_.size() * 8 + 16);
    tried_.Set(t, 1);
    for (std::uint32_t o : candidates_) tried_.Set(o, 1);
    // Triangles and vertices share the set of what was tried; a vertex key has the top bit set.
    constexpr std::uint64_t VertexKey = std::uint64_t{1} << 63;
    for (std::size_t i = 0; i < candidates_.size() && candidates_.size() < MostCandidates; ++i) {
        const auto& w = welded[candidates_[i]];
        for (std::int32_t v : {w.A, w.B, w.C}) {
            bool fresh = false;
            tried_.FindOrAdd(VertexKey | static_cast<std::uint32_t>(v), 1, fresh);
            if (!fresh) continue;
            for (std::uint32_t u : buffer_.TrianglesAt(v)) {
                bool added = false;
                tried_.FindOrAdd(u, 1, added);
                if (!added || (u < sampled_.size() && sampled_[u] == Seen::Hidden)) continue;
                const auto& other = triangles[u];
                if (!BoxesMeet(own, other)) continue;
                const auto k = nearness[u];
                if (!Finite(k)) continue;
                const Vector2 corners[3] = {other.A, other.B, other.C};
                const float ks[3] = {k.A, k.B, k.C};
                bool front = false;
                for (int c = 0; c < 3 && !front; ++c) {
                    const double own = plane(Point{corners[c].X, corners[c].Y});
                    front = ks[c] < own - buffer_.Bias(ks[c], static_cast<float>(own));
                }
                if (front) candidates_.push_back(u);
            }
        }
    }
}

void SurfaceCutter::AddTriangle(std::uint32_t t, IntPaths& paths) {
    Corners(buffer_.Triangles()[t], polygon_);
    ClipToFrame(polygon_, scratch_, buffer_.Width(), buffer_.Height());
    IntPath path = ToInt(polygon_);
    if (!path.empty()) paths.push_back(std::move(path));
}

// Adds the regions where candidates from `from` on lie in front of the triangle's plane; true
// when one covers it all.
bool SurfaceCutter::AddRegions(std::uint32_t t, const NearnessPlane& ownPlane, std::size_t from,
                               std::vector<std::uint32_t>& fronts) {
    const auto triangles = buffer_.Triangles();
    const auto nearness = buffer_.Nearness();
    const double width = buffer_.Width(), height = buffer_.Height();
    const auto& own = triangles[t];
    auto plane = [&](Point p) { return ownPlane.At(p.X, p.Y); };
    for (std::size_t i = from; i < candidates_.size(); ++i) {
        const std::uint32_t o = candidates_[i];
        if (o >= triangles.size() || o == t) continue;
        const auto& other = triangles[o];
        const auto ko = nearness[o];
        if (!Finite(ko) || !BoxesMeet(own, other)) continue;
        // Where the other triangle lies nearer than this one's plane: both are affine on
        // screen, so their difference is too, given by its values at the other's corners.
        const Point q[3] = {{other.A.X, other.A.Y}, {other.B.X, other.B.Y}, {other.C.X, other.C.Y}};
        const double g[3] = {ko.A - plane(q[0]), ko.B - plane(q[1]), ko.C - plane(q[2])};
        const double bias = buffer_.Bias(static_cast<float>((ko.A + ko.B + ko.C) / 3),
                                         static_cast<float>((plane(q[0]) + plane(q[1]) + plane(q[2])) / 3));
        const double ql = Cross(q[0], q[1], q[2]);
        if (!(std::fabs(ql) > 0) || !std::isfinite(ql)) continue;
        const double ga = ((g[1] - g[0]) * (q[2].Y - q[0].Y) - (g[2] - g[0]) * (q[1].Y - q[0].Y)) / ql;
        const double gb = ((g[2] - g[0]) * (q[1].X - q[0].X) - (g[1] - g[0]) * (q[2].X - q[0].X)) / ql;
        polygon_.assign(std::begin(q), std::end(q));
        ClipBelow(polygon_, scratch_, [&](Point p) { return g[0] + ga * (p.X - q[0].X) + gb * (p.Y - q[0].Y) + bias; });
        if (polygon_.size() < 3) continue;
        ClipToFrame(polygon_, scratch_, width, height);
        if (polygon_.size() < 3) continue;
        // Most of what lies near takes nothing, and what covers all needs no polygon work.
        const Overlap overlap = Relate(subject_, polygon_);
        if (overlap == Overlap::Apart) continue;
        if (overlap == Overlap::Covers) return true;
        regions_.push_back(polygon_);
        fronts.push_back(o);
    }
    return false;
}

// What the regions leave of the triangle as pieces, and its area; none when the polygon work
// fails. Few regions are taken away in convex pieces directly; many go to the polygon clipper.
std::optional<double> SurfaceCutter::Remaining(bool convex, const IntPath& subject, IntPaths& pieces) {
    double left = 0;
    if (convex) {
        for (const auto& part : parts_.Parts) {
            IntPath path = ToInt(std::vector<Point>(parts_.Points.begin() + part.first,
                                                    parts_.Points.begin() + part.first + part.second));
            if (path.empty()) continue;
            left += ClipperLib::Area(path) / (IntScale * IntScale);
            pieces.push_back(std::move(path));
        }
    } else {
        IntPaths covers;
        for (const auto& region : regions_) {
            IntPath path = ToInt(region);
            if (!path.empty()) covers.push_back(std::move(path));
        }
        try {
            clipper_.Clear();
            clipper_.AddPath(subject, ClipperLib::ptSubject, true);
            clipper_.AddPaths(covers, ClipperLib::ptClip, true);
            clipper_.Execute(ClipperLib::ctDifference, pieces, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
        } catch (const ClipperLib::clipperException&) {
            pieces.clear();
            return std::nullopt;
        }
        left = AreaOf(pieces);
    }
    return left;
}

Seen SurfaceCutter::Cut(std::uint32_t t, std::span<const std::uint32_t> nearer, IntPaths& pieces,
                        std::vector<std::uint32_t>& fronts) {
    pieces.clear();
    fronts.clear();
    const auto triangles = buffer_.Triangles();
    const auto nearness = buffer_.Nearness();
    const double width = buffer_.Width(), height = buffer_.Height();
    const auto& own = triangles[t];

    const auto ownPlane = NearnessPlane::Of(own, nearness[t]);
    if (!ownPlane) return Seen::Hidden;
    auto plane = [&](Point p) { return ownPlane->At(p.X, p.Y); };

    Corners(own, subject_);
    ClipToFrame(subject_, scratch_, width, height);
    const IntPath subject = ToInt(subject_);
    if (subject.empty()) return Seen::Hidden;
    const double whole = ClipperLib::Area(subject) / (IntScale * IntScale);

    auto hidden = [&] {
        pieces.clear();
        fronts.clear();
        return Seen::Hidden;
    };

    // The triangles the samples found first, which often hide it; then their neighbours, which
    // find what lies between the samples.
    candidates_.assign(nearer.begin(), nearer.end());
    regions_.clear();
    if (AddRegions(t, *ownPlane, 0, fronts)) return hidden();
    parts_.Clear();
    parts_.Add(subject_);
    bool convex = Subtract(0);
    if (convex && PartsArea() < Noticeable) return hidden();
    const std::size_t seeds = candidates_.size(), found = regions_.size();
    Expand(t, plane);
    if (AddRegions(t, *ownPlane, seeds, fronts)) return hidden();
    if (regions_.empty()) return Seen::Whole;
    if (convex) convex = Subtract(found);

    const std::optional<double> left = Remaining(convex, subject, pieces);
    if (!left) return Seen::Whole;
    if (*left < Noticeable) return hidden();
    if (whole - *left < Noticeable) {
        pieces.clear();
        return Seen::Whole;
    }
    return Seen::Covered;
}

double SurfaceCutter::PartsArea() const {
    double area = 0;
    for (const auto& part : parts_.Parts) {
        const std::span<const Point> p(parts_.Points.data() + part.first, part.second);
        for (std::size_t i = 0; i < p.size(); ++i) area += Cross({0, 0}, p[i], p[(i + 1) % p.size()]);
    }
    return std::fabs(area) / 2;
}

bool SurfaceCutter::Subtract(std::size_t from) {
    constexpr std::size_t MostRegions = 16, MostPieces = 64;
    if (regions_.size() > MostRegions) return false;
    for (std::size_t r = from; r < regions_.size(); ++r) {
        auto& region = regions_[r];
        double turn = 0;
        for (std::size_t i = 0; i < region.size(); ++i)
            turn += Cross({0, 0}, region[i], region[(i + 1) % region.size()]);
        if (turn < 0) std::reverse(region.begin(), region.end());
        next_.Clear();
        for (const auto& part : parts_.Parts) {
            const std::span<const Point> points(parts_.Points.data() + part.first, part.second);
            if (Relate(points, region) == Overlap::Apart) {
                next_.Add(points);
                continue;
            }
            // What lies outside each edge in turn is kept; the rest goes on to the next edge.
            rest_.assign(points.begin(), points.end());
            for (std::size_t i = 0; i < region.size() && rest_.size() >= 3; ++i) {
                const Point p = region[i], q = region[(i + 1) % region.size()];
                if (!(Square(p, q) > 0)) continue;
                polygon_ = rest_;
                ClipBelow(polygon_, scratch_, [&](Point x) { return Cross(p, q, x); });
                if (polygon_.size() >= 3) next_.Add(polygon_);
                ClipBelow(rest_, scratch_, [&](Point x) { return -Cross(p, q, x); });
            }
        }
        std::swap(parts_, next_);
        if (parts_.Parts.size() > MostPieces) return false;
    }
    return true;
}

void SurfaceCutter::AddLoop(std::span<const Vector2> loop, IntPaths& paths) {
    polygon_.clear();
    for (const Vector2 p : loop) polygon_.push_back({p.X, p.Y});
    ClipToFrame(polygon_, scratch_, buffer_.Width(), buffer_.Height());
    IntPath path = ToInt(polygon_, true);
    if (!path.empty()) paths.push_back(std::move(path));
}

bool SurfaceCutter::Merge(const IntPaths& paths, IntPaths& merged) {
    merged.clear();
    try {
        clipper_.Clear();
        clipper_.AddPaths(paths, ClipperLib::ptSubject, true);
        return clipper_.Execute(ClipperLib::ctUnion, merged, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    } catch (const ClipperLib::clipperException&) {
        merged.clear();
        return false;
    }
}

}  // namespace tessaly::exporting::detail
