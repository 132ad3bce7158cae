// The last step of a face: the assembled parameter-space loops triangulated with interior grid
// points on curved surfaces.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "brep/BrepCurve.h"
#include "brep/ConstrainedDelaunay.h"
#include "brep/FaceTessellator.h"
#include "scene/loading/Mesh3DLimits.h"

namespace tessaly::brep {

namespace {

bool Finite(Vector2D p) {
    return std::isfinite(p.X) && std::isfinite(p.Y);
}
bool Finite(const Vector3D& p) {
    return std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z);
}
// Loops keep plain surface parameters, while the triangulation, the grid and the distance tests
// work on points multiplied by scale. Whoever reads a point back from the triangulation divides by
// the same scale before asking the surface about it, so one scale has to serve a whole layout.
Vector2D Scaled(Vector2D p, Vector2D scale) {
    return {p.X * scale.X, p.Y * scale.Y};
}

// The range is tested before the cast, because converting a huge or infinite double to int is
// undefined. Values outside land in the border cells: with n = 8, 7.2 gives 7, 1e300 gives 7 and
// -0.5 gives 0.
int ClampIndex(double x, int n) {
    if (!(x > 0)) return 0;  // NaN too
    if (x >= n - 1) return n - 1;
    return static_cast<int>(x);
}

}  // namespace

// ---- segment grid ----

FaceTessellator::SegmentGrid::SegmentGrid(Vector2D minimum, Vector2D maximum, std::vector<Segment> segments)
    : segments_(std::move(segments)), origin_(minimum) {
    // About one column per square root of the segment count, so 100 segments get a 10 by 10 grid;
    // no segments still give one cell, and 64 caps the memory. The floor on the cell sizes keeps
    // Column and Row from dividing by zero when the box is flat.
    n_ = std::clamp(static_cast<int>(std::ceil(std::sqrt(static_cast<double>(segments_.size())))), 1, 64);
    double w = (maximum.X - minimum.X) / n_, h = (maximum.Y - minimum.Y) / n_;
    cellWidth_ = std::isfinite(w) ? std::max(1e-12, w) : 1e-12;
    cellHeight_ = std::isfinite(h) ? std::max(1e-12, h) : 1e-12;
    std::size_t cells = static_cast<std::size_t>(n_) * n_;
    cellStarts_.assign(cells + 1, 0);
    // A counting sort into one flat array. The first pass counts entries per cell, the running sum
    // turns the counts into cell ends, and the second pass moves each end down to its start.
    // Counts 2, 0, 1 become ends 2, 2, 3 and finally starts 0, 2, 2 with the total 3 behind them.
    // Both passes must visit exactly the same cells, or entries would spill into a neighbouring
    // cell.
    for (const auto& s : segments_) Cover(s, [&](int k) { ++cellStarts_[k]; });
    for (std::size_t k = 1; k < cells; ++k) cellStarts_[k] += cellStarts_[k - 1];
    cellStarts_[cells] = cellStarts_[cells - 1];
    index_.assign(static_cast<std::size_t>(cellStarts_[cells]), 0);
    // Filling walks each cell's entry down from its end to its start.
    for (int i = 0; i < static_cast<int>(segments_.size()); ++i)
        Cover(segments_[i], [&](int k) { index_[--cellStarts_[k]] = i; });
}

int FaceTessellator::SegmentGrid::Column(double x) const {
    return ClampIndex((x - origin_.X) / cellWidth_, n_);
}
int FaceTessellator::SegmentGrid::Row(double y) const {
    return ClampIndex((y - origin_.Y) / cellHeight_, n_);
}

// The height of the segment at x, held within its ends. A vertical segment has no single height
// and yields that of a; the NaN test catches infinite coordinates, since clamp lets NaN through.
double FaceTessellator::SegmentGrid::At(Vector2D a, Vector2D b, double x) {
    double dx = b.X - a.X;
    double f = dx != 0 ? std::clamp((x - a.X) / dx, 0.0, 1.0) : 0.0;
    if (std::isnan(f)) f = 0;
    return a.Y + f * (b.Y - a.Y);
}

// Calls target once for each cell the segment passes through, column by column: the segment is cut
// to the column's width and the rows between its two heights there are taken. This visits far
// fewer cells than the segment's bounding box when it runs diagonally.
template <typename F>
void FaceTessellator::SegmentGrid::Cover(const Segment& s, F&& target) const {
    double x0 = std::min(s.A.X, s.B.X), x1 = std::max(s.A.X, s.B.X);
    int c0 = Column(x0), c1 = Column(x1);
    for (int c = c0; c <= c1; ++c) {
        double lo, hi;
        if (c0 == c1) {
            lo = std::min(s.A.Y, s.B.Y);
            hi = std::max(s.A.Y, s.B.Y);
        } else {
            // The column is widened by a billionth of a cell on both sides, and the rows below
            // likewise, so that a segment running along or through a cell border is listed on both
            // sides despite rounding. An extra cell costs only a repeated distance test; a missed
            // one could hide a near segment.
            double left = c == c0 ? x0 : origin_.X + (c - 1e-9) * cellWidth_;
            double right = c == c1 ? x1 : origin_.X + (c + 1 + 1e-9) * cellWidth_;
            double ya = At(s.A, s.B, left), yb = At(s.A, s.B, right);
            lo = std::min(ya, yb);
            hi = std::max(ya, yb);
        }
        int r0 = Row(lo - 1e-9 * cellHeight_), r1 = Row(hi + 1e-9 * cellHeight_);
        for (int r = r0; r <= r1; ++r) target(c + r * n_);
    }
}

double FaceTessellator::SegmentGrid::DistanceSquared(Vector2D p, Vector2D a, Vector2D b) {
    Vector2D d = b - a;
    double ll = d.X * d.X + d.Y * d.Y;
    // The foot of the perpendicular as a fraction of the segment, clamped so that points beyond an
    // end measure to that end. A segment of zero length counts as its point a.
    double f = ll > 0 ? std::clamp(((p.X - a.X) * d.X + (p.Y - a.Y) * d.Y) / ll, 0.0, 1.0) : 0.0;
    Vector2D q = a + d * f - p;
    return q.X * q.X + q.Y * q.Y;
}

// Looks at the cells under the square of half width r around the point, which hold whatever
// segment could come within r. A segment listed in several cells may be tested more than once, and
// a distance of exactly r does not count as near.
bool FaceTessellator::SegmentGrid::IsNear(Vector2D point, double r) const {
    int c0 = Column(point.X - r), c1 = Column(point.X + r);
    int r0 = Row(point.Y - r), r1 = Row(point.Y + r);
    double rr = r * r;
    for (int c = c0; c <= c1; ++c)
        for (int row = r0; row <= r1; ++row) {
            int k = c + row * n_;
            for (int e = cellStarts_[k]; e < cellStarts_[k + 1]; ++e) {
                const Segment& s = segments_[index_[e]];
                if (DistanceSquared(point, s.A, s.B) < rr) return true;
            }
        }
    return false;
}

// ---- sizes ----

std::optional<std::pair<int, int>> FaceTessellator::GridSizeOf(const BrepSurface& surface, Vector2D minimum,
                                                               Vector2D maximum, Vector2D scale) const {
    double du = maximum.X - minimum.X, dv = maximum.Y - minimum.Y;
    if (!(du > 0) || !(dv > 0) || !std::isfinite(du) || !std::isfinite(dv)) return std::nullopt;
    Vector2D step = surface.GridStep(tolerance_, minimum, maximum);
    // Counts stay in 64 bits until clamped, so a huge ratio cannot wrap.
    auto count = [](double extent, double s) -> std::int64_t {
        // A step that is zero, negative or not finite counts as no subdivision wanted in that
        // direction, giving 0 rather than a division by zero.
        if (!(s > 0) || !std::isfinite(s)) return 0;
        return SaturatingCount(std::ceil(extent / s));
    };
    std::int64_t nu = count(du, step.X), nv = count(dv, step.Y);
    if (nu <= 1 && nv <= 1) return std::nullopt;
    // Only u needs subdividing here, and nu is at least 2 because the case of both being small has
    // returned. The other direction gets cells up to about four times as long, to avoid needle
    // triangles: a scaled width of 10 in 20 cells gives length 0.5, so a scaled height of 6 gets
    // ceil(6 / 2) = 3 cells.
    if (nv <= 1) {
        double length = du / static_cast<double>(nu) * scale.X;
        nv = length > 0 ? SaturatingCount(std::ceil(dv * scale.Y / (4 * length))) : 2;
    } else if (nu <= 1) {
        double length = dv / static_cast<double>(nv) * scale.Y;
        nu = length > 0 ? SaturatingCount(std::ceil(du * scale.X / (4 * length))) : 2;
    }
    // Two cells is the least that leaves an interior grid line, since the lines on the box border
    // are not used. The upper bounds alone allow 256 * 256 = 65536 cells, above the limit, so the
    // loop shrinks both counts by a quarter: 192 * 192 = 36864 passes.
    nu = std::clamp<std::int64_t>(nu, 2, 256);
    nv = std::clamp<std::int64_t>(nv, 2, 256);
    while (nu * nv > MaximumGridCells) {
        nu = std::max<std::int64_t>(2, nu * 3 / 4);
        nv = std::max<std::int64_t>(2, nv * 3 / 4);
    }
    return std::make_pair(static_cast<int>(nu), static_cast<int>(nv));
}

// The shoelace sum over the polygon, with the last point joined back to the first. The result is
// in units of the scaled coordinates, so it can be compared only with lengths taken under the same
// scale.
double FaceTessellator::SignedArea(const std::vector<Vector2D>& points, Vector2D scale) {
    if (points.empty()) return 0;
    // From the first point: coordinates far from zero lose no digits to each other.
    const Vector2D origin = Scaled(points.front(), scale);
    double area = 0;
    const std::size_t n = points.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Vector2D a = Scaled(points[i], scale) - origin, b = Scaled(points[(i + 1) % n], scale) - origin;
        area += a.X * b.Y - b.X * a.Y;
    }
    return area / 2;
}

double FaceTessellator::Area(const std::vector<Vector2D>& points, Vector2D scale) {
    return std::abs(SignedArea(points, scale));
}

// Compares area with boundary length, which amounts to a mean width: a 10 by w rectangle has area
// 10w and length near 20, so with a chord of 0.1 it is a sliver up to w of about 0.2. The areas of
// the loops are added whichever way they run, so a hole is not subtracted. The scale must give
// lengths in the unit of the chord.
bool FaceTessellator::IsSliver(const std::vector<UvLoop>& loops, Vector2D scale) const {
    double area = 0, length = 0;
    for (const auto& loop : loops) {
        area += Area(loop.Points, scale);
        std::size_t n = loop.Size();
        for (std::size_t i = 0; i < n; ++i) {
            Vector2D d = Scaled(loop.Points[(i + 1) % n], scale) - Scaled(loop.Points[i], scale);
            length += std::sqrt(d.X * d.X + d.Y * d.Y);
        }
    }
    return area <= tolerance_.Chord * length;
}

std::vector<int> FaceTessellator::Strip(const UvLoop& loop, Vector2D scale) {
    const std::size_t n = loop.Size();
    std::vector<int> corners;
    if (n < 3) return corners;
    auto at = [&](std::size_t i) { return Scaled(loop.Points[i % n], scale); };
    auto distance = [](Vector2D a, Vector2D b) { return (a.X - b.X) * (a.X - b.X) + (a.Y - b.Y) * (a.Y - b.Y); };
    // The two far ends: the point farthest from the first, then the point farthest from that one.
    auto farthest = [&](std::size_t from) {
        std::size_t best = from;
        double longest = -1;
        for (std::size_t i = 0; i < n; ++i)
            if (double d = distance(at(i), at(from)); d > longest) longest = d, best = i;
        return best;
    };
    // Two sweeps find the ends of a long thin loop in linear time. Both land on the same point
    // only when all points coincide, and then there is no axis to follow.
    const std::size_t a = farthest(0), b = farthest(a);
    if (a == b) return corners;
    const Vector2D origin = at(a), axis = at(b) - at(a);
    auto along = [&](std::size_t i) {
        const Vector2D p = at(i) - origin;
        return p.X * axis.X + p.Y * axis.Y;
    };
    // One side runs forward from a to b, the other backward from a to b; each step takes the side
    // whose next point lies less far along.
    const std::size_t forward = (b + n - a) % n, backward = n - forward;
    std::size_t i = 0, j = 0;
    while (i < forward || j < backward) {
        // p is the current point on the forward side and q the one on the backward side; the edge
        // between them is the front of the strip. The new triangle spans that edge and the next
        // point of the side that advances, so consecutive triangles share an edge.
        const std::size_t p = (a + i) % n, q = (a + n - j) % n;
        const bool advanceForward =
            j == backward || (i < forward && along((a + i + 1) % n) <= along((a + 2 * n - j - 1) % n));
        if (advanceForward) {
            corners.insert(corners.end(), {static_cast<int>(p), static_cast<int>((p + 1) % n), static_cast<int>(q)});
            ++i;
        } else {
            corners.insert(corners.end(),
                           {static_cast<int>((q + n - 1) % n), static_cast<int>(q), static_cast<int>(p)});
            ++j;
        }
    }
    // The triangles turn as the loop runs; the triangulation's own turn counterclockwise. A loop
    // that runs there and back along one line encloses nothing to draw.
    const double area = SignedArea(loop.Points, scale);
    // The threshold is relative to the squared length of the axis, so it does not depend on the
    // size of the face. Written as a negated comparison, it also rejects an area that is NaN.
    if (!(std::abs(2 * area) > 1e-9 * (axis.X * axis.X + axis.Y * axis.Y))) return {};
    if (area < 0)
        for (std::size_t t = 0; t + 2 < corners.size(); t += 3) std::swap(corners[t + 1], corners[t + 2]);
    return corners;
}

// The order of the ends does not matter: (2, 5) and (5, 2) both give 5 in the upper half and 2 in
// the lower, which lets Lay count a segment walked in either direction as the same one.
std::uint64_t FaceTessellator::SegmentKey(int a, int b) {
    auto hi = static_cast<std::uint32_t>(std::max(a, b)), lo = static_cast<std::uint32_t>(std::min(a, b));
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
}

// ---- triangulation ----

struct FaceTessellator::Layout {
    ConstrainedDelaunay Triangulation;
    // For each loop, the triangulation index of each of its points, in loop order. Several points
    // may carry the same index.
    std::vector<std::vector<int>> Indices;
    // Model positions keyed by point index, in the order they were met and possibly with repeated
    // indices; Triangulate sorts them before FaceMesh searches them.
    std::vector<std::pair<int, Vector3D>> Known;
};

std::optional<FaceTessellator::Layout> FaceTessellator::Lay(const std::vector<UvLoop>& loops, Vector2D mn, Vector2D mx,
                                                            Vector2D scale,
                                                            const std::optional<std::pair<int, int>>& grid) const {
    Layout layout{ConstrainedDelaunay(Scaled(mn, scale), Scaled(mx, scale)), {}, {}};
    ConstrainedDelaunay& triangulation = layout.Triangulation;
    auto& indices = layout.Indices;
    auto& known = layout.Known;
    indices.resize(loops.size());
    for (std::size_t l = 0; l < loops.size(); ++l) {
        for (std::size_t i = 0; i < loops[l].Size(); ++i) {
            // A boundary point that cannot be placed fails the whole layout, since its loop would
            // no longer close as given. Grid points further down are optional, and their result is
            // ignored.
            int index = triangulation.AddPoint(Scaled(loops[l].Points[i], scale));
            if (index < 0) return std::nullopt;
            indices[l].push_back(index);
            if (loops[l].Positions[i]) known.emplace_back(index, *loops[l].Positions[i]);
        }
    }
    if (grid) {
        std::vector<Segment> segments;
        for (const auto& loop : indices)
            for (std::size_t i = 0; i < loop.size(); ++i)
                segments.push_back({triangulation.InputPoints()[loop[i] + 3],
                                    triangulation.InputPoints()[loop[(i + 1) % loop.size()] + 3]});
        SegmentGrid near(Scaled(mn, scale), Scaled(mx, scale), std::move(segments));
        auto [nu, nv] = *grid;
        double du = mx.X - mn.X, dv = mx.Y - mn.Y;
        // Grid points nearer to the boundary than about a third of the shorter cell side are left
        // out, as they would make thin triangles against it. Under the grid scale set in
        // Triangulate a cell measures 1 by 1, so r is 0.35.
        double r = 0.35 * std::min(du / nu * scale.X, dv / nv * scale.Y);
        // Coarse levels of the grid first, each level in snake order: a sweep in plain row order
        // keeps long thin triangles at its front and makes every insertion flip along the column.
        struct GridPoint {
            int Level, I, J;
        };
        std::vector<GridPoint> order;
        order.reserve(static_cast<std::size_t>(std::max(nu - 1, 0)) * static_cast<std::size_t>(std::max(nv - 1, 0)));
        for (int i = 1; i < nu; ++i)
            for (int j = 1; j < nv; ++j)
                order.push_back(
                    {std::min(std::countr_zero(static_cast<unsigned>(i)), std::countr_zero(static_cast<unsigned>(j))),
                     i, j});
        // The level is how often both indices halve evenly. With 8 by 8 cells (4, 4) comes first
        // at level 2; at level 1 column 2 runs down through rows 6, 4, 2, column 4 up through 2, 6
        // and column 6 down again, so each point lies close to the one before it.
        std::sort(order.begin(), order.end(), [](const GridPoint& a, const GridPoint& b) {
            if (a.Level != b.Level) return a.Level > b.Level;
            if (a.I != b.I) return a.I < b.I;
            return ((a.I >> a.Level) & 1) != 0 ? a.J > b.J : a.J < b.J;
        });
        for (const GridPoint& g : order) {
            Vector2D p = Scaled({mn.X + g.I * du / nu, mn.Y + g.J * dv / nv}, scale);
            if (!near.IsNear(p, r)) triangulation.AddPoint(p);
        }
    }

    // Segments walked an even number of times (a seam up and down) bound nothing.
    std::vector<std::uint64_t> keys;
    for (const auto& loop : indices)
        for (std::size_t i = 0; i < loop.size(); ++i) keys.push_back(SegmentKey(loop[i], loop[(i + 1) % loop.size()]));
    std::sort(keys.begin(), keys.end());
    // Sorting puts equal keys side by side, so the width of the equal range is the number of times
    // the segment is walked over all loops together. A segment shared by two loops cancels just
    // like a seam within one.
    auto odd = [&](std::uint64_t key) {
        auto range = std::equal_range(keys.begin(), keys.end(), key);
        return (range.second - range.first) % 2 == 1;
    };
    for (const auto& loop : indices)
        for (std::size_t i = 0; i < loop.size(); ++i) {
            int a = loop[i], b = loop[(i + 1) % loop.size()];
            if (a != b && odd(SegmentKey(a, b))) triangulation.AddConstraint(a, b);
        }
    return layout;
}

std::optional<std::vector<FaceTessellator::UvLoop>> FaceTessellator::SplitAtCrossings(const std::vector<UvLoop>& loops,
                                                                                      Vector2D scale) {
    struct Piece {
        Vector2D A, B;
        double MinX, MaxX;
        std::uint32_t Loop, Index;
    };
    struct Cut {
        std::uint32_t Loop, Index;
        double T;
        Vector2D Point;
    };
    std::vector<Piece> pieces;
    for (std::size_t l = 0; l < loops.size(); ++l) {
        std::size_t n = loops[l].Size();
        for (std::size_t i = 0; i < n; ++i) {
            Vector2D a = Scaled(loops[l].Points[i], scale), b = Scaled(loops[l].Points[(i + 1) % n], scale);
            pieces.push_back({a, b, std::min(a.X, b.X), std::max(a.X, b.X), static_cast<std::uint32_t>(l),
                              static_cast<std::uint32_t>(i)});
        }
    }
    // Sorted by left end, the pieces can be swept: once a later piece starts to the right of p's
    // right end, so do all after it, and the inner loop stops.
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.MinX < b.MinX; });
    auto cross = [](Vector2D o, Vector2D a, Vector2D b) {
        return (a.X - o.X) * (b.Y - o.Y) - (a.Y - o.Y) * (b.X - o.X);
    };
    std::vector<Cut> cuts;
    // Bounds the work on boundaries of many long segments; the caller then falls back.
    std::int64_t budget = std::int64_t{1} << 26;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        for (std::size_t j = i + 1; j < pieces.size() && pieces[j].MinX <= p.MaxX; ++j) {
            if (--budget < 0) return std::nullopt;
            // The deadline is looked at once in 65536 pairs, which keeps the check itself cheap.
            if ((budget & 0xFFFF) == 0) scene::Mesh3DLimits::StopAtDeadline("the triangulation of a face");
            const Piece& q = pieces[j];
            if (std::max(q.A.Y, q.B.Y) < std::min(p.A.Y, p.B.Y) || std::max(p.A.Y, p.B.Y) < std::min(q.A.Y, q.B.Y))
                continue;
            // Each value tells on which side of one segment's line an end of the other lies. The
            // segments cross properly when both pairs have opposite signs; a zero means touching
            // and is passed over.
            double d1 = cross(p.A, p.B, q.A), d2 = cross(p.A, p.B, q.B);
            double d3 = cross(q.A, q.B, p.A), d4 = cross(q.A, q.B, p.B);
            // Only a proper crossing: segments that meet at an end or touch are left to the triangulation.
            if (!((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) || !((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) continue;
            // The side values shrink linearly along a segment, so their ratio gives the crossing
            // directly: d1 = 3 and d2 = -1 put it at s = 0.75 of the way along q. Opposite signs
            // keep the divisor away from zero. Both cuts store the identical point, so the two
            // loops meet in the same coordinates.
            double s = d1 / (d1 - d2), t = d3 / (d3 - d4);
            Vector2D at = q.A + (q.B - q.A) * s;
            Vector2D point{at.X / scale.X, at.Y / scale.Y};
            if (!Finite(point)) continue;
            cuts.push_back({p.Loop, p.Index, t, point});
            cuts.push_back({q.Loop, q.Index, s, point});
        }
    }
    if (cuts.empty()) return std::nullopt;
    std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) {
        if (a.Loop != b.Loop) return a.Loop < b.Loop;
        if (a.Index != b.Index) return a.Index < b.Index;
        return a.T < b.T;
    });
    std::vector<UvLoop> result(loops.size());
    std::size_t c = 0;
    for (std::size_t l = 0; l < loops.size(); ++l) {
        const UvLoop& loop = loops[l];
        UvLoop& split = result[l];
        split.UTurns = loop.UTurns;
        split.VTurns = loop.VTurns;
        for (std::size_t i = 0; i < loop.Size(); ++i) {
            bool inner = loop.Inner[i] != 0;
            split.Add(loop.Points[i], loop.Positions[i], inner);
            // Cuts are sorted by loop, segment and distance along the segment, the same order in
            // which this walk meets them, so one cursor suffices. A cut has no known model
            // position and is later evaluated on the surface; it inherits the inner flag because
            // both halves remain the same kind of segment.
            for (; c < cuts.size() && cuts[c].Loop == l && cuts[c].Index == i; ++c)
                split.Add(cuts[c].Point, std::nullopt, inner);
        }
    }
    return result;
}

std::vector<int> FaceTessellator::InsideByParity(const ConstrainedDelaunay& triangulation,
                                                 const std::vector<std::vector<int>>& loops) {
    const auto& input = triangulation.InputPoints();
    std::vector<Segment> segments;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const auto& loop : loops)
        for (std::size_t i = 0; i < loop.size(); ++i) {
            int a = loop[i], b = loop[(i + 1) % loop.size()];
            if (a == b) continue;
            Segment s{input[static_cast<std::size_t>(a) + 3], input[static_cast<std::size_t>(b) + 3]};
            if (s.A.Y == s.B.Y) continue;  // never crosses a horizontal ray by the half-open rule
            lo = std::min({lo, s.A.Y, s.B.Y});
            hi = std::max({hi, s.A.Y, s.B.Y});
            segments.push_back(s);
        }
    std::vector<int> result;
    if (segments.empty()) return result;
    // Segments bucketed by bands of y, so that a ray meets only the segments of its band.
    int bands = std::clamp(static_cast<int>(std::sqrt(static_cast<double>(segments.size()))), 1, 256);
    double height = (hi - lo) / bands;
    if (!(height > 0) || !std::isfinite(height)) height = 1;
    auto band = [&](double y) { return ClampIndex((y - lo) / height, bands); };
    std::vector<std::vector<int>> members(static_cast<std::size_t>(bands));
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const Segment& s = segments[k];
        for (int b = band(std::min(s.A.Y, s.B.Y)); b <= band(std::max(s.A.Y, s.B.Y)); ++b)
            members[static_cast<std::size_t>(b)].push_back(static_cast<int>(k));
    }
    auto inside = [&](Vector2D p) {
        bool odd = false;
        for (int k : members[static_cast<std::size_t>(band(p.Y))]) {
            const Segment& s = segments[static_cast<std::size_t>(k)];
            // An end exactly at the ray's height counts as below it. For a boundary rising from 0
            // to 2 and on to 4, a ray at height 2 skips the first segment and meets the second, so
            // the shared corner is counted once. The test also rules out equal heights, so the
            // division below is by a nonzero number.
            if ((s.A.Y > p.Y) == (s.B.Y > p.Y)) continue;
            double x = s.A.X + (p.Y - s.A.Y) / (s.B.Y - s.A.Y) * (s.B.X - s.A.X);
            if (x > p.X) odd = !odd;
        }
        return odd;
    };
    auto corners = triangulation.TriangleVertices();
    for (std::size_t t = 0; t + 2 < corners.size(); t += 3) {
        if (t % (3 << 12) == 0) scene::Mesh3DLimits::StopAtDeadline("the triangulation of a face");
        int a = corners[t], b = corners[t + 1], c = corners[t + 2];
        // Corners below 3 are the leading entries that no AddPoint call of the layout returned;
        // triangles touching them lie outside the input. The results are shifted by 3 to match the
        // indices in the layout.
        if (a < 3 || b < 3 || c < 3) continue;
        Vector2D centre = (input[static_cast<std::size_t>(a)] + input[static_cast<std::size_t>(b)] +
                           input[static_cast<std::size_t>(c)]) *
                          (1.0 / 3);
        if (inside(centre)) result.insert(result.end(), {a - 3, b - 3, c - 3});
    }
    return result;
}

namespace {

// The box around every loop point; false when a point or the box is not finite.
bool ParameterBox(const std::vector<FaceTessellator::UvLoop>& loops, Vector2D& mn, Vector2D& mx) {
    // Starting from an inverted infinite box means that loops without a single point leave it
    // infinite, and the final test then reports failure.
    mn = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    mx = {-mn.X, -mn.Y};
    for (const auto& loop : loops)
        for (auto p : loop.Points) {
            if (!Finite(p)) return false;
            mn = {std::min(mn.X, p.X), std::min(mn.Y, p.Y)};
            mx = {std::max(mx.X, p.X), std::max(mx.Y, p.Y)};
        }
    return Finite(mn) && Finite(mx);
}

// Inner segments (seams, caps, domain sides) take points about one grid cell apart, so that the
// surface next to them is followed like the interior.
void SplitInnerSegments(std::vector<FaceTessellator::UvLoop>& loops, Vector2D scale) {
    for (auto& loop : loops) {
        if (std::none_of(loop.Inner.begin(), loop.Inner.end(), [](auto f) { return f != 0; })) continue;
        FaceTessellator::UvLoop split;
        split.UTurns = loop.UTurns;
        split.VTurns = loop.VTurns;
        std::size_t n = loop.Size();
        for (std::size_t i = 0; i < n; ++i) {
            split.Add(loop.Points[i], loop.Positions[i], loop.Inner[i] != 0);
            if (!loop.Inner[i]) continue;
            Vector2D a = loop.Points[i], b = loop.Points[(i + 1) % n];
            Vector2D d = Scaled(b - a, scale);
            // The scale here counts in grid cells, so a segment 5.3 cells long is cut into 6
            // pieces by 5 new points. A length of zero adds none, and one that is not finite is
            // left whole. The new points have no known position and are evaluated on the surface.
            double pieces = std::ceil(std::sqrt(d.X * d.X + d.Y * d.Y));
            int count =
                std::isfinite(pieces) ? static_cast<int>(std::min<double>(pieces, FaceTessellator::MaximumSplits)) : 1;
            for (int j = 1; j < count; ++j)
                split.Add(a + (b - a) * (static_cast<double>(j) / count), std::nullopt, true);
        }
        loop = std::move(split);
    }
}

// A face's vertices and triangles before they reach the builder, every triangulation point
// evaluated once in the order the triangles first use it.
struct FaceMesh {
    std::vector<Vector3D> Positions, Normals;
    std::vector<int> Corners;

    // The triangles (triangulation input indices, three each) in the face's sense. A point keeps
    // its known position (the first recorded for it; `known` sorted by index) over the surface's.
    FaceMesh(const BrepSurface& surface, const ConstrainedDelaunay& triangulation, const std::vector<int>& triangles,
             const std::vector<std::pair<int, Vector3D>>& known, Vector2D scale, bool sameSense) {
        double sign = sameSense ? 1 : -1;
        const auto& input = triangulation.InputPoints();
        std::vector<int> emitted(input.size(), -1);
        auto emit = [&](int index) {
            int& slot = emitted[static_cast<std::size_t>(index) + 3];
            if (slot >= 0) return slot;
            Vector2D uv = input[static_cast<std::size_t>(index) + 3];
            uv = {uv.X / scale.X, uv.Y / scale.Y};
            auto it =
                std::lower_bound(known.begin(), known.end(), index, [](const auto& e, int k) { return e.first < k; });
            Vector3D position = it != known.end() && it->first == index ? it->second : surface.Evaluate(uv.X, uv.Y);
            Vector3D normal = surface.Normal(uv.X, uv.Y) * sign;
            // A normal that is not finite, as may happen at a degenerate point, is replaced so
            // that the vertex stays usable. Positions get no such substitute: one bad position
            // makes IsFinite reject the mesh.
            if (!Finite(normal)) normal = {0, 0, sign};
            slot = static_cast<int>(Positions.size());
            Positions.push_back(position);
            Normals.push_back(normal);
            return slot;
        };
        Corners.reserve(triangles.size());
        for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
            int a = emit(triangles[t]), b = emit(triangles[t + 1]), c = emit(triangles[t + 2]);
            // Swapping two corners reverses the winding, in step with the sign given to the
            // normals above.
            if (sameSense)
                Corners.insert(Corners.end(), {a, b, c});
            else
                Corners.insert(Corners.end(), {a, c, b});
        }
    }

    bool IsFinite() const {
        return std::all_of(Positions.begin(), Positions.end(), [](const Vector3D& p) { return Finite(p); });
    }

    void WriteTo(MeshBuilder& builder, const scene::Vector4& colour) const {
        // Corners are numbered from zero within the face, so the builder's vertex count has to be
        // read before any vertex is added.
        int base = builder.VertexCount();
        builder.Reserve(base + Positions.size(), builder.Indices().size() + Corners.size());
        for (std::size_t i = 0; i < Positions.size(); ++i) builder.AddVertex(Positions[i], Normals[i], colour);
        for (std::size_t i = 0; i + 2 < Corners.size(); i += 3)
            builder.AddTriangle(base + Corners[i], base + Corners[i + 1], base + Corners[i + 2]);
    }
};

}  // namespace

// Picks the scale, lays out and triangulates the loops, then builds the mesh aside and writes it
// last. The loops are changed on the way: inner segments gain points, and loops split at crossings
// may replace them.
bool FaceTessellator::Triangulate(const BrepFace& face, std::vector<UvLoop>& loops, MeshBuilder& builder,
                                  const scene::Vector4& colour) {
    const BrepSurface& surface = *face.Surface;
    Vector2D mn, mx;
    if (!ParameterBox(loops, mn, mx)) return false;

    Vector2D metric = surface.Metric((mn + mx) * 0.5);
    if (!(metric.X > 0) || !(metric.Y > 0) || !std::isfinite(metric.X) || !std::isfinite(metric.Y)) metric = {1, 1};
    Vector2D scale = metric;
    std::optional<std::pair<int, int>> grid;
    if (!surface.IsPlanar()) grid = GridSizeOf(surface, mn, mx, scale);
    // From here on one grid cell measures 1 by 1: a box 10 wide with 20 cells gets a scale of 2.
    // GridSizeOf returns a grid only for a box with positive, finite sides, so the division is
    // sound.
    if (grid) scale = {grid->first / (mx.X - mn.X), grid->second / (mx.Y - mn.Y)};
    if (!Finite(scale) || !(scale.X > 0) || !(scale.Y > 0)) return false;
    if (grid) SplitInnerSegments(loops, scale);

    auto layout = Lay(loops, mn, mx, scale, grid);
    if (!layout) return false;
    // A boundary that crosses itself (chords of two edges cutting through each other) is split where
    // it crosses and laid again; when that still leaves constraints out, the triangles are chosen by
    // where their centres lie against the loops rather than by walking the constraints.
    if (layout->Triangulation.FailedConstraints() > 0) {
        if (auto split = SplitAtCrossings(loops, scale)) {
            auto again = Lay(*split, mn, mx, scale, grid);
            if (again && again->Triangulation.FailedConstraints() < layout->Triangulation.FailedConstraints()) {
                layout = std::move(again);
                // The loops must follow the layout they were laid from, because the strip below
                // indexes into the loop and looks the result up in the layout's indices. A second
                // layout that is no better is dropped and the loops stay as they were.
                loops = std::move(*split);
            }
        }
    }
    const ConstrainedDelaunay& triangulation = layout->Triangulation;
    auto triangles = triangulation.FailedConstraints() > 0 ? InsideByParity(triangulation, layout->Indices)
                                                           : triangulation.InsideTriangles();
    if (triangles.empty()) {
        // The metric is used rather than the grid scale, under which lengths would count cells and
        // could not be compared with the chord.
        lost_ = IsSliver(loops, metric) ? Loss::Sliver : Loss::EnclosesNothing;
        if (lost_ != Loss::Sliver) return false;
        // Narrower than the tolerance: a strip along its one loop keeps the neighbours joined.
        if (open_ || loops.size() != 1 || layout->Indices.size() != 1) return true;
        const auto& indices = layout->Indices.front();
        for (int corner : Strip(loops.front(), scale)) triangles.push_back(indices[static_cast<std::size_t>(corner)]);
        for (std::size_t t = 0; t + 2 < triangles.size();) {
            if (triangles[t] == triangles[t + 1] || triangles[t] == triangles[t + 2] ||
                triangles[t + 1] == triangles[t + 2])
                triangles.erase(triangles.begin() + static_cast<std::ptrdiff_t>(t),
                                triangles.begin() + static_cast<std::ptrdiff_t>(t + 3));
            else
                t += 3;
        }
        if (triangles.empty()) return true;
    }

    auto& known = layout->Known;
    // The sort must be stable: FaceMesh takes the first entry found for an index, which is then
    // the first one recorded in loop order.
    std::stable_sort(known.begin(), known.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    FaceMesh mesh(surface, triangulation, triangles, known, scale, sameSense_);
    // Nothing reaches the builder before the face is known to be whole.
    if (!mesh.IsFinite()) return false;
    mesh.WriteTo(builder, colour);
    return true;
}

}  // namespace tessaly::brep
