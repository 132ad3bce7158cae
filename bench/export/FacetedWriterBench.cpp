// Faceted STEP and IGES export of large scenes: time and peak memory. Memory is read from the
// kernel: the peak resident size is reset once the scene is built, so "extra_MB" is what the
// write itself needed beyond the scene.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "export/MeshIgesWriter.h"
#include "export/MeshStepWriter.h"
#include "scene/MeshScene.h"

namespace {

using namespace tessaly;

// A scene of `nodes` wavy grids, as a tessellated model would give them, with about
// `triangles` triangles in all.
std::unique_ptr<scene::MeshScene> MakeScene(std::int64_t triangles, int nodes) {
    auto result = std::make_unique<scene::MeshScene>();
    const auto side = static_cast<int>(std::sqrt(static_cast<double>(triangles / nodes) / 2));
    for (int n = 0; n < nodes; ++n) {
        auto geometry = std::make_shared<scene::MeshGeometry>();
        geometry->Positions.reserve(static_cast<std::size_t>((side + 1) * (side + 1)));
        for (int j = 0; j <= side; ++j)
            for (int i = 0; i <= side; ++i) {
                const float x = i * 0.731f + n * 400.0f;
                const float z = j * 0.619f;
                geometry->Positions.push_back({x, 3.7f * std::sin(x * 0.05f) * std::cos(z * 0.07f), z});
            }
        geometry->Normals.assign(geometry->Positions.size(), {0, 1, 0});
        geometry->Indices.reserve(static_cast<std::size_t>(side * side * 6));
        for (int j = 0; j < side; ++j)
            for (int i = 0; i < side; ++i) {
                const std::int32_t a = j * (side + 1) + i, b = a + 1, c = a + side + 1, d = c + 1;
                geometry->Indices.insert(geometry->Indices.end(), {a, c, b, b, c, d});
            }
        result->Add(scene::MeshNode("grid " + std::to_string(n), geometry));
    }
    return result;
}

double StatusMegabytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024.0;
    return 0;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

template <typename Writer>
void WriteScene(benchmark::State& state, const char* extension) {
    const auto scene = MakeScene(state.range(0), static_cast<int>(state.range(1)));
    std::int64_t triangles = 0;
    for (const auto& node : scene->Nodes()) triangles += node.Geometry->TriangleCount();
    const auto path = std::filesystem::temp_directory_path() / (std::string("tessaly-bench") + extension);
    const Writer writer;
    double before = 0, peak = 0;
    for (auto _ : state) {
        before = StatusMegabytes("VmRSS:");
        ResetPeak();
        exporting::MeshWriteOptions options;
        writer.Write(*scene, path.string(), options);
        peak = StatusMegabytes("VmHWM:");
    }
    state.counters["triangles"] = static_cast<double>(triangles);
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
    state.counters["scene_MB"] = before;
    state.counters["peak_MB"] = peak;
    state.counters["extra_MB"] = peak - before;
    std::filesystem::remove(path);
}

void FacetedStep(benchmark::State& state) { WriteScene<exporting::MeshStepWriter>(state, ".step"); }
void FacetedIges(benchmark::State& state) { WriteScene<exporting::MeshIgesWriter>(state, ".igs"); }

// Arguments: triangles, nodes. IGES numbers at most 9,999,999 lines per section; at six
// parameter lines a patch that is about 1.66 million triangles, and larger scenes are refused.
BENCHMARK(FacetedStep)->Args({1'000'000, 8})->Args({4'000'000, 32})->Args({4'000'000, 1})
    ->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(FacetedIges)->Args({500'000, 4})->Args({1'000'000, 8})->Args({1'600'000, 16})->Args({1'600'000, 1})
    ->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
