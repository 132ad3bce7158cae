#pragma once
// The loaded model as triangle meshes. A scene is built on one thread (nodes, annotation nodes,
// header, metadata, then UpdateStatistics) and afterwards only read; its bounds and parts are
// lazy caches that any thread may fill (std::call_once).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "scene/model/Bounds3.h"
#include "scene/model/Matrix4x4.h"
#include "scene/model/MeshNode.h"
#include "scene/model/MeshPart.h"
#include "scene/model/SceneEnums.h"
#include "scene/model/SceneMetadata.h"
#include "scene/model/ScenePicture.h"
#include "scene/model/SceneStatistics.h"
#include "scene/sources/SourceFileStamp.h"

namespace tessaly::scene {

class MeshScene : public std::enable_shared_from_this<MeshScene> {
public:
    MeshScene();
    MeshScene(const MeshScene&) = delete;
    MeshScene& operator=(const MeshScene&) = delete;

    // Header of the source, set by the builder.
    std::string SourcePath;  // file-system path of the source; empty when none
    std::string FormatName;  // name of the reader that produced the scene; empty when none
    // SourcePath's size and time when the load began (set by the registry); none without a file.
    std::optional<SourceFileStamp> SourceStamp;
    std::shared_ptr<const ScenePicture> Picture;
    scene::UpAxis UpAxis = scene::UpAxis::Unknown;
    SceneUnit Unit = SceneUnit::Unknown;
    std::int32_t ContentState = 0;  // 0 nothing, 1 linked resources missing, 2/3 compressed
    UpDirection Up = UpDirection::Automatic;
    bool IsMerged = false;
    std::int64_t MergedVertexCount = 0;
    SceneMetadata Metadata;
    SceneStatistics Statistics;

    const std::vector<MeshNode>& Nodes() const { return nodes_; }
    // Graphical annotation nodes; never part of bounds, parts or statistics. The builder
    // appends to this list directly.
    std::vector<MeshNode>& AnnotationNodes() { return annotationNodes_; }
    const std::vector<MeshNode>& AnnotationNodes() const { return annotationNodes_; }

    // Appends a node and drops the cached bounds and parts.
    void Add(MeshNode node);

    // Union of the nodes' bounds (Bounds3::Empty for none); cached.
    const Bounds3& Bounds() const;
    // Builds the parts and the node-to-part table once.
    void EnsureParts() const;
    const std::vector<MeshPart>& Parts() const;
    // Part index of a node, or -1 for an index outside the nodes.
    std::int32_t PartOf(std::int64_t nodeIndex) const;

    void UpdateStatistics();
    UpDirection EffectiveUp() const;
    bool HasOwnEdges() const;
    // No picture, no annotation, nothing left out by its content state, and no node beyond the model's
    // own edge lines holds a vertex: a model whose faces were all lost shows nothing worth a picture.
    bool HasNothingToDraw() const;
    // Rotation from the file's axes to the Y-up world; Automatic uses EffectiveUp.
    Matrix4x4 FileToWorld(UpDirection up) const;
    // This scene when up is the current Up, else a copy re-based on the new up direction that
    // shares the geometry.
    std::shared_ptr<MeshScene> WithUp(UpDirection up) const;
    // A new empty scene with this header and metadata.
    std::shared_ptr<MeshScene> CopyHeader() const;
    // This scene when its weight is within budget (or budget <= 0), else a copy whose nodes are
    // reduced to shares of the budget and marked "Simplified". The result never weighs more
    // than the budget: when the nodes outnumber the per-node floor, the lightest are left out.
    // Annotation nodes and unreduced geometry are shared. The scene must be shared-owned.
    std::shared_ptr<MeshScene> Decimate(std::int64_t budget);
    // Budget weight: triangles, points, or 0 for lines.
    static std::int64_t Weight(const MeshGeometry& geometry);
    // Per-node targets for node weights under a budget: proportional shares, each at least
    // min(64, its weight), summing to at most the budget; 0 for a node left out.
    static std::vector<std::int64_t> DecimationTargets(const std::vector<std::int64_t>& weights, std::int64_t budget);
    // "<FormatName or scene>, <n> nodes".
    std::string ToString() const;

private:
    struct Caches {
        std::atomic<bool> used{false};  // set by the first fill; Add keeps an untouched cache
        std::once_flag boundsOnce;
        Bounds3 bounds;
        std::once_flag partsOnce;
        std::vector<MeshPart> parts;
        std::vector<std::int32_t> nodeToPart;
    };

    std::vector<MeshNode> nodes_;
    std::vector<MeshNode> annotationNodes_;
    std::unique_ptr<Caches> caches_;
};

}  // namespace tessaly::scene
