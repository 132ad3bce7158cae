// Whole STEP loads of synthetic AP214 assemblies (150 B-rep parts, each placed twice) through the
// format registry at the default tolerance, with 1 and with 8 threads: wall time, the time of each
// load stage and the cores kept busy on average. Targets with 8 threads on a quiet 8-core machine:
// 10 MB under 0.15 s, 40 MB under 0.45 s with more than 5 cores busy. Peak memory comes from
// tessaly-load on the files tessaly-step-assembly writes, since this process also holds the text.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/global_control.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "platform/Clock.h"
#include "platform/ProcessInfo.h"
#include "scene/loading/LoadProgress.h"
#include "scene/loading/LoadReport.h"
#include "scene/loading/MeshFormatRegistry.h"
#include "scene/model/MeshScene.h"
#include "scene/sources/FileModelSource.h"
#include "step/StepFormat.h"
#include "testsupport/step/StepAssemblyWriter.h"

namespace {

using namespace tessaly;

// Writes the file for a size on first use and returns the same path afterwards, so the runs with 1
// and 8 threads load identical bytes. The reference stays valid when other sizes are added, since
// map elements do not move.
const std::filesystem::path& AssemblyFile(int megabytes) {
    static std::map<int, std::filesystem::path> files;
    auto it = files.find(megabytes);
    if (it != files.end()) return it->second;
    bench::StepAssemblyOptions options;
    options.TargetBytes = static_cast<std::size_t>(megabytes) << 20;
    const auto path =
        std::filesystem::temp_directory_path() / ("tessaly-step-assembly-" + std::to_string(megabytes) + "mb.stp");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before anyone loads it.
    std::ofstream(path, std::ios::binary) << bench::WriteStepAssembly(options);
    return files.emplace(megabytes, path).first->second;
}

void BM_StepAssemblyLoad(benchmark::State& state) {
    const auto& path = AssemblyFile(static_cast<int>(state.range(0)));
    // The limit holds for as long as this object lives, so it has to stay in scope around all the
    // loads.
    oneapi::tbb::global_control threads(oneapi::tbb::global_control::max_allowed_parallelism,
                                        static_cast<std::size_t>(state.range(1)));
    scene::MeshFormatRegistry registry;
    step::RegisterStepFormat(registry);
    scene::FileModelSource source(path.string());
    // Seconds per stage, indexed by the LoadStage value and summed over all iterations. The names
    // further down must follow the same order.
    std::array<double, 5> stages{};
    std::int64_t triangles = 0, nodes = 0;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double cpuStart = platform::ProcessCpuSeconds();
        const std::int64_t wallStart = platform::PerformanceCounter();
        // Empty until the first progress report, so time before that report is charged to no
        // stage.
        std::optional<scene::LoadStage> stage;
        std::int64_t stageStart = 0;
        // Charges the time since stageStart to the current stage, and does nothing while there is
        // none.
        auto close = [&](std::int64_t now) {
            if (stage)
                stages[static_cast<std::size_t>(*stage)] +=
                    static_cast<double>(now - stageStart) / static_cast<double>(platform::PerformanceFrequency());
        };
        scene::LoadResult result;
        {
            // A stage may report many times; only a change of stage closes the old one and starts
            // the next, both at the same clock reading so that no time is lost between them.
            auto progress = scene::LoadProgress::Begin([&](scene::LoadStage s, std::int64_t, std::int64_t) {
                if (stage == s) return;
                const std::int64_t now = platform::PerformanceCounter();
                close(now);
                stage = s;
                stageStart = now;
            });
            result = scene::LoadReport::Run([&] { return registry.Load(source); });
        }
        // No further report follows the last stage, so it is closed here.
        close(platform::PerformanceCounter());
        cpu += platform::ProcessCpuSeconds() - cpuStart;
        // Wall time ends before the scene is released at the end of the loop body, while the
        // benchmark's own time includes that release.
        wall += static_cast<double>(platform::PerformanceCounter() - wallStart) /
                static_cast<double>(platform::PerformanceFrequency());
        if (!result.Scene) {
            state.SkipWithError("the assembly gave no scene");
            return;
        }
        triangles = result.Scene->Statistics.TriangleCount;
        nodes = static_cast<std::int64_t>(result.Scene->Nodes().size());
    }
    const auto iterations = static_cast<double>(state.iterations());
    const std::array<const char*, 5> names{"reading_s", "parsing_s", "building_s", "tessellating_s", "finishing_s"};
    for (std::size_t i = 0; i < stages.size(); ++i) state.counters[names[i]] = stages[i] / iterations;
    // Process CPU time adds up all threads, so the ratio is the average number of busy cores: 1.5
    // s of CPU in 0.3 s of wall time gives 5.
    state.counters["cores"] = wall > 0 ? cpu / wall : 0;
    state.counters["triangles"] = static_cast<double>(triangles);
    state.counters["nodes"] = static_cast<double>(nodes);
    // Divides by 2^20, the unit of the MB argument.
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
}
// Real time is reported because worker threads do much of the work, which the calling thread's CPU
// time would miss.
BENCHMARK(BM_StepAssemblyLoad)
    ->ArgNames({"MB", "threads"})
    ->Args({10, 1})
    ->Args({10, 8})
    ->Args({40, 1})
    ->Args({40, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
