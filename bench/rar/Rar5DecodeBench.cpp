// Decode throughput of the RAR5 decoder, in bytes of output per second: synthetic streams from
// the test encoder (literal-heavy: skewed bytes with few matches; text-like) decoded straight
// into a reader-sized buffer, and the largest RAR5 sample archive read through the archive API.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "rar/archive/RarArchive.h"
#include "bench/rar/DecodeBenchSupport.h"
#include "testsupport/rar/Rar5DecoderHarness.h"
#include "testsupport/rar/Rar5TestEncoder.h"

using namespace tessaly::rar;
using namespace tessaly::rar::test;
using namespace tessaly::rar::bench;

namespace {

constexpr std::size_t DataSize = 16u << 20;

const Prepared& Streams(int kind) {
    static Prepared streams[2];
    Prepared& s = streams[kind];
    if (s.packed.empty()) {
        s.data = kind == 0 ? LiteralHeavy(DataSize) : TextLike(DataSize);
        Rar5Encoder encoder;
        encoder.Compress(s.data, 0x400000);
        s.packed = encoder.Finish();
    }
    return s;
}

void Decode(benchmark::State& state, int kind) {
    const Prepared& s = Streams(kind);
    Rar5::Unpack decoder;
    const auto entry = Compressed(static_cast<std::int64_t>(s.data.size()), 0x400000);
    MeasureDecode(state, decoder, entry, s);
}

void BM_Rar5DecodeLiteralHeavy(benchmark::State& state) {
    Decode(state, 0);
}
void BM_Rar5DecodeTextLike(benchmark::State& state) {
    Decode(state, 1);
}

// The largest RAR5 sample (two entries over eight volumes, with filters), through the archive,
// the entry streams and their BLAKE2sp/CRC-32 checks.
void BM_Rar5ExtractLargestFixture(benchmark::State& state) {
    const char* fixtures = std::getenv("TESSALY_FIXTURES");
    const std::filesystem::path path = (fixtures ? std::filesystem::path(fixtures)
                                                 : std::filesystem::path(TESSALY_SOURCE_DIR) / "../shared/fixtures") /
                                       "rar/test_read_format_rar5_multiarchive.part01.rar";
    if (!std::filesystem::exists(path)) {
        state.SkipWithError("public sample files are not present");
        return;
    }
    std::vector<std::uint8_t> buffer(65536);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        auto archive = RarArchive::OpenArchive(path);
        for (const auto& entry : archive->Entries()) {
            auto stream = entry->OpenEntryStream();
            while (const std::int32_t n = stream->Read(buffer.data(), 65536)) bytes += n;
        }
    }
    state.SetBytesProcessed(bytes);
}

}  // namespace

BENCHMARK(BM_Rar5DecodeLiteralHeavy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rar5DecodeTextLike)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rar5ExtractLargestFixture)->Unit(benchmark::kMillisecond);
