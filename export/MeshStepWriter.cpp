/*
 * Turns a scene's meshes into faceted STEP bodies gathered under one product. The loop checks a
 * mesh, writes its body and collects the item; the representation made from those items is then
 * tied to the product. The commit comes last, so an exception on the way leaves the file
 * uncommitted.
 */
#include "export/MeshStepWriter.h"

#include "export/base/ExchangeMesh.h"
#include "export/base/StepPart21Writer.h"
#include "export/base/WriterPath.h"
#include "platform/AtomicFileStream.h"
#include "scene/model/MeshScene.h"

namespace tessaly::exporting {

void MeshStepWriter::Write(const scene::MeshScene& scene, const std::string& filePath,
                           MeshWriteOptions& options) const {
    RequireFilePath(filePath);
    const std::string name = FileTitle(filePath);
    platform::AtomicFileStream file(filePath);
    {
        // The inner scope ends the writer's life before the file is committed.
        StepPart21Writer writer(file.Stream(), name, options.Metadata);
        std::vector<StepItem> items;
        for (const ExchangeMesh& mesh : ExchangeMesh::Of(scene)) {
            mesh.RequireFinite();
            const StepItem item = writer.Faceted(mesh.Name, *mesh.Positions, *mesh.Indices);
            // Id 0 means there is no body to style or to list in the representation.
            if (item.Id == 0) continue;
            if (mesh.Color) writer.Style(item.Id, *mesh.Color);
            items.push_back(item);
        }
        const StepProduct product = writer.Product(name);
        const std::int32_t origin = writer.Origin();
        const std::int32_t representation = writer.Representation(name, items, origin);
        writer.Define(product, representation);
        writer.Finish();
    }
    file.Commit();
}

}  // namespace tessaly::exporting
