// Decode throughput of the RAR5 decoder (bytes of output per second) on synthetic streams
// written by the test encoder: literal-heavy data (skewed bytes, few matches) and text-like data.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tests/rar/Rar5DecoderHarness.h"
#include "tests/rar/Rar5TestEncoder.h"

using namespace tessaly::rar;
using namespace tessaly::rar::test;

namespace {

constexpr std::size_t DataSize = 16u << 20;

std::vector<std::uint8_t> LiteralHeavy(std::size_t size) {
    std::vector<std::uint8_t> out(size);
    std::uint32_t state = 12345;
    for (auto& b : out) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Skewed: small values far more often, so the codes are short but matches are rare.
        std::uint32_t r = state & 0xFFFF;
        b = static_cast<std::uint8_t>(__builtin_clz(r | 1) * 7 + (state >> 24) % 7);
    }
    return out;
}

struct Stream {
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> packed;
};

const Stream& Prepared(int kind) {
    static Stream streams[2];
    Stream& s = streams[kind];
    if (s.packed.empty()) {
        s.data = kind == 0 ? LiteralHeavy(DataSize) : TextLike(DataSize);
        Rar5Encoder encoder;
        encoder.Compress(s.data, 0x400000);
        s.packed = encoder.Finish();
    }
    return s;
}

void Decode(benchmark::State& state, int kind) {
    const Stream& s = Prepared(kind);
    UnpackV2017::Unpack decoder;
    const auto entry = Compressed(static_cast<std::int64_t>(s.data.size()), 0x400000);
    for (auto _ : state) {
        auto out = DecodeEntry(decoder, entry, s.packed, {1u << 16, 1 << 20});
        if (out.size() != s.data.size()) state.SkipWithError("wrong size");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.data.size()));
    state.counters["ratio"] = static_cast<double>(s.packed.size()) / static_cast<double>(s.data.size());
}

void BM_Rar5DecodeLiteralHeavy(benchmark::State& state) { Decode(state, 0); }
void BM_Rar5DecodeTextLike(benchmark::State& state) { Decode(state, 1); }

}  // namespace

BENCHMARK(BM_Rar5DecodeLiteralHeavy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rar5DecodeTextLike)->Unit(benchmark::kMillisecond);
