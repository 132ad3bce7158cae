#pragma once
// A named group of scene nodes forming one placed part.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/CultureInfo.h"

#include "scene/model/Bounds3.h"

namespace tessaly::scene {

class MeshPart {
public:
    std::string Name;                       // empty when no node of the part has a name
    std::vector<std::int32_t> NodeIndices;  // into MeshScene::Nodes
    std::int64_t TriangleCount = 0;
    Bounds3 Bounds;

    // format filled with the name (or unnamedFormat filled with partIndex + 1 when the name is
    // blank), the triangle count and the size along X, Y and Z. The hover caption uses it.
    std::string Describe(std::int64_t partIndex, std::string_view format, std::string_view unnamedFormat,
                         const common::CultureInfo& culture = common::CultureInfo::Invariant()) const;

    // The name, or "part".
    std::string ToString() const { return Name.empty() ? "part" : Name; }
};

}  // namespace tessaly::scene
