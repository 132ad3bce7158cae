// Reading a model file: all its bytes through the file source, as a reader takes them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "scene/sources/FileModelSource.h"

namespace {

using namespace tessaly::scene;

// Arguments: megabytes of the file.
void BM_ReadFileSource(benchmark::State& state) {
    const auto path =
        std::filesystem::temp_directory_path() / ("tessaly-bench-read-" + std::to_string(getpid()) + ".step");
    {
        const std::string line = "#1234567=CARTESIAN_POINT('',(12.5,-3.25,100.));\n";
        // A line is 48 bytes, so the loop stops after 21,846 whole lines at 1,048,608 bytes, 32
        // over 1 MiB; no line is cut where blocks meet.
        std::string block;
        while (block.size() < (1 << 20)) block += line;
        // The enclosing braces end this stream's life before the source is used: its destructor
        // flushes and closes the file, so the reads find all of it.
        std::ofstream out(path, std::ios::binary);
        for (std::int64_t i = 0; i < state.range(0); ++i) out << block;
    }
    FileModelSource source(path.string());
    std::size_t size = 0;
    for (auto _ : state) {
        auto bytes = source.ReadAllBytes();
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    // Counts the bytes really read, taking the last read's length for every iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    std::filesystem::remove(path);
}
BENCHMARK(BM_ReadFileSource)->Arg(40)->Arg(160)->Unit(benchmark::kMillisecond);

}  // namespace
