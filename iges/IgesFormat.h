#pragma once
// The IGES reader of the format registry (".igs", ".iges").
#include <memory>
#include <string>
#include <vector>

#include "brep/IBrepFormat.h"
#include "iges/IgesModel.h"
#include "scene/loading/IMeshFormat.h"

namespace tessaly::scene {
class MeshFormatRegistry;
}

namespace tessaly::iges {

class IgesFormat final : public scene::IMeshFormat, public brep::IBrepFormat {
public:
    std::string Name() const override { return "IGES"; }
    std::vector<std::string> Extensions() const override { return {".igs", ".iges"}; }
    std::shared_ptr<scene::MeshScene> Load(const scene::IModelSource& source) const override;
    std::shared_ptr<brep::BrepModel> ReadBrep(const scene::IModelSource& source) const override;

    // The loaded file, or null when the source is not IGES in the fixed 80-column form.
    static std::unique_ptr<IgesModel> Read(const scene::IModelSource* source);
    // The same over bytes already read; name goes into the not-recognised problem.
    static std::unique_ptr<IgesModel> Read(platform::SharedBytes bytes, const std::string& name);
};

// Appends the IGES reader to a registry (tests and tools; the product wiring has its own order).
void RegisterIgesFormat(scene::MeshFormatRegistry& registry);

}  // namespace tessaly::iges
