#pragma once
// Uncoloured faces of a part that lie on coloured faces of the same part take the colour beneath
// them or are hidden, by the uncoloured-face mode.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "brep/BrepTopology.h"
#include "brep/MeshBuilder.h"

namespace tessaly::brep {

enum class UncoloredFaceMode : std::int32_t { ModelColor = 0, ColorBeneath = 1, Hide = 2 };

class CoincidentFaces {
public:
    struct FaceSpan {
        const BrepFace* Face = nullptr;
        BrepColor Color;
        int FirstVertex = 0, EndVertex = 0;
        int FirstTriangle = 0, EndTriangle = 0;
    };

    struct Cell {
        int X = 0, Y = 0, Z = 0;
        friend bool operator==(const Cell&, const Cell&) = default;
    };

    CoincidentFaces(MeshBuilder& builder, double distance) : builder_(builder), distance_(distance) {}

    void Add(const FaceSpan& span) { spans_.push_back(span); }
    // Applies the mode; returns the faces hidden (none unless the mode is Hide).
    std::unordered_set<const BrepFace*> Resolve(UncoloredFaceMode mode);

    static Vector3D Sample(const Vector3D& a, const Vector3D& b, const Vector3D& c, int j);
    static Vector3D ClosestPoint(const Vector3D& p, const Vector3D& a, const Vector3D& b, const Vector3D& c);

    // A triangle whose grown box covers more cells goes to the overflow list.
    static constexpr std::int64_t MaximumCellsPerTriangle = 4096;
    static constexpr int SampleCount = 64;

private:
    struct CellHash {
        std::size_t operator()(const Cell& c) const noexcept {
            return (static_cast<std::size_t>(static_cast<std::uint32_t>(c.X)) * 73856093u) ^
                   (static_cast<std::size_t>(static_cast<std::uint32_t>(c.Y)) * 19349663u) ^
                   (static_cast<std::size_t>(static_cast<std::uint32_t>(c.Z)) * 83492791u);
        }
    };

    void Measure();
    Cell CellOf(const Vector3D& p) const;
    void Triangle(int t, Vector3D& a, Vector3D& b, Vector3D& c) const;
    std::vector<Vector3D> Samples(const FaceSpan& span) const;
    void Index(const std::unordered_set<Cell, CellHash>& wanted);
    BrepColor ColorBeneath(const std::vector<Vector3D>& samples) const;
    BrepColor NearestColor(const Vector3D& p) const;
    BrepColor Nearest(const Vector3D& p, const std::vector<int>& triangles) const;
    BrepColor ColorOf(int triangle) const;

    MeshBuilder& builder_;
    double distance_;
    std::vector<FaceSpan> spans_;
    std::vector<FaceSpan> coloured_;
    Vector3D origin_;
    double cell_ = 1;
    std::unordered_map<Cell, std::vector<int>, CellHash> cells_;
    std::vector<int> overflow_;
};

}  // namespace tessaly::brep
