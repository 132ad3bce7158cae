#pragma once
// Writes a scene as one PLY 1.0 mesh (binary little-endian or ASCII): every triangle node's
// vertices in world space and the scene's Y-up frame, with a unit normal and an RGB colour on
// every vertex.
#include <iosfwd>
#include <string>
#include <vector>

#include "export/base/MeshWriteOptions.h"
#include "scene/loading/IMeshWriter.h"

namespace tessaly::exporting {

class MeshPlyWriter : public scene::IMeshWriter {
public:
    std::string Name() const override { return "PLY"; }
    std::vector<std::string> Extensions() const override { return {".ply"}; }
    bool HasBinaryForm() const override { return true; }

    // Binary when options.Binary is set. The file appears only when complete.
    void Write(const scene::MeshScene& scene, const std::string& filePath, MeshWriteOptions& options) const override;
    // The same onto a stream, which stays the caller's.
    static void Write(const scene::MeshScene& scene, std::ostream& stream, const MeshWriteOptions& options);
};

}  // namespace tessaly::exporting
