#pragma once
// Writes a scene's triangles as a STEP file of faceted bodies: one product named after the file
// whose shape holds one body per triangle node.
#include <string>
#include <string_view>
#include <vector>

#include "export/base/MeshWriteOptions.h"

namespace tessaly::scene {
class MeshScene;
}

namespace tessaly::exporting {

class MeshStepWriter {
public:
    std::string Name() const { return "STEP"; }
    std::vector<std::string> Extensions() const { return {".step", ".stp"}; }
    std::string DisplayName(std::string_view) const { return Name(); }
    bool HasBinaryForm() const { return false; }

    // The file appears only when complete. Throws InvalidDataError for a node with a
    // coordinate that is not finite, IoError for write failures.
    void Write(const scene::MeshScene& scene, const std::string& filePath, MeshWriteOptions& options) const;
};

}  // namespace tessaly::exporting
