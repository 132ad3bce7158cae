#pragma once
// Options of the DXF and DWG export.
#include <cstdint>
#include <optional>
#include <vector>

#include "export/MeshOutlineOptions.h"
#include "export/base/MeshExportMetadata.h"
#include "scene/presentation/Mesh3DCamera.h"

namespace tessaly::exporting {

class MeshCadOptions {
public:
    std::optional<MeshExportMetadata> Metadata;
    // A PNG file stored as the DWG preview where the version has a place for it; empty: none.
    // DXF files carry none.
    std::vector<std::uint8_t> Preview;
    // View of the flat drawing; none: the camera that frames the scene.
    std::optional<scene::Mesh3DCamera> Camera;
    // Outlines of the flat drawing; none: no outlines.
    std::optional<MeshOutlineOptions> Outline;
    std::int32_t Format = 0;        // 0 DXF text, 1 DXF binary, 2 DWG
    std::int32_t VersionIndex = 6;  // 0..6, see MeshCadExporter::ResolveVersion
    std::int32_t Units = 0;         // 1 inches; any other value millimetres
    std::int32_t Content = 0;       // 1 flat projected drawing; any other value 3-D meshes
    bool Monochrome = false;        // colour index 7 for every entity and layer
};

}  // namespace tessaly::exporting
