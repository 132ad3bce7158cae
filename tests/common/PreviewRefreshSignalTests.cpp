#include "common/PreviewRefreshSignal.h"
#include "common/ProductInfo.h"
#include "platform/ChildProcess.h"
#include "platform/NamedEvent.h"
#include "tests/TestSupport.h"
#include "tests/common/TestProduct.h"
#include "tests/common/TraceCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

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

// How soon a listener wakes is measured by the named event's benchmark; here the order matters:
// the listener wakes after the set, and the event is reset once the pulse's length has passed.
TEST_F(PreviewRefreshSignalTest, APulseWakesAListenerProcessAndEndsAfterItsLength) {
    auto listener = tessaly::platform::ChildProcess::Start(
        TESSALY_EVENT_HELPER, {"event-wait", EventName(), folder_.Path().string(), "60000"}, true);
    ASSERT_EQ(listener.ReadLine(60s), "ready");
    auto event = NamedEvent::CreateOrOpen(EventName());

    auto start = Clock::now();
    long long setAt = SteadyNanoseconds();
    PreviewRefreshSignal::Signal();
    auto line = listener.ReadLine(60s);
    ASSERT_TRUE(line && line->rfind("woke ", 0) == 0) << line.value_or("<none>");
    EXPECT_GE(std::stoll(line->substr(5)), setAt);

    while (event->IsSet() && Clock::now() - start < 60s) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(event->IsSet());
    EXPECT_GE(Clock::now() - start, PreviewRefreshSignal::PulseLength);
    EXPECT_FALSE(event->Wait(50ms)) << "after the reset a new wait blocks again";
}

TEST_F(PreviewRefreshSignalTest, ABurstOfSavesGivesOnePulseAfterTheDelayFromTheLast) {
    auto event = NamedEvent::CreateOrOpen(EventName());
    std::mutex mutex;
    std::vector<Clock::time_point> pulses;
    std::size_t ended = 0;
    std::jthread listener([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            if (!event->Wait(20ms)) continue;
            {
                std::lock_guard lock(mutex);
                pulses.push_back(Clock::now());
            }
            while (!stop.stop_requested() && event->IsSet()) std::this_thread::sleep_for(5ms);
            std::lock_guard lock(mutex);
            ++ended;
        }
    });
    // Waits until a pulse that began at `from` or later has ended; returns the pulses until then.
    auto until = [&](Clock::time_point from) {
        for (auto end = Clock::now() + 60s; Clock::now() < end; std::this_thread::sleep_for(5ms)) {
            std::lock_guard lock(mutex);
            if (!pulses.empty() && pulses.back() >= from && ended == pulses.size()) break;
        }
        std::lock_guard lock(mutex);
        return std::exchange(pulses, {});
    };
    // Calls less than the delay apart make a burst; a machine too busy for that tries again.
    bool tested = false;
    for (int attempt = 0; attempt < 5 && !tested; ++attempt) {
        Clock::time_point last{};
        bool burst = true;
        for (int i = 0; i < 3; ++i) {
            if (i > 0) std::this_thread::sleep_for(100ms);
            const auto before = Clock::now();
            PreviewRefreshSignal::SignalAfterSave();
            if (i > 0 && Clock::now() - last >= PreviewRefreshSignal::SaveDelay) burst = false;
            last = before;
        }
        const auto seen = until(Clock::time_point{});
        // One save more, once the burst's pulse has ended: its pulse comes after any further
        // pulse of the burst.
        const auto after = Clock::now();
        PreviewRefreshSignal::SignalAfterSave();
        const auto further = until(after + PreviewRefreshSignal::SaveDelay);
        if (!burst) continue;
        tested = true;
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_GE(seen[0], last + PreviewRefreshSignal::SaveDelay) << "the delay runs from the last save";
        ASSERT_EQ(further.size(), 1u);
    }
    if (!tested) GTEST_SKIP() << "the machine was too busy to make three calls in a burst";
}

TEST(PreviewRefreshSignal, FailuresAreTracedNotThrown) {
    if (!tessaly::testing::InOwnProcess()) return;
    ASSERT_FALSE(ProductInfo::TryCurrent());
    tessaly::testing::TraceCapture trace;
    PreviewRefreshSignal::Signal();
    EXPECT_EQ(trace.Count("PreviewRefreshSignal.Signal failed: System.InvalidOperationException: ProductInfo.Current "
                          "has not been set."),
              1);
}
