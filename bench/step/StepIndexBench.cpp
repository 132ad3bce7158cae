// Index throughput, index memory per record and lazy parsing of the Part 21 record index.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "step/StepFile.h"

namespace {

using tessaly::step::StepFile;

// Part 21 text shaped like an exported B-rep: points, directions, placements, curves, topology.
std::string Generate(std::size_t targetBytes, std::size_t maximumRecords) {
    // The framing lines are counted in the target size too, because the loop below measures the
    // whole text and not only its records.
    std::string text =
        "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('generated'),'2;1');\n"
        "FILE_NAME('bench.stp','2026-01-01T00:00:00',('bench'),(''),'gen','gen','');\n"
        "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\nENDSEC;\nDATA;\n";
    // The loop stops after the record that reaches the target, so the extra 256 bytes take that
    // last record's overshoot and the closing lines without another allocation.
    text.reserve(targetBytes + 256);
    // The seed is fixed, so repeated runs of one build index the same text and their figures can
    // be compared.
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> coordinate(-1000.0, 1000.0);
    char line[256];
    std::size_t n = 1;
    // Whichever limit is met first ends the data. Callers pass SIZE_MAX for the limit that should
    // not count.
    while (text.size() < targetBytes && n <= maximumRecords) {
        int length = 0;
        // Eight consecutive numbers give three points and one record of each other kind.
        // References reach back by fixed distances: #12 is a placement that names point #8 and
        // direction #11. This text is only indexed and searched by number, so an EDGE_CURVE may
        // name points and a placement where a real file has vertices and a curve.
        switch (n % 8) {
            case 0:
            case 1:
            case 2:
                length = std::snprintf(line, sizeof line, "#%zu=CARTESIAN_POINT('',(%.6f,%.6f,%.6f));\n", n,
                                       coordinate(random), coordinate(random), coordinate(random));
                break;
            case 3:
                length = std::snprintf(line, sizeof line, "#%zu=DIRECTION('',(0.,0.,1.));\n", n);
                break;
            case 4:
                length = std::snprintf(line, sizeof line, "#%zu=AXIS2_PLACEMENT_3D('',#%zu,#%zu,#%zu);\n", n, n - 4,
                                       n - 1, n - 1);
                break;
            case 5:
                length = std::snprintf(line, sizeof line, "#%zu=EDGE_CURVE('',#%zu,#%zu,#%zu,.T.);\n", n, n - 5, n - 4,
                                       n - 1);
                break;
            case 6:
                length = std::snprintf(line, sizeof line, "#%zu=ORIENTED_EDGE('',*,*,#%zu,.F.);\n", n, n - 1);
                break;
            default:
                // The comment marks stand inside a quoted string, so the indexer has to see them
                // as string content and still find the record's end.
                length = std::snprintf(line, sizeof line, "#%zu=VERTEX_POINT('vertex /* not a comment */',#%zu);\n", n,
                                       n - 7);
                break;
        }
        text.append(line, static_cast<std::size_t>(length));
        ++n;
    }
    text += "ENDSEC;\nEND-ISO-10303-21;\n";
    return text;
}

// Keeps one text, the last one asked for, since the library may call a benchmark several times
// while it settles on an iteration count. Both limits form the key. The returned pointer shares
// ownership, so a caller's text survives a later replacement. There is no lock: callers must not
// run at the same time.
std::shared_ptr<const std::string> Cached(std::size_t bytes, std::size_t records) {
    static std::shared_ptr<const std::string> last;
    static std::size_t lastBytes = 0, lastRecords = 0;
    if (!last || lastBytes != bytes || lastRecords != records) {
        // Releasing the old text first keeps two large texts from being in memory together, unless
        // a caller still holds the old one.
        last.reset();
        last = std::make_shared<const std::string>(Generate(bytes, records));
        lastBytes = bytes;
        lastRecords = records;
    }
    return last;
}

// A view without a copy, valid only while the string lives. Callers therefore hold the shared
// pointer for as long as they use the file, and pass it to Load beside the view.
std::span<const std::uint8_t> BytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Shared body of the indexing benchmarks: one iteration is one Load of the same text. The counters
// come from the last iteration, which is enough because every iteration indexes identical bytes.
void Index(benchmark::State& state, std::size_t bytes, std::size_t records) {
    auto text = Cached(bytes, records);
    std::size_t count = 0, memory = 0;
    for (auto _ : state) {
        auto file = StepFile::Load(BytesOf(*text), text);
        benchmark::DoNotOptimize(file);
        // Indexing only: reading the figures and releasing the index stay off the clock.
        state.PauseTiming();
        count = file->RecordCount();
        memory = file->IndexMemoryBytes();
        // Without this the file would be destroyed at the end of the loop body, after the clock
        // has started again.
        file.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text->size()));
    state.counters["records"] = static_cast<double>(count);
    state.counters["file_MB"] = static_cast<double>(text->size()) / 1e6;
    state.counters["index_bytes_per_record"] = static_cast<double>(memory) / static_cast<double>(count);
}

void BM_Index1MB(benchmark::State& state) {
    Index(state, 1'000'000, SIZE_MAX);
}
void BM_Index10MB(benchmark::State& state) {
    Index(state, 10'000'000, SIZE_MAX);
}
void BM_Index100MB(benchmark::State& state) {
    Index(state, 100'000'000, SIZE_MAX);
}
// With no byte limit the record count alone ends the text, so this case measures many records
// instead of a given size.
void BM_Index5MRecords(benchmark::State& state) {
    Index(state, SIZE_MAX, 5'000'000);
}

BENCHMARK(BM_Index1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Index10MB)->Unit(benchmark::kMillisecond);
// The iteration count is fixed for the two largest texts, so the library runs no trial rounds to
// find one.
BENCHMARK(BM_Index100MB)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Index5MRecords)->Unit(benchmark::kMillisecond)->Iterations(3);

// First parse of a simple record with 10 arguments (the cache never holds it: 200000 records).
void BM_ParseRecord10Arguments(benchmark::State& state) {
    constexpr std::size_t kRecords = 200'000;
    // Built once and kept for the whole process, so repeated calls of the benchmark do not
    // generate it again.
    static const auto text = [] {
        std::string t = "ISO-10303-21;HEADER;ENDSEC;DATA;\n";
        char line[200];
        for (std::size_t n = 1; n <= kRecords; ++n) {
            // The nested list counts as one argument, which makes ten. Each record refers to the
            // next one, and the last to #200001, which has no record; parsing a single record does
            // not need the target.
            const int length =
                std::snprintf(line, sizeof line,
                              "#%zu=SIMPLE_RECORD('name',%zu,2.5,#%zu,.T.,$,*,(1.,2.,3.),-4.25E-3,'');\n", n, n, n + 1);
            t.append(line, static_cast<std::size_t>(length));
        }
        t += "ENDSEC;END-ISO-10303-21;";
        return std::make_shared<const std::string>(std::move(t));
    }();
    // Indexing happens before the loop, so only the parsing is timed.
    auto file = StepFile::Load(BytesOf(*text), text);
    std::int32_t ordinal = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(file->Entity(ordinal));
        // Ordinals run from 0 to 199999 and then start over, so a record comes up again only after
        // all the others.
        if (++ordinal == static_cast<std::int32_t>(kRecords)) ordinal = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseRecord10Arguments);

// Number lookup through the index (all numbers, dense and ascending).
void BM_FindCached(benchmark::State& state) {
    auto text = Cached(10'000'000, SIZE_MAX);
    auto file = StepFile::Load(BytesOf(*text), text);
    const auto count = static_cast<std::int32_t>(file->RecordCount());
    std::int32_t number = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(file->OrdinalOf(number));
        // Generated numbers start at 1 and have no gaps, so going back to 1 and not 0 makes every
        // lookup one that finds a record.
        if (++number > count) number = 1;
    }
}
BENCHMARK(BM_FindCached);

}  // namespace
