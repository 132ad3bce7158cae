/*
 * Converts a scene to exchange meshes and adds a patch to an in-memory IGES model for each usable
 * triangle. The output file is opened only after all meshes have passed the finite check and been
 * added.
 */
#include "export/MeshIgesWriter.h"

#include "export/base/IgesFileWriter.h"
#include "export/base/WriterPath.h"
#include "platform/AtomicFileStream.h"
#include "scene/model/MeshScene.h"

namespace tessaly::exporting {

void MeshIgesWriter::Write(const scene::MeshScene& scene, const std::string& filePath,
                           MeshWriteOptions& options) const {
    RequireFilePath(filePath);
    IgesFileWriter iges(FileTitle(filePath), options.Metadata);
    for (const ExchangeMesh& mesh : ExchangeMesh::Of(scene)) {
        mesh.RequireFinite();
        Triangles(iges, *mesh.Positions, *mesh.Indices, 0, mesh.Color);
    }
    platform::AtomicFileStream file(filePath);
    iges.Write(file.Stream());
    file.Commit();
}

void MeshIgesWriter::Triangles(IgesFileWriter& iges, std::span<const ExchangePoint> positions,
                               std::span<const std::int32_t> indices, std::int32_t transformation,
                               const std::optional<ExchangeColor>& color) {
    const auto count = static_cast<std::int64_t>(positions.size());
    // Seven indices give the triples at 0 and 3; the seventh is left over.
    for (std::size_t t = 0; t + 3 <= indices.size(); t += 3) {
        const std::int32_t ia = indices[t], ib = indices[t + 1], ic = indices[t + 2];
        if (ia < 0 || ib < 0 || ic < 0 || ia >= count || ib >= count || ic >= count) continue;
        const ExchangePoint& a = positions[static_cast<std::size_t>(ia)];
        const ExchangePoint& b = positions[static_cast<std::size_t>(ib)];
        const ExchangePoint& c = positions[static_cast<std::size_t>(ic)];
        // Compares positions, not indices, so different vertices at the same place also count as
        // one corner.
        if (a == b || b == c || a == c) continue;
        // A patch has four corners; repeating C collapses one edge and leaves the triangle.
        iges.Patch(a, b, c, c, transformation, color);
    }
}

}  // namespace tessaly::exporting
