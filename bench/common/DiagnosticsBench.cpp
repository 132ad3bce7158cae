// The cost of one trace through the facade: with the log off (the switch cache is fresh), and
// with the log recording hashed sites.
#include "common/Diagnostics.h"
#include "common/DiagnosticsContext.h"
#include "common/DiagnosticsLog.h"
#include "common/Format.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>

using namespace tessaly::common;
namespace fs = std::filesystem;

namespace {
struct Folder {
    fs::path path = fs::temp_directory_path() / ("tessaly-bench-" + std::to_string(getpid()));
    Folder() { fs::create_directories(path); }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

constexpr const char* TraceText =
    "Cannot open '/home/user/models/bracket.step': System.IO.IOException: The process cannot access the file. "
    "(0x80070020)";

std::shared_ptr<DiagnosticsLog> MakeLog(const fs::path& folder, DiagnosticsLevel level) {
    DiagnosticsLog::Options options;
    options.MakeContext = [](DiagnosticsContext::FailureCallback) -> std::unique_ptr<DiagnosticsContext> {
        return nullptr;  // the context block is not what is measured
    };
    auto log = std::make_shared<DiagnosticsLog>(folder / "Diagnostics", "Tessaly Preview", "1.0.0.0", options);
    log->Enable(level);
    return log;
}
}  // namespace

// A trace with no sink and no log: the facade's floor.
static void BM_TraceWithoutLog(benchmark::State& state) {
    for (auto _ : state) TESSALY_TRACE_WARNING(TraceText);
}
BENCHMARK(BM_TraceWithoutLog);

// The log's part of a trace with recording off: one look at the cached switch.
static void BM_SiteWithLogOff(benchmark::State& state) {
    Folder folder;
    auto log = MakeLog(folder.path, DiagnosticsLevel::Off);
    for (auto _ : state) log->Site(DiagnosticsSeverity::Warning, "Loader", "Load", TraceText);
}
BENCHMARK(BM_SiteWithLogOff);

// Recording: hash, exception patterns, time stamp and one appended line.
static void BM_SiteWithLogOn(benchmark::State& state) {
    Folder folder;
    auto log = MakeLog(folder.path, DiagnosticsLevel::Errors);
    std::int64_t count = 0;
    for (auto _ : state) {
        log->Site(DiagnosticsSeverity::Warning, "Loader", "Load", TraceText);
        // Stay below the size cap so every iteration writes.
        if (++count % 50000 == 0) {
            state.PauseTiming();
            log->Clear();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_SiteWithLogOn);

static void BM_FormatNumbers(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            Format("shown with {0:N0} of its {1:N0} triangles, {2:0.##} mm", 250000, 1234567, 12.3456));
    }
}
BENCHMARK(BM_FormatNumbers);
