// Decimation of generated scenes to the thumbnail budget (250,000) and the preview budget
// (2,000,000): one node of a large terrain, and an assembly of 150 parts sharing the triangles.
#include <benchmark/benchmark.h>

#include <cmath>

#include "scene/model/MeshScene.h"
#include "testsupport/scene/MeshFixtures.h"

using namespace tessaly::scene;

namespace {

std::shared_ptr<MeshScene> Assembly(std::int64_t triangles, int parts) {
    auto scene = std::make_shared<MeshScene>();
    const int n = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(triangles) / parts / 2)));
    for (int i = 0; i < parts; ++i)
        scene->Add(MeshNode("part", fixtures::Terrain(n, {static_cast<float>(i * (n + 2)), 0, 0}), i + 1));
    scene->UpdateStatistics();
    return scene;
}

void BM_Decimate(benchmark::State& state) {
    const auto scene = Assembly(state.range(0), static_cast<int>(state.range(1)));
    const std::int64_t budget = state.range(2);
    std::int64_t kept = 0;
    for (auto _ : state) {
        auto result = scene->Decimate(budget);
        kept = result->Statistics.TriangleCount;
        benchmark::DoNotOptimize(result);
    }
    state.counters["triangles"] = static_cast<double>(scene->Statistics.TriangleCount);
    state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_Decimate)
    ->Args({4'000'000, 1, 250'000})
    ->Args({4'000'000, 150, 250'000})
    ->Args({8'000'000, 150, 2'000'000})
    ->Unit(benchmark::kMillisecond);

}  // namespace
