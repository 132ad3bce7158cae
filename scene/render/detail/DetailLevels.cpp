#include "scene/render/detail/DetailLevels.h"

#include <meshoptimizer.h>

#include <cmath>
#include <limits>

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

std::vector<DetailLevel> BuildLevels(const DetailMesh& mesh, const std::atomic<bool>& cancel) {
    std::vector<scene::Vector3> positions;
    std::vector<std::uint32_t> indices;
    const auto& nodes = mesh.Scene->Nodes();
    for (const std::int32_t n : mesh.Nodes) {
        if (n < 0 || static_cast<std::size_t>(n) >= nodes.size()) return {};
        const scene::MeshNode& node = nodes[static_cast<std::size_t>(n)];
        const scene::MeshGeometry& g = *node.Geometry;
        const std::size_t base = positions.size(), count = g.Positions.size();
        if (base + count > std::numeric_limits<std::uint32_t>::max()) return {};
        for (const scene::Vector3 p : g.Positions) positions.push_back(mesh.World ? node.Transform.TransformPoint(p) : p);
        const auto first = static_cast<std::uint32_t>(base);
        if (g.IsIndexed()) {
            for (std::size_t k = 0; k < g.Indices.size() / 3 * 3; ++k) {
                const std::int32_t index = g.Indices[k];
                indices.push_back(first + (index >= 0 && static_cast<std::size_t>(index) < count
                                               ? static_cast<std::uint32_t>(index) : 0u));
            }
        } else {
            for (std::size_t k = 0; k < count / 3 * 3; ++k) indices.push_back(first + static_cast<std::uint32_t>(k));
        }
    }
    return BuildDetailLevels(positions, indices, cancel);
}

}  // namespace

std::vector<DetailLevel> BuildDetailLevels(const std::vector<scene::Vector3>& positions,
                                           const std::vector<std::uint32_t>& indices,
                                           const std::atomic<bool>& cancel) {
    std::vector<DetailLevel> levels;
    const std::size_t vertexCount = positions.size(), indexCount = indices.size() / 3 * 3;
    if (vertexCount == 0 || indexCount == 0) return levels;
    for (std::size_t i = 0; i < indexCount; ++i)
        if (indices[i] >= vertexCount) return levels;
    if (vertexCount > std::numeric_limits<std::uint32_t>::max()) return levels;
    const float* points = &positions[0].X;
    const float scale = meshopt_simplifyScale(points, vertexCount, sizeof(scene::Vector3));
    if (!(scale > 0) || !std::isfinite(scale)) return levels;

    // Each level halves the one before, so their errors add up; the first levels of a smooth mesh
    // stray very little, the later ones more.
    std::vector<std::uint32_t> current(indices.begin(), indices.begin() + static_cast<std::ptrdiff_t>(indexCount));
    std::vector<std::uint32_t> simplified(indexCount);
    float total = 0;
    while (current.size() > FewestIndices && !cancel.load(std::memory_order_relaxed)) {
        float error = 0;
        const std::size_t count =
            meshopt_simplify(simplified.data(), current.data(), current.size(), points, vertexCount,
                             sizeof(scene::Vector3), current.size() / 6 * 3, CoarsestError, 0, &error);
        if (count * 5 > current.size() * 4) break;  // the rest would stray too far
        total += error * scale * ErrorMargin;
        if (!(total <= CoarsestError * scale)) break;
        DetailLevel level;
        level.Indices.resize(count);
        if (count > 0) meshopt_optimizeVertexCache(level.Indices.data(), simplified.data(), count, vertexCount);
        level.Error = total;
        current = level.Indices;
        levels.push_back(std::move(level));
    }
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
    state->Meshes = std::move(meshes);
    std::lock_guard lock(state->Lock);
    Launch(state);
    return build;
}

void DetailLevelsBuild::Launch(const std::shared_ptr<State>& state) {
    while (state->Next < state->Meshes.size() &&
           (state->InFlight == 0 || state->InFlight + state->Triangles[state->Next] <= state->Budget)) {
        const std::size_t i = state->Next++;
        state->InFlight += state->Triangles[i];
        // One pool task per mesh; the last one to finish marks the build done.
        platform::ThreadPool::Instance().Post([state, i] {
            std::vector<DetailLevel> levels;
            try {
                if (!state->Cancel.load(std::memory_order_relaxed)) levels = BuildLevels(state->Meshes[i], state->Cancel);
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
                if (last) state->Done.store(true, std::memory_order_release);
                else Launch(state);
            }
            if (last) state->Finished.notify_all();
        });
    }
}

DetailLevelsBuild::~DetailLevelsBuild() { state_->Cancel.store(true, std::memory_order_relaxed); }

const std::vector<std::vector<DetailLevel>>* DetailLevelsBuild::Ready() const {
    return state_->Done.load(std::memory_order_acquire) ? &state_->Levels : nullptr;
}

const std::vector<std::vector<DetailLevel>>* DetailLevelsBuild::Wait() const {
    std::unique_lock lock(state_->Lock);
    state_->Finished.wait(lock, [&] { return state_->Done.load(std::memory_order_acquire); });
    return &state_->Levels;
}

}  // namespace tessaly::render::detail
