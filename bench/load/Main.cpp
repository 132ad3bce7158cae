// tessaly-load FILE... [--threads N] [--repeat N]
// Loads each FILE (a folder stands for the model files under it, sorted) through the shell
// loader and the harness registry inside a progress scope and a load report, exactly as the
// application's document state does, and prints one JSON line per file:
// file, ok (the load drew something besides the model's own edge lines), seconds (wall time of the fastest load),
// stages (seconds per load stage of that load), triangles, vertices, nodes, parts, bounds (min then max, in
// millimetres, or null), problems (code, reader, detail), facesLost (faces of the model that could not be drawn),
// solidsLost (solids, shells and assembly components lost before their faces were known),
// slivers (faces narrower than the drawing tolerance, drawn as a strip or left out; no problem),
// peakMemoryBytes (the process's peak resident size so far; run one file per process for a clean
// figure) and cores (processor time over wall time of that load: how many cores it kept busy on
// average), stageCpu (per stage of that load, the processor seconds of the loading thread and
// of all other threads: what a stage still does on one thread).
// --threads caps the worker threads of parallel stages; --repeat loads the file N times.
#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "HarnessRegistry.h"
#include "platform/ProcessInfo.h"
#include "platform/Clock.h"
#include "product/StepSeams.h"
#include "scene/loading/LoadProgress.h"
#include "scene/loading/LoadReport.h"
#include "scene/model/MeshScene.h"
#include "scene/loading/ModelShellLoader.h"

namespace {

using namespace tessaly;
using Json = nlohmann::ordered_json;

struct Run {
    double Seconds = 0;
    double CpuSeconds = 0;
    std::array<std::optional<double>, 6> Stages;             // by LoadStage
    std::array<double, 6> LoadingThreadCpu{}, ProcessCpu{};  // by LoadStage
    scene::LoadResult Result;
};

double Seconds(std::int64_t ticks) {
    return static_cast<double>(ticks) / static_cast<double>(platform::PerformanceFrequency());
}

Run LoadOnce(const std::string& file) {
    Run run;
    double threadCpuAt = 0, processCpuAt = 0;
    std::optional<scene::LoadStage> stage;
    std::int64_t stageStart = 0;
    auto closeStage = [&](std::int64_t now) {
        if (stage) {
            auto& seconds = run.Stages[static_cast<std::size_t>(*stage)];
            seconds = seconds.value_or(0) + Seconds(now - stageStart);
            run.LoadingThreadCpu[static_cast<std::size_t>(*stage)] += platform::ThreadCpuSeconds() - threadCpuAt;
            run.ProcessCpu[static_cast<std::size_t>(*stage)] += platform::ProcessCpuSeconds() - processCpuAt;
        }
        threadCpuAt = platform::ThreadCpuSeconds();
        processCpuAt = platform::ProcessCpuSeconds();
    };
    std::int64_t start = platform::PerformanceCounter();
    const double cpuStart = platform::ProcessCpuSeconds();
    {
        auto progress = scene::LoadProgress::Begin([&](scene::LoadStage s, std::int64_t, std::int64_t) {
            if (stage == s) return;
            std::int64_t now = platform::PerformanceCounter();
            closeStage(now);
            stage = s;
            stageStart = now;
        });
        run.Result = scene::LoadReport::Run([&] { return scene::ModelShellLoader::Load(file, nullptr); });
    }
    std::int64_t end = platform::PerformanceCounter();
    run.CpuSeconds = platform::ProcessCpuSeconds() - cpuStart;
    closeStage(end);
    run.Seconds = Seconds(end - start);
    return run;
}

Json Describe(const std::string& file, const Run& best, const Run& last) {
    Json out;
    const auto& scene = best.Result.Scene;
    out["file"] = file;
    out["ok"] = best.Result.Draws();
    out["seconds"] = best.Seconds;
    Json stages = Json::object();
    for (std::size_t s = 0; s < best.Stages.size(); ++s)
        if (best.Stages[s]) stages[std::string(scene::ToString(static_cast<scene::LoadStage>(s)))] = *best.Stages[s];
    out["stages"] = stages;
    Json stageCpu = Json::object();
    for (std::size_t s = 0; s < best.Stages.size(); ++s)
        if (best.Stages[s])
            stageCpu[std::string(scene::ToString(static_cast<scene::LoadStage>(s)))] = {
                best.LoadingThreadCpu[s], std::max(0.0, best.ProcessCpu[s] - best.LoadingThreadCpu[s])};
    out["stageCpu"] = stageCpu;
    out["triangles"] = scene ? scene->Statistics.TriangleCount : 0;
    out["vertices"] = scene ? scene->Statistics.VertexCount : 0;
    out["nodes"] = scene ? static_cast<std::int64_t>(scene->Nodes().size()) : 0;
    out["parts"] = scene ? static_cast<std::int64_t>(scene->Parts().size()) : 0;
    if (scene && !scene->Bounds().IsEmpty()) {
        // The readers convert every length to millimetres; Unit only names the file's unit.
        const auto& b = scene->Bounds();
        out["bounds"] = {b.Min.X, b.Min.Y, b.Min.Z, b.Max.X, b.Max.Y, b.Max.Z};
    } else {
        out["bounds"] = nullptr;
    }
    Json problems = Json::array();
    for (const auto& p : last.Result.Problems) {
        Json item;
        item["code"] = std::string(scene::ToString(p.Code));
        item["reader"] = p.Reader.empty() ? Json(nullptr) : Json(p.Reader);
        item["detail"] = p.Detail;
        problems.push_back(item);
    }
    out["problems"] = problems;
    out["facesLost"] = last.Result.FacesLost;
    out["solidsLost"] = last.Result.SolidsLost;
    out["slivers"] = last.Result.Slivers;
    out["peakMemoryBytes"] = platform::PeakResidentBytes();
    out["cores"] = best.Seconds > 0 ? best.CpuSeconds / best.Seconds : 0.0;
    return out;
}

std::optional<int> PositiveNumber(const char* text) {
    int value = 0;
    auto end = text + std::char_traits<char>::length(text);
    auto [ptr, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || ptr != end || value < 1) return std::nullopt;
    return value;
}

int Usage() {
    std::cerr << "usage: tessaly-load FILE... [--threads N] [--repeat N]\n";
    return 2;
}

// The file itself, or the files under a folder that a registered reader claims, sorted.
std::vector<std::string> Expand(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) return {path};
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path, error)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        const auto& readers = bench::HarnessRegistry().Readers();
        if (std::any_of(readers.begin(), readers.end(), [&](const auto& r) { return r->CanLoad(name); }))
            files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    int threads = 0, repeat = 1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--threads" || arg == "--repeat") && i + 1 < argc) {
            auto value = PositiveNumber(argv[++i]);
            if (!value) return Usage();
            (arg == "--threads" ? threads : repeat) = *value;
        } else if (!arg.starts_with("--")) {
            for (auto& file : Expand(arg)) files.push_back(std::move(file));
        } else {
            return Usage();
        }
    }
    if (files.empty()) return Usage();

    std::optional<oneapi::tbb::global_control> parallelism;
    if (threads > 0)
        parallelism.emplace(oneapi::tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
    product::StepSeams::InstallShared();

    bool allLoaded = true;
    for (const auto& file : files) {
        Run best, last;
        for (int r = 0; r < repeat; ++r) {
            last = LoadOnce(file);
            if (r == 0 || last.Seconds < best.Seconds) best = last;
        }
        std::cout << Describe(file, best, last).dump() << std::endl;
        allLoaded = allLoaded && best.Result.Draws();
    }
    return allLoaded ? 0 : 1;
}
