#include "common/PreviewRefreshSignal.h"
#include "common/ProductInfo.h"
#include "platform/ChildProcess.h"
#include "platform/NamedEvent.h"
#include "tests/TestSupport.h"
#include "tests/common/TestProduct.h"
#include "tests/common/TraceCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using tessaly::common::PreviewRefreshSignal;
using tessaly::common::ProductInfo;
using tessaly::platform::NamedEvent;
using namespace std::chrono_literals;

namespace {
using Clock = std::chrono::steady_clock;

long long SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// A product identity and a runtime folder of the test's own, so no real listener is pulsed.
class PreviewRefreshSignalTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto product = std::make_shared<tessaly::testing::TestProduct>();
        product->configHome = folder_.Path();
        ProductInfo::SetCurrent(product);
    }
    std::string EventName() const { return ProductInfo::Current()->PreviewRefreshEventName(); }

    tessaly::testing::TempDir folder_;
    tessaly::testing::ScopedEnv runtime_{"XDG_RUNTIME_DIR", folder_.Path().string()};
};
}  // namespace

TEST_F(PreviewRefreshSignalTest, APulseWakesAListenerProcessAndEndsAfter250Ms) {
    auto listener = tessaly::platform::ChildProcess::Start(
        TESSALY_EVENT_HELPER, {"event-wait", EventName(), folder_.Path().string(), "10000"}, true);
    ASSERT_EQ(listener.ReadLine(10s), "ready");
    std::this_thread::sleep_for(50ms);
    auto event = NamedEvent::CreateOrOpen(EventName());

    auto start = Clock::now();
    long long setAt = SteadyNanoseconds();
    PreviewRefreshSignal::Signal();
    auto line = listener.ReadLine(10s);
    ASSERT_TRUE(line && line->rfind("woke ", 0) == 0) << line.value_or("<none>");
    EXPECT_LT(std::stoll(line->substr(5)) - setAt, 250'000'000);

    while (event->IsSet() && Clock::now() - start < 10s) std::this_thread::sleep_for(5ms);
    auto held = Clock::now() - start;
    EXPECT_FALSE(event->IsSet());
    EXPECT_GE(held, 245ms);
    EXPECT_LT(held, 5s);
    EXPECT_FALSE(event->Wait(50ms)) << "after the reset a new wait blocks again";
}

TEST_F(PreviewRefreshSignalTest, ABurstOfSavesGivesOnePulse700MsAfterTheLast) {
    auto event = NamedEvent::CreateOrOpen(EventName());
    // A machine too loaded to make three calls within 500 ms tries again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::vector<Clock::duration> pulses;
        auto start = Clock::now();
        std::thread listener([&] {
            const auto window = 3000ms;
            for (;;) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + window - Clock::now());
                if (left.count() <= 0 || !event->Wait(left)) return;
                pulses.push_back(Clock::now() - start);
                while (event->IsSet()) std::this_thread::sleep_for(5ms);
            }
        });
        PreviewRefreshSignal::SignalAfterSave();
        std::this_thread::sleep_for(200ms);
        PreviewRefreshSignal::SignalAfterSave();
        std::this_thread::sleep_for(200ms);
        auto last = Clock::now() - start;
        PreviewRefreshSignal::SignalAfterSave();
        listener.join();
        if (last > 500ms) continue;

        ASSERT_EQ(pulses.size(), 1u);
        EXPECT_GE(pulses[0], last + 700ms);
        EXPECT_LT(pulses[0], last + 700ms + 1500ms);
        return;
    }
    GTEST_SKIP() << "the machine was too busy to make three calls within 500 ms";
}

TEST(PreviewRefreshSignal, FailuresAreTracedNotThrown) {
    if (ProductInfo::TryCurrent()) GTEST_SKIP() << "needs a process without a product identity";
    tessaly::testing::TraceCapture trace;
    PreviewRefreshSignal::Signal();
    EXPECT_EQ(trace.Count("PreviewRefreshSignal.Signal failed: System.InvalidOperationException: ProductInfo.Current has not been set."), 1);
}
