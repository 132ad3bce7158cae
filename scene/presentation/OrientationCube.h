#pragma once
// Geometry of the small orientation cube in the corner of each view: where it sits, which faces
// show and how, and which direction a screen point picks.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "scene/presentation/MeshViews.h"

namespace tessaly::scene {

struct ScreenRect {
    float Left = 0, Top = 0, Right = 0, Bottom = 0;
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

struct OrientationCubeFace {
    Vector3 Normal;
    Vector3 AxisRight;
    Vector3 AxisDown;
    Vector2 Center;
    Vector2 Right;
    Vector2 Down;
    friend bool operator==(const OrientationCubeFace&, const OrientationCubeFace&) = default;
    std::string ToString() const;

    // Face-local (u, v) in -1..1 of a screen point, or none outside the face.
    std::optional<Vector2> Local(Vector2 point) const;
    // (column, row) in -1..1 of the cell a direction lights on this face, or none.
    std::optional<std::pair<int, int>> Cell(Vector3 direction) const;
};

class OrientationCube {
public:
    static constexpr std::array<Vector3, 6> FaceNormals{Vector3{0, 0, 1},  Vector3{1, 0, 0}, Vector3{0, 0, -1},
                                                        Vector3{-1, 0, 0}, Vector3{0, 1, 0}, Vector3{0, -1, 0}};

    float Size = 96;
    float Margin = 14;

    ScreenRect Bounds(const MeshViewport& viewport, float scale) const;
    // Visible faces, from the least to the most facing.
    std::vector<OrientationCubeFace> Faces(const MeshViewport& viewport, float scale) const;
    std::optional<Vector3> Pick(const MeshViewport& viewport, float scale, Vector2 point) const;
    static int Step(float u);
};

}  // namespace tessaly::scene
