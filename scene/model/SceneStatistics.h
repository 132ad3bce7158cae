#pragma once
// Counts over a scene's nodes; nodes carrying the model's own edges are not counted.
#include <cstdint>
#include <vector>

namespace tessaly::scene {

class MeshNode;

class SceneStatistics {
public:
    std::int64_t NodeCount = 0;
    std::int64_t VertexCount = 0;
    std::int64_t TriangleCount = 0;
    std::int32_t MaterialCount = 0;
    std::int32_t TextureCount = 0;
    bool HasNormals = false;
    bool HasTextureCoordinates = false;
    bool HasColors = false;

    static SceneStatistics FromNodes(const std::vector<MeshNode>& nodes);
    friend bool operator==(const SceneStatistics&, const SceneStatistics&) = default;
};

}  // namespace tessaly::scene
