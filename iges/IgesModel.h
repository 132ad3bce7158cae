#pragma once
// One loaded IGES file: the reading steps in order, the exact model, the scene with its metadata
// and the load problems the file gives.
#include <memory>
#include <optional>

#include "brep/BrepModel.h"
#include "brep/BrepTessellator.h"
#include "brep/TessellationTolerance.h"
#include "iges/IgesFile.h"
#include "iges/IgesGeometry.h"
#include "iges/IgesStructure.h"
#include "iges/IgesTopology.h"
#include "scene/model/MeshScene.h"
#include "scene/model/SceneMetadata.h"

namespace tessaly::iges {

class IgesModel {
public:
    // Builds the model of the file and releases the file's bytes. A null file is an argument error.
    static std::unique_ptr<IgesModel> Load(std::unique_ptr<IgesFile> file);

    const IgesFile& File() const noexcept { return *file_; }
    const std::shared_ptr<brep::BrepModel>& Model() const noexcept { return model_; }
    const IgesGeometry& Geometry() const noexcept { return *geometry_; }
    const IgesTopology& Topology() const noexcept { return *topology_; }
    const IgesStructure& Structure() const noexcept { return *structure_; }

    std::shared_ptr<scene::MeshScene> ToScene(std::optional<brep::TessellationTolerance> tolerance = std::nullopt);
    void Describe(scene::SceneMetadata& metadata) const;
    void Report(const brep::BrepTessellator& tessellator) const;

private:
    IgesModel() = default;

    std::unique_ptr<IgesFile> file_;
    std::unique_ptr<IgesGeometry> geometry_;
    std::unique_ptr<IgesTopology> topology_;
    std::unique_ptr<IgesStructure> structure_;
    std::shared_ptr<brep::BrepModel> model_;
};

}  // namespace tessaly::iges
