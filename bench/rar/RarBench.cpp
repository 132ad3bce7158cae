// Figures for the RAR reader: header walk, checksum throughput, stored extraction, and the key
// derivations: whole, and how soon one stops once the load's deadline has passed.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "rar/archive/RarArchive.h"
#include "rar/crypto/CryptKey3.h"
#include "rar/crypto/CryptKey5.h"
#include "rar/headers/FileHeader.h"
#include "rar/streams/Blake2sp.h"
#include "rar/streams/MemoryStream.h"
#include "rar/streams/RarCRC.h"
#include "testsupport/rar/RarTestWriter.h"

using namespace tessaly;
using namespace tessaly::rar;

namespace {

using rar::testing::Bytes;
using rar::testing::TestEntry;

// A RAR5 archive of `count` stored entries of `size` bytes each.
Bytes MakeArchive(int count, std::size_t size) {
    // Bytes are i * 7 modulo 256, so i = 37 gives 259 - 256 = 3, and the pattern repeats every 256
    // bytes. All entries carry the same data and differ only in the number in their name.
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<TestEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) entries.push_back({"folder/part-" + std::to_string(i) + ".step", data});
    return rar::testing::WriteRar5(entries);
}

void BM_HeaderScan(benchmark::State& state) {
    const Bytes archive = MakeArchive(static_cast<int>(state.range(0)), 4096);
    for (auto _ : state) {
        // Stream and archive are made anew in each pass, so no pass can reuse headers parsed by
        // the one before.
        MemoryStream stream(std::span<const std::uint8_t>(archive.data(), archive.size()));
        auto rar = RarArchive::OpenArchive(stream);
        benchmark::DoNotOptimize(rar->Entries().Count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // kIsRate divides the total by the elapsed time: 10000 entries walked in 20 ms would show as
    // 500,000 per second.
    state.counters["headers/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HeaderScan)->Arg(10000)->Unit(benchmark::kMillisecond);

Bytes Payload(std::size_t size) {
    Bytes data(size);
    // The i >> 11 term shifts the pattern by one every 2048 bytes: byte 0 is 0, while byte 2048 is
    // 0 + 1 = 1. The data therefore repeats only after 256 * 2048 bytes, or 512 KiB.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 11));
    return data;
}

void BM_Crc32(benchmark::State& state) {
    const Bytes data = Payload(static_cast<std::size_t>(state.range(0)));
    // All bits set is the usual starting value of a CRC-32 register.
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
        // Reads until the entry reports no more bytes and drops the data. At 81920 bytes a call,
        // 64 MiB takes at least 820 reads. The entry stream, archive and memory stream are then
        // destroyed in that order, the reverse of their creation.
        while (entry->Read(buffer.data(), static_cast<std::int32_t>(buffer.size())) > 0) {
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StoredExtraction)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

// RAR5's key at the largest iteration count real archives use.
void BM_Rar5KeyDerivation(benchmark::State& state) {
    std::vector<std::uint8_t> salt(16, 5);
    // PBKDF2 appends the block number to the salt as four big-endian bytes; this is block 1.
    salt.insert(salt.end(), {0, 0, 0, 1});
    for (auto _ : state)
        benchmark::DoNotOptimize(CryptKey5::GenerateRarPBKDF2Key("password", salt, 1u << CryptKey5::MaxUsedLg2Count));
}
BENCHMARK(BM_Rar5KeyDerivation)->Unit(benchmark::kMillisecond);

void BM_Rar3KeyDerivation(benchmark::State& state) {
    std::array<std::uint8_t, 16> key{}, iv{};
    for (auto _ : state) {
        // Password and salt are the same in each pass, so every iteration repeats the same
        // derivation into key and iv.
        CryptKey3::DeriveKey("password", std::vector<std::uint8_t>(8, 1), key, iv);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_Rar3KeyDerivation)->Unit(benchmark::kMillisecond);

// From the start of the largest RAR5 derivation to its end by a deadline that passed at once.
void BM_Rar5KeyDerivationStopsAtTheDeadline(benchmark::State& state) {
    std::vector<std::uint8_t> salt(16, 5);
    salt.insert(salt.end(), {0, 0, 0, 1});
    // The check answers true from the first time it is asked, so the measured time is what the
    // derivation spends before it asks, plus throwing and catching the TimeoutError. The function
    // is handed over by address and has to outlive the calls, hence its place outside the loop.
    const std::function<bool()> passed = [] { return true; };
    for (auto _ : state) {
        try {
            CryptKey5::GenerateRarPBKDF2Key("password", salt, 1u << CryptKey5::MaxUsedLg2Count, &passed);
        } catch (const TimeoutError&) {
        }
    }
}
BENCHMARK(BM_Rar5KeyDerivationStopsAtTheDeadline)->Unit(benchmark::kMicrosecond);

}  // namespace
