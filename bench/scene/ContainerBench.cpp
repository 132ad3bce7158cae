// Container loading: indexing a zip, expanding entries and merging the models of one reader.
#include <benchmark/benchmark.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "scene/loading/LoadReport.h"
#include "scene/loading/MeshFormatRegistry.h"
#include "scene/model/MeshScene.h"
#include "scene/sources/ModelSources.h"

namespace {

using namespace tessaly::scene;

// Builds a model of `triangles` triangles from the first bytes of its entry ("tris=N").
class BenchReader final : public IMeshFormat {
public:
    std::string Name() const override { return "BENCH"; }
    std::vector<std::string> Extensions() const override { return {".stp"}; }
    std::shared_ptr<MeshScene> Load(const IModelSource& source) const override {
        auto bytes = source.ReadAllBytes();
        int triangles = std::atoi(reinterpret_cast<const char*>(bytes.data()) + 5);
        auto g = std::make_shared<MeshGeometry>();
        g->Positions.resize(static_cast<std::size_t>(triangles) * 3);
        auto scene = std::make_shared<MeshScene>();
        scene->Add(MeshNode(source.Name(), g, 1));
        scene->FormatName = Name();
        scene->UpdateStatistics();
        return scene;
    }
};

struct TempZip {
    std::filesystem::path Path;
    TempZip(int models, std::size_t entryBytes) {
        Path = std::filesystem::temp_directory_path() / ("tessaly-bench-" + std::to_string(getpid()) + ".zip");
        int error = 0;
        zip_t* archive = zip_open(Path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        for (int i = 0; i < models; ++i) {
            std::string text = "tris=10000 ";
            text.resize(entryBytes, 'x');
            auto* copy = static_cast<char*>(std::malloc(text.size()));
            std::memcpy(copy, text.data(), text.size());
            std::string name = std::to_string(i);
            name += ".stp";  // (built in steps: GCC 12 warns falsely on "m" + to_string)
            zip_file_add(archive, name.c_str(), zip_source_buffer(archive, copy, text.size(), 1), 0);
        }
        zip_close(archive);
    }
    ~TempZip() { std::filesystem::remove(Path); }
};

// Sixteen 4 MiB entries: the archive is indexed, each entry expanded and parsed, the models merged.
void BM_LoadContainer(benchmark::State& state) {
    TempZip zip(16, static_cast<std::size_t>(state.range(0)) << 20);
    MeshFormatRegistry registry;
    registry.Register(std::make_shared<BenchReader>());
    for (auto _ : state) {
        auto result = LoadReport::Run([&] { return registry.Load(*ModelSources::ForPath(zip.Path.string())); });
        if (!result.Scene || result.Scene->Nodes().size() != 16) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * 16 * (state.range(0) << 20));
}
BENCHMARK(BM_LoadContainer)->Arg(4)->Unit(benchmark::kMillisecond);

// Bounds and parts of a scene of many small nodes, as the renderer asks for them first.
void BM_BoundsAndParts(benchmark::State& state) {
    auto g = std::make_shared<MeshGeometry>();
    g->Positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const int nodes = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        MeshScene scene;
        for (int i = 0; i < nodes; ++i)
            scene.Add(MeshNode("", g, i % 997 + 1, false, Matrix4x4::CreateTranslation({float(i), 0, 0})));
        state.ResumeTiming();
        benchmark::DoNotOptimize(scene.Bounds());
        benchmark::DoNotOptimize(scene.Parts().size());
    }
    state.SetItemsProcessed(state.iterations() * nodes);
}
BENCHMARK(BM_BoundsAndParts)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
