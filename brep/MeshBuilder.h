#pragma once
// Accumulates the vertices and triangles of one face or part and turns them into a scene mesh, with
// piece and surface start offsets and triangles dropped after the fact.
#include <cstdint>
#include <memory>
#include <vector>

#include "brep/Vector3D.h"
#include "scene/model/MeshGeometry.h"
#include "scene/model/Vector.h"

namespace tessaly::brep {

class MeshBuilder {
public:
    MeshBuilder() = default;

    // Positions and normals are narrowed to floats; returns the new vertex's index.
    std::int32_t AddVertex(const Vector3D& position, const Vector3D& normal, const scene::Vector4& colour);
    // Adds one triangle of three vertex indices.
    void AddTriangle(std::int32_t a, std::int32_t b, std::int32_t c);
    // Appends another builder's vertices and triangles (its dropped flags too, not its starts).
    void Append(const MeshBuilder& other);
    // Marks the current vertex count as the start of a piece or a surface; never twice at one offset.
    void BeginPiece();
    void BeginSurface();
    // Flags the triangles first .. end - 1 to be left out; an argument error beyond the triangle count.
    void Drop(std::int64_t first, std::int64_t end);
    // The finished mesh, or none when no triangle is left.
    std::shared_ptr<scene::MeshGeometry> Build() const&;
    // The same, moving the lists out instead of copying them.
    std::shared_ptr<scene::MeshGeometry> Build() &&;
    // The corners of the triangles not flagged (triangles beyond the flags count as kept).
    std::vector<std::int32_t> Kept(const std::vector<bool>& dropped) const;

    std::int32_t VertexCount() const noexcept { return static_cast<std::int32_t>(positions_.size()); }
    std::int64_t TriangleCount() const noexcept { return static_cast<std::int64_t>(indices_.size() / 3); }
    const std::vector<scene::Vector3>& Positions() const noexcept { return positions_; }
    const std::vector<std::int32_t>& Indices() const noexcept { return indices_; }
    // Recolours one vertex.
    void SetColor(std::int32_t vertex, const scene::Vector4& colour) {
        colours_.at(static_cast<std::size_t>(vertex)) = colour;
    }
    void Reserve(std::size_t vertices, std::size_t indices);

private:
    static void Begin(std::vector<std::int32_t>& starts, std::int32_t count);
    template <typename Self>
    static std::shared_ptr<scene::MeshGeometry> Finish(Self&& self);

    std::vector<scene::Vector3> positions_;
    std::vector<scene::Vector3> normals_;
    std::vector<scene::Vector4> colours_;
    std::vector<std::int32_t> indices_;
    std::vector<std::int32_t> pieceStarts_;
    std::vector<std::int32_t> surfaceStarts_;
    std::vector<bool> dropped_;
};

}  // namespace tessaly::brep
