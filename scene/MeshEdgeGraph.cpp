/*
 * Turns a triangle mesh into welded points, per-face normals and centres, and unique edges that
 * know their faces. Build first welds the transformed positions through MeshWelder, which snaps
 * points to a grid and keeps one point per occupied cell. It then walks the triangles by welded
 * index and merges edges shared between faces. IsFeature later picks the edges to show, using a
 * threshold from CreaseCosine. Face numbers index FaceNormals and FaceCentres alike, so both must
 * grow once per triangle.
 */
#include "scene/MeshEdgeGraph.h"

#include <algorithm>
#include <cmath>

#include "platform/Exceptions.h"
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

// Truncates toward zero, with NaN giving 0. The upper test uses 2^31 because INT32_MAX has no
// exact float; casting a value outside the int range would be undefined.
std::int32_t detail::SaturatingInt(float value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0f) return INT32_MAX;
    if (value < -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

// The cell is a millionth of the box diagonal: a diagonal of 100 gives 0.0001. The floor keeps the
// cell above zero for an empty or single-point box, since the cell is used as a divisor.
float MeshEdgeGraph::WeldGridFor(const Bounds3& bounds) {
    float size = bounds.Size().Length();
    return std::max(size * 0.000001f, SmallestPositive);
}

float MeshEdgeGraph::CreaseCosine(float angleDegrees) {
    float angle = std::clamp(angleDegrees, 0.0f, 180.0f);
    // std::clamp lets NaN through, so it is replaced here and acts as an angle of 0, cosine 1.
    if (std::isnan(angleDegrees)) angle = 0;
    return std::cos(angle * 3.1415927f / 180.0f);
}

namespace {
// Round half to even then saturate, without a library call: adding and subtracting 1.5 x 2^52
// rounds a double to an integer in the default rounding mode; floats that large are integers.
std::int32_t CellCoordinate(float value) {
    double d = value;
    // Ties go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
    if (std::fabs(d) < 4503599627370496.0) d = (d + 6755399441055744.0) - 6755399441055744.0;
    if (!(d == d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<std::int32_t>(d);
}
}  // namespace

MeshWeldCell MeshEdgeGraph::CellOf(Vector3 point, float cell) {
    float inverse = 1.0f / cell;
    return {CellCoordinate(point.X * inverse), CellCoordinate(point.Y * inverse), CellCoordinate(point.Z * inverse)};
}

MeshWelder::MeshWelder(float cell, Vector3 origin, std::size_t expectedPoints)
    : grid_(cell, origin),
      cells_(std::make_unique<detail::CellTable>(expectedPoints)) {
    points_.reserve(expectedPoints);
}

MeshWelder::~MeshWelder() = default;
MeshWelder::MeshWelder(MeshWelder&&) noexcept = default;
MeshWelder& MeshWelder::operator=(MeshWelder&&) noexcept = default;

MeshWeldCell MeshWeldGrid::CellOf(Vector3 point) const {
    Vector3 d = point - Origin;
    return {CellCoordinate(d.X * inverse_), CellCoordinate(d.Y * inverse_), CellCoordinate(d.Z * inverse_)};
}

std::int32_t MeshWelder::Add(Vector3 point) { return Add(point, CellOf(point)); }

// The first point to reach a cell represents it, and later ones get its index without moving it.
// Stored indices are below next, so getting next back means the cell was new; the point must then
// be appended at once, because the table recovers a cell's key from points_.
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
    // The two arrays form a ring of 16 entries, with point i held in entry i % 16.
    auto stage = [&](std::size_t i) {
        const Vector3 p = identity ? positions[i] : transform.TransformPoint(positions[i]);
        points[i % Ahead] = p;
        cells[i % Ahead] = CellOf(p);
        cells_->Prefetch(cells[i % Ahead]);
    };
    for (std::size_t i = 0; i < std::min(n, Ahead); ++i) stage(i);
    for (std::size_t i = 0; i < n; ++i) {
        // Copied out before staging ahead, because point i + 16 overwrites the same ring entry:
        // staging point 16 replaces point 0.
        const Vector3 p = points[i % Ahead];
        const MeshWeldCell cell = cells[i % Ahead];
        if (i + Ahead < n) stage(i + Ahead);
        result[i] = Add(p, cell);
    }
    return result;
}

std::shared_ptr<MeshEdgeGraph> MeshEdgeGraph::Build(const MeshGeometry* geometry, const Matrix4x4& transform,
                                                    float cell) {
    if (geometry == nullptr) throw ArgumentNullError("geometry");
    auto graph = std::make_shared<MeshEdgeGraph>();
    Bounds3 box = geometry->ComputeBounds().Transform(transform);
    std::vector<std::int32_t> welded;
    {
        // Measuring from the box minimum keeps cell numbers small for a mesh far from the origin.
        // The block ends the welder's life, and frees its table, before the edge table is
        // allocated.
        MeshWelder welder(cell, box.IsEmpty() ? Vector3{} : box.Min, geometry->Positions.size() + 16);
        welded = welder.Weld(geometry->Positions, transform);
        graph->Points = std::move(welder.Points());
    }
    graph->Points.shrink_to_fit();

    std::int64_t triangles = geometry->TriangleCount();
    graph->FaceNormals.reserve(static_cast<std::size_t>(triangles));
    graph->FaceCentres.reserve(static_cast<std::size_t>(triangles));
    // In a closed mesh two triangles share each edge, so 12 triangles make 18 edges. Open meshes
    // have more, and the vector then grows.
    graph->Edges.reserve(static_cast<std::size_t>(triangles) * 3 / 2 + 16);
    detail::EdgeTable table(static_cast<std::size_t>(triangles) * 3 / 2 + 16, graph->Points.size());

    auto& edges = graph->Edges;
    // Looks the key up through the vector itself, so it stays valid when push_back moves the
    // edges.
    auto keyOf = [&edges](std::int32_t index) { return std::pair(edges[index].From, edges[index].To); };
    auto addEdge = [&](std::int32_t a, std::int32_t b, std::int32_t face) {
        // Neighbouring triangles usually walk a shared edge in opposite directions; ordering the
        // ends gives 7 to 3 and 3 to 7 the same key.
        if (a > b) std::swap(a, b);
        std::int32_t& slot = table.Slot(a, b, keyOf);
        if (slot >= 0) {
            MeshEdge& edge = edges[slot];
            // With three or more faces on an edge, SecondFace holds the latest one and only
            // FaceCount shows the others.
            edge.SecondFace = face;
            ++edge.FaceCount;
            return;
        }
        slot = static_cast<std::int32_t>(edges.size());
        // Until another face arrives, both face fields name the same face and FaceCount is 1.
        edges.push_back(MeshEdge{a, b, face, face, 1});
        table.Added(keyOf);
    };

    const auto& points = graph->Points;
    std::int32_t face = 0;
    for (const MeshTriangleCorners& t : geometry->EnumerateTriangles()) {
        std::int32_t a = welded[t.A], b = welded[t.B], c = welded[t.C];
        Vector3 pa = points[a], pb = points[b], pc = points[c];
        Vector3 n = Vector3::Cross(pb - pa, pc - pa);
        float length = n.Length();
        // A triangle collapsed by welding has a zero cross product, and a huge one may overflow.
        // Both get a fixed unit normal instead of a division by zero or infinity, which keeps the
        // face numbering intact.
        graph->FaceNormals.push_back(length > 0 && std::isfinite(length) ? n * (1.0f / length)
                                                                         : Vector3{0, 1, 0});
        graph->FaceCentres.push_back((pa + pb + pc) * (1.0f / 3.0f));
        addEdge(a, b, face);
        addEdge(b, c, face);
        addEdge(c, a, face);
        ++face;
    }
    return graph;
}

// Border edges always count as features. Otherwise the normals of the first and latest face are
// compared: at a 30 degree crease the threshold is about 0.866, so faces 90 degrees apart (dot 0)
// qualify and faces 10 degrees apart (about 0.985) do not. Face numbers out of range give false.
bool MeshEdgeGraph::IsFeature(const MeshEdge& edge, float creaseCosine) const {
    if (edge.FaceCount == 1) return true;
    auto count = static_cast<std::int32_t>(FaceNormals.size());
    if (edge.FirstFace < 0 || edge.FirstFace >= count || edge.SecondFace < 0 || edge.SecondFace >= count) {
        return false;
    }
    return Vector3::Dot(FaceNormals[edge.FirstFace], FaceNormals[edge.SecondFace]) < creaseCosine;
}

}  // namespace tessaly::scene
