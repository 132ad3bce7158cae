// Thumbnails from process start: each iteration runs the freedesktop thumbnailer command
// (tessaly-thumbnailer -s 256 FILE OUT.png) as a file manager does and times it from the start
// of the process to its end (the PNG is written just before). "Tiny" is a model of two small
// parts, so its time is the thumbnailer's own fixed cost; "Assembly10MB" is the generated 10 MB
// STEP assembly. Caches: "Warm" as a user's second thumbnail finds them; "NoProgramCache" with an
// empty program cache but the driver's own shader cache warm; "Cold" with both empty (the first
// thumbnail after installing or a driver update). Quiet and loaded runs apart: the machine's load
// shows in every figure.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/ChildProcess.h"
#include "platform/ProcessInfo.h"
#include "platform/XdgPaths.h"
#include "testsupport/step/StepAssemblyWriter.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaly;

enum Model { Tiny, Assembly10MB };
enum Caches { Warm, NoProgramCache, Cold };

// A folder of the benchmark's own for the models and cache folders, removed at the end.
const fs::path& WorkFolder() {
    static const fs::path folder = [] {
        fs::path path =
            fs::temp_directory_path() / ("tessaly-thumbnail-bench-" + std::to_string(platform::ProcessId()));
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

const fs::path& ModelFile(Model model) {
    static fs::path files[2];
    fs::path& file = files[model];
    if (file.empty()) {
        bench::StepAssemblyOptions options;
        if (model == Tiny) {
            options.TargetBytes = 16u << 10;
            options.Parts = 2;
            options.PlacementsPerPart = 1;
        }
        file = WorkFolder() / (model == Tiny ? "tiny.step" : "assembly10.step");
        std::ofstream(file, std::ios::binary) << bench::WriteStepAssembly(options);
    }
    return file;
}

// Sets an environment variable for the children started meanwhile, and restores it.
class ChildEnvironment {
public:
    ChildEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        Set(value);
    }
    ~ChildEnvironment() { Set(old_); }
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;

private:
    void Set(const std::optional<std::string>& value) {
        if (value)
            ::setenv(name_, value->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    const char* name_;
    std::optional<std::string> old_;
};

void Thumbnail(benchmark::State& state) {
    const auto model = static_cast<Model>(state.range(0));
    const auto caches = static_cast<Caches>(state.range(1));
    const fs::path file = ModelFile(model), out = WorkFolder() / "thumbnail.png";
    // The driver's cache stays where it is unless it is to be empty too; the product's cache
    // folder follows XDG_CACHE_HOME.
    const fs::path mesaCache = platform::CacheHome() / "mesa_shader_cache";
    ChildEnvironment mesa("MESA_SHADER_CACHE_DIR", caches == Cold ? std::optional<std::string>() : mesaCache.string());
    const fs::path emptyCache = WorkFolder() / "cache";
    ChildEnvironment home("XDG_CACHE_HOME", caches == Warm ? std::optional<std::string>(platform::CacheHome().string())
                                                           : emptyCache.string());
    auto run = [&] {
        auto child = platform::ChildProcess::Start(TESSALY_THUMBNAILER, {"-s", "256", file.string(), out.string()});
        return child.Wait(std::chrono::minutes(2));
    };
    if (caches == Warm) run();  // fills the caches
    int failures = 0;
    for (auto _ : state) {
        if (caches != Warm) fs::remove_all(emptyCache);
        const auto start = std::chrono::steady_clock::now();
        const auto exit = run();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (exit != 0) ++failures;
    }
    if (failures > 0) state.SkipWithError("the thumbnailer failed");
}

BENCHMARK(Thumbnail)
    ->ArgNames({"model", "caches"})
    ->ArgsProduct({{Tiny, Assembly10MB}, {Warm, NoProgramCache, Cold}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(12)
    ->Repetitions(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(WorkFolder(), ignored);
    return 0;
}
