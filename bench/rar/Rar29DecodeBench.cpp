// Decode throughput of the RAR 2.9 decoder, in bytes of output per second: LZ and PPM streams
// from the test encoder decoded into a reader-sized buffer, and the RAR 2.9 sample archives
// (LZ and PPM, one of them over volumes) read through the archive API, each repeated.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "rar/archive/RarArchive.h"
#include "rar/decoders/Rar4/Unpack.h"
#include "bench/rar/DecodeBenchSupport.h"
#include "testsupport/rar/Rar29TestEncoder.h"
#include "testsupport/rar/Rar5DecoderHarness.h"

using namespace tessaly::rar;
using namespace tessaly::rar::test;
using namespace tessaly::rar::bench;

namespace {

constexpr std::size_t LzSize = 16u << 20;
constexpr std::size_t PpmSize = 4u << 20;

std::filesystem::path FixturesDir() {
    const char* fixtures = std::getenv("TESSALY_FIXTURES");
    return fixtures ? std::filesystem::path(fixtures)
                    : std::filesystem::path(TESSALY_SOURCE_DIR) / "../shared/fixtures";
}

// Every public STEP sample one after another: real text of the kind these archives carry.
std::vector<std::uint8_t> StepText() {
    std::vector<std::uint8_t> out;
    std::vector<std::filesystem::path> files;
    const auto dir = FixturesDir() / "step";
    if (!std::filesystem::exists(dir)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        out.insert(out.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

// 0: LZ literal-heavy, 1: LZ text-like, 2: PPM text-like (order 6, 16 MiB model), 3: PPM over
// the STEP samples (same model).
const Prepared& Streams(int kind) {
    static Prepared streams[4];
    Prepared& s = streams[kind];
    if (s.packed.empty()) {
        Rar29Encoder encoder;
        if (kind == 0) {
            s.data = LiteralHeavy(LzSize);
            encoder.Compress(s.data);
            s.packed = encoder.Finish();
        } else if (kind == 1) {
            s.data = TextLike(LzSize);
            encoder.Compress(s.data);
            s.packed = encoder.Finish();
        } else {
            s.data = kind == 2 ? TextLike(PpmSize) : StepText();
            if (s.data.empty()) return s;
            encoder.PpmBlock(s.data, 6, 16, true);
            s.packed = encoder.Bytes();
        }
    }
    return s;
}

void Decode(benchmark::State& state, int kind) {
    const Prepared& s = Streams(kind);
    if (s.packed.empty()) {
        state.SkipWithError("public sample files are not present");
        return;
    }
    Rar4::Unpack decoder;
    Rar4::UnpackEntry entry;
    entry.UncompressedSize = static_cast<std::int64_t>(s.data.size());
    MeasureDecode(state, decoder, entry, s);
}

void BM_Rar29DecodeLzLiteralHeavy(benchmark::State& state) {
    Decode(state, 0);
}
void BM_Rar29DecodeLzTextLike(benchmark::State& state) {
    Decode(state, 1);
}
void BM_Rar29DecodePpmTextLike(benchmark::State& state) {
    Decode(state, 2);
}
void BM_Rar29DecodePpmStepSamples(benchmark::State& state) {
    Decode(state, 3);
}

// A RAR 2.9 sample read whole through the archive, the entry streams and their CRC-32 checks.
void Extract(benchmark::State& state, const char* file) {
    const std::filesystem::path path = FixturesDir() / "rar" / file;
    if (!std::filesystem::exists(path)) {
        state.SkipWithError("public sample files are not present");
        return;
    }
    std::vector<std::uint8_t> buffer(65536);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        auto archive = RarArchive::OpenArchive(path);
        for (const auto& entry : archive->Entries()) {
            if (entry->IsDirectory()) continue;
            auto stream = entry->OpenEntryStream();
            while (const std::int32_t n = stream->Read(buffer.data(), 65536)) bytes += n;
        }
    }
    state.SetBytesProcessed(bytes);
}

// LZ: 1 MiB of binary data; PPM: the volume set split into _aa ... _ae.
void BM_Rar29ExtractBinaryFixture(benchmark::State& state) {
    Extract(state, "test_read_format_rar_binary_data.rar");
}
void BM_Rar29ExtractPpmVolumesFixture(benchmark::State& state) {
    Extract(state, "test_read_large_splitted_rar_aa");
}
void BM_Rar29ExtractMultiBlockFixture(benchmark::State& state) {
    Extract(state, "test_read_format_rar_multi_lzss_blocks.rar");
}

}  // namespace

BENCHMARK(BM_Rar29DecodeLzLiteralHeavy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rar29DecodeLzTextLike)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rar29DecodePpmTextLike)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rar29DecodePpmStepSamples)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rar29ExtractBinaryFixture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rar29ExtractPpmVolumesFixture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rar29ExtractMultiBlockFixture)->Unit(benchmark::kMillisecond);
