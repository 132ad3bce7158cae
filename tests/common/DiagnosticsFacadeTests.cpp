/*
 * Checks what happens to a trace text on its two ways out: the sink gets it whole, behind file and
 * member name, while the log file gets a site hash and at most an exception name and code. The
 * first two tests need just a sink. The last two set the product identity, after which
 * Diagnostics::Log may create the log, so they go on only where InOwnProcess returns true. The
 * recording test puts the switch file in place first, then traces, and at the end reads the file
 * back through LogBodies.
 */
#include "common/Diagnostics.h"
#include "common/DiagnosticsLog.h"
#include "common/ProductInfo.h"
#include "platform/Exceptions.h"
#include "platform/ProcessInfo.h"

#include "tests/TestSupport.h"
#include "tests/common/SinkLines.h"
#include "tests/common/TestProduct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

using namespace tessaly::common;

TEST(DiagnosticsFacade, SinkReceivesFileMemberAndText) {
    std::vector<std::pair<TraceLevel, std::string>> lines;
    Diagnostics::SetSink([&](TraceLevel level, const std::string& text) { lines.emplace_back(level, text); });
    // The directory and the extension are dropped, so this path shows as "Loader"; the empty path
    // in the next call leaves nothing before "::Run".
    Diagnostics::Write(TraceLevel::Warning, "Cannot read", "Load", "/src/scene/Loader.cpp");
    Diagnostics::Write(TraceLevel::Error, "x", "Run", {});
    // The sink holds a reference to lines, so it has to be removed before lines goes out of scope.
    Diagnostics::SetSink(nullptr);
    Diagnostics::TraceError("dropped", "Load", "Loader.cpp");  // no sink: nothing, no throw
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, TraceLevel::Warning);
    EXPECT_EQ(lines[0].second, "Loader::Load Cannot read");
    EXPECT_EQ(lines[1].second, "::Run x");
}

TEST(DiagnosticsFacade, SinkFailuresNeverReachTheCaller) {
    Diagnostics::SetSink([](TraceLevel, const std::string&) { throw std::runtime_error("sink down"); });
    EXPECT_NO_THROW(TESSALY_TRACE_ERROR("text"));
    Diagnostics::SetSink(nullptr);
}

// The facade with the process's own log: these tests run in a process of their own, because the
// product identity and the log are set once per process.
namespace {

// Returns the lines without their first two fields, which change from run to run; lines starting
// with "# " are kept whole.
std::vector<std::string> LogBodies(const std::filesystem::path& file) {
    std::vector<std::string> bodies;
    std::string text = tessaly::testing::ReadFile(file);
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find("\r\n", start);
        std::string line = text.substr(start, end - start);
        // A last line without a line break leaves end at npos: substr then takes the rest of the
        // text, and start moves to the end to stop the loop.
        start = end == std::string::npos ? text.size() : end + 2;
        if (line.rfind("# ", 0) == 0) {
            bodies.push_back(line);
            continue;
        }
        auto first = line.find(' ');
        // With fewer than two spaces the search gives npos, and npos + 1 wraps to 0, so the line
        // is kept as it is.
        bodies.push_back(line.substr(line.find(' ', first + 1) + 1));
    }
    return bodies;
}

bool AnyStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](auto& l) { return l.rfind(prefix, 0) == 0; });
}
}  // namespace

TEST(DiagnosticsFacade, RecordingProcessWritesItsLogInTheConfigurationFolder) {
    if (!tessaly::testing::InOwnProcess()) return;
    // An identity or log left by earlier code in this process would make the rest of the test
    // meaningless.
    ASSERT_FALSE(ProductInfo::TryCurrent() || DiagnosticsLog::Instance());
    tessaly::testing::TempDir config;
    tessaly::testing::ScopedEnv xdg("XDG_CONFIG_HOME", config.Path().string());
    auto folder = config / "Tessaly/Diagnostics";
    std::filesystem::create_directories(folder);
    auto until = DateTime::UtcNow().AddDays(1);
    // The switch has to be on disk before the identity is set, so that the log finds recording on
    // when it is created. The end lies a day ahead and cannot pass during the test.
    tessaly::testing::WriteFile(folder / "diagnostics.txt",
                                DiagnosticsSwitch(DiagnosticsLevel::Errors, until).Serialize());

    tessaly::testing::SinkLines sink;
    TESSALY_TRACE_WARNING("before the identity");  // sink only
    auto product = std::make_shared<tessaly::testing::TestProduct>();
    // The product names no configuration folder, so the log path comes from XDG_CONFIG_HOME, which
    // points at the temporary folder.
    product->configHome = std::nullopt;
    ProductInfo::SetCurrent(product);
    auto log = Diagnostics::Log();
    ASSERT_TRUE(log);
    auto file =
        folder / (tessaly::platform::ProcessName() + "-" + std::to_string(tessaly::platform::ProcessId()) + ".log");
    EXPECT_EQ(log->LogFilePath(), file);

    const std::string secret =
        "Cannot open '/home/secret-user/Projects/gearbox housing.step': "
        "System.IO.IOException: The file is locked by Alice. (0x80070020)";
    TESSALY_TRACE_WARNING(secret);
    TESSALY_TRACE(TraceLevel::Verbose, "verbose text");
    // Critical has no letter of its own in the file: the "E" line with this site's hash, checked
    // below, comes from this call.
    TESSALY_TRACE(TraceLevel::Critical, "critical text");
    EXPECT_TRUE(sink.Has("DiagnosticsFacadeTests::TestBody " + secret));
    EXPECT_TRUE(sink.Has("DiagnosticsFacadeTests::TestBody before the identity"));

    // The application's probe and device events, at the detailed level.
    log->Enable(DiagnosticsLevel::Detailed);
    Diagnostics::ProbePreviewHost();  // nothing installed: the class is not registered
    // A probe that returns 0 with false is still a failure, logged as C041 with 0x80004002; 0 with
    // true gives C040.
    Diagnostics::SetPreviewHostProbe([] { return Diagnostics::PreviewHostProbeResult{0, false}; });
    Diagnostics::ProbePreviewHost();
    Diagnostics::SetPreviewHostProbe([] { return Diagnostics::PreviewHostProbeResult{0, true}; });
    Diagnostics::ProbePreviewHost();
    Diagnostics::SetPreviewHostProbe(nullptr);
    constexpr DiagnosticsEvent deviceEvent{"M001", DiagnosticsSeverity::Information};
    Diagnostics::DeviceCreated(
        deviceEvent,
        [] {
            return Diagnostics::AdapterIds{0x10DE, 0x2204};
        },
        "hardware");
    // A failing id function does not lose the event: both ids are written as "-". A null function,
    // in contrast, is rejected with an exception.
    Diagnostics::DeviceCreated(
        deviceEvent, []() -> Diagnostics::AdapterIds { throw tessaly::IoError("gone"); }, "hardware");
    EXPECT_THROW(Diagnostics::DeviceCreated(deviceEvent, nullptr, "hardware"), tessaly::ArgumentError);

    auto bodies = LogBodies(file);
    ASSERT_FALSE(bodies.empty());
    EXPECT_EQ(bodies[0].rfind("# Tessaly Preview 1.0.0.0 " + tessaly::platform::ProcessName() + " " +
                                  std::to_string(tessaly::platform::ProcessId()) + " ",
                              0),
              0u)
        << bodies[0];
    EXPECT_TRUE(AnyStartsWith(bodies, "# start "));
    for (const char* word : {"# system ", "# process arch=X64 ", "# machine cpu=", "# display dpi=", "# input pen="}) {
        EXPECT_TRUE(AnyStartsWith(bodies, word)) << word;
    }
    EXPECT_TRUE(AnyStartsWith(bodies, "# integration installed=- version=- dll=- thumbnails=- previews=- loaded=-"));
    // This needs a machine whose graphics adapter is llvmpipe, the Mesa software renderer. The
    // assertion stops the test before the iterator is dereferenced.
    auto adapter =
        std::find_if(bodies.begin(), bodies.end(), [](auto& l) { return l.rfind("# adapter llvmpipe", 0) == 0; });
    ASSERT_NE(adapter, bodies.end()) << "no llvmpipe adapter line";
    EXPECT_NE(adapter->find(" vendor=0x0000 device=0x0000 driver="), std::string::npos) << *adapter;
    EXPECT_NE(adapter->find(" memory=0.0GB software=True"), std::string::npos) << *adapter;

    // The hash stands in the file where the sink shows file and member name, so the expected lines
    // are built from it.
    std::string site = "#" + DiagnosticsLog::SiteHash("DiagnosticsFacadeTests", "TestBody");
    EXPECT_TRUE(AnyStartsWith(bodies, "W " + site + " IOException 0x80070020"));
    EXPECT_TRUE(AnyStartsWith(bodies, "E " + site));
    EXPECT_TRUE(AnyStartsWith(bodies, "E C041 0x80040154 "));
    EXPECT_TRUE(AnyStartsWith(bodies, "E C041 0x80004002 "));
    EXPECT_TRUE(AnyStartsWith(bodies, "I C040 "));
    EXPECT_TRUE(AnyStartsWith(bodies, "I M001 hardware 0x10DE 0x2204"));
    EXPECT_TRUE(AnyStartsWith(bodies, "I M001 hardware - -"));

    // The privacy rule: nothing of the trace texts reaches the file.
    std::string text = tessaly::testing::ReadFile(file);
    for (const char* part : {"/home", "secret-user", "gearbox", "housing", ".step", "Alice", "locked", "verbose",
                             "critical", "before the identity", config.Path().c_str()}) {
        EXPECT_EQ(text.find(part), std::string::npos) << part;
    }
}

TEST(DiagnosticsFacade, FailedLogCreationIsReportedOnceAndTracesGoOn) {
    if (!tessaly::testing::InOwnProcess()) return;
    ASSERT_FALSE(ProductInfo::TryCurrent() || DiagnosticsLog::Instance());
    tessaly::testing::SinkLines sink;
    auto product = std::make_shared<tessaly::testing::TestProduct>();
    product->productName = " ";  // the log refuses a blank product name
    ProductInfo::SetCurrent(product);
    EXPECT_FALSE(Diagnostics::Log());
    TESSALY_TRACE_ERROR("later");
    EXPECT_FALSE(Diagnostics::Log());
    // The sink's entries are read under its own mutex, as a trace could add to them.
    std::lock_guard lock(sink.mutex);
    auto failures = std::count_if(sink.entries.begin(), sink.entries.end(), [](auto& l) {
        return l.first == TraceLevel::Error && l.second.rfind("No diagnostics log: System.ArgumentException: ", 0) == 0;
    });
    EXPECT_EQ(failures, 1);
    // The last line is the later trace, so the second call of Log added no report of its own.
    EXPECT_EQ(sink.lines.back(), "DiagnosticsFacadeTests::TestBody later");
}
