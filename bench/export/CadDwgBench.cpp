// DWG export of large scenes as 3-D polyface meshes: time, file size and peak memory beyond the
// scene (the document and the whole file are built in memory before the file is written).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/export/BenchScene.h"
#include "export/MeshCadExporter.h"
#include "scene/MeshScene.h"

namespace {

using namespace tessaly;
using bench::MakeScene;
using bench::ResetPeak;
using bench::StatusMegabytes;

// Arguments: triangles, nodes, version index (1 R2000, 2 R2004, 6 R2018).
void DwgMeshes(benchmark::State& state) {
    const auto scene = MakeScene(state.range(0), static_cast<int>(state.range(1)));
    std::int64_t triangles = 0;
    for (const auto& node : scene->Nodes()) triangles += node.Geometry->TriangleCount();
    const auto path = std::filesystem::temp_directory_path() / "tessaly-bench.dwg";
    exporting::MeshCadOptions options;
    options.Format = 2;
    options.VersionIndex = static_cast<std::int32_t>(state.range(2));
    double before = 0, peak = 0;
    for (auto _ : state) {
        before = StatusMegabytes("VmRSS:");
        ResetPeak();
        exporting::MeshCadExporter::Export(*scene, options, path.string());
        peak = StatusMegabytes("VmHWM:");
    }
    state.counters["triangles"] = static_cast<double>(triangles);
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
    state.counters["extra_MB"] = peak - before;
    std::filesystem::remove(path);
}

BENCHMARK(DwgMeshes)->Args({1'000'000, 8, 1})->Args({1'000'000, 8, 2})->Args({1'000'000, 8, 6})
    ->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
