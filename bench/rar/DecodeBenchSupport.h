#pragma once
// What the RAR decode benchmarks share: a literal-heavy byte source and the reader-sized sink.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "rar/streams/Stream.h"
#include "testsupport/rar/Rar5DecoderHarness.h"

namespace tessaly::rar::bench {

// Skewed bytes: small values far more often, so codes are short but matches are rare.
inline std::vector<std::uint8_t> LiteralHeavy(std::size_t size) {
    std::vector<std::uint8_t> out(size);
    std::uint32_t state = 12345;
    for (auto& b : out) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const std::uint32_t r = state & 0xFFFF;
        b = static_cast<std::uint8_t>(__builtin_clz(r | 1) * 7 + (state >> 24) % 7);
    }
    return out;
}

// Copies every write into one 64 KiB buffer, as an entry stream copies into its reader's.
class ReaderBufferSink : public Stream {
public:
    bool CanRead() const override { return false; }
    bool CanSeek() const override { return false; }
    std::int32_t Read(std::uint8_t*, std::int32_t) override { return 0; }
    void Write(const std::uint8_t* data, std::int32_t count) override {
        total += static_cast<std::size_t>(count);
        while (count > 0) {
            const std::int32_t n = std::min<std::int32_t>(count, static_cast<std::int32_t>(buffer.size()));
            std::memcpy(buffer.data(), data, static_cast<std::size_t>(n));
            data += n;
            count -= n;
        }
    }
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(65536);
    std::size_t total = 0;
};

// Decodes one entry to its end into `sink`, resuming the decoder as the entry stream does.
template <class Decoder, class Entry>
void DecodeInto(Decoder& decoder, const Entry& entry, Stream& packed, ReaderBufferSink& sink) {
    decoder.DoUnpack(entry, packed, sink);
    while (decoder.RemainingOutput > 0) {
        const std::size_t before = sink.total;
        decoder.DoUnpack();
        if (sink.total == before) break;
    }
}

// The plain bytes of a benchmark stream and their packed form.
struct Prepared {
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> packed;
};

// Times decoding the packed bytes to their end, read in chunks as an entry stream reads them;
// reports the plain bytes per second and the packing ratio.
template <class Decoder, class Entry>
void MeasureDecode(benchmark::State& state, Decoder& decoder, const Entry& entry, const Prepared& s) {
    for (auto _ : state) {
        test::ChunkedReadStream input(s.packed);
        ReaderBufferSink output;
        DecodeInto(decoder, entry, input, output);
        if (output.total != s.data.size()) state.SkipWithError("wrong size");
        benchmark::DoNotOptimize(output.buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.data.size()));
    state.counters["ratio"] = static_cast<double>(s.packed.size()) / static_cast<double>(s.data.size());
}

}  // namespace tessaly::rar::bench
