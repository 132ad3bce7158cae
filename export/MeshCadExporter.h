#pragma once
// Writes a scene as a DXF (text or binary) or DWG drawing: 3-D polyface meshes, one layer per
// node, in the Z-up exchange frame, or a flat drawing of the hidden-line projection made of
// lines and solid hatches on the layer "VIEW". Scene coordinates are millimetres.
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

#include "export/MeshCadOptions.h"
#include "export/cad/CadDocument.h"

namespace tessaly::scene {
class MeshScene;
class MeshNode;
}  // namespace tessaly::scene

namespace tessaly::exporting {

class MeshCadExporter {
public:
    using PathFor = std::function<std::string(const scene::MeshNode& node, int index)>;

    // Writes the file under a temporary name and renames it when complete. ArgumentError
    // naming "filePath" for a blank path; document-writer and file-system errors propagate.
    static void Export(const scene::MeshScene& scene, const MeshCadOptions& options, const std::string& filePath);
    static void Export(const scene::MeshScene& scene, const MeshCadOptions& options, std::ostream& stream);
    // One file per triangle node (line and point nodes are skipped), each a scene of that node
    // alone; pathFor(node, index) names it, index counting the triangle nodes from 0. An empty
    // path leaves that node out. ArgumentNullError ("pathFor") without a path function.
    static void ExportSeparate(const scene::MeshScene& scene, const MeshCadOptions& options, const PathFor& pathFor);

    // The drawing document the export writes.
    static cad::CadDocument Build(const scene::MeshScene& scene, const MeshCadOptions& options);

    // Version by index: DXF 0 AC1009, 1 AC1015, 2 AC1018, 3 AC1021, 4 AC1024, 5 AC1027, else
    // AC1032; DWG the same except 0 AC1015 and 3 AC1024.
    static cad::CadVersion ResolveVersion(const MeshCadOptions& options);
    // Colour index 7 when monochrome, else the true colour of the channels (x 255, rounded half
    // to even, clamped; NaN gives 0).
    static cad::CadColor EntityColor(scene::Vector4 color, bool monochrome);
    // Trimmed name with characters that layer names cannot hold replaced by "_"; "MODEL" for
    // an empty or blank result.
    static std::string Sanitize(std::string_view name);
    // The name, or "name_1", "name_2", ... whichever is not yet used (ignoring ASCII case);
    // adds the result to `used`.
    static std::string UniqueName(const std::string& name, std::set<std::string>& used);
    // An orthographic copy of the camera.
    static scene::Mesh3DCamera FlatCamera(const scene::Mesh3DCamera& camera);
};

}  // namespace tessaly::exporting
