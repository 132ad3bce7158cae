// The thumbnail handler with a 2 s load limit on a zip of many large entries, each a STEP header
// followed by hundreds of megabytes of spaces (a few megabytes packed): the seconds until the
// handler gives up, and the process's peak memory (counter peak_MB).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "product/Settings.h"
#include "shell/Handlers/StepHandlers.h"
#include "shell/Hosting/ComHosting.h"

namespace {

using namespace tessaly;
using namespace tessaly::shell;

// Low byte first, as zip fields are stored; bits above the lowest 16 are dropped.
void Put16(std::string& out, std::uint32_t v) {
    out.append({char(v & 0xFF), char((v >> 8) & 0xFF)});
}
// The low half goes first, so 0x04034b50 becomes the bytes 50 4B 03 04.
void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// One entry's bytes deflated once (streamed, so the setup itself holds little), then stored
// under every name: the archive is small, its entries are not.
void WriteBombZip(const std::filesystem::path& path, int entries, std::size_t entryBytes) {
    const std::string head = "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n";
    std::vector<unsigned char> spaces(1 << 20, ' ');
    z_stream z{};
    // Negative window bits give raw deflate without zlib's header and checksum, which is the form
    // a zip entry holds; the checksum is therefore kept separately in crc.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string packed;
    std::vector<unsigned char> out(1 << 16);
    // The checksum covers the unpacked bytes, so it must take the same pieces in the same order as
    // feed does.
    std::uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(head.data()), static_cast<uInt>(head.size()));
    auto feed = [&](const unsigned char* data, std::size_t size, int flush) {
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = static_cast<uInt>(size);
        // A completely filled output buffer may mean that more is pending, so deflate is called
        // again until it leaves room.
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, flush);
            packed.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    };
    feed(reinterpret_cast<const unsigned char*>(head.data()), head.size(), Z_NO_FLUSH);
    // entryBytes must be at least the header's 36 bytes, or the unsigned subtraction wraps. For
    // 480 MiB this makes 479 full chunks and a last one of 1,048,540 bytes.
    for (std::size_t left = entryBytes - head.size(); left > 0;) {
        const std::size_t n = std::min(left, spaces.size());
        crc = crc32(crc, spaces.data(), static_cast<uInt>(n));
        feed(spaces.data(), n, Z_NO_FLUSH);
        left -= n;
    }
    // Without new input, this drains what deflate still holds and writes the end of the stream;
    // packed is complete only afterwards.
    feed(nullptr, 0, Z_FINISH);
    deflateEnd(&z);

    std::ofstream file(path, std::ios::binary);
    std::string central;
    // Offsets and sizes are plain 32-bit fields, so the archive and each unpacked entry must stay
    // below 4 GiB.
    std::uint32_t offset = 0;
    for (int i = 0; i < entries; ++i) {
        const std::string name = "part" + std::to_string(100 + i) + ".step";
        // One builder serves both headers, so their shared fields agree: 30 bytes plus the name
        // locally, 46 plus the name in the central directory.
        auto header = [&](bool inCentral) {
            std::string h;
            Put32(h, inCentral ? 0x02014b50 : 0x04034b50);
            if (inCentral) Put16(h, 20);
            Put16(h, 20);
            Put16(h, 0);
            Put16(h, 8);  // deflated
            Put32(h, 0);  // time and date
            Put32(h, crc);
            Put32(h, static_cast<std::uint32_t>(packed.size()));
            Put32(h, static_cast<std::uint32_t>(entryBytes));
            Put16(h, static_cast<std::uint32_t>(name.size()));
            Put16(h, 0);
            if (inCentral) {
                Put16(h, 0);
                Put16(h, 0);
                Put16(h, 0);
                Put32(h, 0);
                Put32(h, offset);
            }
            return h + name;
        };
        const std::string local = header(false);
        // Must come before offset advances, since the central record stores where this entry's
        // local header begins.
        central += header(true);
        file << local << packed;
        offset += static_cast<std::uint32_t>(local.size() + packed.size());
    }
    std::string end;
    Put32(end, 0x06054b50);
    // Four zero bytes fill two 16-bit fields, both disk numbers.
    Put32(end, 0);
    Put16(end, static_cast<std::uint32_t>(entries));
    Put16(end, static_cast<std::uint32_t>(entries));
    Put32(end, static_cast<std::uint32_t>(central.size()));
    // After the loop, offset is the length of all entries and so the start of the central
    // directory.
    Put32(end, offset);
    Put16(end, 0);
    file << central << end;
}

double PeakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in KiB. It is a high-water mark that does not fall when memory is
    // freed.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Arguments: entries, megabytes per entry.
void BM_ThumbnailGivesUpOnAnArchiveBomb(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / ("tessaly-bench-bomb-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    const auto zip = folder / "parts.zip";
    WriteBombZip(zip, static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)) << 20);
    ComHosting::Initialize();
    product::Settings::Current().SetMaximumHandlerLoadSeconds(2);
    // Taken after the archive is built, as peak_MB includes the setup's peak and cannot be lower;
    // only a rise above this figure comes from the handler.
    const double before = PeakMegabytes();
    bool failed = true;
    for (auto _ : state) {
        ComPtr<IClassFactory> factory;
        const auto id = GUID::FromString(StepThumbnailHandler::Clsid);
        ComHosting::GetClassObject(&id, &IClassFactory::Iid, factory.Put());
        ComPtr<IInitializeWithFile> handler;
        factory->CreateInstance(nullptr, IInitializeWithFile::Iid, handler.Put());
        // The clock starts once the handler exists, so creating the factory and the object is not
        // timed.
        const auto start = std::chrono::steady_clock::now();
        // Any result but S_OK counts as giving up, and gave_up reports the last iteration's
        // outcome.
        failed = handler->Initialize(zip.c_str(), STGM_READ) != S_OK;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["setup_peak_MB"] = before;
    state.counters["peak_MB"] = PeakMegabytes();
    state.counters["gave_up"] = failed ? 1 : 0;
    std::filesystem::remove_all(folder);
}
// 16 entries of 480 MiB unpack to 7.5 GiB in total. Manual time makes the library use the span set
// in the loop, and the fixed count keeps it from choosing its own number of these slow runs.
BENCHMARK(BM_ThumbnailGivesUpOnAnArchiveBomb)
    ->Args({16, 480})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kSecond);

}  // namespace
