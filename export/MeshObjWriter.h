#pragma once
// Writes a scene as Wavefront OBJ, one group per triangle node in world space and the scene's
// Y-up frame, with a material library (MTL) beside it: one material per part colour (or the
// geometry's own), named by "usemtl" in each group.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "export/base/MeshWriteOptions.h"
#include "scene/loading/IMeshWriter.h"

namespace tessaly::exporting {

class MeshObjWriter : public scene::IMeshWriter {
public:
    std::string Name() const override { return "OBJ"; }
    std::vector<std::string> Extensions() const override { return {".obj"}; }

    // The MTL file (its name appended to options.Companions) and the OBJ file appear only when
    // both are complete.
    void Write(const scene::MeshScene& scene, const std::string& filePath, MeshWriteOptions& options) const override;

    // The comment lines of the metadata ("# Title: ..."), CR LF ended; empty without metadata.
    static std::string Header(const std::optional<MeshExportMetadata>& metadata);
    // White space as "_", empty as fallback_index, then _1, _2, ... until unused; records it.
    static std::string UniqueName(std::string_view name, std::string_view fallback, std::int64_t index,
                                  std::unordered_set<std::string>& used);
    // The specular exponent of a roughness: 2 / r^2 - 2 with r in 0.01..1, clamped to 0..1000.
    static float Exponent(float roughness);
};

}  // namespace tessaly::exporting
