// Figures for the RAR reader: header walk, checksum throughput and stored extraction.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "rar/archive/RarArchive.h"
#include "rar/headers/FileHeader.h"
#include "rar/streams/Blake2sp.h"
#include "rar/streams/MemoryStream.h"
#include "rar/streams/RarCRC.h"

using namespace tessaly::rar;

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Bytes Vint(std::uint64_t value) {
    Bytes out;
    do {
        std::uint8_t b = value & 0x7F;
        value >>= 7;
        if (value != 0) b |= 0x80;
        out.push_back(b);
    } while (value != 0);
    return out;
}

std::uint32_t Crc(const Bytes& data) { return ~RarCRC::CheckCrc(0xFFFFFFFFu, data); }

Bytes Rar5Header(std::uint64_t type, std::uint64_t flags, const Bytes& body, std::optional<std::uint64_t> dataSize) {
    if (dataSize) flags |= 0x0002;
    Bytes inner = Vint(type);
    for (auto b : Vint(flags)) inner.push_back(b);
    if (dataSize) {
        for (auto b : Vint(*dataSize)) inner.push_back(b);
    }
    inner.insert(inner.end(), body.begin(), body.end());
    Bytes sized = Vint(inner.size());
    sized.insert(sized.end(), inner.begin(), inner.end());
    Bytes out;
    Put32(out, Crc(sized));
    out.insert(out.end(), sized.begin(), sized.end());
    return out;
}

// A RAR5 archive of `count` stored entries of `size` bytes each.
Bytes MakeArchive(int count, std::size_t size) {
    Bytes out = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
    const Bytes main = Rar5Header(1, 0, Vint(0), std::nullopt);
    out.insert(out.end(), main.begin(), main.end());
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    const std::uint32_t crc = Crc(data);
    for (int i = 0; i < count; ++i) {
        const std::string name = "folder/part-" + std::to_string(i) + ".step";
        Bytes body = Vint(0x0004);
        for (auto b : Vint(size)) body.push_back(b);
        body.push_back(0x20);
        Put32(body, crc);
        body.push_back(0);
        body.push_back(1);
        for (auto b : Vint(name.size())) body.push_back(b);
        body.insert(body.end(), name.begin(), name.end());
        const Bytes header = Rar5Header(2, 0, body, size);
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), data.begin(), data.end());
    }
    const Bytes end = Rar5Header(5, 0, Vint(0), std::nullopt);
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

void BM_HeaderScan(benchmark::State& state) {
    const Bytes archive = MakeArchive(static_cast<int>(state.range(0)), 4096);
    for (auto _ : state) {
        MemoryStream stream(std::span<const std::uint8_t>(archive.data(), archive.size()));
        auto rar = RarArchive::OpenArchive(stream);
        benchmark::DoNotOptimize(rar->Entries().Count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["headers/s"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HeaderScan)->Arg(10000)->Unit(benchmark::kMillisecond);

Bytes Payload(std::size_t size) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 11));
    return data;
}

void BM_Crc32(benchmark::State& state) {
    const Bytes data = Payload(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(RarCRC::CheckCrc(0xFFFFFFFFu, data));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_Blake2sp(benchmark::State& state) {
    const Bytes data = Payload(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(Blake2sp::Hash(data));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Blake2sp)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_StoredExtraction(benchmark::State& state) {
    const Bytes archive = MakeArchive(1, static_cast<std::size_t>(state.range(0)));
    std::vector<std::uint8_t> buffer(81920);
    for (auto _ : state) {
        MemoryStream stream(std::span<const std::uint8_t>(archive.data(), archive.size()));
        auto rar = RarArchive::OpenArchive(stream);
        auto entry = rar->Entries().At(0)->OpenEntryStream();
        while (entry->Read(buffer.data(), static_cast<std::int32_t>(buffer.size())) > 0) {
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StoredExtraction)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
