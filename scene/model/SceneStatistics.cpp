/*
 * Sums up the nodes in one pass, while two sets gather the distinct materials and texture names
 * whose sizes become the counts.
 */
#include "scene/model/SceneStatistics.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "scene/detail/Text.h"
#include "scene/model/MeshNode.h"

namespace tessaly::scene {

SceneStatistics SceneStatistics::FromNodes(const std::vector<MeshNode>& nodes) {
    SceneStatistics s;
    std::unordered_set<const MeshMaterial*> materials;
    std::unordered_set<std::string> textures;
    for (const auto& node : nodes) {
        if (node.OwnEdges) continue;
        const auto& g = *node.Geometry;
        ++s.NodeCount;
        s.VertexCount += static_cast<std::int64_t>(g.Positions.size());
        s.TriangleCount += g.TriangleCount();
        s.HasNormals |= !g.Normals.empty();
        s.HasTextureCoordinates |= !g.TextureCoordinates.empty();
        s.HasColors |= !g.Colors.empty();
        // Materials are told apart by address, textures by lower-cased file name: two materials
        // naming A.png and a.PNG count as two materials but one texture. The second member of
        // insert's result is true just for a new material, so a shared one has its texture handled
        // once.
        if (g.Material && materials.insert(g.Material.get()).second && g.Material->Texture &&
            !g.Material->Texture->FileName.empty())
            textures.insert(detail::ToLowerAscii(g.Material->Texture->FileName));
    }
    s.MaterialCount = static_cast<std::int32_t>(materials.size());
    s.TextureCount = static_cast<std::int32_t>(textures.size());
    return s;
}

}  // namespace tessaly::scene
