// Whole loads of the test file whose one plane face has a boundary bent out to a point 10^10 inches
// away: thousands of boundary points on the hull of the face's triangulation, each joined to the
// triangulation's enclosing corners. Wall time with one thread; the triangles drawn.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/global_control.h>

#include <filesystem>

#include "scene/loading/LoadReport.h"
#include "scene/loading/MeshFormatRegistry.h"
#include "scene/model/MeshScene.h"
#include "scene/sources/FileModelSource.h"
#include "step/StepFormat.h"

namespace {

using namespace tessaly;

void BM_FarControlPointFace(benchmark::State& state) {
    const auto path = std::filesystem::path(TESSALY_STEP_TEST_DATA) / "faults" / "far-control-point.stp";
    oneapi::tbb::global_control threads(oneapi::tbb::global_control::max_allowed_parallelism, 1);
    scene::MeshFormatRegistry registry;
    step::RegisterStepFormat(registry);
    scene::FileModelSource source(path.string());
    std::int64_t triangles = 0;
    for (auto _ : state) {
        auto result = scene::LoadReport::Run([&] { return registry.Load(source); });
        if (!result.Scene) {
            state.SkipWithError("far-control-point.stp did not load");
            return;
        }
        triangles = result.Scene->Statistics.TriangleCount;
    }
    state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_FarControlPointFace)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
