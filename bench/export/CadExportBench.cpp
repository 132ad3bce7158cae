// DXF and DWG export of large scenes as 3-D polyface meshes: time, file size and peak memory
// beyond the scene (the drawing document holds every mesh before the file is written).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/export/BenchScene.h"
#include "export/MeshCadExporter.h"
#include "scene/model/MeshScene.h"

namespace {

using namespace tessaly;
using bench::MakeScene;
using bench::ResetPeak;
using bench::StatusMegabytes;

// Exports the scene of `triangles` in `nodes` meshes in the format and version index.
void ExportMeshes(benchmark::State& state, std::int32_t format, std::int32_t versionIndex, const char* extension) {
    const auto scene = MakeScene(state.range(0), static_cast<int>(state.range(1)));
    std::int64_t triangles = 0;
    for (const auto& node : scene->Nodes()) triangles += node.Geometry->TriangleCount();
    const auto path = std::filesystem::temp_directory_path() / (std::string("tessaly-bench") + extension);
    exporting::MeshCadOptions options;
    options.Format = format;
    options.VersionIndex = versionIndex;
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

// Arguments: triangles, nodes, format (0 text, 1 binary).
void DxfMeshes(benchmark::State& state) {
    ExportMeshes(state, static_cast<std::int32_t>(state.range(2)), 6, ".dxf");
}

// Arguments: triangles, nodes, version index (1 R2000, 2 R2004, 6 R2018). The document and the
// whole file are built in memory before the file is written.
void DwgMeshes(benchmark::State& state) {
    ExportMeshes(state, 2, static_cast<std::int32_t>(state.range(2)), ".dwg");
}

BENCHMARK(DxfMeshes)
    ->Args({1'000'000, 8, 0})
    ->Args({1'000'000, 8, 1})
    ->Args({4'000'000, 32, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(DwgMeshes)
    ->Args({1'000'000, 8, 1})
    ->Args({1'000'000, 8, 2})
    ->Args({1'000'000, 8, 6})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
