#include "common/Diagnostics.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tessaly::common;

TEST(DiagnosticsFacade, SinkReceivesFileMemberAndText) {
    std::vector<std::pair<TraceLevel, std::string>> lines;
    Diagnostics::SetSink([&](TraceLevel level, const std::string& text) { lines.emplace_back(level, text); });
    Diagnostics::Write(TraceLevel::Warning, "Cannot read", "Load", "/src/scene/Loader.cpp");
    Diagnostics::Write(TraceLevel::Error, "x", "Run", {});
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
