#pragma once
// Vertex arrays and indices of one mesh, with the small records that go with them.
// An absent optional array is an empty vector.
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scene/model/Bounds3.h"
#include "scene/model/Vector.h"

namespace tessaly::scene {

enum class MeshPrimitiveKind : std::int32_t { Triangles = 0, Points = 1, Lines = 2 };

// The three vertex indices of one triangle.
struct MeshTriangleCorners {
    std::int32_t A = 0, B = 0, C = 0;
    friend bool operator==(const MeshTriangleCorners&, const MeshTriangleCorners&) = default;
    std::string ToString() const;
};

// Cell coordinates of the weld grid.
struct MeshWeldCell {
    std::int32_t X = 0, Y = 0, Z = 0;
    friend bool operator==(const MeshWeldCell&, const MeshWeldCell&) = default;
    std::string ToString() const;
};

class MeshTexturePixels {
public:
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::vector<std::uint8_t> Rgba;
};

class MeshTexture {
public:
    std::string FileName;
    std::shared_ptr<const MeshTexturePixels> Pixels;

    // "image/jpeg" for .jpg and .jpeg, "image/png" for .png, else "image/" + the extension.
    static std::string MediaType(std::string_view fileName);
};

class MeshMaterial {
public:
    std::string Name;
    Vector4 BaseColor{1, 1, 1, 1};
    std::shared_ptr<const MeshTexture> Texture;
};

class MeshGeometry {
public:
    std::vector<Vector3> Positions;
    std::vector<Vector3> Normals;             // empty, or one per position
    std::vector<Vector2> TextureCoordinates;  // empty, or one per position
    std::vector<Vector4> Colors;              // empty, or RGBA per position
    std::vector<std::int32_t> Indices;        // three per triangle, two per line segment
    std::shared_ptr<const MeshMaterial> Material;
    std::vector<std::int32_t> PieceStarts;    // vertex index where each piece begins (2+ entries or empty)
    std::vector<std::int32_t> SurfaceStarts;  // vertex index where each surface begins (2+ entries or empty)
    MeshPrimitiveKind PrimitiveKind = MeshPrimitiveKind::Triangles;

    bool IsIndexed() const { return !Indices.empty(); }
    std::int64_t TriangleCount() const;
    std::int64_t LineCount() const;
    // The box of the untransformed positions.
    Bounds3 ComputeBounds() const;

    // Triangles read through the index list (or consecutive positions when unindexed);
    // triples with a corner outside the positions are skipped.
    class TriangleIterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = MeshTriangleCorners;
        using difference_type = std::ptrdiff_t;
        using pointer = const MeshTriangleCorners*;
        using reference = const MeshTriangleCorners&;

        TriangleIterator() = default;
        TriangleIterator(const MeshGeometry* geometry, std::size_t position);
        reference operator*() const { return current_; }
        pointer operator->() const { return &current_; }
        TriangleIterator& operator++();
        TriangleIterator operator++(int) {
            auto copy = *this;
            ++*this;
            return copy;
        }
        friend bool operator==(const TriangleIterator& a, const TriangleIterator& b) {
            return a.position_ == b.position_;
        }

    private:
        void SkipInvalid();
        const MeshGeometry* geometry_ = nullptr;
        std::size_t position_ = 0;
        std::size_t end_ = 0;
        MeshTriangleCorners current_;
    };

    class TriangleRange {
    public:
        explicit TriangleRange(const MeshGeometry* geometry) : geometry_(geometry) {}
        TriangleIterator begin() const;
        TriangleIterator end() const;

    private:
        const MeshGeometry* geometry_;
    };

    // Empty unless the primitive kind is triangles. The geometry must outlive the range.
    TriangleRange EnumerateTriangles() const { return TriangleRange(this); }

    // Reduction to a triangle or point budget. Decimate gives the geometry itself when there is
    // nothing to do (target <= 0, lines, already within target), else a new one with at most
    // target triangles or points.
    static std::shared_ptr<const MeshGeometry> Decimate(const std::shared_ptr<const MeshGeometry>& geometry,
                                                        std::int64_t target);
    // Every ceil(n / target)-th point; null when target covers every point.
    std::shared_ptr<MeshGeometry> Subsample(std::int64_t target) const;
    // Vertex clustering on a uniform grid, finer to coarser until at most target triangles
    // remain; null when the positions have no finite extent.
    std::shared_ptr<MeshGeometry> Cluster(std::int64_t target) const;
    // One clustering pass with cubic cells of the given size from origin. Vertices that are not
    // finite belong to no cluster, so their triangles drop out.
    std::shared_ptr<MeshGeometry> ClusterAt(Vector3 origin, float cell) const;
    // The cluster of corner number k (through the indices when indexed), or -1 when its vertex
    // is outside the positions or has no cluster.
    std::int32_t Corner(std::int64_t k, const std::vector<std::int32_t>& clusterMap) const;
    // The three values in ascending order.
    static MeshTriangleCorners Sorted(std::int32_t a, std::int32_t b, std::int32_t c);
    // Fills area-weighted normals for a triangle geometry that has none.
    void EnsureNormals();

private:
    // Index of the first triple past the last whole one.
    std::size_t TriangleEnd() const;
};

}  // namespace tessaly::scene
