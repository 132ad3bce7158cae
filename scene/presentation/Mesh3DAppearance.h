#pragma once
// The process-wide look of the 3D view, published as immutable snapshots, with the colour
// functions for readable edge colours and the part colour wheel.
#include <cstdint>
#include <optional>

#include "scene/model/Vector.h"

namespace tessaly::scene {

enum class MeshPartColors : std::int32_t { None = 0, Surfaces = 1, Parts = 2 };

struct Mesh3DAppearanceValues {
    Vector4 SurfaceColor{0.78f, 0.78f, 0.8f, 1};
    Vector4 DarkEdgeColor{0.04f, 0.24f, 0.66f, 1};  // edge preset for light surfaces
    Vector4 LightEdgeColor{0.36f, 0.84f, 1.0f, 1};  // edge preset for dark surfaces
    std::optional<Vector4> EdgeColor;               // none: automatic
    std::optional<float> OutlineWidth;              // pixels; none: automatic
    bool OutlineWeighting = true;
    bool GroundShadow = true;
    bool MatteSurfaces = false;
    bool ShowAnnotations = true;
    float Transparency = 0.62f;
    float ExplodeReach = 1.5f;
    MeshPartColors PartColors = MeshPartColors::None;
    bool OrientationCube = true;
    bool HoverHighlight = true;
    Vector4 HoverColor{0.25f, 0.55f, 1.0f, 1};
    Vector4 AxisColorX{0.85f, 0.24f, 0.28f, 1};
    Vector4 AxisColorY{0.36f, 0.72f, 0.3f, 1};
    Vector4 AxisColorZ{0.24f, 0.52f, 0.88f, 1};
};

struct HslColor {
    float Hue = 0;         // degrees, 0..360
    float Saturation = 0;  // 0..1
    float Lightness = 0;   // 0..1
};

class Mesh3DAppearance {
public:
    static Mesh3DAppearanceValues Current();
    static void Set(const Mesh3DAppearanceValues& values);

    // Colour k of the part colour wheel (hue walks by the golden-ratio fraction).
    static Vector4 PartColor(std::int64_t index);
    static float Luminance(Vector4 colour);
    static float Distance(Vector4 a, Vector4 b);
    static bool IsReadable(Vector4 ink, Vector4 ground);
    // A readable edge colour over the ground, from the presets of the current snapshot.
    static Vector4 AutomaticEdgeColor(Vector4 ground);
    static Vector4 AutomaticEdgeColor(Vector4 ground, const Mesh3DAppearanceValues& values);
    // The fixed edge colour when one is set, else the automatic one.
    static Vector4 EdgeInk(Vector4 ground);
    static HslColor ToHsl(Vector4 colour);
    static Vector4 FromHsl(float hue, float saturation, float lightness);
};

}  // namespace tessaly::scene
