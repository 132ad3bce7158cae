// Settings files: writing the JSON, the atomic file save and loading, for a settings object of
// the size the product keeps (about sixty values), and the discovery of the picture formats.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>
#include <sstream>

#include "common/JsonBasedSettings.h"
#include "common/imaging/ImageFormat.h"

namespace {

using namespace tessaly::common;

// Sixty values, twenty each of bool, int and colour. The names set in the constructor and those
// declared in Contract must stay the same.
class BenchSettings : public JsonBasedSettings<BenchSettings> {
public:
    BenchSettings() {
        for (int i = 0; i < 20; ++i) {
            SetPropertyValue(i % 2 == 0, "Flag" + std::to_string(i));
            SetPropertyValue(i * 1000, "Number" + std::to_string(i));
            SetPropertyValue(D3DCOLORVALUE{0.1f * i, 0.5f, 0.25f, 1}, "Color" + std::to_string(i));
        }
    }
    // Disposes here, while the derived part of the object still exists; in the base destructor it
    // would already be gone.
    ~BenchSettings() override { Dispose(); }
    static const JsonContract<BenchSettings>& Contract() {
        // Built once, on the first call, and kept until the program ends, so the pointers the
        // benchmarks pass stay valid.
        static const JsonContract<BenchSettings> contract = [] {
            JsonContract<BenchSettings> c;
            for (int i = 0; i < 20; ++i) {
                c.Property<bool>("Flag" + std::to_string(i));
                c.Property<int>("Number" + std::to_string(i));
                c.Property<D3DCOLORVALUE>("Color" + std::to_string(i));
            }
            return c;
        }();
        return contract;
    }
};

// The process id keeps parallel runs apart. Each file benchmark removes the folder at its end, so
// the next must call this again before it writes.
std::filesystem::path BenchFolder() {
    auto folder = std::filesystem::temp_directory_path() / ("tessaly-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    return folder;
}

void BM_SettingsToJson(benchmark::State& state) {
    BenchSettings settings;
    for (auto _ : state) {
        // A new stream each time, so the text never grows from one iteration to the next.
        std::ostringstream out;
        settings.Serialize(out, &BenchSettings::Contract(), true);
        benchmark::DoNotOptimize(out.str().size());
    }
}
BENCHMARK(BM_SettingsToJson);

void BM_SettingsSaveFile(benchmark::State& state) {
    auto folder = BenchFolder();
    BenchSettings settings;
    settings.FilePath = folder / "settings.json";
    for (auto _ : state) settings.Serialize(&BenchSettings::Contract(), true, 0);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SettingsSaveFile)->Unit(benchmark::kMicrosecond);

void BM_SettingsLoadFile(benchmark::State& state) {
    auto folder = BenchFolder();
    {
        // The inner scope destroys the writing object before the first load is timed.
        BenchSettings settings;
        settings.FilePath = folder / "settings.json";
        settings.Serialize(&BenchSettings::Contract(), true, 0);
    }
    for (auto _ : state) {
        // The loaded object is destroyed at the end of each iteration, so the time includes its
        // disposal.
        auto loaded = BenchSettings::Deserialize(folder / "settings.json", &BenchSettings::Contract(), true);
        benchmark::DoNotOptimize(loaded.get());
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SettingsLoadFile)->Unit(benchmark::kMicrosecond);

void BM_ImageFormatDiscovery(benchmark::State& state) {
    // Calls Build itself, so the list is made anew each time.
    for (auto _ : state) benchmark::DoNotOptimize(ImageFormat::Build(false).size());
}
BENCHMARK(BM_ImageFormatDiscovery)->Unit(benchmark::kMillisecond);

}  // namespace
