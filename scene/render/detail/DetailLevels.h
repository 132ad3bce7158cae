#pragma once
// Coarser index lists of large triangle meshes, for views in which their triangles are far below
// a pixel: a software rasteriser spends most of a frame setting up triangles that cover no
// pixel. Every level keeps a subset of the mesh's own vertices (with their normals and colours)
// and knows how far its surface may stray from the full one.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "scene/MeshScene.h"
#include "scene/Vector.h"

namespace tessaly::render::detail {

struct DetailLevel {
    std::vector<std::uint32_t> Indices;
    // Largest distance from the full surface, in the mesh's own units.
    float Error = 0;
};

// Levels of ever larger error, each about half the triangles of the one before;
// empty when the mesh cannot be made coarser. Stops early (with the levels so far) when cancel
// is raised.
std::vector<DetailLevel> BuildDetailLevels(const std::vector<scene::Vector3>& positions,
                                           const std::vector<std::uint32_t>& indices,
                                           const std::atomic<bool>& cancel);

// A mesh to make levels of, as the renderer draws it: the triangles of scene nodes one after
// another, each node's vertices after those of the nodes before, in world space (a merged
// batch) or in the one node's own space. Indices outside a node's positions read its first.
struct DetailMesh {
    std::shared_ptr<const scene::MeshScene> Scene;
    std::vector<std::int32_t> Nodes;
    bool World = false;
};

// The levels of several meshes, built on pool threads, a few meshes at a time. Dropping the last
// owner cancels a build that has not finished.
class DetailLevelsBuild {
public:
    static std::shared_ptr<DetailLevelsBuild> Start(std::vector<DetailMesh> meshes);
    ~DetailLevelsBuild();
    DetailLevelsBuild(const DetailLevelsBuild&) = delete;
    DetailLevelsBuild& operator=(const DetailLevelsBuild&) = delete;

    // The levels of each mesh, in the order given, once all are built; else null.
    const std::vector<std::vector<DetailLevel>>* Ready() const;
    // Waits for the build to end.
    const std::vector<std::vector<DetailLevel>>* Wait() const;

    struct State {
        std::atomic<bool> Cancel{false};
        std::atomic<bool> Done{false};
        mutable std::mutex Lock;
        mutable std::condition_variable Finished;
        std::vector<std::vector<DetailLevel>> Levels;
        std::size_t Remaining = 0;
        // Meshes not yet worked on, their triangles, the next to start, and how many triangles
        // are worked on now and at most (under Lock).
        std::vector<DetailMesh> Meshes;
        std::vector<std::size_t> Triangles;
        std::size_t Next = 0, InFlight = 0, Budget = 0;
    };

private:
    DetailLevelsBuild() = default;
    // Starts the next meshes while they fit the budget; the caller holds the state's lock.
    static void Launch(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state_;
};

}  // namespace tessaly::render::detail
