#pragma once
// The material each written node is drawn with: its geometry's own material, else one material
// per distinct part colour, shared by every part of that colour. Writers that hold colours only
// through materials keep, this way, the colours the view shows.
#include <memory>
#include <string>
#include <unordered_map>

#include "export/base/ColorKey.h"
#include "scene/model/MeshGeometry.h"

namespace tessaly::exporting::detail {

class PartMaterials {
public:
    // The geometry's material, or the shared material of its part colour (named by ColorName).
    const scene::MeshMaterial& Of(const scene::MeshGeometry& geometry);

    // "color_RRGGBB", with the alpha byte appended when the colour is translucent.
    static std::string ColorName(const scene::Vector4& color);
    static bool IsTranslucent(const scene::Vector4& color) { return color.W < 1; }

private:
    std::unordered_map<const scene::MeshGeometry*, const scene::MeshMaterial*> byGeometry_;
    std::unordered_map<ColorKey, std::shared_ptr<const scene::MeshMaterial>, ColorKeyHash> byColor_;
};

}  // namespace tessaly::exporting::detail
