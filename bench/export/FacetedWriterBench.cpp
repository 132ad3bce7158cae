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
#include "bench/export/BenchScene.h"
#include "scene/model/MeshScene.h"

namespace {

using namespace tessaly;
using bench::MakeScene;
using bench::ResetPeak;
using bench::StatusMegabytes;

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

void FacetedStep(benchmark::State& state) {
    WriteScene<exporting::MeshStepWriter>(state, ".step");
}
void FacetedIges(benchmark::State& state) {
    WriteScene<exporting::MeshIgesWriter>(state, ".igs");
}

// Arguments: triangles, nodes. IGES numbers at most 9,999,999 lines per section; at six
// parameter lines a patch that is about 1.66 million triangles, and larger scenes are refused.
BENCHMARK(FacetedStep)
    ->Args({1'000'000, 8})
    ->Args({4'000'000, 32})
    ->Args({4'000'000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FacetedIges)
    ->Args({500'000, 4})
    ->Args({1'000'000, 8})
    ->Args({1'600'000, 16})
    ->Args({1'600'000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
