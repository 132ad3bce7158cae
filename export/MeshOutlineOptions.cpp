/*
 * Works out stroke widths for outlines from a base width, by output scale or by edge kind and
 * depth.
 */
#include "export/MeshOutlineOptions.h"

#include <algorithm>
#include <cmath>

#include "scene/presentation/Mesh3DLighting.h"

namespace tessaly::exporting {

MeshOutlineOptions MeshOutlineOptions::AtScale(float scale) const {
    MeshOutlineOptions copy = *this;
    copy.Width = std::max(0.1f, Width * scale);
    return copy;
}

float MeshOutlineOptions::WidthAt(bool silhouette, float depth, float reference) const {
    if (!Weighting) return Width;
    float w = Width * (silhouette ? 1.6f : 1.0f);
    // A zero or negative reference or depth skips the fade, which also keeps the division defined.
    if (reference > 0 && depth > 0) {
        using L = scene::Mesh3DLighting;
        const float factor = std::pow(reference / depth, L::DepthFadePower);
        w *= std::clamp(factor, L::NarrowestDepthFade, L::WidestDepthFade);
    }
    return w;
}

}  // namespace tessaly::exporting
