#pragma once
// The surface lighting model shared by the GPU program (as preprocessor definitions) and the
// processor (for flat-filled vector drawings that must look like the 3D view).
#include <string>

#include "scene/model/Vector.h"

namespace tessaly::scene {

class Mesh3DLighting {
public:
    static constexpr float SkyFloor = 0.19f;
    static constexpr float SkyTop = 0.34f;
    static constexpr float KeyWrap = 0.2f;
    static constexpr float KeyStrength = 0.22f;
    static constexpr float FillStrength = 0.04f;
    static constexpr float OverheadShininess = 12;
    static constexpr float OverheadStrength = 0.44f;
    static constexpr float Gamma = 2.2f;
    static constexpr float DepthFadePower = 0.35f;
    static constexpr float NarrowestDepthFade = 0.6f;
    static constexpr float WidestDepthFade = 1.3f;
    static constexpr float GoldenTurn = 0.381966f;
    static constexpr float TintSaturation = 0.5f;
    static constexpr float TintValue = 0.92f;

    // "#define NAME value" lines ended by CR LF, values in shortest round-trip form.
    static std::string LightingDefines();

    // The surface shading of one untextured, untinted, unhovered pixel. normal is a unit normal
    // already facing the viewer; view points from the surface to the eye. Matte comes from the
    // process-wide appearance.
    static Vector4 ShadeFlat(Vector4 color, Vector3 normal, Vector3 view, Vector3 keyLight, Vector3 fillLight,
                             float gloss, float metal);
    static Vector4 ShadeFlat(Vector4 color, Vector3 normal, Vector3 view, Vector3 keyLight, Vector3 fillLight,
                             float gloss, float metal, bool matte);

    static float Smoothstep(float edge0, float edge1, float x);
};

}  // namespace tessaly::scene
