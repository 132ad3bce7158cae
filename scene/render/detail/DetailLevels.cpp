#include "scene/render/detail/DetailLevels.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "common/Diagnostics.h"
#include "platform/ThreadPool.h"

namespace tessaly::render::detail {

namespace {

// Past this error relative to the mesh's extent a level is of no use: a few pixels of a mesh
// that fills a thumbnail.
constexpr float CoarsestError = 1.0f / 32;
// The simplifier measures how far the kept vertices stray from the planes of the triangles they
// replace; the new triangles' insides stray further on curved surfaces (about three times).
constexpr float ErrorMargin = 4;
// Fewer triangles than this are never worth a level of their own.
constexpr std::size_t FewestIndices = 3 * 64;

std::vector<PackedLevel> BuildLevels(const DetailMesh& mesh, const std::atomic<bool>& cancel) {
    std::vector<PackedLevel> levels;
    auto take = [&](std::span<const std::uint32_t> indices, float error) {
        PackedLevel& level = levels.emplace_back();
        level.Error = error;
        level.Indices.resize(indices.size() * mesh.IndexBytes);
        if (mesh.IndexBytes == 4) {
            std::memcpy(level.Indices.data(), indices.data(), indices.size_bytes());
            return;
        }
        auto* shorts = reinterpret_cast<std::uint16_t*>(level.Indices.data());
        for (std::size_t k = 0; k < indices.size(); ++k) shorts[k] = static_cast<std::uint16_t>(indices[k]);
    };
    const auto& nodes = mesh.Scene->Nodes();
    for (const std::int32_t n : mesh.Nodes)
        if (n < 0 || static_cast<std::size_t>(n) >= nodes.size()) return levels;
    // A node drawn in its own space is simplified from its own positions and, when they all lie
    // within them, its own indices: no copy of a large mesh is made.
    if (mesh.Nodes.size() == 1 && !mesh.World) {
        const scene::MeshGeometry& g = *nodes[static_cast<std::size_t>(mesh.Nodes.front())].Geometry;
        const std::size_t count = g.Positions.size();
        if (g.IsIndexed() && std::all_of(g.Indices.begin(), g.Indices.end(), [&](std::int32_t i) {
                return i >= 0 && static_cast<std::size_t>(i) < count;
            })) {
            // Non-negative indices read as unsigned are the same numbers.
            const std::span<const std::uint32_t> own(reinterpret_cast<const std::uint32_t*>(g.Indices.data()),
                                                     g.Indices.size());
            BuildDetailLevels(g.Positions, own, cancel, take);
            return levels;
        }
    }
    platform::PageVector<scene::Vector3> positions;
    platform::PageVector<std::uint32_t> indices;
    for (const std::int32_t n : mesh.Nodes) {
        const scene::MeshNode& node = nodes[static_cast<std::size_t>(n)];
        const scene::MeshGeometry& g = *node.Geometry;
        const std::size_t base = positions.size(), count = g.Positions.size();
        if (base + count > std::numeric_limits<std::uint32_t>::max()) return levels;
        for (const scene::Vector3 p : g.Positions)
            positions.push_back(mesh.World ? node.Transform.TransformPoint(p) : p);
        const auto first = static_cast<std::uint32_t>(base);
        if (g.IsIndexed()) {
            for (std::size_t k = 0; k < g.Indices.size() / 3 * 3; ++k) {
                const std::int32_t index = g.Indices[k];
                indices.push_back(first + (index >= 0 && static_cast<std::size_t>(index) < count
                                               ? static_cast<std::uint32_t>(index)
                                               : 0u));
            }
        } else {
            for (std::size_t k = 0; k < count / 3 * 3; ++k) indices.push_back(first + static_cast<std::uint32_t>(k));
        }
    }
    BuildDetailLevels(positions, indices, cancel, take);
    return levels;
}

}  // namespace

void BuildDetailLevels(std::span<const scene::Vector3> positions, std::span<const std::uint32_t> indices,
                       const std::atomic<bool>& cancel,
                       const std::function<void(std::span<const std::uint32_t> indices, float error)>& take) {
    const std::size_t vertexCount = positions.size(), indexCount = indices.size() / 3 * 3;
    if (vertexCount == 0 || indexCount == 0) return;
    for (std::size_t i = 0; i < indexCount; ++i)
        if (indices[i] >= vertexCount) return;
    if (vertexCount > std::numeric_limits<std::uint32_t>::max()) return;
    // The simplifier's working memory, several times the mesh, goes back to the system once a
    // call ends (this is the only user of the simplifier, and it is set before its first call).
    static std::once_flag allocator;
    std::call_once(allocator, [] { meshopt_setAllocator(platform::AllocateSizedPages, platform::FreeSizedPages); });
    const float* points = &positions[0].X;
    const float scale = meshopt_simplifyScale(points, vertexCount, sizeof(scene::Vector3));
    if (!(scale > 0) || !std::isfinite(scale)) return;

    // Each level halves the one before, so their errors add up; the first levels of a smooth mesh
    // stray very little, the later ones more. The first is made from the mesh's own indices, the
    // others from the level before; only that one is kept here.
    std::span<const std::uint32_t> current = indices.first(indexCount);
    platform::PageVector<std::uint32_t> simplified(indexCount), last;
    float total = 0;
    while (current.size() > FewestIndices && !cancel.load(std::memory_order_relaxed)) {
        float error = 0;
        const std::size_t count =
            meshopt_simplify(simplified.data(), current.data(), current.size(), points, vertexCount,
                             sizeof(scene::Vector3), current.size() / 6 * 3, CoarsestError, 0, &error);
        if (count * 5 > current.size() * 4) break;  // the rest would stray too far
        total += error * scale * ErrorMargin;
        if (!(total <= CoarsestError * scale)) break;
        platform::PageVector<std::uint32_t> level(count);
        if (count > 0) meshopt_optimizeVertexCache(level.data(), simplified.data(), count, vertexCount);
        take(level, total);
        last = std::move(level);
        current = last;
    }
}

std::vector<DetailLevel> BuildDetailLevels(std::span<const scene::Vector3> positions,
                                           std::span<const std::uint32_t> indices, const std::atomic<bool>& cancel) {
    std::vector<DetailLevel> levels;
    BuildDetailLevels(positions, indices, cancel, [&](std::span<const std::uint32_t> level, float error) {
        levels.push_back({{level.begin(), level.end()}, error});
    });
    return levels;
}

namespace {

// The simplifier works with about 120 bytes per triangle of a mesh: meshes are worked on a few at
// a time, at most an eighth of the scene's triangles at once (or one mesh), so that the work
// needs no more than about 15 bytes per triangle of the scene.
constexpr std::size_t SceneShareAtOnce = 8;

std::size_t TrianglesOf(const DetailMesh& mesh) {
    std::size_t triangles = 0;
    const auto& nodes = mesh.Scene->Nodes();
    for (const std::int32_t n : mesh.Nodes) {
        if (n < 0 || static_cast<std::size_t>(n) >= nodes.size()) continue;
        const scene::MeshGeometry& g = *nodes[static_cast<std::size_t>(n)].Geometry;
        triangles += (g.IsIndexed() ? g.Indices.size() : g.Positions.size()) / 3;
    }
    return triangles;
}

}  // namespace

std::shared_ptr<DetailLevelsBuild> DetailLevelsBuild::Start(std::vector<DetailMesh> meshes) {
    auto build = std::shared_ptr<DetailLevelsBuild>(new DetailLevelsBuild());
    auto state = std::make_shared<State>();
    build->state_ = state;
    state->Levels.resize(meshes.size());
    state->Remaining = meshes.size();
    if (meshes.empty()) {
        state->Done.store(true, std::memory_order_release);
        return build;
    }
    std::size_t total = 0;
    for (const DetailMesh& mesh : meshes) {
        state->Triangles.push_back(TrianglesOf(mesh));
        total += state->Triangles.back();
    }
    state->Budget = total / SceneShareAtOnce;
    // The largest first: they need the most while they are worked on, and the levels made so far
    // are fewest then.
    state->Order.resize(meshes.size());
    for (std::size_t i = 0; i < meshes.size(); ++i) state->Order[i] = i;
    std::stable_sort(state->Order.begin(), state->Order.end(),
                     [&](std::size_t a, std::size_t b) { return state->Triangles[a] > state->Triangles[b]; });
    state->Meshes = std::move(meshes);
    std::lock_guard lock(state->Lock);
    Launch(state);
    return build;
}

void DetailLevelsBuild::Launch(const std::shared_ptr<State>& state) {
    while (state->Next < state->Order.size() &&
           (state->InFlight == 0 || state->InFlight + state->Triangles[state->Order[state->Next]] <= state->Budget)) {
        const std::size_t i = state->Order[state->Next++];
        state->InFlight += state->Triangles[i];
        // One pool task per mesh; the last one to finish marks the build done.
        platform::ThreadPool::Instance().Post([state, i] {
            std::vector<PackedLevel> levels;
            try {
                if (!state->Cancel.load(std::memory_order_relaxed))
                    levels = BuildLevels(state->Meshes[i], state->Cancel);
            } catch (const std::exception& e) {
                // The mesh is drawn in full.
                TESSALY_TRACE_WARNING(std::string("Cannot build coarser levels of a mesh: ") + e.what());
                levels.clear();
            }
            bool last = false;
            {
                std::lock_guard lock(state->Lock);
                state->Levels[i] = std::move(levels);
                state->Meshes[i] = {};
                state->InFlight -= state->Triangles[i];
                last = --state->Remaining == 0;
                if (last)
                    state->Done.store(true, std::memory_order_release);
                else
                    Launch(state);
            }
            if (last) state->Finished.notify_all();
        });
    }
}

DetailLevelsBuild::~DetailLevelsBuild() {
    state_->Cancel.store(true, std::memory_order_relaxed);
}

std::vector<std::vector<PackedLevel>>* DetailLevelsBuild::Ready() const {
    return state_->Done.load(std::memory_order_acquire) ? &state_->Levels : nullptr;
}

std::vector<std::vector<PackedLevel>>* DetailLevelsBuild::Wait() const {
    std::unique_lock lock(state_->Lock);
    state_->Finished.wait(lock, [&] { return state_->Done.load(std::memory_order_acquire); });
    return &state_->Levels;
}

}  // namespace tessaly::render::detail
