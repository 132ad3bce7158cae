// What an exact STEP export pays before it writes: reading the source file again as an exact
// model (BrepFormats::LoadModel), next to the load that made the scene, on the synthetic 10 MB
// AP214 assembly of the STEP load benchmark. Also the settings file: reading and writing all
// 79 members.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "product/BrepFormats.h"
#include "product/Settings.h"
#include "scene/loading/LoadReport.h"
#include "scene/model/MeshScene.h"
#include "scene/sources/ModelSources.h"
#include "testsupport/step/StepAssemblyWriter.h"

namespace {

using namespace tessaly;

// The file is generated on the first call and reused for the rest of the process; one left by an
// earlier run is overwritten. The temporary ofstream closes at the end of its statement, so the
// contents are flushed before any caller gets the path.
const std::filesystem::path& AssemblyFile() {
    static const std::filesystem::path path = [] {
        bench::StepAssemblyOptions options;
        options.TargetBytes = 10u << 20;
        auto file = std::filesystem::temp_directory_path() / "tessaly-reexport-10mb.stp";
        std::ofstream(file, std::ios::binary) << bench::WriteStepAssembly(options);
        return file;
    }();
    return path;
}

// Gives null when the load produces no scene, so both callers test the result before using it.
std::shared_ptr<scene::MeshScene> LoadScene() {
    auto source = scene::ModelSources::ForPath(AssemblyFile().string());
    return scene::LoadReport::Run([&] { return product::BrepFormats::Registry().Load(*source); }).Scene;
}

void BM_LoadScene10MB(benchmark::State& state) {
    for (auto _ : state) {
        // The pointer goes out of scope in each pass, so letting go of the scene counts towards
        // the measured time.
        auto scene = LoadScene();
        if (!scene) {
            state.SkipWithError("the assembly gave no scene");
            return;
        }
        benchmark::DoNotOptimize(scene);
    }
}
BENCHMARK(BM_LoadScene10MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ReadExactModelAgain10MB(benchmark::State& state) {
    // The scene is loaded ahead of the loop, so the timing covers only the second reading, which
    // LoadModel does from the finished scene.
    auto scene = LoadScene();
    if (!scene) {
        state.SkipWithError("the assembly gave no scene");
        return;
    }
    std::size_t placements = 0;
    for (auto _ : state) {
        // A new report is begun for each pass and stays in scope until LoadModel has returned.
        auto report = scene::LoadReport::Begin();
        auto model = product::BrepFormats::LoadModel(*scene);
        if (!model) {
            state.SkipWithError("no exact model");
            return;
        }
        // The model ends with its iteration, so the count is copied out; the counter shows the
        // value of the last reading.
        placements = model->Placements.size();
    }
    state.counters["placements"] = static_cast<double>(placements);
}
BENCHMARK(BM_ReadExactModelAgain10MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SettingsWriteAndRead(benchmark::State& state) {
    product::Settings settings;
    settings.SetTheme(std::string("Dark"));
    settings.SetMaximumTriangles(8'000'000);
    settings.Export().SetExportPattern(3, "{name}");
    for (auto _ : state) {
        // Each pass needs a new stream: Deserialize reads from the start what Serialize has just
        // written, with the same contract and flag, and nothing from the previous pass is left in
        // it.
        std::stringstream text;
        settings.Serialize(text, &product::Settings::Contract(), true);
        auto read = product::Settings::Deserialize(text, &product::Settings::Contract(), true);
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(BM_SettingsWriteAndRead)->Unit(benchmark::kMicrosecond);

}  // namespace
