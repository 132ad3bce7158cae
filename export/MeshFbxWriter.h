#pragma once
// Writes a scene as ASCII FBX 7.4: one geometry and one model object per triangle node, the
// node transform applied to the vertices, in the scene's Y-up frame, in millimetres; each model
// is connected to the material of its part colour.
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "export/base/MeshWriteOptions.h"
#include "scene/loading/IMeshWriter.h"

namespace tessaly::exporting {

class MeshFbxWriter : public scene::IMeshWriter {
public:
    std::string Name() const override { return "FBX"; }
    std::vector<std::string> Extensions() const override { return {".fbx"}; }

    // The file appears only when complete.
    void Write(const scene::MeshScene& scene, const std::string& filePath, MeshWriteOptions& options) const override;
    // The same onto a stream, which stays the caller's.
    static void Write(const scene::MeshScene& scene, std::ostream& stream, const MeshWriteOptions& options);

    // Quotation marks as apostrophes, line breaks as spaces.
    static std::string Escape(std::string_view text);
};

}  // namespace tessaly::exporting
