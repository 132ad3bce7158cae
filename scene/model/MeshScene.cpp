/*
 * Keeps a scene's nodes and derives bounds, parts, statistics and reoriented copies from them.
 * Bounds and parts are computed on first request, once, and held in a Caches object that const
 * readers share. Add replaces that object after use, so references obtained earlier from Bounds or
 * Parts end there, and Add must not overlap with readers. Statistics are not lazy:
 * UpdateStatistics has to be called once the nodes are in place.
 */
#include "scene/model/MeshScene.h"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <unordered_map>

#include "scene/detail/Text.h"

namespace tessaly::scene {

namespace {
constexpr float HalfPi = 1.5707964f;
constexpr float Pi = 3.1415927f;

// Each rotation brings the given direction onto +Y, the world's up: -90 degrees about X takes (0,
// 0, 1) to (0, 1, 0). PositiveY needs none and falls to the default.
Matrix4x4 RotationFor(UpDirection up) {
    switch (up) {
        case UpDirection::PositiveZ:
            return Matrix4x4::CreateRotationX(-HalfPi);
        case UpDirection::NegativeZ:
            return Matrix4x4::CreateRotationX(HalfPi);
        case UpDirection::NegativeY:
            return Matrix4x4::CreateRotationX(Pi);
        case UpDirection::PositiveX:
            return Matrix4x4::CreateRotationZ(HalfPi);
        case UpDirection::NegativeX:
            return Matrix4x4::CreateRotationZ(-HalfPi);
        default:
            return Matrix4x4::Identity();
    }
}

UpDirection FromAxis(UpAxis axis) {
    return axis == UpAxis::ZUp ? UpDirection::PositiveZ : UpDirection::PositiveY;
}

// The bounds of nodes, each geometry measured once however many nodes place it, on the pool.
class NodeBounds {
public:
    explicit NodeBounds(const std::vector<MeshNode>& nodes) {
        std::vector<const MeshGeometry*> distinct;
        // Geometries are told apart by address, so equal meshes held in separate objects are
        // measured separately.
        for (const auto& node : nodes)
            if (geometries_.try_emplace(node.Geometry.get()).second) distinct.push_back(node.Geometry.get());
        // Each task writes only its own element here; the map is filled afterwards on the calling
        // thread, so pool threads never touch it.
        std::vector<Bounds3> measured(distinct.size());
        // Isolated: a thread waiting here takes no other work that could ask for these bounds.
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(std::size_t{0}, distinct.size(),
                              [&](std::size_t i) { measured[i] = distinct[i]->ComputeBounds(); });
        });
        for (std::size_t i = 0; i < distinct.size(); ++i) geometries_[distinct[i]] = measured[i];
    }
    Bounds3 Of(const MeshNode& node) const { return geometries_.at(node.Geometry.get()).Transform(node.Transform); }

private:
    std::unordered_map<const MeshGeometry*, Bounds3> geometries_;
};
}  // namespace

MeshScene::MeshScene() : caches_(std::make_unique<Caches>()) {}

void MeshScene::Add(MeshNode node) {
    nodes_.push_back(std::move(node));
    // A once_flag cannot be reset, so the whole object is replaced. While nothing has been
    // computed it is kept, which spares an allocation per node during loading.
    if (caches_->used) caches_ = std::make_unique<Caches>();
}

// The box around all nodes in world space; annotation nodes are not part of it.
const Bounds3& MeshScene::Bounds() const {
    std::call_once(caches_->boundsOnce, [this] {
        Bounds3 b;
        const NodeBounds bounds(nodes_);
        for (const auto& node : nodes_) b = Bounds3::Union(b, bounds.Of(node));
        caches_->bounds = b;
        caches_->used = true;
    });
    return caches_->bounds;
}

void MeshScene::EnsureParts() const {
    std::call_once(caches_->partsOnce, [this] {
        std::vector<std::vector<std::int32_t>> groups;
        std::unordered_map<std::int32_t, std::size_t> groupOfKey;
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            std::int32_t key = nodes_[i].PartKey;
            std::size_t group;
            // Key 0 opens a new part for each node, while other keys gather their nodes in the
            // part opened by the first. Keys 5, 0, 5, 0 give the parts {0, 2}, {1} and {3}.
            if (key == 0) {
                group = groups.size();
                groups.emplace_back();
            } else if (auto it = groupOfKey.find(key); it != groupOfKey.end()) {
                group = it->second;
            } else {
                group = groups.size();
                groups.emplace_back();
                groupOfKey.emplace(key, group);
            }
            groups[group].push_back(static_cast<std::int32_t>(i));
        }
        std::vector<MeshPart> parts;
        parts.reserve(groups.size());
        std::vector<std::int32_t> table(nodes_.size(), -1);
        const NodeBounds bounds(nodes_);
        for (auto& group : groups) {
            MeshPart part;
            Bounds3 counted, all;
            bool anyCounted = false;
            for (std::int32_t index : group) {
                const auto& node = nodes_[index];
                Bounds3 b = bounds.Of(node);
                all = Bounds3::Union(all, b);
                if (!node.OwnEdges) {
                    anyCounted = true;
                    counted = Bounds3::Union(counted, b);
                    part.TriangleCount += node.Geometry->TriangleCount();
                }
                if (part.Name.empty() && !detail::IsBlank(node.Name)) part.Name = node.Name;
                // The part is appended only after this loop, so the current size is the index it
                // will get.
                table[index] = static_cast<std::int32_t>(parts.size());
            }
            // Edge lines count toward the box only when the part consists of nothing else.
            part.Bounds = anyCounted ? counted : all;
            part.NodeIndices = std::move(group);
            parts.push_back(std::move(part));
        }
        caches_->parts = std::move(parts);
        caches_->nodeToPart = std::move(table);
        caches_->used = true;
    });
}

const std::vector<MeshPart>& MeshScene::Parts() const {
    EnsureParts();
    return caches_->parts;
}

// Gives -1 for an index outside the nodes.
std::int32_t MeshScene::PartOf(std::int64_t nodeIndex) const {
    EnsureParts();
    if (nodeIndex < 0 || nodeIndex >= static_cast<std::int64_t>(nodes_.size())) return -1;
    return caches_->nodeToPart[static_cast<std::size_t>(nodeIndex)];
}

void MeshScene::UpdateStatistics() {
    Statistics = SceneStatistics::FromNodes(nodes_);
    // A merged scene reports its recorded vertex count instead of the one taken from the nodes.
    if (IsMerged) Statistics.VertexCount = MergedVertexCount;
}

UpDirection MeshScene::EffectiveUp() const {
    return Up != UpDirection::Automatic ? Up : FromAxis(UpAxis);
}

bool MeshScene::HasOwnEdges() const {
    for (const auto& node : nodes_)
        if (node.OwnEdges && node.Geometry->PrimitiveKind == MeshPrimitiveKind::Lines) return true;
    return false;
}

// A scene holding only own-edge nodes counts as having nothing to draw, whereas a picture, a
// non-zero ContentState or any annotation node is enough to count as content.
bool MeshScene::HasNothingToDraw() const {
    if (Picture || ContentState != 0 || !annotationNodes_.empty()) return false;
    for (const auto& node : nodes_)
        if (!node.OwnEdges && node.Geometry && !node.Geometry->Positions.empty()) return false;
    return true;
}

Matrix4x4 MeshScene::FileToWorld(UpDirection up) const {
    return RotationFor(up == UpDirection::Automatic ? EffectiveUp() : up);
}

std::shared_ptr<MeshScene> MeshScene::WithUp(UpDirection up) const {
    // Compares the setting, not the direction it leads to: going from Automatic to the same
    // direction given explicitly still makes a copy.
    if (up == Up) {
        // A scene is normally shared-owned; a stack scene gets a copy like any other change.
        if (auto self = std::const_pointer_cast<MeshScene>(weak_from_this().lock())) return self;
    }
    Matrix4x4 oldRotation = FileToWorld(Up);
    Matrix4x4 newRotation = RotationFor(up == UpDirection::Automatic ? FromAxis(UpAxis) : up);
    // Node transforms already contain the old rotation, so it is undone before the new one is
    // applied. With row vectors the left factor acts first, which is why change is multiplied on
    // the right of each transform. From PositiveZ to PositiveY it is +90 degrees about X.
    Matrix4x4 change = oldRotation.Inverted().value_or(Matrix4x4::Identity()) * newRotation;

    auto copy = CopyHeader();
    copy->Up = up;
    copy->IsMerged = IsMerged;
    copy->MergedVertexCount = MergedVertexCount;
    copy->nodes_.reserve(nodes_.size());
    for (const auto& node : nodes_)
        copy->Add(MeshNode(node.Name, node.Geometry, node.PartKey, node.OwnEdges, node.Transform * change));
    copy->annotationNodes_.reserve(annotationNodes_.size());
    for (const auto& node : annotationNodes_)
        copy->annotationNodes_.emplace_back(node.Name, node.Geometry, 0, false, node.Transform * change);
    // Comes after IsMerged and MergedVertexCount are copied, because it reads both.
    copy->UpdateStatistics();
    return copy;
}

// Copies the descriptive fields and metadata but no nodes, statistics or merge fields; callers add
// those that still hold for their copy.
std::shared_ptr<MeshScene> MeshScene::CopyHeader() const {
    auto copy = std::make_shared<MeshScene>();
    copy->SourcePath = SourcePath;
    copy->FormatName = FormatName;
    copy->SourceStamp = SourceStamp;
    copy->UpAxis = UpAxis;
    copy->Unit = Unit;
    copy->ContentState = ContentState;
    copy->Picture = Picture;
    copy->Up = Up;
    for (const auto& [key, value] : Metadata.Entries()) copy->Metadata.Set(key, value);
    return copy;
}

std::string MeshScene::ToString() const {
    return (FormatName.empty() ? std::string("scene") : FormatName) + ", " + std::to_string(nodes_.size()) + " nodes";
}

}  // namespace tessaly::scene
