#pragma once
// The pickable triangles of a scene in world space, in a bounding-volume tree, so that the
// surface under a pixel is found by casting its ray on the processor instead of drawing every
// triangle again into the id target. The tree names each triangle by its node and its number in
// the node's geometry and reads the corners from the scene, which it keeps: about 16 bytes a
// triangle.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "scene/MeshScene.h"
#include "scene/Vector.h"

namespace tessaly::render::detail {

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

    // The nearest triangle along origin + t * direction with t above tMin.
    std::optional<Hit> Cast(scene::Vector3 origin, scene::Vector3 direction,
                            float tMin = -std::numeric_limits<float>::infinity()) const;

    std::size_t TriangleCount() const { return triangles_.size(); }

private:
    struct Triangle {
        std::int32_t Node;
        std::uint32_t Number;  // within the node's geometry
    };
    // The triangle's corners in world space, and the vertex of its last corner.
    std::uint32_t Corners(const Triangle& t, scene::Vector3 (&corners)[3]) const;
    // An inner node's children are the next node and `Next`; a leaf holds `Count` triangles
    // from `Next` on.
    struct TreeNode {
        float Min[3], Max[3];
        std::uint32_t Next = 0;
        std::uint32_t Count = 0;
    };

    std::shared_ptr<const scene::MeshScene> scene_;
    std::vector<Triangle> triangles_;
    std::vector<TreeNode> tree_;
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
