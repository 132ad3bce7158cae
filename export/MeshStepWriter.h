#pragma once
// Writes a scene's triangles as a STEP file of faceted bodies: one product named after the file
// whose shape holds one body per triangle node, each styled in its part colour.
#include <string>
#include <string_view>
#include <vector>

#include "export/base/MeshWriteOptions.h"
#include "scene/loading/IMeshWriter.h"

namespace tessaly::exporting {

class MeshStepWriter : public scene::IMeshWriter {
public:
    std::string Name() const override { return "STEP"; }
    std::vector<std::string> Extensions() const override { return {".step", ".stp"}; }

    // The file appears only when complete. Throws InvalidDataError for a node with a
    // coordinate that is not finite, IoError for write failures.
    void Write(const scene::MeshScene& scene, const std::string& filePath, MeshWriteOptions& options) const override;
};

}  // namespace tessaly::exporting
