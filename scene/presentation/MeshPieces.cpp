/*
 * Builds the exploded view of a scene: one offset per part, then a split of each part into pieces
 * that move separately. Split welds a part's vertices, groups them into units by piece starts or
 * shared triangles, numbers the units as piece ids and gives vertices their displacement. A part
 * of two or more pieces also leaves a lookup in Welds, which OffsetAt searches from fine to coarse
 * for points that need not be vertices, falling back to the part offset. LineOffsets calls
 * OffsetAt per point and then evens out connected runs of segments.
 */
#include "scene/presentation/MeshPieces.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "platform/Exceptions.h"

namespace tessaly::scene {

namespace {
// Floor for grid cell sizes, so that a part without extent still gets a cell size above zero.
constexpr float SmallestPositive = 1.4e-45f;

// Nodes that fail this test are left out of the split: their VertexOffsets and VertexPieces
// entries stay empty, and they do not pull on any centroid.
bool IsCounted(const MeshNode& node) {
    return !node.OwnEdges && node.Geometry && node.Geometry->PrimitiveKind == MeshPrimitiveKind::Triangles &&
           !node.Geometry->Positions.empty();
}

// Union-find with path halving; the smaller root becomes the parent.
struct UnionFind {
    std::vector<std::int32_t> parent;
    explicit UnionFind(std::size_t n) : parent(n) {
        for (std::size_t i = 0; i < n; ++i) parent[i] = static_cast<std::int32_t>(i);
    }
    std::int32_t Find(std::int32_t x) {
        // Each visited element is linked to its grandparent on the way up. With links 3 -> 2 -> 1
        // -> 0, Find(3) sets parent[3] to 1, moves to 1, and returns 0.
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    }
    void Union(std::int32_t a, std::int32_t b) {
        a = Find(a);
        b = Find(b);
        if (a == b) return;
        // A root is always the smallest index of its set, so links only lead downwards, cannot
        // form a cycle, and the root does not depend on the order of the unions.
        if (a < b) {
            parent[b] = a;
        } else {
            parent[a] = b;
        }
    }
};
}  // namespace

// Pushes each part away from the scene centre by its own distance plus 35% of the scene radius,
// which is half the diagonal of the bounds. A part with empty bounds counts as centred and gets a
// zero offset.
std::vector<Vector3> MeshPieces::ComputePartOffsets(const MeshScene& scene) {
    const Bounds3& bounds = scene.Bounds();
    Vector3 centre = bounds.Center();
    float radius = bounds.Size().Length() * 0.5f;
    const auto& parts = scene.Parts();
    std::vector<Vector3> offsets(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        Vector3 c = parts[i].Bounds.IsEmpty() ? Vector3{} : parts[i].Bounds.Center() - centre;
        float d = c.Length();
        // The threshold is never negative, so d is above zero before the division, and parts
        // almost at the centre stay put for lack of a usable direction. With radius 10 and c = (4,
        // 0, 0), the offset is 4 + 3.5 = 7.5 along X.
        if (d > 0.001f * radius) offsets[i] = c + c * (1.0f / d) * (0.35f * radius);
    }
    return offsets;
}

std::shared_ptr<MeshPieces> MeshPieces::Build(const std::shared_ptr<const MeshScene>& scene) {
    return Build(scene.get());
}

std::shared_ptr<MeshPieces> MeshPieces::Build(const MeshScene* scene) {
    if (scene == nullptr) throw ArgumentNullError("scene");
    auto pieces = std::make_shared<MeshPieces>();
    pieces->PartOffsets = ComputePartOffsets(*scene);
    // Both lists are indexed by node number, not by position within a part, so they need an entry
    // for every node of the scene.
    pieces->VertexOffsets.resize(scene->Nodes().size());
    pieces->VertexPieces.resize(scene->Nodes().size());
    scene->EnsureParts();
    // Each call appends to PieceParts, so the ids of a part are consecutive and follow those of
    // the parts before it.
    for (std::size_t p = 0; p < scene->Parts().size(); ++p) pieces->Split(*scene, static_cast<std::int32_t>(p));
    return pieces;
}

namespace {
// The counted nodes of a part with their vertices welded on a fine grid over the part.
struct WeldedNodes {
    std::vector<std::int32_t> Nodes;
    std::vector<std::vector<std::int32_t>> Welded;  // per node: the welded point of each vertex
    std::size_t VertexTotal = 0;
};

// The pieces of a part: the piece of every vertex, numbered from 0 within the part.
struct PartUnits {
    std::vector<std::vector<std::int32_t>> OfVertex;  // per counted node
    std::int32_t Count = 0;
};

std::vector<std::int32_t> CountedNodes(const MeshPart& part, const std::vector<MeshNode>& nodes,
                                       std::size_t& vertexTotal) {
    std::vector<std::int32_t> counted;
    for (std::int32_t n : part.NodeIndices) {
        // Node indices outside the scene are skipped here, so later steps can index the nodes
        // without a check.
        if (n >= 0 && static_cast<std::size_t>(n) < nodes.size() && IsCounted(nodes[n])) {
            counted.push_back(n);
            vertexTotal += nodes[n].Geometry->Positions.size();
        }
    }
    return counted;
}

// Joins the welded points of every triangle of the nodes without explicit piece starts.
void ConnectTriangles(const std::vector<MeshNode>& nodes, const WeldedNodes& part, UnionFind& sets, bool& any) {
    for (std::size_t k = 0; k < part.Nodes.size(); ++k) {
        const MeshGeometry& g = *nodes[part.Nodes[k]].Geometry;
        // Explicit starts take precedence over connectivity, so triangles of such a node must not
        // join points that other nodes share with it.
        if (!g.PieceStarts.empty()) continue;
        any = true;
        for (const MeshTriangleCorners& t : g.EnumerateTriangles()) {
            // Two unions are enough for three corners, since A and C meet through B. Working on
            // welded points joins triangles that repeat a vertex, even across nodes.
            sets.Union(part.Welded[k][t.A], part.Welded[k][t.B]);
            sets.Union(part.Welded[k][t.B], part.Welded[k][t.C]);
        }
    }
}

// Units of a node with explicit piece starts, numbered from `first`; starts out of range are
// ignored and a node has at least one unit. Returns the number of units.
std::int32_t StartedUnits(const MeshGeometry& g, std::int32_t first, std::vector<std::int32_t>& unit) {
    std::size_t n = g.Positions.size();
    std::int32_t own = 0;
    for (std::int32_t s : g.PieceStarts) {
        if (s >= 0 && static_cast<std::size_t>(s) < n) ++own;
    }
    // Keeps own - 1 below from going negative when no start lies within the vertices.
    own = std::max(own, 1);
    std::int32_t local = 0;
    // Begins at the second start because vertices before it belong to the first unit. With 10
    // vertices and starts 0, 4, 7, vertices 0-3 get first, 4-6 get first + 1 and 7-9 get first +
    // 2.
    std::size_t next = 1;
    for (std::size_t v = 0; v < n; ++v) {
        while (next < g.PieceStarts.size() && g.PieceStarts[next] >= 0 &&
               static_cast<std::size_t>(g.PieceStarts[next]) <= v) {
            ++local;
            ++next;
        }
        // The cap keeps unit numbers below first + own, the range the caller reserves by adding
        // the returned count.
        unit[v] = first + std::min(local, own - 1);
    }
    return own;
}

// Units: explicit piece starts, else triangle connectivity over the welded points.
PartUnits Units(const std::vector<MeshNode>& nodes, const WeldedNodes& part, std::size_t pointCount) {
    PartUnits units;
    units.OfVertex.resize(part.Nodes.size());
    UnionFind sets(pointCount);
    bool anyConnected = false;
    ConnectTriangles(nodes, part, sets, anyConnected);
    // Left empty when every node has explicit starts, because then no vertex reaches the root
    // lookup below.
    std::vector<std::int32_t> rootUnit(anyConnected ? pointCount : 0, -1);
    for (std::size_t k = 0; k < part.Nodes.size(); ++k) {
        const MeshGeometry& g = *nodes[part.Nodes[k]].Geometry;
        std::size_t n = g.Positions.size();
        auto& unit = units.OfVertex[k];
        unit.resize(n);
        if (!g.PieceStarts.empty()) {
            units.Count += StartedUnits(g, units.Count, unit);
            continue;
        }
        for (std::size_t v = 0; v < n; ++v) {
            std::int32_t root = sets.Find(part.Welded[k][v]);
            // Units are numbered in the order their first vertex is met. The table spans all nodes
            // of the part, so a piece running through two nodes keeps one number, and a vertex in
            // no triangle can form a unit alone.
            if (rootUnit[root] < 0) rootUnit[root] = units.Count++;
            unit[v] = rootUnit[root];
        }
    }
    return units;
}

// Piece displacement: centroid of the unit's vertices relative to the part's, plus the part's own
// offset. Sums in double so that large parts keep their precision.
std::vector<Vector3> UnitDisplacements(const WeldedNodes& part, const PartUnits& units,
                                       const std::vector<Vector3>& points, Vector3 partOffset) {
    std::vector<double> sums(static_cast<std::size_t>(units.Count) * 3, 0.0);
    std::vector<std::int64_t> counts(units.Count, 0);
    double total[3] = {0, 0, 0};
    std::int64_t totalCount = 0;
    for (std::size_t k = 0; k < part.Nodes.size(); ++k) {
        for (std::size_t v = 0; v < units.OfVertex[k].size(); ++v) {
            // Sums run over vertices rather than distinct points, so a point repeated by three
            // vertices weighs three times, in the unit and in the part alike.
            Vector3 p = points[part.Welded[k][v]];
            std::int32_t u = units.OfVertex[k][v];
            sums[u * 3] += p.X;
            sums[u * 3 + 1] += p.Y;
            sums[u * 3 + 2] += p.Z;
            ++counts[u];
            total[0] += p.X;
            total[1] += p.Y;
            total[2] += p.Z;
            ++totalCount;
        }
    }
    double inv = 1.0 / static_cast<double>(std::max<std::int64_t>(totalCount, 1));
    Vector3 o{static_cast<float>(total[0] * inv), static_cast<float>(total[1] * inv),
              static_cast<float>(total[2] * inv)};
    std::vector<Vector3> displacement(units.Count);
    for (std::int32_t u = 0; u < units.Count; ++u) {
        // A unit can be without vertices, for example when two piece starts are equal. It then
        // takes the part centroid and so moves by the part offset alone.
        Vector3 c = o;
        if (counts[u] > 0) {
            double ci = 1.0 / static_cast<double>(counts[u]);
            c = {static_cast<float>(sums[u * 3] * ci), static_cast<float>(sums[u * 3 + 1] * ci),
                 static_cast<float>(sums[u * 3 + 2] * ci)};
        }
        // With two units of equal vertex count centred at x = 1 and x = 5, the part centroid is 3,
        // so they move by -2 and +2 on top of the part offset.
        displacement[u] = (c - o) + partOffset;
    }
    return displacement;
}
}  // namespace

void MeshPieces::Split(const MeshScene& scene, std::int32_t partIndex) {
    const MeshPart& part = scene.Parts()[partIndex];
    const auto& nodes = scene.Nodes();
    WeldedNodes welded;
    welded.Nodes = CountedNodes(part, nodes, welded.VertexTotal);
    if (welded.Nodes.empty()) return;

    float partSize = part.Bounds.Size().Length();
    Vector3 origin = part.Bounds.IsEmpty() ? Vector3{} : part.Bounds.Min;
    // Cells are a hundred-thousandth of the part's diagonal, so only nearly identical positions
    // weld. All nodes go through this one welder with their transforms applied, which lets
    // vertices of different nodes share a point.
    MeshWelder fine(std::max(partSize * 0.00001f, SmallestPositive), origin, welded.VertexTotal / 2 + 16);
    welded.Welded.reserve(welded.Nodes.size());
    for (std::int32_t n : welded.Nodes)
        welded.Welded.push_back(fine.Weld(nodes[n].Geometry->Positions, nodes[n].Transform));
    const auto& points = fine.Points();

    PartUnits units = Units(nodes, welded, points.size());
    // Must be read before PieceParts grows. Ids start at 1: with 3 entries present, a part of two
    // units gets ids 4 and 5.
    auto base = static_cast<std::int32_t>(PieceParts.size()) + 1;
    PieceParts.insert(PieceParts.end(), static_cast<std::size_t>(units.Count), partIndex);
    for (std::size_t k = 0; k < welded.Nodes.size(); ++k) {
        auto& ids = VertexPieces[welded.Nodes[k]];
        ids.resize(units.OfVertex[k].size());
        for (std::size_t v = 0; v < ids.size(); ++v) ids[v] = base + units.OfVertex[k][v];
    }
    // A single piece moves with its part, so no vertex offsets or weld lookup are stored and
    // OffsetAt answers with the part offset.
    if (units.Count < 2) {
        PieceCount += units.Count;
        return;
    }

    Vector3 partOffset = static_cast<std::size_t>(partIndex) < PartOffsets.size() ? PartOffsets[partIndex] : Vector3{};
    std::vector<Vector3> displacement = UnitDisplacements(welded, units, points, partOffset);
    // Every vertex takes its piece's displacement, and every welded point the one of the first
    // vertex met on it, findable on the coarse grid too.
    MeshWeldGrid near(std::max(partSize * 0.00390625f, SmallestPositive), origin);
    // Stores point indices by coarse cell. A coarse cell is 1/256 of the part's diagonal, about
    // 390 fine cells wide, and catches points that miss their fine cell.
    detail::CellTable nearCells(points.size() / 8 + 16);
    std::vector<Vector3> corners(points.size());
    std::vector<bool> seen(points.size(), false);
    for (std::size_t k = 0; k < welded.Nodes.size(); ++k) {
        auto& offsets = VertexOffsets[welded.Nodes[k]];
        offsets.resize(units.OfVertex[k].size());
        for (std::size_t v = 0; v < offsets.size(); ++v) {
            Vector3 d = displacement[units.OfVertex[k][v]];
            offsets[v] = d;
            // Pieces with explicit starts can touch at one welded point. Their vertices keep
            // separate offsets, but the point can hold only one, so later vertices on it are
            // passed over.
            std::int32_t point = welded.Welded[k][v];
            if (seen[point]) continue;
            seen[point] = true;
            corners[point] = d;
            nearCells.FindOrAdd(near.CellOf(points[point]), point,
                                [&](std::int32_t i) { return near.CellOf(points[i]); });
        }
    }
    // The welder is moved only now because points refers to its contents and the loop above still
    // reads them.
    Welds.emplace(partIndex, PartWeld{std::move(fine), near, std::move(nearCells), std::move(corners)});
    PieceCount += units.Count;
}

std::int32_t MeshPieces::PartOfPiece(std::int32_t pieceId) const {
    // Also turns away 0, which is never given out as an id.
    if (pieceId < 1 || pieceId > static_cast<std::int32_t>(PieceParts.size())) return -1;
    return PieceParts[pieceId - 1];
}

Vector3 MeshPieces::OffsetAt(std::int32_t partIndex, Vector3 point) const {
    Vector3 offset =
        partIndex >= 0 && static_cast<std::size_t>(partIndex) < PartOffsets.size() ? PartOffsets[partIndex] : Vector3{};
    auto found = Welds.find(partIndex);
    if (found == Welds.end()) return offset;
    const PartWeld& weld = found->second;
    // An exact hit on the fine grid comes first, since a coarse cell may hold points of several
    // pieces and knows only the first one.
    if (std::int32_t i = weld.Fine.Find(weld.Fine.CellOf(point)); i >= 0) return weld.CornerOffsets[i];
    MeshWeldCell cell = weld.Near.CellOf(point);
    auto nearOf = [&weld](std::int32_t i) { return weld.Near.CellOf(weld.Fine.Points()[i]); };
    if (std::int32_t i = weld.NearCells.Find(cell, nearOf); i >= 0) return weld.CornerOffsets[i];
    // A point near a cell border may have its match next door. The first occupied neighbour in
    // loop order wins, not the nearest one.
    for (int dx = -1; dx <= 1; ++dx) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dz = -1; dz <= 1; ++dz) {
                auto step = [](std::int32_t c, int d) {
                    // The sum is taken in 64 bits and clamped, because a cell at the edge of the
                    // 32-bit range would otherwise overflow.
                    return static_cast<std::int32_t>(
                        std::clamp<std::int64_t>(std::int64_t{c} + d, INT32_MIN, INT32_MAX));
                };
                MeshWeldCell around{step(cell.X, dx), step(cell.Y, dy), step(cell.Z, dz)};
                if (std::int32_t i = weld.NearCells.Find(around, nearOf); i >= 0) return weld.CornerOffsets[i];
            }
        }
    }
    return offset;
}

namespace {
struct Vector3Bits {
    std::uint32_t x, y, z;
    friend bool operator==(const Vector3Bits&, const Vector3Bits&) = default;
};
// Comparing bits keeps equality in step with the hash: a NaN matches itself, while 0 and -0 count
// as different.
Vector3Bits BitsOf(Vector3 v) {
    Vector3Bits b;
    std::memcpy(&b.x, &v.X, 4);
    std::memcpy(&b.y, &v.Y, 4);
    std::memcpy(&b.z, &v.Z, 4);
    return b;
}
struct Vector3BitsHash {
    std::size_t operator()(const Vector3Bits& b) const {
        return (static_cast<std::size_t>(b.x) * 0x9E3779B97F4A7C15ull) ^ (b.y * 0xC2B2AE3Du) ^ (b.z * 0x165667B1u);
    }
};

// Gives every position of the chain its most frequent displacement (first on ties) when the
// chain has two or more distinct ones.
void SettleChain(std::vector<Vector3>& offsets, std::size_t first, std::size_t last) {
    // The bounds first and last are both inclusive. Each tally remembers where its displacement
    // first occurred, so the value can be read back from offsets.
    struct Tally {
        Vector3Bits bits;
        std::size_t count;
        std::size_t position;
    };
    std::vector<Tally> tallies;
    std::unordered_map<Vector3Bits, std::size_t, Vector3BitsHash> index;
    for (std::size_t i = first; i <= last; ++i) {
        Vector3Bits bits = BitsOf(offsets[i]);
        std::size_t slot = tallies.size();
        // Few distinct values are searched linearly. On reaching 16, all tallies are copied into
        // the hash index, which must be complete because later lookups use it alone.
        if (tallies.size() < 16) {
            for (std::size_t t = 0; t < tallies.size(); ++t) {
                if (tallies[t].bits == bits) {
                    slot = t;
                    break;
                }
            }
            if (slot == tallies.size()) {
                tallies.push_back({bits, 0, i});
                if (tallies.size() == 16) {
                    for (std::size_t t = 0; t < tallies.size(); ++t) index.emplace(tallies[t].bits, t);
                }
            }
        } else {
            auto [it, added] = index.emplace(bits, tallies.size());
            if (added) tallies.push_back({bits, 0, i});
            slot = it->second;
        }
        ++tallies[slot].count;
    }
    if (tallies.size() < 2) return;
    const Tally* best = &tallies[0];
    for (const auto& t : tallies) {
        if (t.count > best->count) best = &t;
    }
    // Copied before the loop, which overwrites the position it is read from.
    Vector3 value = offsets[best->position];
    for (std::size_t i = first; i <= last; ++i) offsets[i] = value;
}
}  // namespace

std::vector<Vector3> MeshPieces::LineOffsets(std::int32_t partIndex, std::span<const Vector3> points) const {
    std::size_t n = points.size();
    std::vector<Vector3> offsets(n);
    for (std::size_t i = 0; i < n; ++i) offsets[i] = OffsetAt(partIndex, points[i]);
    // Without this return, n - 1 in the last call would wrap around.
    if (n == 0) return offsets;
    std::size_t start = 0;
    // Segments (0,1), (2,3), ... continue a chain when the next one starts where this one ends.
    for (std::size_t i = 1; i + 1 < n; i += 2) {
        // For segments AB, BC, DE, the ends match at i = 1, so the chain goes on; at i = 3, C
        // differs from D, so points 0-3 are settled and a new chain starts at 4.
        if (points[i] == points[i + 1]) continue;
        SettleChain(offsets, start, i);
        start = i + 1;
    }
    SettleChain(offsets, start, n - 1);
    return offsets;
}

}  // namespace tessaly::scene
