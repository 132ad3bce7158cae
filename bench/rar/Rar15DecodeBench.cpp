// Decode throughput of the RAR 1.5 decoder beside the RAR 2.0 decoder, in bytes of output per
// second on one core: the same 64 MB text-like entry packed by each format's test encoder, decoded
// into a reader-sized buffer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/rar/DecodeBenchSupport.h"
#include "rar/decoders/Rar4/Unpack.h"
#include "testsupport/rar/Rar15TestEncoder.h"
#include "testsupport/rar/Rar20TestEncoder.h"
#include "testsupport/rar/Rar5DecoderHarness.h"

using namespace tessaly::rar;
using namespace tessaly::rar::test;
using namespace tessaly::rar::bench;

namespace {

constexpr std::size_t EntrySize = 64u << 20;

const std::vector<std::uint8_t>& Text() {
    static const std::vector<std::uint8_t> text = TextLike(EntrySize, 17);
    return text;
}

void Decode(benchmark::State& state, std::uint32_t version, const Prepared& s) {
    Rar4::Unpack decoder;
    Rar4::UnpackEntry entry;
    entry.UncompressedSize = static_cast<std::int64_t>(s.data.size());
    entry.CompressionAlgorithm = version;
    // Once, in full: the stream decodes to the text (the timed runs check the size only).
    if (DecodeEntry(decoder, entry, s.packed) != s.data) {
        state.SkipWithError("the stream does not decode to its text");
        return;
    }
    MeasureDecode(state, decoder, entry, s);
}

void BM_Rar15DecodeTextLike(benchmark::State& state) {
    static const Prepared s = [] {
        Rar15Encoder encoder;
        encoder.Compress(Text());
        return Prepared{Text(), encoder.Finish()};
    }();
    Decode(state, 15, s);
}

void BM_Rar20DecodeTextLike(benchmark::State& state) {
    static const Prepared s = [] {
        Rar20Encoder encoder;
        encoder.Compress(Text());
        return Prepared{Text(), encoder.Finish()};
    }();
    Decode(state, 20, s);
}

}  // namespace

BENCHMARK(BM_Rar15DecodeTextLike)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rar20DecodeTextLike)->Unit(benchmark::kMillisecond);
