/*
 * Offers one shared instance of each mesh writer to the registry, looking up its extensions there
 * just before it would be added.
 */
#include "export/MeshWriterRegistration.h"

#include <memory>

#include "export/MeshFbxWriter.h"
#include "export/MeshGltfWriter.h"
#include "export/MeshObjWriter.h"
#include "export/MeshPlyWriter.h"
#include "export/MeshStlWriter.h"
#include "export/MeshThreeMfWriter.h"
#include "scene/loading/MeshFormatRegistry.h"

namespace tessaly::exporting {

void RegisterMeshWriters(scene::MeshFormatRegistry& registry) {
    const std::shared_ptr<const scene::IMeshWriter> writers[] = {
        std::make_shared<MeshGltfWriter>(), std::make_shared<MeshThreeMfWriter>(), std::make_shared<MeshFbxWriter>(),
        std::make_shared<MeshObjWriter>(),  std::make_shared<MeshPlyWriter>(),     std::make_shared<MeshStlWriter>()};
    for (const auto& writer : writers) {
        // One extension already taken is enough to hold back the whole writer, so a writer with
        // two extensions, one of them claimed, is not registered for the free one either.
        bool claimed = false;
        for (const auto& extension : writer->Extensions())
            claimed = claimed || registry.WriterFor(extension) != nullptr;
        if (!claimed) registry.Register(writer);
    }
}

}  // namespace tessaly::exporting
