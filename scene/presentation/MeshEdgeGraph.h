#pragma once
// Welded connectivity of one geometry: world-space points snapped to a grid, face normals and
// centres, and the edges with their adjacent faces; decides which edges are features.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "scene/model/Bounds3.h"
#include "scene/model/Matrix4x4.h"
#include "scene/model/MeshGeometry.h"

namespace tessaly::scene {

namespace detail {
class CellTable;
}

struct MeshEdge {
    std::int32_t From = 0;
    std::int32_t To = 0;
    std::int32_t FirstFace = 0;
    std::int32_t SecondFace = 0;
    std::int32_t FaceCount = 0;
    friend bool operator==(const MeshEdge&, const MeshEdge&) = default;
    std::string ToString() const;
};

// A grid of cubic cells counted from an origin (the welded set's bounds minimum, so geometry far
// from the coordinate origin keeps its resolution).
struct MeshWeldGrid {
    float Cell = 1;
    Vector3 Origin;
    MeshWeldGrid() = default;
    MeshWeldGrid(float cell, Vector3 origin) : Cell(cell), Origin(origin), inverse_(1.0f / cell) {}
    MeshWeldCell CellOf(Vector3 point) const;

private:
    float inverse_ = 1;
};

// Snaps points to a grid; points in one cell become one point.
class MeshWelder {
public:
    MeshWelder(float cell, Vector3 origin, std::size_t expectedPoints = 0);
    ~MeshWelder();
    MeshWelder(MeshWelder&&) noexcept;
    MeshWelder& operator=(MeshWelder&&) noexcept;

    const MeshWeldGrid& Grid() const { return grid_; }
    MeshWeldCell CellOf(Vector3 point) const { return grid_.CellOf(point); }
    // Index of the point's cell, adding the point when the cell is new.
    std::int32_t Add(Vector3 point);
    // The same with the point's cell already computed.
    std::int32_t Add(Vector3 point, MeshWeldCell cell);
    // Index of the point registered for a cell, or -1.
    std::int32_t Find(MeshWeldCell cell) const;
    // Welds positions x transform; returns the point index per position.
    std::vector<std::int32_t> Weld(std::span<const Vector3> positions, const Matrix4x4& transform);

    std::vector<Vector3>& Points() { return points_; }
    const std::vector<Vector3>& Points() const { return points_; }

private:
    MeshWeldGrid grid_;
    std::unique_ptr<detail::CellTable> cells_;
    std::vector<Vector3> points_;
};

class MeshEdgeGraph {
public:
    struct EdgeKey {
        std::int32_t From = 0;
        std::int32_t To = 0;
        friend bool operator==(const EdgeKey&, const EdgeKey&) = default;
    };

    std::vector<Vector3> Points;
    std::vector<Vector3> FaceNormals;
    std::vector<Vector3> FaceCentres;
    std::vector<MeshEdge> Edges;  // in order of first appearance

    // max(|Max - Min| x 1e-6, smallest positive single); an empty box counts as size 0.
    static float WeldGridFor(const Bounds3& bounds);
    // cos of the angle clamped to 0..180 degrees.
    static float CreaseCosine(float angleDegrees);
    // point x (1/cell), rounded half to even, saturated to 32 bits (NaN gives 0).
    static MeshWeldCell CellOf(Vector3 point, float cell);

    // Null geometry is an argument error naming "geometry". The grid is counted from the
    // minimum of the geometry's transformed bounds.
    static std::shared_ptr<MeshEdgeGraph> Build(const MeshGeometry* geometry, const Matrix4x4& transform, float cell);

    // A boundary edge, or one whose two faces meet at more than the crease angle.
    bool IsFeature(const MeshEdge& edge, float creaseCosine) const;
};

namespace detail {
// Float to int32 with saturation; NaN gives 0.
std::int32_t SaturatingInt(float value);
}  // namespace detail

}  // namespace tessaly::scene
