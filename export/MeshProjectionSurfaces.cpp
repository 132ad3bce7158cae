// The surface step of the projection: the visible part of every triangle, merged per colour
// and part into polygons along welded edges.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "export/MeshProjection.h"
#include "export/detail/FlatMap.h"
#include "export/detail/UnionFind.h"
#include "export/detail/FlatRegions.h"
#include "export/detail/ShapeOrder.h"
#include "export/detail/VisibleSurfaces.h"

namespace tessaly::exporting {

using scene::Vector2;

namespace {

constexpr float SmallestPositive = 1.4e-45f;
constexpr float TwoPi = 6.2831855f;

using Loop = std::vector<Vector2>;

float Distance(Vector2 a, Vector2 b) {
    return std::hypot(a.X - b.X, a.Y - b.Y);
}

// Whether a loop point is kept: not on the chord of its neighbours, and not a sliver spike.
bool Carries(Vector2 prev, Vector2 cur, Vector2 next) {
    const float area = std::fabs(((cur.X - prev.X) * (next.Y - prev.Y) - (cur.Y - prev.Y) * (next.X - prev.X)) * 0.5f);
    const float base = Distance(prev, next);
    if (base * 0.02f >= area) return false;
    const float g = Distance(prev, cur), m = Distance(next, cur);
    if (g * m <= SmallestPositive) return true;
    const float cosine = ((prev.X - cur.X) * (next.X - cur.X) + (prev.Y - cur.Y) * (next.Y - cur.Y)) / (g * m);
    if (cosine < 0.5f) return true;
    if (g + m + base <= SmallestPositive) return true;
    return 2 * area / (g + m + base) > 0.05f;
}

void Straighten(Loop& loop) {
    std::size_t k = 0;
    while (k < loop.size() && loop.size() >= 4) {
        const std::size_t count = loop.size();
        const Vector2 prev = loop[(k + count - 1) % count], cur = loop[k], next = loop[(k + 1) % count];
        if (Carries(prev, cur, next)) {
            ++k;
        } else {
            loop.erase(loop.begin() + static_cast<std::ptrdiff_t>(k));
            if (k != 0) --k;
        }
    }
}

double SignedArea(std::span<const Vector2> loop) {
    double s = 0;
    for (std::size_t i = 0; i < loop.size(); ++i) {
        const Vector2 p = loop[i], q = loop[(i + 1) % loop.size()];
        s += static_cast<double>(p.X) * q.Y - static_cast<double>(p.Y) * q.X;
    }
    return s;
}

bool Inside(Vector2 point, std::span<const Vector2> loop) {
    bool inside = false;
    for (std::size_t i = 0, j = loop.size() - 1; i < loop.size(); j = i++) {
        const Vector2 a = loop[i], b = loop[j];
        if ((a.Y > point.Y) != (b.Y > point.Y) && point.X < (b.X - a.X) * (point.Y - a.Y) / (b.Y - a.Y) + a.X)
            inside = !inside;
    }
    return inside;
}

// Working storage of one colour group, kept per thread and reused from group to group.
struct Scratch {
    std::vector<std::int32_t> Parent;
    detail::FlatMap<Vector2> Points;
    detail::FlatMap<std::uint32_t> EdgeIndex;
    struct Recorded {
        std::uint64_t Key;
        std::int32_t Position;
        bool Interior;
    };
    std::vector<Recorded> Edges;
    std::vector<std::int32_t> ComponentOf;
    detail::IntPaths Paths, Merged;
    detail::FlatMap<std::uint32_t> WholeEdges;
    std::vector<MeshProjection::CornerPair> WholeBoundary;
    std::vector<std::uint32_t> MemberStarts, Members;
    std::vector<std::uint32_t> BoundaryStarts;
    std::vector<MeshProjection::CornerPair> Boundary;
    // Contours
    detail::FlatMap<std::uint32_t> VertexIds;
    std::vector<std::uint32_t> Counts, EndpointIds, Starts, Incident, Fill;
    std::vector<std::uint8_t> Used;
    Loop Current;
    std::vector<Vector2> LoopPoints;  // loops one after another
    std::vector<std::size_t> LoopEnds;
    std::vector<int> Depth;
};

std::span<Vector2> LoopAt(Scratch& s, std::size_t i) {
    const std::size_t begin = i == 0 ? 0 : s.LoopEnds[i - 1];
    return std::span<Vector2>(s.LoopPoints.data() + begin, s.LoopEnds[i] - begin);
}

// Outer loops get a positive signed area and holes a negative one (by how many loops enclose
// them), so that a nonzero fill leaves the holes open and shapes drawn in one path add up.
void Orient(Scratch& s) {
    const std::size_t count = s.LoopEnds.size();
    s.Depth.assign(count, 0);
    if (count > 1) {
        struct Box {
            float MinX, MinY, MaxX, MaxY;
        };
        std::vector<Box> boxes(count);
        for (std::size_t i = 0; i < count; ++i) {
            const auto loop = LoopAt(s, i);
            Box b{loop[0].X, loop[0].Y, loop[0].X, loop[0].Y};
            for (Vector2 p : loop) {
                b.MinX = std::min(b.MinX, p.X), b.MaxX = std::max(b.MaxX, p.X);
                b.MinY = std::min(b.MinY, p.Y), b.MaxY = std::max(b.MaxY, p.Y);
            }
            boxes[i] = b;
        }
        for (std::size_t i = 0; i < count; ++i)
            for (std::size_t j = 0; j < count; ++j) {
                if (i == j) continue;
                const Box& bi = boxes[i];
                const Box& bj = boxes[j];
                if (bi.MinX < bj.MinX || bi.MinY < bj.MinY || bi.MaxX > bj.MaxX || bi.MaxY > bj.MaxY) continue;
                // A point of loop i that loop j does not share decides.
                const auto other = LoopAt(s, j);
                for (Vector2 p : LoopAt(s, i)) {
                    if (std::find(other.begin(), other.end(), p) != other.end()) continue;
                    if (Inside(p, other)) ++s.Depth[i];
                    break;
                }
            }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const bool outer = s.Depth[i] % 2 == 0;
        const auto loop = LoopAt(s, i);
        if ((SignedArea(loop) < 0) == outer) std::reverse(loop.begin(), loop.end());
    }
}

void AddTriangle(MeshShapeList& list, const MeshProjectedTriangle& t, scene::Vector4 color, std::int32_t part) {
    Vector2 loop[3] = {t.A, t.B, t.C};
    if (SignedArea(loop) < 0) std::swap(loop[1], loop[2]);
    list.AddShape(loop, color, t.Depth, part);
}

// Closed loops along the boundary edges into the scratch loop list; false when an edge has no
// way on or no loop is left.
bool Contours(std::span<const MeshProjection::CornerPair> edges, Scratch& s) {
    s.LoopPoints.clear();
    s.LoopEnds.clear();
    // Incidence lists in compressed form: per vertex, its edges in edge order.
    s.VertexIds.Reset(edges.size());
    s.Counts.clear();
    s.EndpointIds.resize(edges.size() * 2);
    for (std::size_t e = 0; e < edges.size(); ++e) {
        for (int side = 0; side < 2; ++side) {
            const std::int32_t v = side == 0 ? edges[e].From : edges[e].To;
            bool added = false;
            std::uint32_t& id = s.VertexIds.FindOrAdd(static_cast<std::uint32_t>(v),
                                                      static_cast<std::uint32_t>(s.Counts.size()), added);
            if (added) s.Counts.push_back(0);
            ++s.Counts[id];
            s.EndpointIds[2 * e + side] = id;
        }
    }
    s.Starts.assign(s.Counts.size() + 1, 0);
    for (std::size_t i = 0; i < s.Counts.size(); ++i) s.Starts[i + 1] = s.Starts[i] + s.Counts[i];
    s.Incident.resize(s.Starts.back());
    s.Fill.assign(s.Starts.begin(), s.Starts.end() - 1);
    for (std::size_t e = 0; e < edges.size(); ++e)
        for (int side = 0; side < 2; ++side)
            s.Incident[s.Fill[s.EndpointIds[2 * e + side]]++] = static_cast<std::uint32_t>(e);

    auto pointOf = [&](std::int32_t v) {
        const Vector2* p = s.Points.Find(static_cast<std::uint32_t>(v));
        return p ? *p : Vector2{};
    };
    auto other = [&](std::size_t e, std::int32_t v) { return edges[e].From == v ? edges[e].To : edges[e].From; };

    s.Used.assign(edges.size(), 0);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        if (s.Used[i]) continue;
        const std::int32_t start = edges[i].From;
        std::int32_t current = edges[i].To;
        Loop& loop = s.Current;
        loop.assign(1, pointOf(start));
        s.Used[i] = 1;
        std::size_t arriving = i;
        while (current != start) {
            const Vector2 here = pointOf(current);
            loop.push_back(here);
            const Vector2 back = pointOf(other(arriving, current));
            const float reference = std::atan2(back.Y - here.Y, back.X - here.X);
            const std::uint32_t id = *s.VertexIds.Find(static_cast<std::uint32_t>(current));
            std::optional<std::size_t> best;
            float bestTurn = 0;
            for (std::uint32_t k = s.Starts[id]; k < s.Starts[id + 1]; ++k) {
                const std::size_t e = s.Incident[k];
                if (s.Used[e]) continue;
                const Vector2 to = pointOf(other(e, current));
                float t = reference - std::atan2(to.Y - here.Y, to.X - here.X);
                while (t <= 0) t += TwoPi;
                if (std::isnan(t)) continue;
                if (!best || t < bestTurn) {
                    best = e;
                    bestTurn = t;
                }
            }
            if (!best) return false;
            current = other(*best, current);
            s.Used[*best] = 1;
            arriving = *best;
        }
        Straighten(loop);
        if (loop.size() > 2) {
            s.LoopPoints.insert(s.LoopPoints.end(), loop.begin(), loop.end());
            s.LoopEnds.push_back(s.LoopPoints.size());
        }
    }
    return !s.LoopEnds.empty();
}

float ComponentDepth(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<float>::quiet_NaN();
    return std::min(a, b);
}

std::uint32_t ColorKey(scene::Vector4 c) {
    return static_cast<std::uint32_t>(MeshProjection::Component(c.X)) << 24 |
           static_cast<std::uint32_t>(MeshProjection::Component(c.Y)) << 16 |
           static_cast<std::uint32_t>(MeshProjection::Component(c.Z)) << 8 |
           static_cast<std::uint32_t>(MeshProjection::Component(c.W));
}

// The visible triangles of the surface step: wholly visible ones, and the pieces left of the
// ones that nearer triangles cover in part.
struct Visible {
    std::span<const MeshProjectedTriangle> Triangles;
    std::span<const std::uint32_t> ColourOf;  // per triangle: the triangle whose colour it takes
    std::span<const MeshProjection::WeldedTriangle> Welded;
    std::span<const std::int32_t> PieceOf;  // per triangle: its entry in Pieces, or -1 when whole
    std::span<const detail::IntPaths> Pieces;
};

// Appends fixed-point paths as the loops of the last shape begun, cleaned like traced loops;
// false when none is left. Crumbs that cutting leaves along the edges of what covers a
// triangle are too small or too thin to see; they are left out, or the seam around them would
// show them.
bool AddLoops(MeshShapeList& out, const detail::IntPaths& paths, Loop& loop) {
    constexpr double SmallestArea = 0.01, ThinnestWidth = 0.05;  // square pixels, pixels
    bool any = false;
    for (const auto& path : paths) {
        loop.clear();
        for (const auto& p : path)
            loop.push_back({static_cast<float>(p.X / detail::IntScale), static_cast<float>(p.Y / detail::IntScale)});
        Straighten(loop);
        if (loop.size() < 3) continue;
        const double area = std::fabs(SignedArea(loop)) / 2;
        double perimeter = 0;
        for (std::size_t i = 0; i < loop.size(); ++i) perimeter += Distance(loop[i], loop[(i + 1) % loop.size()]);
        if (area < SmallestArea || 2 * area < ThinnestWidth * perimeter) continue;
        out.AddLoop(loop);
        any = true;
    }
    return any;
}

// The pieces of one cut triangle as a shape, made one first so that no crumb is left between
// them.
void AddPieces(MeshShapeList& out, const MeshProjectedTriangle& t, scene::Vector4 color, const detail::IntPaths& pieces,
               std::int32_t part, Scratch& s, detail::SurfaceCutter& cutter) {
    const detail::IntPaths* paths = &pieces;
    if (pieces.size() > 1 && cutter.Merge(pieces, s.Merged)) paths = &s.Merged;
    out.BeginShape(color, t.Depth, part);
    if (!AddLoops(out, *paths, s.Current)) out.DropEmpty();
}

// The triangles that the last shape of a list was made of (a shape that was left out is
// marked by none).
void Mark(std::span<const std::uint32_t> members, const MeshShapeList& out, std::span<std::int32_t> shapeOf) {
    const auto shape = static_cast<std::int32_t>(out.size()) - 1;
    for (std::uint32_t t : members) shapeOf[t] = shape;
}

// A component with cut triangles: the union of its triangles and pieces; its members one by
// one when the polygon work fails.
void MergeComponent(std::span<const std::uint32_t> members, const Visible& v, float depth, std::int32_t part,
                    MeshShapeList& out, std::span<std::int32_t> shapeOf, Scratch& s, detail::SurfaceCutter& cutter) {
    // The whole triangles are traced along their welded edges first, so that the polygon work
    // sees their outlines and the pieces only.
    s.Paths.clear();
    s.WholeEdges.Reset(members.size() * 2);
    s.WholeBoundary.clear();
    for (std::uint32_t t : members) {
        if (v.PieceOf[t] >= 0) continue;
        detail::ForEachSide(v.Welded[t], [&](std::uint64_t key, MeshProjection::CornerPair) {
            bool added = false;
            ++s.WholeEdges.FindOrAdd(key, 0, added);
        });
    }
    for (std::uint32_t t : members) {
        if (v.PieceOf[t] >= 0) continue;
        detail::ForEachSide(v.Welded[t], [&](std::uint64_t key, MeshProjection::CornerPair side) {
            std::uint32_t* count = s.WholeEdges.FindMutable(key);
            if (count && *count == 1) s.WholeBoundary.push_back(side);
            if (count) *count = 0;  // each edge once
        });
    }
    bool traced = false;
    if (!s.WholeBoundary.empty()) {
        traced = Contours(s.WholeBoundary, s);
        if (traced) {
            Orient(s);
            for (std::size_t i = 0; i < s.LoopEnds.size(); ++i) cutter.AddLoop(LoopAt(s, i), s.Paths);
        }
    }
    for (std::uint32_t t : members) {
        const std::int32_t piece = v.PieceOf[t];
        if (piece >= 0)
            s.Paths.insert(s.Paths.end(), v.Pieces[piece].begin(), v.Pieces[piece].end());
        else if (!traced)
            cutter.AddTriangle(t, s.Paths);
    }
    if (s.Paths.empty()) return;
    if (cutter.Merge(s.Paths, s.Merged)) {
        out.BeginShape(v.Triangles[v.ColourOf[members[0]]].Color, depth, part);
        if (AddLoops(out, s.Merged, s.Current)) {
            Mark(members, out, shapeOf);
            return;
        }
        out.DropEmpty();
    }
    for (std::uint32_t t : members) {
        const std::int32_t piece = v.PieceOf[t];
        const scene::Vector4 color = v.Triangles[v.ColourOf[t]].Color;
        const std::size_t before = out.size();
        if (piece < 0)
            AddTriangle(out, v.Triangles[t], color, part);
        else
            AddPieces(out, v.Triangles[t], color, v.Pieces[piece], part, s, cutter);
        if (out.size() > before) Mark({&t, 1}, out, shapeOf);
    }
}

// One group of a colour and part: components joined by shared welded edges, each traced into
// loops, or merged as polygons where it holds cut triangles.
void WeldRun(std::span<const std::uint32_t> group, const Visible& v, std::int32_t part, MeshShapeList& out,
             std::span<std::int32_t> shapeOf, Scratch& s, detail::SurfaceCutter& cutter) {
    const auto& triangles = v.Triangles;
    const auto& welded = v.Welded;
    const auto n = static_cast<std::int32_t>(group.size());
    if (n == 1) {
        // A lone triangle: its loop is the triangle itself, or its pieces.
        const auto& t = triangles[group[0]];
        const auto& w = welded[group[0]];
        const scene::Vector4 color = triangles[v.ColourOf[group[0]]].Color;
        const std::int32_t piece = v.PieceOf[group[0]];
        if (piece >= 0) {
            const std::size_t before = out.size();
            AddPieces(out, t, color, v.Pieces[piece], part, s, cutter);
            if (out.size() > before) Mark(group, out, shapeOf);
            return;
        }
        if (w.A != w.B && w.B != w.C && w.C != w.A) {
            AddTriangle(out, t, color, part);
            Mark(group, out, shapeOf);
            return;
        }
    }
    s.Parent.resize(group.size());
    for (std::int32_t k = 0; k < n; ++k) s.Parent[k] = k;
    s.Points.Reset(group.size() * 2);
    s.EdgeIndex.Reset(group.size() * 2);
    s.Edges.clear();
    for (std::int32_t k = 0; k < n; ++k) {
        const auto& t = triangles[group[k]];
        const auto& w = welded[group[k]];
        s.Points.Set(static_cast<std::uint32_t>(w.A), t.A);
        s.Points.Set(static_cast<std::uint32_t>(w.B), t.B);
        s.Points.Set(static_cast<std::uint32_t>(w.C), t.C);
        detail::ForEachSide(w, [&](std::uint64_t key, MeshProjection::CornerPair) {
            bool added = false;
            std::uint32_t& index = s.EdgeIndex.FindOrAdd(key, static_cast<std::uint32_t>(s.Edges.size()), added);
            if (added) {
                s.Edges.push_back({key, k, false});
            } else {
                s.Edges[index].Interior = true;
                const std::int32_t rx = detail::Root(s.Parent, s.Edges[index].Position), ry = detail::Root(s.Parent, k);
                if (rx != ry) s.Parent[ry] = rx;
            }
        });
    }
    // Components in order of their first position, members and boundary edges grouped per
    // component in order.
    s.ComponentOf.assign(group.size(), -1);
    std::uint32_t components = 0;
    for (std::int32_t k = 0; k < n; ++k) {
        const std::int32_t r = detail::Root(s.Parent, k);
        if (s.ComponentOf[r] < 0) s.ComponentOf[r] = static_cast<std::int32_t>(components++);
    }
    s.MemberStarts.assign(components + 1, 0);
    for (std::int32_t k = 0; k < n; ++k) ++s.MemberStarts[s.ComponentOf[detail::Root(s.Parent, k)] + 1];
    for (std::uint32_t c = 0; c < components; ++c) s.MemberStarts[c + 1] += s.MemberStarts[c];
    s.Members.resize(group.size());
    s.Fill.assign(s.MemberStarts.begin(), s.MemberStarts.end() - 1);
    for (std::int32_t k = 0; k < n; ++k) s.Members[s.Fill[s.ComponentOf[detail::Root(s.Parent, k)]]++] = group[k];
    s.BoundaryStarts.assign(components + 1, 0);
    for (const auto& e : s.Edges)
        if (!e.Interior) ++s.BoundaryStarts[s.ComponentOf[detail::Root(s.Parent, e.Position)] + 1];
    for (std::uint32_t c = 0; c < components; ++c) s.BoundaryStarts[c + 1] += s.BoundaryStarts[c];
    s.Boundary.resize(s.BoundaryStarts.back());
    s.Fill.assign(s.BoundaryStarts.begin(), s.BoundaryStarts.end() - 1);
    for (const auto& e : s.Edges) {
        if (e.Interior) continue;
        const auto low = static_cast<std::int32_t>(e.Key & 0xFFFFFFFFu);
        const auto high = static_cast<std::int32_t>(e.Key >> 32);
        s.Boundary[s.Fill[s.ComponentOf[detail::Root(s.Parent, e.Position)]]++] = {low, high};
    }
    // Contours reuses Fill; the lists are complete by now.
    for (std::uint32_t c = 0; c < components; ++c) {
        const std::span<const std::uint32_t> members(s.Members.data() + s.MemberStarts[c],
                                                     s.MemberStarts[c + 1] - s.MemberStarts[c]);
        float depth = triangles[members[0]].Depth;
        bool cut = false;
        for (std::uint32_t t : members) {
            depth = ComponentDepth(depth, triangles[t].Depth);
            cut = cut || v.PieceOf[t] >= 0;
        }
        if (cut) {
            MergeComponent(members, v, depth, part, out, shapeOf, s, cutter);
            continue;
        }
        const std::span<const MeshProjection::CornerPair> edges(s.Boundary.data() + s.BoundaryStarts[c],
                                                                s.BoundaryStarts[c + 1] - s.BoundaryStarts[c]);
        const scene::Vector4 color = triangles[v.ColourOf[members[0]]].Color;
        if (!edges.empty() && Contours(edges, s)) {
            Orient(s);
            out.BeginShape(color, depth, part);
            for (std::size_t i = 0; i < s.LoopEnds.size(); ++i) out.AddLoop(LoopAt(s, i));
            Mark(members, out, shapeOf);
        } else {
            for (std::uint32_t t : members) {
                AddTriangle(out, triangles[t], color, part);
                Mark({&t, 1}, out, shapeOf);
            }
        }
    }
}

// The surface step over the triangles of one projection, in steps that share its state: what
// the samples show, the exact cut of the covered triangles, flat colours, the groups of one
// colour and part, their merged shapes and the drawing order of those.
class SurfaceRun {
public:
    SurfaceRun(const MeshProjection::SurfaceTriangles& input, std::size_t available, float width, float height)
        : input_(input),
          available_(available),
          buffer_(width, height, input.Triangles.first(available), input.Nearness.first(available),
                  input.Welded.first(available)),
          sampled_(available, detail::Seen::Hidden) {}
    SurfaceRun(const SurfaceRun&) = delete;
    SurfaceRun& operator=(const SurfaceRun&) = delete;

    MeshShapeList Run(std::span<const std::uint32_t> order) {
        Cut(Sample());
        CollectPieces();
        const std::vector<std::uint32_t> visible = VisibleInListOrder(order);
        ColourFlatRegions(visible);
        Group(visible);
        MeshShapeList result = Merge();
        auto before = InFront();
        result.Reorder(detail::DrawingOrder(result, before));
        return result;
    }

private:
    // Per thread: scratch of sampling and cutting, and what it found.
    struct Local {
        std::vector<std::uint32_t> Nearer, Fronts;
        std::unique_ptr<detail::SurfaceCutter> Cutter;
        std::vector<std::pair<std::uint32_t, detail::IntPaths>> Pieces;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> Behind;  // a triangle and one in front of it
    };
    // The nearer triangles found for the covered ones, per block of triangles.
    static constexpr std::size_t Block = 1024;
    struct Nearer {
        std::vector<std::vector<std::uint32_t>> Found;               // per block
        std::vector<std::pair<std::uint32_t, std::uint32_t>> Range;  // per triangle: begin and end in its block
    };
    // Groups of one colour and part, each a range of members_.
    struct GroupRange {
        std::size_t Begin = 0, End = 0;
        std::int32_t Part = -1;
    };

    std::int32_t PartOf(std::size_t t) const { return t < input_.Parts.size() ? input_.Parts[t] : -1; }

    detail::SurfaceCutter& CutterOf(Local& local) {
        if (!local.Cutter) local.Cutter = std::make_unique<detail::SurfaceCutter>(buffer_, sampled_);
        return *local.Cutter;
    }

    // What the samples show of each triangle, found in memory order, where neighbouring
    // triangles touch neighbouring samples.
    Nearer Sample() {
        Nearer nearer;
        nearer.Found.resize((available_ + Block - 1) / Block);
        nearer.Range.resize(available_);
        tbb::parallel_for(std::size_t{0}, nearer.Found.size(), [&](std::size_t b) {
            Local& local = locals_.local();
            auto& found = nearer.Found[b];
            for (std::size_t t = b * Block, end = std::min(available_, (b + 1) * Block); t < end; ++t) {
                sampled_[t] = buffer_.Inspect(static_cast<std::uint32_t>(t), local.Nearer);
                if (sampled_[t] != detail::Seen::Covered) continue;
                const auto begin = static_cast<std::uint32_t>(found.size());
                found.insert(found.end(), local.Nearer.begin(), local.Nearer.end());
                nearer.Range[t] = {begin, static_cast<std::uint32_t>(found.size())};
            }
        });
        return nearer;
    }

    // The exact cut of the covered triangles by the ones that are not hidden.
    void Cut(const Nearer& nearer) {
        seen_ = sampled_;
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, available_, 64),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              Local& local = locals_.local();
                              detail::SurfaceCutter& cutter = CutterOf(local);
                              detail::IntPaths pieces;
                              for (std::size_t t = r.begin(); t != r.end(); ++t) {
                                  if (sampled_[t] != detail::Seen::Covered) continue;
                                  const auto id = static_cast<std::uint32_t>(t);
                                  const auto& block = nearer.Found[t / Block];
                                  const auto [begin, end] = nearer.Range[t];
                                  const std::span<const std::uint32_t> nearerOnes(block.data() + begin, end - begin);
                                  const detail::Seen s = cutter.Cut(id, nearerOnes, pieces, local.Fronts);
                                  if (s == detail::Seen::Covered) local.Pieces.emplace_back(id, std::move(pieces));
                                  for (std::uint32_t front : local.Fronts) local.Behind.emplace_back(id, front);
                                  seen_[t] = s;
                              }
                          });
    }

    void CollectPieces() {
        pieceOf_.assign(available_, -1);
        for (Local& local : locals_) {
            for (auto& [t, paths] : local.Pieces) {
                pieceOf_[t] = static_cast<std::int32_t>(pieces_.size());
                pieces_.push_back(std::move(paths));
            }
            local.Pieces.clear();
        }
    }

    // The visible triangles in list order.
    std::vector<std::uint32_t> VisibleInListOrder(std::span<const std::uint32_t> order) const {
        std::vector<std::uint32_t> visible;
        for (std::uint32_t t : order)
            if (t < available_ && seen_[t] != detail::Seen::Hidden) visible.push_back(t);
        return visible;
    }

    // Flat regions take one colour, found over the visible triangles of each part.
    void ColourFlatRegions(const std::vector<std::uint32_t>& visible) {
        std::vector<std::uint32_t> bucketOf, bucketStarts;
        std::vector<std::int32_t> bucketParts;
        bucketOf.reserve(visible.size());
        detail::FlatMap<std::uint32_t> bucketOfPart(64);
        for (std::uint32_t t : visible) {
            bool added = false;
            const std::uint32_t b = bucketOfPart.FindOrAdd(static_cast<std::uint32_t>(PartOf(t)),
                                                           static_cast<std::uint32_t>(bucketParts.size()), added);
            if (added) bucketParts.push_back(PartOf(t));
            bucketOf.push_back(b);
        }
        bucketStarts.assign(bucketParts.size() + 1, 0);
        for (std::uint32_t b : bucketOf) ++bucketStarts[b + 1];
        for (std::size_t b = 0; b < bucketParts.size(); ++b) bucketStarts[b + 1] += bucketStarts[b];
        std::vector<std::uint32_t> byPart(visible.size());
        {
            std::vector<std::uint32_t> fill(bucketStarts.begin(), bucketStarts.end() - 1);
            for (std::size_t k = 0; k < visible.size(); ++k) byPart[fill[bucketOf[k]]++] = visible[k];
        }
        bucketOf = {};
        colourOf_.resize(available_);
        for (std::size_t t = 0; t < available_; ++t) colourOf_[t] = static_cast<std::uint32_t>(t);
        tbb::enumerable_thread_specific<detail::FlatMap<std::uint32_t>> edgeMaps;
        tbb::parallel_for(std::size_t{0}, bucketParts.size(), [&](std::size_t b) {
            const std::span<const std::uint32_t> part(byPart.data() + bucketStarts[b],
                                                      bucketStarts[b + 1] - bucketStarts[b]);
            detail::FlatColours(part, input_, colourOf_, edgeMaps.local());
        });
    }

    // Groups of one colour and part in order of their first visible triangle, each in list
    // order.
    void Group(const std::vector<std::uint32_t>& visible) {
        std::vector<std::uint32_t> groupOf;
        groupOf.reserve(visible.size());
        detail::FlatMap<std::uint32_t> groupOfKey(1024);
        for (std::uint32_t t : visible) {
            const std::int32_t part = PartOf(t);
            const std::uint64_t key = static_cast<std::uint64_t>(ColorKey(input_.Triangles[colourOf_[t]].Color)) << 32 |
                                      static_cast<std::uint32_t>(part);
            bool added = false;
            const std::uint32_t g = groupOfKey.FindOrAdd(key, static_cast<std::uint32_t>(groups_.size()), added);
            if (added) groups_.push_back({0, 0, part});
            ++groups_[g].End;
            groupOf.push_back(g);
        }
        std::size_t start = 0;
        for (GroupRange& g : groups_) {
            const std::size_t count = g.End;
            g.Begin = start;
            g.End = start;
            start += count;
        }
        members_.resize(visible.size());
        for (std::size_t k = 0; k < visible.size(); ++k) members_[groups_[groupOf[k]].End++] = visible[k];
    }

    // Groups run in parallel in batches, each batch into its own list, appended in order.
    MeshShapeList Merge() {
        const Visible v{input_.Triangles, colourOf_, input_.Welded, pieceOf_, pieces_};
        shapeOf_.assign(available_, -1);  // per triangle: its shape in its batch, then in all
        // Small batches: one group may take far longer than the rest.
        constexpr std::size_t Batch = 16;
        const std::size_t batches = (groups_.size() + Batch - 1) / Batch;
        std::vector<MeshShapeList> merged(batches);
        tbb::enumerable_thread_specific<Scratch> scratch;
        tbb::parallel_for(std::size_t{0}, batches, [&](std::size_t b) {
            Scratch& local = scratch.local();
            detail::SurfaceCutter& cutter = CutterOf(locals_.local());
            for (std::size_t g = b * Batch, end = std::min(groups_.size(), (b + 1) * Batch); g < end; ++g) {
                const std::span<const std::uint32_t> group(members_.data() + groups_[g].Begin,
                                                           groups_[g].End - groups_[g].Begin);
                WeldRun(group, v, groups_[g].Part, merged[b], shapeOf_, local, cutter);
            }
        });
        std::size_t shapes = 0, points = 0;
        for (std::size_t b = 0; b < batches; ++b) {
            for (std::size_t g = b * Batch, end = std::min(groups_.size(), (b + 1) * Batch); g < end; ++g)
                for (std::size_t k = groups_[g].Begin; k < groups_[g].End; ++k)
                    if (shapeOf_[members_[k]] >= 0) shapeOf_[members_[k]] += static_cast<std::int32_t>(shapes);
            shapes += merged[b].size();
            points += merged[b].PointCount();
        }
        MeshShapeList result;
        result.Reserve(shapes, points);
        for (auto& m : merged) {
            result.Append(m);
            m = MeshShapeList();
        }
        return result;
    }

    // Nothing visible overlaps, so the order only decides which seam lies on top: a shape comes
    // after those it lies in front of, and otherwise the farther first. The pairs of shapes
    // (behind, in front).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> InFront() {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> before;
        for (Local& local : locals_) {
            for (const auto& [behind, front] : local.Behind) {
                const std::int32_t a = shapeOf_[behind], b = front < available_ ? shapeOf_[front] : -1;
                if (a >= 0 && b >= 0 && a != b)
                    before.emplace_back(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b));
            }
            local.Behind = {};
        }
        return before;
    }

    const MeshProjection::SurfaceTriangles& input_;
    const std::size_t available_;
    detail::NearestBuffer buffer_;
    std::vector<detail::Seen> sampled_;  // what the samples show
    std::vector<detail::Seen> seen_;     // after the exact cut
    tbb::enumerable_thread_specific<Local> locals_;
    std::vector<std::int32_t> pieceOf_;  // per triangle: its entry in pieces_, or -1 when whole
    std::vector<detail::IntPaths> pieces_;
    std::vector<std::uint32_t> colourOf_;  // per triangle: the triangle whose colour it takes
    std::vector<GroupRange> groups_;
    std::vector<std::uint32_t> members_;  // the triangles of the groups, group by group
    std::vector<std::int32_t> shapeOf_;   // per triangle: its shape, or -1
};

}  // namespace

MeshShapeList MeshProjection::Surfaces(std::span<const MeshProjectedTriangle> triangles,
                                       std::span<const CornerDepths> depths, std::span<const WeldedTriangle> welded,
                                       const DepthBuffer* buffer) {
    if (buffer == nullptr) return {};
    return Surfaces(SurfaceTriangles{triangles, depths, welded, {}}, {}, buffer->ResolutionX() / buffer->ScaleX(),
                    buffer->ResolutionY() / buffer->ScaleY());
}

MeshShapeList MeshProjection::Surfaces(const SurfaceTriangles& input, std::span<const std::uint32_t> order, float width,
                                       float height) {
    const std::size_t available = std::min({input.Triangles.size(), input.Nearness.size(), input.Welded.size(),
                                            static_cast<std::size_t>(std::numeric_limits<std::uint32_t>::max())});
    if (available == 0) return {};
    std::vector<std::uint32_t> identity;
    if (order.empty()) {
        identity.resize(available);
        for (std::size_t k = 0; k < available; ++k) identity[k] = static_cast<std::uint32_t>(k);
        order = identity;
    }
    return SurfaceRun(input, available, width, height).Run(order);
}

}  // namespace tessaly::exporting
