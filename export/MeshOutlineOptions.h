#pragma once
// How the outline strokes of a hidden-line projection are drawn.
#include "scene/model/Vector.h"

namespace tessaly::exporting {

class MeshOutlineOptions {
public:
    float CreaseAngle = 30;  // degrees; a sharper dihedral angle makes a crease
    float Width = 1.0f;      // pixels
    bool ScaleWithDepth = false;
    bool Weighting = true;  // silhouettes thicker, and depth scaling when ScaleWithDepth is on
    scene::Vector4 Color{0, 0, 0, 1};
    bool OverSurfaces = false;
    bool RemoveHiddenLines = true;

    // A copy with the width scaled (at least 0.1 pixels).
    MeshOutlineOptions AtScale(float scale) const;
    // The stroke width of an edge at a depth; reference > 0 scales by (reference / depth)^0.35,
    // that factor held to 0.6..1.3.
    float WidthAt(bool silhouette, float depth, float reference) const;
};

}  // namespace tessaly::exporting
