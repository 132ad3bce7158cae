// Edge graphs, exploded pieces and ground shadows of generated meshes of 250k, 2M and 4M
// triangles. Each case reports the process's peak resident memory in bytes per triangle; run
// one size at a time (--benchmark_filter=.../4000000) to read a clean figure.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>

#include "scene/GroundShadowMap.h"
#include "scene/MeshEdgeGraph.h"
#include "scene/MeshPieces.h"
#include "tests/scene/MeshFixtures.h"

using namespace tessaly::scene;

namespace {
double PeakBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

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

void EdgeGraph(benchmark::State& state) {
    auto geometry = MeshOf(state.range(0));
    float cell = MeshEdgeGraph::WeldGridFor(geometry->ComputeBounds());
    double before = PeakBytes();
    for (auto _ : state) {
        auto graph = MeshEdgeGraph::Build(geometry.get(), {}, cell);
        benchmark::DoNotOptimize(graph->Edges.data());
    }
    auto triangles = static_cast<double>(geometry->TriangleCount());
    state.counters["triangles"] = triangles;
    state.counters["peak_bytes_per_triangle"] = (PeakBytes() - before) / triangles;
}

void Pieces(benchmark::State& state) {
    auto scene = SceneOf(state.range(0));
    scene->EnsureParts();
    (void)scene->Bounds();
    double before = PeakBytes();
    for (auto _ : state) {
        auto pieces = MeshPieces::Build(scene.get());
        benchmark::DoNotOptimize(pieces->PieceCount);
    }
    double triangles = 0;
    for (const auto& node : scene->Nodes()) triangles += static_cast<double>(node.Geometry->TriangleCount());
    state.counters["triangles"] = triangles;
    state.counters["peak_bytes_per_triangle"] = (PeakBytes() - before) / triangles;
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
BENCHMARK(Pieces)->Arg(250'000)->Arg(2'000'000)->Arg(4'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(Shadow)->Arg(250'000)->Arg(2'000'000)->Arg(4'000'000)->Unit(benchmark::kMillisecond);
