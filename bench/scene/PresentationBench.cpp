// Edge graphs, exploded pieces and ground shadows of generated meshes of 250k, 2M and 4M
// triangles. The memory cases report the most the process's resident memory rose above what it
// held before a build, during that build, in bytes per triangle.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "platform/ProcessInfo.h"
#include "scene/presentation/GroundShadowMap.h"
#include "scene/presentation/MeshEdgeGraph.h"
#include "scene/presentation/MeshPieces.h"
#include "testsupport/scene/MeshFixtures.h"

using namespace tessaly::scene;

namespace {
// The process's peak resident memory, counted from Start on (the kernel's high-water mark is
// reset to the present size), above the size at Start.
class PeakGrowth {
public:
    void Start() {
        tessaly::platform::ReturnFreeMemory();  // what the allocator keeps but no one uses is not memory of the build
        tessaly::platform::ResetPeakResident();
        before_ = static_cast<double>(tessaly::platform::ResidentBytes());
    }
    void Stop() { most_ = std::max(most_, static_cast<double>(tessaly::platform::PeakResidentSinceReset()) - before_); }
    double Most() const { return most_; }

private:
    double before_ = 0;
    double most_ = 0;
};

// Triangle count -> a terrain of about that many triangles with shared vertices.
std::shared_ptr<MeshGeometry> MeshOf(std::int64_t triangles) {
    int n = static_cast<int>(std::sqrt(static_cast<double>(triangles) / 2));
    return fixtures::Terrain(n);
}

// The same triangles as a CAD-style soup: four separate patches, vertices duplicated per patch.
std::shared_ptr<MeshScene> SceneOf(std::int64_t triangles) {
    auto scene = std::make_shared<MeshScene>();
    int n = static_cast<int>(std::sqrt(static_cast<double>(triangles) / 8));
    for (int i = 0; i < 4; ++i) {
        scene->Add(MeshNode("patch", fixtures::Terrain(n, {static_cast<float>(i) * (n + 10.0f), 0, 0}), 1));
    }
    return scene;
}

void EdgeGraphOf(benchmark::State& state, const std::shared_ptr<MeshGeometry>& geometry) {
    float cell = MeshEdgeGraph::WeldGridFor(geometry->ComputeBounds());
    PeakGrowth peak;
    for (auto _ : state) {
        state.PauseTiming();
        peak.Start();
        state.ResumeTiming();
        auto graph = MeshEdgeGraph::Build(geometry.get(), {}, cell);
        benchmark::DoNotOptimize(graph->Edges.data());
        state.PauseTiming();
        peak.Stop();
        graph.reset();
        state.ResumeTiming();
    }
    auto triangles = static_cast<double>(geometry->TriangleCount());
    state.counters["triangles"] = triangles;
    state.counters["peak_bytes_per_triangle"] = peak.Most() / triangles;
}

void EdgeGraph(benchmark::State& state) {
    EdgeGraphOf(state, MeshOf(state.range(0)));
}
// The same triangles without shared vertices.
void EdgeGraphOfSoup(benchmark::State& state) {
    EdgeGraphOf(state, fixtures::Unindexed(*MeshOf(state.range(0))));
}

void Pieces(benchmark::State& state) {
    auto scene = SceneOf(state.range(0));
    scene->EnsureParts();
    (void)scene->Bounds();
    PeakGrowth peak;
    for (auto _ : state) {
        state.PauseTiming();
        peak.Start();
        state.ResumeTiming();
        auto pieces = MeshPieces::Build(scene.get());
        benchmark::DoNotOptimize(pieces->PieceCount);
        state.PauseTiming();
        peak.Stop();
        pieces.reset();
        state.ResumeTiming();
    }
    double triangles = 0;
    for (const auto& node : scene->Nodes()) triangles += static_cast<double>(node.Geometry->TriangleCount());
    state.counters["triangles"] = triangles;
    state.counters["peak_bytes_per_triangle"] = peak.Most() / triangles;
}

void Shadow(benchmark::State& state) {
    auto scene = SceneOf(state.range(0));
    (void)scene->Bounds();
    for (auto _ : state) {
        auto map = GroundShadowMap::Create(scene.get(), GroundShadowMap::Light, 0, nullptr);
        benchmark::DoNotOptimize(map->Pixels.data());
    }
}
}  // namespace

BENCHMARK(EdgeGraph)->Arg(250'000)->Arg(2'000'000)->Arg(4'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(EdgeGraphOfSoup)->Arg(4'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(Pieces)->Arg(250'000)->Arg(2'000'000)->Arg(4'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(Shadow)->Arg(250'000)->Arg(2'000'000)->Arg(4'000'000)->Unit(benchmark::kMillisecond);
