#pragma once
// Writes a scene as glTF 2.0: JSON with a ".bin" companion, or one GLB container. One mesh per
// triangle node, the node transform kept as a matrix, lengths in metres; one material per part
// colour, shared by the meshes of that colour.
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "export/base/MeshWriteOptions.h"
#include "scene/loading/IMeshWriter.h"

namespace tessaly::exporting {

class MeshGltfWriter : public scene::IMeshWriter {
public:
    std::string Name() const override { return "glTF"; }
    std::vector<std::string> Extensions() const override { return {".gltf", ".glb"}; }
    // "GLB" for ".glb", else "glTF".
    std::string DisplayName(std::string_view extension) const override;

    // GLB for a ".glb" path, or with options.Binary for any path but ".gltf"; else JSON and a
    // ".bin" companion (appended to options.Companions) when there is binary data. Files appear
    // only when complete. Throws InvalidDataError for a value that is not a finite number,
    // OverflowError for a GLB past 4 GiB, IoError for write failures.
    void Write(const scene::MeshScene& scene, const std::string& filePath, MeshWriteOptions& options) const override;
    // GLB onto a stream, which stays the caller's.
    static void WriteBinary(const scene::MeshScene& scene, std::ostream& stream, const MeshWriteOptions& options);

    // True when the path gets the binary container.
    static bool IsBinaryPath(std::string_view filePath, bool binary);
    // JSON string content: \t \n \r \" \\ as escapes, other controls as \u00xx.
    static std::string Escape(std::string_view text);
    // Percent-encodes everything but unreserved URI characters.
    static std::string EscapeUri(std::string_view text);
};

}  // namespace tessaly::exporting
