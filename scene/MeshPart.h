#pragma once
// A named group of scene nodes forming one placed part.
#include <cstdint>
#include <string>
#include <vector>

#include "scene/Bounds3.h"

namespace tessaly::scene {

class MeshPart {
public:
    std::string Name;                      // empty when no node of the part has a name
    std::vector<std::int32_t> NodeIndices; // into MeshScene::Nodes
    std::int64_t TriangleCount = 0;
    Bounds3 Bounds;

    // The name, or "part".
    std::string ToString() const { return Name.empty() ? "part" : Name; }
};

}  // namespace tessaly::scene
