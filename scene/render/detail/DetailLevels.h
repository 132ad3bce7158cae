#pragma once
// Coarser index lists of large triangle meshes, for views in which their triangles are far below
// a pixel: a software rasteriser spends most of a frame setting up triangles that cover no
// pixel. Every level keeps a subset of the mesh's own vertices (with their normals and colours)
// and knows how far its surface may stray from the full one.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/PageMemory.h"
#include "scene/model/MeshScene.h"
#include "scene/model/Vector.h"

namespace tessaly::render::detail {

struct DetailLevel {
    std::vector<std::uint32_t> Indices;
    // Largest distance from the full surface, in the mesh's own units.
    float Error = 0;
};

// Levels of ever larger error, each about half the triangles of the one before, finest first,
// handed to take as they are made; none when the mesh cannot be made coarser. Stops early (after
// the levels so far) when cancel is raised.
void BuildDetailLevels(std::span<const scene::Vector3> positions, std::span<const std::uint32_t> indices,
                       const std::atomic<bool>& cancel,
                       const std::function<void(std::span<const std::uint32_t> indices, float error)>& take);
// The same levels, collected.
std::vector<DetailLevel> BuildDetailLevels(std::span<const scene::Vector3> positions,
                                           std::span<const std::uint32_t> indices, const std::atomic<bool>& cancel);

// A mesh to make levels of, as the renderer draws it: the triangles of scene nodes one after
// another, each node's vertices after those of the nodes before, in world space (a merged
// batch) or in the one node's own space. Indices outside a node's positions read its first.
struct DetailMesh {
    std::shared_ptr<const scene::MeshScene> Scene;
    std::vector<std::int32_t> Nodes;
    bool World = false;
    std::uint32_t IndexBytes = 4;  // of the levels' indices: 2 or 4
};

// A level as it is uploaded: its indices of the mesh's IndexBytes each.
struct PackedLevel {
    platform::PageVector<std::uint8_t> Indices;
    float Error = 0;
};

// The levels of several meshes, built on pool threads, a few meshes at a time, the largest
// first. Dropping the last owner cancels a build that has not finished.
class DetailLevelsBuild {
public:
    static std::shared_ptr<DetailLevelsBuild> Start(std::vector<DetailMesh> meshes);
    ~DetailLevelsBuild();
    DetailLevelsBuild(const DetailLevelsBuild&) = delete;
    DetailLevelsBuild& operator=(const DetailLevelsBuild&) = delete;

    // The levels of each mesh, in the order given, once all are built (the caller may take
    // them); else null.
    std::vector<std::vector<PackedLevel>>* Ready() const;
    // Waits for the build to end.
    std::vector<std::vector<PackedLevel>>* Wait() const;

    struct State {
        std::atomic<bool> Cancel{false};
        std::atomic<bool> Done{false};
        mutable std::mutex Lock;
        mutable std::condition_variable Finished;
        std::vector<std::vector<PackedLevel>> Levels;
        std::size_t Remaining = 0;
        // Meshes not yet worked on, their triangles, the order to start them in and the next in
        // it, and how many triangles are worked on now and at most (under Lock).
        std::vector<DetailMesh> Meshes;
        std::vector<std::size_t> Triangles;
        std::vector<std::size_t> Order;
        std::size_t Next = 0, InFlight = 0, Budget = 0;
    };

private:
    DetailLevelsBuild() = default;
    // Starts the next meshes while they fit the budget; the caller holds the state's lock.
    static void Launch(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state_;
};

}  // namespace tessaly::render::detail
