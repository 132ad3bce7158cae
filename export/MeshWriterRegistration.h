#pragma once
// Fills a format registry with the mesh exchange writers.
namespace tessaly::scene {
class MeshFormatRegistry;
}

namespace tessaly::exporting {

// Appends the glTF, 3MF, FBX, OBJ, PLY and STL writers in that order, each only when no
// registered writer claims any of its extensions.
void RegisterMeshWriters(scene::MeshFormatRegistry& registry);

}  // namespace tessaly::exporting
