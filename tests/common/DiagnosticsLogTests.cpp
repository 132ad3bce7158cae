/*
 * Tests the log, its on/off switch and the machine facts it writes, partly through tables for the
 * pure functions and partly through LogFixture. The fixture gives a log its own temporary folder,
 * a clock that moves only by Advance, and a made-up file tree as the machine. Recording starts
 * through Enable or through a switch file written directly; the log caches its state for 5000 ms,
 * so after a direct write the clock has to move before the change is seen. Results are read back
 * through Bodies, which cuts the time and thread number so that lines can be compared.
 */
#include "common/Diagnostics.h"
#include "common/DiagnosticsContext.h"
#include "common/DiagnosticsLog.h"
#include "common/DiagnosticsSwitch.h"
#include "platform/Exceptions.h"
#include "platform/ProcessInfo.h"

#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace tessaly::common;
using tessaly::testing::ReadFile;
using tessaly::testing::TempDir;
using tessaly::testing::WriteFile;
namespace fs = std::filesystem;

namespace {

// Text after the last line break counts as a line, but a closing line break adds no empty one:
// "a\r\nb" gives "a" and "b", "a\r\n" gives just "a".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The part of a line after its time and thread number.
std::string Body(const std::string& line) {
    // Without a space, first + 1 wraps to 0 and the second search fails as well, so a line with
    // fewer than two spaces comes back unchanged.
    auto first = line.find(' ');
    auto second = line.find(' ', first + 1);
    return second == std::string::npos ? line : line.substr(second + 1);
}

std::vector<std::string> Bodies(const fs::path& file) {
    std::vector<std::string> bodies;
    // Body would cut the mark and the word after it, turning "# system 6.1" into "6.1", so these
    // lines are kept whole.
    for (const auto& line : Lines(ReadFile(file))) bodies.push_back(line.rfind("# ", 0) == 0 ? line : Body(line));
    return bodies;
}

// Counts lines that match in full, for records whose text is known to the end; Contains accepts a
// prefix, for lines that end in a time or in facts of the real machine.
std::size_t Count(const std::vector<std::string>& lines, const std::string& body) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), body));
}

bool Contains(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// A log over a temporary folder with a hand-moved clock and a fake machine.
struct LogFixture {
    // Declared first and so destroyed last, after the fixture has let go of the log that writes
    // here. The member machine is also built from it and has to come later.
    TempDir dir;
    // Shared with the TickCount function, which holds its own pointer, so the clock stays valid
    // for as long as the log can ask for it.
    std::shared_ptr<std::atomic<std::int64_t>> tick = std::make_shared<std::atomic<std::int64_t>>(1'000'000);
    std::shared_ptr<DiagnosticsLog> log;
    fs::path machine = dir / "machine";

    explicit LogFixture(bool failingAdapters = false) {
        fs::create_directories(machine / "proc/sys/kernel");
        fs::create_directories(machine / "etc");
        WriteFile(machine / "proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
        WriteFile(machine / "proc/sys/kernel/arch", "x86_64\n");
        WriteFile(machine / "etc/os-release", "ID=debian\nVERSION_ID=\"12\"\n");
        // The two spaces before "@" are deliberate input: each becomes an underscore of its own in
        // the machine line.
        WriteFile(machine / "proc/cpuinfo", "processor\t: 0\nmodel name\t: Example CPU  @ 2.0GHz\n");
        // 16777216 kB are 16 GiB, of which 4194304 kB or a quarter are available, so the load is
        // 75 %.
        WriteFile(machine / "proc/meminfo", "MemTotal:       16777216 kB\nMemAvailable:    4194304 kB\n");
        DiagnosticsLog::Options options;
        options.TickCount = [t = tick] { return t->load(); };
        // A local copy lets the function below capture the path by value; it runs after this
        // constructor may have ended and must not depend on the fixture.
        fs::path root = machine;
        options.MakeContext = [root, failingAdapters](DiagnosticsContext::FailureCallback onFailure) {
            DiagnosticsContext::Sources sources{tessaly::platform::SystemFacts(root), nullptr, nullptr};
            sources.Adapters = [failingAdapters]() -> std::vector<tessaly::platform::GraphicsAdapter> {
                // Throwing here stands for a machine where adapters cannot be listed, which the
                // log has to mark as a failed fact.
                if (failingAdapters) throw tessaly::NotSupportedError("no EGL here");
                return {{"llvmpipe (LLVM 15.0.6, 256 bits)", 0, 0, "22.3.6.0", 0, true}};
            };
            return std::make_unique<DiagnosticsContext>(std::move(onFailure), std::move(sources));
        };
        log = std::make_shared<DiagnosticsLog>(dir / "Diagnostics", "Tessaly Preview", "1.0.0.0", options);
    }
    fs::path File() const { return log->LogFilePath(); }
    void Advance(std::int64_t ms) { *tick += ms; }
    // Writes the file past the log, as another process would. The folder may not exist yet,
    // because a log that records nothing has no need of it.
    void SwitchFile(const std::string& text) {
        fs::create_directories(log->DirectoryPath());
        WriteFile(log->SwitchFilePath(), text);
    }
};

}  // namespace

// A bad level or a bad end time turns the whole switch off, whichever comes first. Unknown keys
// are skipped, "level " with a space is such a key, and the last of two levels wins. 14:00 at
// +02:00 is the same instant as noon UTC.
TEST(DiagnosticsSwitch, ParseTable) {
    const DateTime noon(2026, 5, 1, 12, 0, 0, 0, DateTimeKind::Utc);
    struct Case {
        const char* text;
        DiagnosticsLevel level;
        std::optional<DateTime> until;
    } cases[] = {
        {"", DiagnosticsLevel::Off, std::nullopt},
        {"\n\n  \n", DiagnosticsLevel::Off, std::nullopt},
        {"LEVEL=detailed\n", DiagnosticsLevel::Detailed, std::nullopt},
        {"level=2", DiagnosticsLevel::Detailed, std::nullopt},
        {"level=Errors\nuntil=\n", DiagnosticsLevel::Errors, std::nullopt},
        {"level=3\n", DiagnosticsLevel::Off, std::nullopt},
        {"level=full\n", DiagnosticsLevel::Off, std::nullopt},
        {"level=Errors\nuntil=tomorrow\n", DiagnosticsLevel::Off, std::nullopt},
        {"until=tomorrow\nlevel=Detailed\n", DiagnosticsLevel::Off, std::nullopt},
        {"level =2\n", DiagnosticsLevel::Off, std::nullopt},
        {"=2\nlevel\n# comment\n", DiagnosticsLevel::Off, std::nullopt},
        {"level=Errors\r\nuntil=2026-05-01T12:00:00.0000000+00:00\r\n", DiagnosticsLevel::Errors, noon},
        {"level=1\nuntil=2026-05-01T14:00:00+02:00\ncolour=blue\n", DiagnosticsLevel::Errors, noon},
        {"level=Errors\nlevel=Detailed\n", DiagnosticsLevel::Detailed, std::nullopt},
    };
    for (const auto& c : cases) {
        DiagnosticsSwitch parsed = DiagnosticsSwitch::Parse(c.text);
        EXPECT_EQ(parsed.Level(), c.level) << c.text;
        EXPECT_EQ(parsed.Until().has_value(), c.until.has_value()) << c.text;
        // Ticks in UTC are compared, so the offset in which the time was written does not matter.
        if (parsed.Until() && c.until) {
            EXPECT_EQ(parsed.Until()->UtcTicks(), c.until->UtcTicks()) << c.text;
        }
    }
}

TEST(DiagnosticsSwitch, SerializeRoundTripAndExpiry) {
    EXPECT_EQ(DiagnosticsSwitch::Off().Serialize(), "level=Off\nuntil=\n");
    EXPECT_EQ(DiagnosticsSwitch::Parse(DiagnosticsSwitch::Off().Serialize()), DiagnosticsSwitch::Off());
    // A tick is 100 ns: 250 ms plus 1234 ticks make the fraction .2501234 in the text below.
    DateTime until = DateTime(2026, 5, 1, 12, 30, 15, 250, DateTimeKind::Utc).AddTicks(1234);
    DiagnosticsSwitch on(DiagnosticsLevel::Errors, until);
    EXPECT_EQ(on.Serialize(), "level=Errors\nuntil=2026-05-01T12:30:15.2501234+00:00\n");
    EXPECT_EQ(DiagnosticsSwitch::Parse(on.Serialize()), on);
    EXPECT_EQ(on.LevelAt(until.AddSeconds(-1)), DiagnosticsLevel::Errors);
    // The end time is exclusive: one second before it the level still holds, at the very instant
    // it is off.
    EXPECT_EQ(on.LevelAt(until), DiagnosticsLevel::Off);
    EXPECT_EQ(DiagnosticsSwitch(static_cast<DiagnosticsLevel>(7), std::nullopt).Serialize(), "level=7\nuntil=\n");
}

// The hash is taken over the bytes of "file::member", here in UTF-8. The literals are split after
// the escapes because "e" and "b" are hex digits and would otherwise be read as part of them.
TEST(DiagnosticsLog, SiteHashVectors) {
    struct Case {
        const char* file;
        const char* member;
        const char* hash;
    } cases[] = {
        {"", "", "980630f5"},  // FNV-1a of "::"
        {"Loader", "Load", "152a0316"},
        {"ProductInfo", "GetPackageLocalFolderPath", "fe3c0530"},
        {"a", "b", "f3f5741e"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         "\xC3\x9C"
         "ber",
         "a862f088"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiagnosticsLog::SiteHash(c.file, c.member), c.hash) << c.file << "::" << c.member;
}

// The first exception name counts if it starts with System or WinRT as a whole word, and just its
// last part is kept. A code counts only in brackets and is written with capital digits. Both parts
// bring their own leading space, so the result can be appended to a record.
TEST(DiagnosticsLog, ExceptionDetailAndFieldRules) {
    struct Case {
        const char* text;
        const char* detail;
    } cases[] = {
        {"Cannot read 'x': System.IO.IOException: Access denied (0x80070005)", " IOException 0x80070005"},
        {"Failed: Tessaly.Scene.LoadException: bad", ""},
        {"System.IO.FileNotFoundException: gone", " FileNotFoundException"},
        {"System.Exception", " Exception"},
        {"MySystem.IO.IOException", ""},
        {"x.System.IO.IOException", ""},
        {"System.IO.IOExceptionX", ""},
        {"WinRT.Foo.BarException then System.IO.IOException", " BarException"},
        {"code (0x8007000e) and (0x80004005)", " 0x8007000E"},
        {"bare 0x80070005 only", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DiagnosticsLog::ExceptionDetail(c.text), c.detail) << c.text;

    EXPECT_EQ(DiagnosticsLog::Field(FormatArg()), "-");
    EXPECT_EQ(DiagnosticsLog::Field(""), "-");
    // A space or tab inside a value would split it into two fields, so each becomes an underscore.
    EXPECT_EQ(DiagnosticsLog::Field("two words\there"), "two_words_here");
    EXPECT_EQ(DiagnosticsLog::Field(1.5), "1.5");
    EXPECT_EQ(DiagnosticsLog::Field(true), "True");
    EXPECT_EQ(DiagnosticsLog::ExceptionName("System.IO.IOException"), "IOException");
    // Names outside the known set are reduced to "other", as is a plain std::runtime_error.
    EXPECT_EQ(DiagnosticsLog::ExceptionName("Tessaly.RarException"), "other");
    EXPECT_EQ(DiagnosticsLog::ExceptionName(std::make_exception_ptr(tessaly::IoError("x"))), "IOException");
    EXPECT_EQ(DiagnosticsLog::ExceptionName(std::make_exception_ptr(std::runtime_error("x"))), "other");
    EXPECT_EQ(DiagnosticsLog::Hex(0x80004002u), "0x80004002");
    EXPECT_EQ(DiagnosticsLog::HexId(0x10DE), "0x10DE");
    EXPECT_EQ(DiagnosticsLog::HexId(0x8C), "0x008C");
    EXPECT_EQ(DiagnosticsLog::Gigabytes(0), "0.0GB");
    // 17179869184 is 16 x 2^30, so the unit is binary although it is written GB.
    EXPECT_EQ(DiagnosticsLog::Gigabytes(std::uint64_t{17179869184}), "16.0GB");
    // Each unsuitable character becomes its own dash: the colon and the space after it give two.
    EXPECT_EQ(DiagnosticsLog::FileSafe("Tessaly Preview: a/b"), "Tessaly-Preview--a-b");
    const FormatArg values[] = {FormatArg(), "two words"};
    EXPECT_EQ(DiagnosticsLog::Format("{0} {1}", values), "- two_words");
}

TEST(DiagnosticsLog, RecordsBySeverityAndNeverWritesTexts) {
    LogFixture f;
    EXPECT_FALSE(f.log->Records(DiagnosticsSeverity::Error));
    EXPECT_FALSE(fs::exists(f.File()));

    f.SwitchFile("level=Errors\n");
    // The call of Records above has cached the state "off", so the new switch file counts only
    // once 5000 ms have passed.
    f.Advance(5000);
    EXPECT_TRUE(f.log->Records(DiagnosticsSeverity::Warning));
    EXPECT_FALSE(f.log->Records(DiagnosticsSeverity::Information));
    f.log->Site(DiagnosticsSeverity::Warning, "Loader", "Load",
                "Cannot open '/home/alice/secret plans/bracket.step': System.UnauthorizedAccessException: "
                "Access to the path is denied. (0x80070005)");
    const FormatArg values[] = {".step", 1.5};
    f.log->Event(CommonEvents::PreviewInitialized, values);  // information: not at Errors
    const FormatArg twoValues[] = {FormatArg(), "two words"};
    // The missing value is written as "-", so the second one keeps its place in the record.
    f.log->Event(CommonEvents::PreviewInitializeFailed, twoValues);

    auto bodies = Bodies(f.File());
    ASSERT_GE(bodies.size(), 3u);
    // The kernel version and X64 at the end come from the fixture's files, while process name and
    // id are those of the real test process.
    EXPECT_EQ(bodies[0], "# Tessaly Preview 1.0.0.0 " + tessaly::platform::ProcessName() + " " +
                             std::to_string(tessaly::platform::ProcessId()) + " 6.1.0.18 X64");
    EXPECT_TRUE(Contains(bodies, "# start "));
    EXPECT_EQ(Count(bodies, "W #152a0316 UnauthorizedAccessException 0x80070005"), 1u);
    EXPECT_EQ(Count(bodies, "E C002 - two_words"), 1u);
    EXPECT_FALSE(Contains(bodies, "I C001"));
    std::string text = ReadFile(f.File());
    for (const char* secret : {"alice", "secret", "bracket", ".step", "/home", "Access to the path"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }

    f.SwitchFile("level=Detailed\n");
    f.Advance(5000);
    // Field values, unlike trace texts, do reach the file. This writes ".step", so the search for
    // that word had to come before it.
    f.log->Event(CommonEvents::PreviewInitialized, values);
    EXPECT_EQ(Count(Bodies(f.File()), "I C001 .step 1.5"), 1u);
}

TEST(DiagnosticsLog, ContextBlockFromTheMachineFacts) {
    LogFixture f(/*failingAdapters=*/true);
    // The functions are added before Enable, so their lines belong to the block written when the
    // file is opened.
    f.log->AddContext("integration", "installed={0} version={1}", [] {
        return std::vector<FormatArg>{true, FormatArg()};
    });
    // A function that throws costs its own line alone: the block goes on and names it in a
    // "failed" line.
    f.log->AddContext("broken", "x={0}", []() -> std::vector<FormatArg> { throw tessaly::IoError("no"); });
    f.log->Enable(DiagnosticsLevel::Errors);
    auto bodies = Bodies(f.File());
    EXPECT_TRUE(Contains(bodies, "# system 6.1.0.18 12 debian kernel=6.1.0-18-amd64 arch=X64"));
    EXPECT_TRUE(Contains(bodies, "# process arch=X64 runtime="));
    EXPECT_TRUE(Contains(bodies, "# machine cpu=Example_CPU__@_2.0GHz cores="));
    EXPECT_TRUE(Contains(bodies, "# display dpi=- monitors=0 scales=- apps=light system=light contrast=-"));
    EXPECT_TRUE(Contains(bodies, "# input pen=none touch=none touches=0 ready=-"));
    // The adapter fact failed: a "failed" mark with its name, no adapter line.
    EXPECT_TRUE(Contains(bodies, "# failed Adapters NotSupportedException 0x80131515"));
    EXPECT_FALSE(Contains(bodies, "# adapter"));
    EXPECT_TRUE(Contains(bodies, "# integration installed=True version=-"));
    // An IoError made without a code carries 0x80131620 by default.
    EXPECT_TRUE(Contains(bodies, "# failed broken IOException 0x80131620"));
    // memory 16 GiB, 75 % used
    EXPECT_NE(ReadFile(f.File()).find("memory=16.0GB load=75% vm=-"), std::string::npos);
    // A line added while the log is open is written at once.
    f.log->AddContext("later", "n={0}", [] { return std::vector<FormatArg>{42}; });
    EXPECT_TRUE(Contains(Bodies(f.File()), "# later n=42"));
}

TEST(DiagnosticsLog, FullFileWritesOneMarkAndStopsGrowing) {
    LogFixture f;
    fs::create_directories(f.log->DirectoryPath());
    // An existing file just under the limit: no header; the start mark and a few records fit.
    WriteFile(f.File(), std::string(DiagnosticsLog::MaximumFileBytes - 200, 'x'));
    f.log->Enable(DiagnosticsLevel::Errors);
    // A hundred records are far more than the 200 bytes left, so the file is full before its size
    // is taken.
    for (int i = 0; i < 100; ++i) f.log->Site(DiagnosticsSeverity::Error, "Loader", "Load", "text");
    auto size = fs::file_size(f.File());
    for (int i = 0; i < 100; ++i) f.log->Site(DiagnosticsSeverity::Error, "Loader", "Load", "text");
    f.Advance(5000);
    // Asking for the switch after the cache time makes the log look at its state again, which must
    // not add another mark to the full file.
    f.log->Switch();
    EXPECT_EQ(fs::file_size(f.File()), size);
    // The filler has no line break, so cutting it off by length leaves exactly what the log has
    // written.
    std::string tail = ReadFile(f.File()).substr(DiagnosticsLog::MaximumFileBytes - 200);
    auto bodies = Lines(tail);
    std::size_t full = 0, records = 0;
    for (const auto& line : bodies) {
        // "# full" has a single space, so Body would leave it unchanged if it stood without time
        // and thread number; the count works either way.
        if (Body(line) == "# full") ++full;
        if (Body(line) == "E #152a0316") ++records;
    }
    EXPECT_EQ(full, 1u);
    EXPECT_GE(records, 1u);
    EXPECT_LT(records, 10u);
    // The limit is not a hard cap: the file ends above it, but by less than 1 KiB.
    EXPECT_GT(size, DiagnosticsLog::MaximumFileBytes);
    EXPECT_LT(size, DiagnosticsLog::MaximumFileBytes + 1024);
}

TEST(DiagnosticsLog, SwitchingOffStopsWithinTheCacheTimeAndOnResumes) {
    LogFixture f;
    f.log->Enable(DiagnosticsLevel::Errors);
    f.log->Site(DiagnosticsSeverity::Error, "a", "b", "");
    // Another process switches recording off.
    f.SwitchFile(DiagnosticsSwitch::Off().Serialize());
    f.Advance(4999);
    EXPECT_TRUE(f.log->Records(DiagnosticsSeverity::Error));  // still cached
    // 4999 + 1 reaches the cache time of 5000 ms. It runs from Enable, and the question asked at
    // 4999 has not renewed it.
    f.Advance(1);
    EXPECT_FALSE(f.log->Records(DiagnosticsSeverity::Error));
    // This one is dropped, so the count of this site's record stays at 1.
    f.log->Site(DiagnosticsSeverity::Error, "a", "b", "");
    auto bodies = Bodies(f.File());
    EXPECT_EQ(Count(bodies, "E #f3f5741e"), 1u);
    ASSERT_FALSE(bodies.empty());
    // The stop mark is written when the log notices the change, after its last record.
    EXPECT_EQ(bodies.back().rfind("# stop ", 0), 0u) << bodies.back();

    // Switched on again: the same file goes on with "resume", without a second header.
    f.log->Enable(DiagnosticsLevel::Detailed);
    bodies = Bodies(f.File());
    EXPECT_EQ(bodies.back().rfind("# resume ", 0), 0u);
    EXPECT_EQ(std::count_if(bodies.begin(), bodies.end(), [](auto& b) { return b.rfind("# Tessaly", 0) == 0; }), 1);

    // An expired switch reads as off.
    f.SwitchFile("level=Errors\nuntil=2000-01-01T00:00:00.0000000+00:00\n");
    f.Advance(5000);
    EXPECT_EQ(f.log->Level(), DiagnosticsLevel::Off);
    // Switch returns what the file says, here Errors, whereas Level also applies the end time.
    EXPECT_EQ(f.log->Switch().Level(), DiagnosticsLevel::Errors);
}

TEST(DiagnosticsLog, DeletedFileStartsAgainAndClearRemovesEveryLog) {
    LogFixture f;
    f.log->Enable(DiagnosticsLevel::Errors);
    fs::remove(f.File());
    f.Advance(5000);
    // The log learns that its file is gone when it looks again after the cache time. The new file
    // then needs the header and the machine facts once more, although the mark says "resume".
    f.log->Switch();
    auto bodies = Bodies(f.File());
    ASSERT_FALSE(bodies.empty());
    EXPECT_EQ(bodies[0].rfind("# Tessaly Preview", 0), 0u);
    EXPECT_TRUE(Contains(bodies, "# resume "));
    EXPECT_TRUE(Contains(bodies, "# system "));

    // A log of another process in the same folder: Length adds it in and Clear removes it too.
    WriteFile(f.log->DirectoryPath() / "other-1.log", "x");
    EXPECT_GT(f.log->Length(), 1u);
    f.log->Clear();
    EXPECT_EQ(f.log->Length(), 0u);
    // Clear leaves the switch file, so the choice to record outlives the logs.
    EXPECT_TRUE(fs::exists(f.log->SwitchFilePath()));
}

TEST(DiagnosticsLog, EnableDeletesOldLogsAndReportHoldsLogsAndSwitch) {
    LogFixture f;
    fs::create_directories(f.log->DirectoryPath());
    EXPECT_FALSE(f.log->SaveReport(f.dir.Path().string()));  // no log yet
    auto old = f.log->DirectoryPath() / "tessaly-12.log";
    auto recent = f.log->DirectoryPath() / "tessaly-13.log";
    WriteFile(old, "old");
    WriteFile(recent, "recent");
    // 49 and 47 hours lie on either side of a 48-hour limit; the hour of distance keeps slow runs
    // from changing the result.
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(49));
    fs::last_write_time(recent, fs::file_time_type::clock::now() - std::chrono::hours(47));
    auto before = DateTime::UtcNow();
    f.log->Enable(DiagnosticsLevel::Errors);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(recent));
    auto until = f.log->Switch().Until();
    ASSERT_TRUE(until);
    // Enable sets an end 24 hours or 86400 seconds ahead, measured on the real clock and not on
    // the fixture's. Five seconds allow for the time the calls take.
    EXPECT_NEAR(static_cast<double>(until->UtcTicks() - before.UtcTicks()) / DateTime::TicksPerSecond, 86400.0, 5.0);

    fs::create_directories(f.dir / "Desktop");
    auto report = f.log->SaveReport((f.dir / "Desktop").string());
    ASSERT_TRUE(report);
    EXPECT_EQ(fs::path(*report).filename().string().rfind("Tessaly-Preview-diagnostics-", 0), 0u);
    std::string zip = ReadFile(*report);
    // These four bytes begin the first entry of a ZIP file.
    EXPECT_EQ(zip.rfind("PK\x03\x04", 0), 0u);
    for (const auto& name :
         {std::string("diagnostics.txt"), std::string("tessaly-13.log"), f.File().filename().string()}) {
        // A ZIP file stores entry names uncompressed, so a plain search of the bytes finds them.
        EXPECT_NE(zip.find(name), std::string::npos) << name;
    }
    EXPECT_THROW(f.log->SaveReport(" "), tessaly::ArgumentError);
}

TEST(DiagnosticsLog, ExceptionMarksAndRecordingActions) {
    LogFixture f;
    f.log->MarkException("crash", std::make_exception_ptr(tessaly::IoError("x", tessaly::hresults::E_ACCESSDENIED)));
    EXPECT_FALSE(fs::exists(f.File()));  // off: nothing
    // Atomic because the action may run on another thread while the loop below reads the count.
    std::atomic<int> runs{0};
    f.log->WhenRecording([&] { ++runs; });
    f.log->WhenRecording([] { throw tessaly::InvalidOperationError("probe"); });
    f.log->Enable(DiagnosticsLevel::Errors);
    f.log->MarkException("crash", std::make_exception_ptr(tessaly::IoError("x", tessaly::hresults::E_ACCESSDENIED)));
    // A null exception is accepted here and gives the bare mark without name or code.
    f.log->MarkException("unobserved", nullptr);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The actions may still be running when Enable returns, so the file is polled until both have
    // left their trace. The deadline turns a hang into a failed check.
    while ((runs == 0 || !Contains(Bodies(f.File()), "# failed recording")) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto bodies = Bodies(f.File());
    EXPECT_EQ(runs, 1);
    // The code decides the name: an IoError with the access-denied code is written as
    // UnauthorizedAccessException, not as IOException.
    EXPECT_TRUE(Contains(bodies, "# crash UnauthorizedAccessException 0x80070005"));
    EXPECT_EQ(Count(bodies, "# unobserved"), 1u);
    EXPECT_TRUE(Contains(bodies, "# failed recording InvalidOperationException 0x80131509"));
    EXPECT_THROW(f.log->WhenRecording(nullptr), tessaly::ArgumentNullError);
    EXPECT_THROW(f.log->AddContext(" ", "x", [] { return std::vector<FormatArg>{}; }), tessaly::ArgumentError);
    // Failure insists on an exception, unlike MarkException above.
    EXPECT_THROW(f.log->Failure(CommonEvents::ShellInstallFailed, nullptr, {}), tessaly::ArgumentNullError);
}

// "Xenon" must not count as Xen, nor "Virtualization" as virtual. For the Microsoft vendor the
// product has to say so as well, and the third list separates Hyper-V from Virtual PC. An unknown
// vendor with a virtual product gives the generic name.
TEST(DiagnosticsContext, VirtualMachineTableMatchesWholeWords) {
    using V = std::vector<std::string>;
    struct Case {
        V vendors, products, others;
        std::optional<std::string> expected;
    } cases[] = {
        {{"Microsoft Corporation"}, {"Surface Laptop 5"}, {}, std::nullopt},
        {{"Microsoft Corporation"}, {"Virtual Machine"}, {"Hyper-V UEFI Release v4.1"}, "Hyper-V"},
        {{"Microsoft Corporation"}, {"Virtual Machine"}, {"090008"}, "Virtual PC"},
        {{"VMware, Inc."}, {"VMware7,1"}, {}, "VMWare"},
        {{"innotek GmbH"}, {"VirtualBox"}, {}, "Virtual Box"},
        {{"QEMU"}, {"Standard PC (Q35 + ICH9, 2009)"}, {}, "QEMU"},
        {{"Xen"}, {"HVM domU"}, {}, "Xen"},
        {{"Xenon Systems"}, {"Workstation"}, {}, std::nullopt},
        {{"Parallels Software International Inc."}, {"Parallels Virtual Platform"}, {}, "Parallels"},
        {{"Example Corp"}, {"Virtual Appliance"}, {}, "Generic Virtual Machine"},
        {{"Example Corp"}, {"Virtualization Server"}, {}, std::nullopt},
        {{"Dell Inc."}, {"OptiPlex 7090"}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The failure message reads the first vendor and product, so a table row needs at least
        // one of each.
        EXPECT_EQ(DiagnosticsContext::VirtualMachineFromFirmware(c.vendors, c.products, c.others), c.expected)
            << c.vendors[0] << " / " << c.products[0];
    }
    struct HypervisorCase {
        std::optional<std::string> signature, type;
        bool flag;
        std::optional<std::string> expected;
    } hypervisors[] = {
        {"KVMKVMKVM", std::nullopt, true, "KVM"},
        {"bhyve bhyve ", std::nullopt, true, "bhyve"},
        {"Microsoft Hv", std::nullopt, true, "Hyper-V"},
        {"NewVisor", std::nullopt, true, "Generic Virtual Machine"},
        {std::nullopt, "xen", false, "Xen"},
        {std::nullopt, std::nullopt, true, "Generic Virtual Machine"},
        {std::nullopt, std::nullopt, false, std::nullopt},
    };
    // A known signature or type gives the name. An unknown signature, or the flag alone, still
    // proves a virtual machine and gives the generic name; without all three there is no result.
    for (const auto& c : hypervisors) {
        EXPECT_EQ(DiagnosticsContext::VirtualMachineFromHypervisor(c.signature, c.type, c.flag), c.expected)
            << c.signature.value_or("-");
    }
    EXPECT_EQ(DiagnosticsContext::FourPartKernelVersion("6.1.0-18-amd64"), "6.1.0.18");
    // The fourth part is taken only from a number directly after the dash: "18-amd64" gives 18,
    // "fc-v2836" gives 0. Missing parts are filled with 0, as for "5.15".
    EXPECT_EQ(DiagnosticsContext::FourPartKernelVersion("6.18.44-fc-v2836"), "6.18.44.0");
    EXPECT_EQ(DiagnosticsContext::FourPartKernelVersion("5.15"), "5.15.0.0");
    EXPECT_EQ(DiagnosticsContext::LanguageTag("de_DE.UTF-8"), "de-DE");
    // The C locale names no language, so the tag is empty.
    EXPECT_EQ(DiagnosticsContext::LanguageTag("C.UTF-8"), "");
    DiagnosticsAdapter adapter(tessaly::platform::GraphicsAdapter{"llvmpipe", 0, 0, std::nullopt, 0, true});
    // A missing driver version leaves its place empty here, where a log field would show "-".
    EXPECT_EQ(adapter.ToString(),
              "DiagnosticsAdapter { Description = llvmpipe, VendorId = 0, DeviceId = 0, DriverVersion = , "
              "DedicatedVideoMemory = 0, IsSoftware = True }");
}
