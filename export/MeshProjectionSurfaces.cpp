// The surface step of the projection: wholly visible triangles of one colour merged into
// polygons along their welded edges.
#include <algorithm>
#include <cmath>
#include <optional>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include "export/MeshProjection.h"
#include "export/detail/FlatMap.h"

namespace tessaly::exporting {

using scene::Vector2;

namespace {

constexpr float SmallestPositive = 1.4e-45f;
constexpr float TwoPi = 6.2831855f;

using Loop = std::vector<Vector2>;

float Distance(Vector2 a, Vector2 b) { return std::hypot(a.X - b.X, a.Y - b.Y); }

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
    std::vector<std::uint32_t> MemberStarts, Members;
    std::vector<std::uint32_t> BoundaryStarts;
    std::vector<MeshProjection::CornerPair> Boundary;
    // Contours
    detail::FlatMap<std::uint32_t> VertexIds;
    std::vector<std::uint32_t> Counts, EndpointIds, Starts, Incident, Fill;
    std::vector<std::uint8_t> Used;
    Loop Current;
    std::vector<Vector2> LoopPoints;        // loops one after another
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

void AddTriangle(MeshShapeList& list, const MeshProjectedTriangle& t) {
    Vector2 loop[3] = {t.A, t.B, t.C};
    if (SignedArea(loop) < 0) std::swap(loop[1], loop[2]);
    list.AddShape(loop, t.Color, t.Depth);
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
            std::uint32_t& id = s.VertexIds.FindOrAdd(static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(s.Counts.size()), added);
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
        for (int side = 0; side < 2; ++side) s.Incident[s.Fill[s.EndpointIds[2 * e + side]]++] = static_cast<std::uint32_t>(e);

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

std::int32_t Root(std::vector<std::int32_t>& parent, std::int32_t k) {
    while (parent[k] != k) {
        parent[k] = parent[parent[k]];
        k = parent[k];
    }
    return k;
}

// One colour group: components joined by shared welded edges, each traced into loops.
void WeldRun(std::span<const std::uint32_t> group, std::span<const MeshProjectedTriangle> triangles,
             std::span<const MeshProjection::WeldedTriangle> welded, MeshShapeList& out, Scratch& s) {
    const auto n = static_cast<std::int32_t>(group.size());
    if (n == 1) {
        // A lone triangle: its loop is the triangle itself.
        const auto& t = triangles[group[0]];
        const auto& w = welded[group[0]];
        if (w.A != w.B && w.B != w.C && w.C != w.A) {
            AddTriangle(out, t);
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
        const std::int32_t sides[3][2] = {{w.A, w.B}, {w.B, w.C}, {w.C, w.A}};
        for (const auto& side : sides) {
            if (side[0] == side[1]) continue;
            const auto low = static_cast<std::uint32_t>(std::min(side[0], side[1]));
            const auto high = static_cast<std::uint32_t>(std::max(side[0], side[1]));
            const std::uint64_t key = static_cast<std::uint64_t>(high) << 32 | low;
            bool added = false;
            std::uint32_t& index = s.EdgeIndex.FindOrAdd(key, static_cast<std::uint32_t>(s.Edges.size()), added);
            if (added) {
                s.Edges.push_back({key, k, false});
            } else {
                s.Edges[index].Interior = true;
                const std::int32_t rx = Root(s.Parent, s.Edges[index].Position), ry = Root(s.Parent, k);
                if (rx != ry) s.Parent[ry] = rx;
            }
        }
    }
    // Components in order of their first position, members and boundary edges grouped per
    // component in order.
    s.ComponentOf.assign(group.size(), -1);
    std::uint32_t components = 0;
    for (std::int32_t k = 0; k < n; ++k) {
        const std::int32_t r = Root(s.Parent, k);
        if (s.ComponentOf[r] < 0) s.ComponentOf[r] = static_cast<std::int32_t>(components++);
    }
    s.MemberStarts.assign(components + 1, 0);
    for (std::int32_t k = 0; k < n; ++k) ++s.MemberStarts[s.ComponentOf[Root(s.Parent, k)] + 1];
    for (std::uint32_t c = 0; c < components; ++c) s.MemberStarts[c + 1] += s.MemberStarts[c];
    s.Members.resize(group.size());
    s.Fill.assign(s.MemberStarts.begin(), s.MemberStarts.end() - 1);
    for (std::int32_t k = 0; k < n; ++k) s.Members[s.Fill[s.ComponentOf[Root(s.Parent, k)]]++] = static_cast<std::uint32_t>(k);
    s.BoundaryStarts.assign(components + 1, 0);
    for (const auto& e : s.Edges)
        if (!e.Interior) ++s.BoundaryStarts[s.ComponentOf[Root(s.Parent, e.Position)] + 1];
    for (std::uint32_t c = 0; c < components; ++c) s.BoundaryStarts[c + 1] += s.BoundaryStarts[c];
    s.Boundary.resize(s.BoundaryStarts.back());
    s.Fill.assign(s.BoundaryStarts.begin(), s.BoundaryStarts.end() - 1);
    for (const auto& e : s.Edges) {
        if (e.Interior) continue;
        const auto low = static_cast<std::int32_t>(e.Key & 0xFFFFFFFFu);
        const auto high = static_cast<std::int32_t>(e.Key >> 32);
        s.Boundary[s.Fill[s.ComponentOf[Root(s.Parent, e.Position)]]++] = {low, high};
    }
    // Contours reuses Fill; the lists are complete by now.
    for (std::uint32_t c = 0; c < components; ++c) {
        const std::span<const std::uint32_t> members(s.Members.data() + s.MemberStarts[c], s.MemberStarts[c + 1] - s.MemberStarts[c]);
        float depth = triangles[group[members[0]]].Depth;
        for (std::uint32_t k : members) depth = ComponentDepth(depth, triangles[group[k]].Depth);
        const std::span<const MeshProjection::CornerPair> edges(s.Boundary.data() + s.BoundaryStarts[c],
                                                                 s.BoundaryStarts[c + 1] - s.BoundaryStarts[c]);
        if (!edges.empty() && Contours(edges, s)) {
            Orient(s);
            out.BeginShape(triangles[group[members[0]]].Color, depth);
            for (std::size_t i = 0; i < s.LoopEnds.size(); ++i) out.AddLoop(LoopAt(s, i));
        } else {
            for (std::uint32_t k : members) AddTriangle(out, triangles[group[k]]);
        }
    }
}

}  // namespace

MeshShapeList MeshProjection::Surfaces(std::span<const MeshProjectedTriangle> triangles,
                                       std::span<const CornerDepths> depths, std::span<const WeldedTriangle> welded,
                                       const DepthBuffer* buffer) {
    return Surfaces(triangles, depths, welded, {}, buffer);
}

MeshShapeList MeshProjection::Surfaces(std::span<const MeshProjectedTriangle> triangles,
                                       std::span<const CornerDepths> depths, std::span<const WeldedTriangle> welded,
                                       std::span<const std::uint32_t> order, const DepthBuffer* buffer) {
    MeshShapeList result;
    if (buffer == nullptr) return result;
    const std::size_t available = std::min({triangles.size(), depths.size(), welded.size()});
    std::vector<std::uint32_t> identity;
    if (order.empty()) {
        identity.resize(available);
        for (std::size_t k = 0; k < available; ++k) identity[k] = static_cast<std::uint32_t>(k);
        order = identity;
    }
    const std::size_t count = order.size();
    // Tested in memory order, where neighbouring triangles touch neighbouring samples.
    std::vector<std::uint8_t> tested(available, 2);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, available, 1024), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t t = r.begin(); t != r.end(); ++t)
            tested[t] = static_cast<std::uint8_t>(buffer->Test(triangles[t], depths[t]));
    });
    std::vector<std::uint8_t> state(count, 2);
    for (std::size_t k = 0; k < count; ++k)
        if (order[k] < available) state[k] = tested[order[k]];
    tested = {};

    // Partly visible triangles come first, one shape each.
    std::vector<std::uint32_t> visible;
    std::size_t partial = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (state[k] == 0) visible.push_back(order[k]);
        else if (state[k] == 1) ++partial;
    }
    result.Reserve(partial, partial * 3);
    for (std::size_t k = 0; k < count; ++k)
        if (state[k] == 1) AddTriangle(result, triangles[order[k]]);
    state = {};

    // Colour groups in order of their first triangle, each in list order.
    std::vector<std::uint64_t> keys(visible.size());
    tbb::parallel_for(std::size_t{0}, visible.size(), [&](std::size_t k) {
        keys[k] = static_cast<std::uint64_t>(ColorKey(triangles[visible[k]].Color)) << 32 | k;
    });
    tbb::parallel_sort(keys.begin(), keys.end());
    struct Group {
        std::size_t Begin, End;
    };
    std::vector<Group> groups;
    for (std::size_t k = 0; k < keys.size();) {
        std::size_t e = k + 1;
        while (e < keys.size() && keys[e] >> 32 == keys[k] >> 32) ++e;
        groups.push_back({k, e});
        k = e;
    }
    std::sort(groups.begin(), groups.end(), [&](const Group& a, const Group& b) {
        return (keys[a.Begin] & 0xFFFFFFFFu) < (keys[b.Begin] & 0xFFFFFFFFu);
    });
    std::vector<std::uint32_t> members(keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) members[k] = visible[keys[k] & 0xFFFFFFFFu];
    keys = {};
    visible = {};

    // Groups run in parallel in batches, each batch into its own list, appended in order.
    const std::size_t batches = (groups.size() + 255) / 256;
    std::vector<MeshShapeList> merged(batches);
    tbb::enumerable_thread_specific<Scratch> scratch;
    tbb::parallel_for(std::size_t{0}, batches, [&](std::size_t b) {
        Scratch& local = scratch.local();
        for (std::size_t g = b * 256, end = std::min(groups.size(), (b + 1) * 256); g < end; ++g) {
            const std::span<const std::uint32_t> group(members.data() + groups[g].Begin, groups[g].End - groups[g].Begin);
            WeldRun(group, triangles, welded, merged[b], local);
        }
    });
    MeshShapeList all;
    std::size_t shapes = 0, points = 0;
    for (const auto& m : merged) shapes += m.size(), points += m.PointCount();
    all.Reserve(shapes, points);
    for (auto& m : merged) {
        all.Append(m);
        m = MeshShapeList();
    }
    all.SortByDepthDescending();
    result.Append(all);
    return result;
}

}  // namespace tessaly::exporting
