/*
 * Gives a geometry without its own material one built from its part colour. Two caches are asked
 * in turn, by geometry address and then by colour key, so parts with equal keys share one
 * material.
 */
#include "export/detail/PartMaterials.h"

#include <cstdio>

#include "export/base/ExchangeMesh.h"
#include "export/detail/NumberText.h"

namespace tessaly::exporting::detail {

std::string PartMaterials::ColorName(const scene::Vector4& color) {
    char text[24];
    std::snprintf(text, sizeof text, "color_%02X%02X%02X", ColorLevel(color.X, 255), ColorLevel(color.Y, 255),
                  ColorLevel(color.Z, 255));
    std::string name = text;
    if (IsTranslucent(color)) {
        std::snprintf(text, sizeof text, "%02X", ColorLevel(color.W, 255));
        name += text;
    }
    return name;
}

const scene::MeshMaterial& PartMaterials::Of(const scene::MeshGeometry& geometry) {
    if (geometry.Material) return *geometry.Material;
    // Geometries are shared by the nodes that place them: their colour is found once.
    if (const auto it = byGeometry_.find(&geometry); it != byGeometry_.end()) return *it->second;
    const ExchangeColor color = ExchangeMesh::PartColor(geometry);
    // A new colour starts here as a null pointer, which the check below then fills.
    auto& material = byColor_[ColorKey{color}];
    if (!material) {
        auto made = std::make_shared<scene::MeshMaterial>();
        made->Name = ColorName(color);
        made->BaseColor = color;
        material = std::move(made);
    }
    // The plain pointer stays valid because byColor_ owns the material and nothing here removes
    // it.
    byGeometry_.emplace(&geometry, material.get());
    return *material;
}

}  // namespace tessaly::exporting::detail
