#include "scene/presentation/MeshEdgeGraph.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "platform/Exceptions.h"
#include "scene/detail/PageArray.h"
#include "scene/detail/WeldTable.h"

namespace tessaly::scene {

namespace {
constexpr float SmallestPositive = 1.4e-45f;
}

std::string MeshEdge::ToString() const {
    return "MeshEdge { From = " + std::to_string(From) + ", To = " + std::to_string(To) +
           ", FirstFace = " + std::to_string(FirstFace) + ", SecondFace = " + std::to_string(SecondFace) +
           ", FaceCount = " + std::to_string(FaceCount) + " }";
}

std::int32_t detail::SaturatingInt(float value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0f) return INT32_MAX;
    if (value < -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

float MeshEdgeGraph::WeldGridFor(const Bounds3& bounds) {
    float size = bounds.Size().Length();
    return std::max(size * 0.000001f, SmallestPositive);
}

float MeshEdgeGraph::CreaseCosine(float angleDegrees) {
    float angle = std::clamp(angleDegrees, 0.0f, 180.0f);
    if (std::isnan(angleDegrees)) angle = 0;
    return std::cos(angle * 3.1415927f / 180.0f);
}

namespace {
// Round half to even then saturate, without a library call: adding and subtracting 1.5 x 2^52
// rounds a double to an integer in the default rounding mode; floats that large are integers.
std::int32_t CellCoordinate(float value) {
    double d = value;
    if (std::fabs(d) < 4503599627370496.0) d = (d + 6755399441055744.0) - 6755399441055744.0;
    if (!(d == d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<std::int32_t>(d);
}

[[gnu::always_inline]] inline MeshWeldCell GridCell(Vector3 point, Vector3 origin, float inverse) {
    const Vector3 d = point - origin;
    return {CellCoordinate(d.X * inverse), CellCoordinate(d.Y * inverse), CellCoordinate(d.Z * inverse)};
}
}  // namespace

MeshWeldCell MeshEdgeGraph::CellOf(Vector3 point, float cell) {
    float inverse = 1.0f / cell;
    return {CellCoordinate(point.X * inverse), CellCoordinate(point.Y * inverse), CellCoordinate(point.Z * inverse)};
}

MeshWelder::MeshWelder(float cell, Vector3 origin, std::size_t expectedPoints)
    : grid_(cell, origin), cells_(std::make_unique<detail::CellTable>(expectedPoints)) {
    points_.reserve(expectedPoints);
}

MeshWelder::~MeshWelder() = default;
MeshWelder::MeshWelder(MeshWelder&&) noexcept = default;
MeshWelder& MeshWelder::operator=(MeshWelder&&) noexcept = default;

MeshWeldCell MeshWeldGrid::CellOf(Vector3 point) const {
    return GridCell(point, Origin, inverse_);
}

std::int32_t MeshWelder::Add(Vector3 point) {
    return Add(point, CellOf(point));
}

std::int32_t MeshWelder::Add(Vector3 point, MeshWeldCell cell) {
    auto next = static_cast<std::int32_t>(points_.size());
    std::int32_t index = cells_->FindOrAdd(cell, next, [this](std::int32_t i) { return grid_.CellOf(points_[i]); });
    if (index == next) points_.push_back(point);
    return index;
}

std::int32_t MeshWelder::Find(MeshWeldCell cell) const {
    return cells_->Find(cell, [this](std::int32_t i) { return grid_.CellOf(points_[i]); });
}

std::vector<std::int32_t> MeshWelder::Weld(std::span<const Vector3> positions, const Matrix4x4& transform) {
    const std::size_t n = positions.size();
    std::vector<std::int32_t> result(n);
    const bool identity = transform.IsIdentity();
    // The table is far larger than the caches: cells are computed a few points ahead and their
    // slots prefetched, so the lookups overlap instead of waiting one miss at a time.
    constexpr std::size_t Ahead = 16;
    Vector3 points[Ahead];
    MeshWeldCell cells[Ahead];
    auto stage = [&](std::size_t i) {
        const Vector3 p = identity ? positions[i] : transform.TransformPoint(positions[i]);
        points[i % Ahead] = p;
        cells[i % Ahead] = CellOf(p);
        cells_->Prefetch(cells[i % Ahead]);
    };
    for (std::size_t i = 0; i < std::min(n, Ahead); ++i) stage(i);
    for (std::size_t i = 0; i < n; ++i) {
        const Vector3 p = points[i % Ahead];
        const MeshWeldCell cell = cells[i % Ahead];
        if (i + Ahead < n) stage(i + Ahead);
        result[i] = Add(p, cell);
    }
    return result;
}

namespace {
// Runs of this many consecutive positions are welded first, each with a table that fits the
// caches: positions of a mesh that share a point mostly come close together.
constexpr std::size_t WeldRun = 32768;
// The positions left are grouped by a hash of their cell into groups of about this many, each
// welded with a table that stays in the cache.
constexpr std::size_t WeldGroup = 8192;

struct CellEntry {
    MeshWeldCell cell;
    std::uint32_t position;
};
static_assert(sizeof(CellEntry) == 16);

// A small open-addressing table of cells to their first position, at most half full. Slots
// whose position is below `floor` count as empty, so a table reused for a later run of positions
// needs no clearing.
class RunTable {
public:
    explicit RunTable(std::size_t capacity) { Reset(capacity); }

    // The first position of the cell, or `position` after registering it.
    std::uint32_t FirstOf(const MeshWeldCell& cell, std::uint32_t position, std::uint32_t floor) {
        std::size_t i = detail::MixCell(cell) & mask_;
        while (slots_[i].position > floor && !(slots_[i].cell == cell)) i = (i + 1) & mask_;
        if (slots_[i].position > floor) return slots_[i].position - 1;
        slots_[i] = {cell, position + 1};
        return position;
    }

    // Empty, with room for `capacity` (a power of two) slots.
    void Reset(std::size_t capacity) {
        slots_.assign(capacity, CellEntry{});
        mask_ = capacity - 1;
    }

private:
    std::vector<CellEntry> slots_;  // `position` holds the first position + 1
    std::size_t mask_ = 0;
};

// Welds positions x transform on the grid into `welded` (a point index per position) and
// `points`, as MeshWelder does, without a table the size of the mesh: runs of positions are
// welded on their own, the first positions of each run's cells are sorted into groups by hash
// and each group finds the first position of each of its cells, then the points are numbered
// in order of first appearance.
void WeldGrouped(std::span<const Vector3> positions, const Matrix4x4& transform, const MeshWeldGrid& grid,
                 detail::PageArray<std::int32_t>& welded, std::vector<Vector3>& points) {
    const std::size_t n = positions.size();
    const bool identity = transform.IsIdentity();
    auto pointAt = [&](std::size_t i) { return identity ? positions[i] : transform.TransformPoint(positions[i]); };
    const float inverse = 1.0f / grid.Cell;  // as the grid's own
    auto cellAt = [&](std::size_t i) { return GridCell(pointAt(i), grid.Origin, inverse); };

    // Each position's first within its run; the runs' first positions go on.
    std::size_t firsts = 0;
    {
        RunTable table(WeldRun * 2);
        for (std::size_t begin = 0; begin < n; begin += WeldRun) {
            const auto floor = static_cast<std::uint32_t>(begin);
            for (std::size_t i = begin; i < std::min(n, begin + WeldRun); ++i) {
                const std::uint32_t first = table.FirstOf(cellAt(i), static_cast<std::uint32_t>(i), floor);
                welded[i] = static_cast<std::int32_t>(first);
                firsts += first == i ? 1 : 0;
            }
        }
    }

    int groupBits = 0;
    while (groupBits < 20 && (firsts >> groupBits) > WeldGroup) ++groupBits;
    auto groupOf = [groupBits](const MeshWeldCell& cell) {
        return groupBits == 0 ? std::size_t{0} : static_cast<std::size_t>(detail::MixCell(cell) >> (64 - groupBits));
    };
    const std::size_t groups = std::size_t{1} << groupBits;
    std::vector<std::size_t> starts(groups + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (static_cast<std::size_t>(welded[i]) == i) ++starts[groupOf(cellAt(i)) + 1];
    }
    for (std::size_t g = 0; g < groups; ++g) starts[g + 1] += starts[g];

    // Each group in position order. The cells are computed again rather than kept: a second
    // array would double the memory, and moving entries in place chains one miss to the next.
    detail::PageArray<CellEntry> entries(firsts);
    {
        std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
        for (std::size_t i = 0; i < n; ++i) {
            if (static_cast<std::size_t>(welded[i]) != i) continue;
            const MeshWeldCell cell = cellAt(i);
            entries[next[groupOf(cell)]++] = {cell, static_cast<std::uint32_t>(i)};
        }
    }

    // Within a group: the first position of each cell.
    RunTable table(16);
    for (std::size_t g = 0; g < groups; ++g) {
        std::size_t capacity = 16;
        while (capacity < (starts[g + 1] - starts[g]) * 2) capacity <<= 1;
        table.Reset(capacity);
        for (std::size_t e = starts[g]; e < starts[g + 1]; ++e) {
            const CellEntry entry = entries[e];
            welded[entry.position] = static_cast<std::int32_t>(table.FirstOf(entry.cell, entry.position, 0));
        }
    }
    entries = {};

    // welded[i] is now an earlier position of the cell, whose point is numbered already, or i.
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) count += static_cast<std::size_t>(welded[i]) == i ? 1 : 0;
    points.clear();
    detail::ReserveLarge(points, count);
    for (std::size_t i = 0; i < n; ++i) {
        const auto first = static_cast<std::size_t>(welded[i]);
        if (first == i) {
            welded[i] = static_cast<std::int32_t>(points.size());
            points.push_back(pointAt(i));
        } else {
            welded[i] = welded[first];
        }
    }
}

// Twelve bytes per triangle kept in a face's normal (its welded corners) or centre (the indices
// of its edges) until that phase is done with them, so those tables cost no memory of their own.
class TripleView {
public:
    explicit TripleView(std::vector<Vector3>& place) : bytes_(reinterpret_cast<unsigned char*>(place.data())) {}
    std::int32_t Get(std::size_t face, int k) const {
        std::int32_t value;
        std::memcpy(&value, bytes_ + face * 12 + static_cast<std::size_t>(k) * 4, 4);
        return value;
    }
    void Set(std::size_t face, int k, std::int32_t value) {
        std::memcpy(bytes_ + face * 12 + static_cast<std::size_t>(k) * 4, &value, 4);
    }

private:
    unsigned char* bytes_;
};
static_assert(sizeof(Vector3) == 12 && std::is_trivially_copyable_v<Vector3>);
}  // namespace

std::shared_ptr<MeshEdgeGraph> MeshEdgeGraph::Build(const MeshGeometry* geometry, const Matrix4x4& transform,
                                                    float cell) {
    if (geometry == nullptr) throw ArgumentNullError("geometry");
    auto graph = std::make_shared<MeshEdgeGraph>();
    Bounds3 box = geometry->ComputeBounds().Transform(transform);
    auto& points = graph->Points;
    auto& normals = graph->FaceNormals;
    auto& centres = graph->FaceCentres;
    auto& edges = graph->Edges;

    // Phases, each freeing what the next does not need before that one allocates: weld; the
    // welded corners of each triangle into the normals' place; an edge index per corner into the
    // centres' place; the edges; the normals and centres over what they held.
    {
        detail::PageArray<std::int32_t> welded(geometry->Positions.size());
        WeldGrouped(geometry->Positions, transform, MeshWeldGrid(cell, box.IsEmpty() ? Vector3{} : box.Min), welded,
                    points);
        detail::ReserveLarge(normals, static_cast<std::size_t>(geometry->TriangleCount()));
        normals.resize(static_cast<std::size_t>(geometry->TriangleCount()));
        TripleView corners(normals);
        std::size_t faces = 0;
        for (const MeshTriangleCorners& t : geometry->EnumerateTriangles()) {
            corners.Set(faces, 0, welded[t.A]);
            corners.Set(faces, 1, welded[t.B]);
            corners.Set(faces, 2, welded[t.C]);
            ++faces;
        }
        normals.resize(faces);
    }
    const std::size_t faces = normals.size();
    const TripleView corners(normals);

    detail::ReserveLarge(centres, faces);
    centres.resize(faces);
    TripleView edgeOf(centres);
    std::int32_t edgeCount = 0;
    {
        // Closed and open surfaces have at most points + faces edges, give or take their genus.
        detail::EdgeTable table(points.size() + faces + 16, points.size());
        auto indexOf = [&](std::int32_t a, std::int32_t b) {
            std::int32_t index = table.FindOrAdd(std::min(a, b), std::max(a, b), edgeCount);
            if (index == edgeCount) ++edgeCount;
            return index;
        };
        for (std::size_t f = 0; f < faces; ++f) {
            const std::int32_t a = corners.Get(f, 0), b = corners.Get(f, 1), c = corners.Get(f, 2);
            edgeOf.Set(f, 0, indexOf(a, b));
            edgeOf.Set(f, 1, indexOf(b, c));
            edgeOf.Set(f, 2, indexOf(c, a));
        }
    }

    detail::ReserveLarge(edges, static_cast<std::size_t>(edgeCount));
    for (std::size_t f = 0; f < faces; ++f) {
        const auto face = static_cast<std::int32_t>(f);
        for (int k = 0; k < 3; ++k) {
            const auto index = static_cast<std::size_t>(edgeOf.Get(f, k));
            if (index == edges.size()) {
                const std::int32_t a = corners.Get(f, k), b = corners.Get(f, k == 2 ? 0 : k + 1);
                edges.push_back(MeshEdge{std::min(a, b), std::max(a, b), face, face, 1});
            } else {
                MeshEdge& e = edges[index];
                e.SecondFace = face;
                ++e.FaceCount;
            }
        }
    }

    for (std::size_t f = 0; f < faces; ++f) {
        const Vector3& pa = points[static_cast<std::size_t>(corners.Get(f, 0))];
        const Vector3& pb = points[static_cast<std::size_t>(corners.Get(f, 1))];
        const Vector3& pc = points[static_cast<std::size_t>(corners.Get(f, 2))];
        const Vector3 n = Vector3::Cross(pb - pa, pc - pa);
        const Vector3 centre = (pa + pb + pc) * (1.0f / 3.0f);
        const float length = n.Length();
        normals[f] = length > 0 && std::isfinite(length) ? n * (1.0f / length) : Vector3{0, 1, 0};
        centres[f] = centre;
    }
    return graph;
}

bool MeshEdgeGraph::IsFeature(const MeshEdge& edge, float creaseCosine) const {
    if (edge.FaceCount == 1) return true;
    auto count = static_cast<std::int32_t>(FaceNormals.size());
    if (edge.FirstFace < 0 || edge.FirstFace >= count || edge.SecondFace < 0 || edge.SecondFace >= count) {
        return false;
    }
    return Vector3::Dot(FaceNormals[edge.FirstFace], FaceNormals[edge.SecondFace]) < creaseCosine;
}

}  // namespace tessaly::scene
