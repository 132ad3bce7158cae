// The refresh event and the key store: how soon a waiter wakes after a set (a ping-pong of two
// events between two threads, so one iteration is two wake-ups), and what reading and changing a
// hive of the size of the shell registration costs.
#include <benchmark/benchmark.h>

#include "platform/KeyStore.h"
#include "platform/NamedEvent.h"

#include <atomic>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {

using namespace tessaly::platform;

std::filesystem::path BenchFolder() {
    auto folder = std::filesystem::temp_directory_path() / ("tessaly-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    return folder;
}

void BM_NamedEventPingPong(benchmark::State& state) {
    auto folder = BenchFolder();
    auto ping = NamedEvent::CreateOrOpen("Local\\Bench.Ping", folder);
    auto pong = NamedEvent::CreateOrOpen("Local\\Bench.Pong", folder);
    std::atomic<bool> stop{false};
    std::thread partner([&] {
        auto myPing = NamedEvent::CreateOrOpen("Local\\Bench.Ping", folder);
        auto myPong = NamedEvent::CreateOrOpen("Local\\Bench.Pong", folder);
        while (myPing->Wait() && !stop) {
            myPing->Reset();
            myPong->Set();
        }
    });
    for (auto _ : state) {
        ping->Set();
        pong->Wait();
        pong->Reset();
    }
    stop = true;
    ping->Set();
    partner.join();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_NamedEventPingPong)->UseRealTime();

// A hive holding what the shell integration registers: two classes and five extensions.
RegistryKey RegistrationHive(const std::filesystem::path& file) {
    auto root = RegistryKey::OpenFile(file, true);
    for (const char* clsid : {"{a3f1c791-25ad-4cd9-828f-cf2da4bc2595}", "{931637e5-348b-409b-9422-670871d140a3}"}) {
        auto key = root.CreateSubKey(std::string("Software\\Classes\\CLSID\\") + clsid);
        key.SetValue("", RegistryValue::String("Tessaly Handler"));
        key.SetValue("Version", RegistryValue::String("1.0.0"));
        auto server = key.CreateSubKey("InprocServer32");
        server.SetValue("", RegistryValue::String("/var/lib/Brennix Labs/TessalyShell/TessalyPreview.1.0.0.so"));
        server.SetValue("ThreadingModel", RegistryValue::String("Both"));
    }
    for (const char* extension : {".step", ".stp", ".p21", ".igs", ".iges"}) {
        auto shellEx =
            root.CreateSubKey(std::string("Software\\Classes\\SystemFileAssociations\\") + extension + "\\ShellEx");
        shellEx.CreateSubKey("{e357fccd-a995-4576-b01f-234630154e96}").SetValue("", RegistryValue::String("{a3f1}"));
        shellEx.CreateSubKey("{8895b1c6-b41f-4c1c-a562-0d564250836f}").SetValue("", RegistryValue::String("{9316}"));
    }
    return root;
}

void BM_KeyStoreRead(benchmark::State& state) {
    auto folder = BenchFolder();
    auto root = RegistrationHive(folder / "hive.json");
    auto changed = state.range(0) != 0;
    std::uint32_t n = 0;
    for (auto _ : state) {
        if (changed) {
            state.PauseTiming();
            root.SetValue("Counter", RegistryValue::DWord(++n));
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(
            root.OpenSubKey("Software\\Classes\\CLSID\\{a3f1c791-25ad-4cd9-828f-cf2da4bc2595}\\InprocServer32")
                ->GetString(""));
    }
    std::filesystem::remove_all(folder);
}
// 0: the file is unchanged since the last read (cached); 1: every read parses a new file.
BENCHMARK(BM_KeyStoreRead)->Arg(0)->Arg(1);

void BM_KeyStoreWrite(benchmark::State& state) {
    auto folder = BenchFolder();
    auto root = RegistrationHive(folder / "hive.json");
    std::uint32_t n = 0;
    for (auto _ : state) root.SetValue("Counter", RegistryValue::DWord(++n));
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_KeyStoreWrite);

}  // namespace
