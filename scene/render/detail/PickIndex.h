#pragma once
// The pickable triangles of a scene in bounding-volume trees, so that the surface under a pixel
// is found by casting its ray on the processor instead of drawing every triangle again into the
// id target. Every geometry gets a tree of its own triangles in its own space, shared by all the
// nodes that place it; a small tree over the placed nodes in world space leads to them. The
// trees name a triangle by its number in the geometry and read the corners from the scene,
// which they keep; a node's box takes 16 bytes, in steps of its geometry's box: about 8 bytes a
// triangle in all.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/PageMemory.h"
#include "scene/model/Bounds3.h"
#include "scene/model/MeshScene.h"
#include "scene/model/Vector.h"

namespace tessaly::render::detail {

// A node of a tree over world space: an inner node's children are the next node and `Next`; a
// leaf holds `Count` items from `Next` on.
struct PickTreeNode {
    float Min[3], Max[3];
    std::uint32_t Next = 0;
    std::uint32_t Count = 0;
};

// The nodes of a picking tree moved each by an offset of its own (as in an exploded view): a tree
// over where they are then, and of each of its leaves the placement and its offset.
struct MovedPlacements {
    platform::PageVector<PickTreeNode> Top;
    std::vector<std::uint32_t> Placements;
    std::vector<scene::Vector3> Offsets;
};

class PickIndex {
public:
    struct Hit {
        std::int32_t Node = -1;
        // Vertex of the node's geometry that carries the triangle's flat attributes (its last).
        std::uint32_t Vertex = 0;
        scene::Vector3 Point;
    };

    // Triangles of the nodes that the id pass draws: a part, not drawn flat, triangles. Null
    // when `cancel` was raised meanwhile. The scene's parts must have been made.
    static std::unique_ptr<PickIndex> Build(std::shared_ptr<const scene::MeshScene> scene,
                                            const std::atomic<bool>& cancel);

    using TreeNode = PickTreeNode;
    using Moved = MovedPlacements;

    // The nodes moved each by an offset of its own (as in an exploded view): a tree over where
    // they are then.
    std::unique_ptr<Moved> Move(const std::function<scene::Vector3(std::int32_t node)>& offsetOf) const;

    // The nearest triangle along origin + t * direction with t above tMin. Triangles are tested
    // where their nodes place them (and moved, when given), in world space.
    std::optional<Hit> Cast(scene::Vector3 origin, scene::Vector3 direction,
                            float tMin = -std::numeric_limits<float>::infinity(), const Moved* moved = nullptr) const;

    // Bytes the trees hold.
    std::size_t Bytes() const;

private:
    // A node of a geometry's tree: its box in 1/65535 steps of the geometry's box, rounded
    // outwards, and Next << 4 | Count (both counted from the geometry's first).
    struct ShortNode {
        std::uint16_t Min[3], Max[3];
        std::uint32_t Link;
    };
    // One geometry's tree, in its own space (in world space for a node whose transform has no
    // inverse).
    struct Shape {
        const scene::MeshGeometry* Geometry = nullptr;
        std::size_t FirstNode = 0, FirstTriangle = 0;
        float Origin[3] = {}, Step[3] = {};
        float Reach = 0;  // largest coordinate of its box
        bool World = false;
    };
    // A node placing a shape, and how far the corners it places may stray from its exact
    // transform, in the shape's space.
    struct Placement {
        std::int32_t Node = -1;
        std::uint32_t Shape = 0;
        float Slack = 0;
        scene::Bounds3 Box;  // in world space, widened by what rounding may add
    };

    // Working buffers of a build, kept from one shape to the next.
    struct Scratch;
    // Adds the tree of a geometry (placed in world space by world, when given); false when
    // cancelled.
    bool AddShape(const scene::MeshGeometry& g, const scene::Matrix4x4* world, Scratch& scratch,
                  const std::atomic<bool>& cancel);
    // The placements' boxes and the tree over them, the placements of shapes left out dropped;
    // false when cancelled.
    bool PlaceShapes(const std::vector<scene::MeshNode>& nodes, const std::atomic<bool>& cancel);
    void CastShape(const Placement& placement, scene::Vector3 origin, scene::Vector3 direction, float tMin, float& best,
                   const Placement*& foundIn, std::uint32_t& found) const;

    std::shared_ptr<const scene::MeshScene> scene_;
    platform::PageVector<TreeNode> top_;  // over the placements, in world space
    std::vector<Placement> placements_;
    std::vector<Shape> shapes_;
    platform::PageVector<ShortNode> nodes_;
    platform::PageVector<std::uint32_t> triangles_;
};

// The tree of one scene, built on a pool thread. Dropping the last owner cancels a build that
// has not finished.
class PickIndexBuild {
public:
    static std::shared_ptr<PickIndexBuild> Start(std::shared_ptr<const scene::MeshScene> scene);
    ~PickIndexBuild();
    PickIndexBuild(const PickIndexBuild&) = delete;
    PickIndexBuild& operator=(const PickIndexBuild&) = delete;

    // The tree once built, else null (also when the build failed).
    const PickIndex* Ready() const;
    // Waits for the build to end; the tree or null.
    const PickIndex* Wait() const;

    struct State {
        std::atomic<bool> Cancel{false};
        std::atomic<bool> Done{false};
        mutable std::mutex Lock;
        mutable std::condition_variable Finished;
        std::unique_ptr<PickIndex> Index;
    };

private:
    PickIndexBuild() = default;
    std::shared_ptr<State> state_;
};

}  // namespace tessaly::render::detail
