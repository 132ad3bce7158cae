/*
 * Tests a shared pool that runs posted work on other threads and a timer that runs its callback
 * once after a delay. Results come back through atomics and a promise, and the tests poll with a
 * time limit where they can, so that a slow machine delays them instead of failing them.
 */
#include "platform/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;
using tessaly::platform::OneShotTimer;
using tessaly::platform::ThreadPool;

namespace {
// Tests the condition before the clock, so a condition that already holds succeeds whatever the
// limit.
template <typename Predicate>
bool WaitFor(Predicate done, std::chrono::milliseconds limit = 5s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}
}  // namespace

TEST(ThreadPool, RunsPostedWorkAndRoutesEscapingExceptionsToTheHook) {
    std::promise<std::string> caught;
    ThreadPool::SetExceptionHook([&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            caught.set_value(e.what());
        }
    });
    std::atomic<int> ran{0};
    for (int i = 0; i < 10; ++i) ThreadPool::Instance().Post([&] { ++ran; });
    ThreadPool::Instance().Post([] { throw std::runtime_error("boom"); });
    // The hook may have set the value already; the promise keeps it until the future asks for it.
    auto future = caught.get_future();
    ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(future.get(), "boom");
    EXPECT_TRUE(WaitFor([&] { return ran == 10; }));
    // The hook holds a reference to the local promise, so it must be removed before this function
    // returns.
    ThreadPool::SetExceptionHook(nullptr);
}

TEST(OneShotTimer, RearmingDebouncesToOneRun) {
    std::atomic<int> runs{0};
    OneShotTimer timer([&] { ++runs; });
    // Each arm comes long before the previous delay ends, even on a busy machine.
    for (int i = 0; i < 10; ++i) {
        timer.Arm(400ms);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(timer.IsPending());
    EXPECT_TRUE(WaitFor([&] { return runs == 1; }));
    // Longer than the 400 ms delay, so a second run left over from an earlier Arm would show up
    // here.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(timer.IsPending());
}

TEST(OneShotTimer, CancelFlushAndDestructionStopPendingRuns) {
    std::atomic<int> runs{0};
    {
        OneShotTimer timer([&] { ++runs; });
        timer.Arm(30ms);
        EXPECT_TRUE(timer.Cancel());
        EXPECT_FALSE(timer.Cancel());
        // Ten seconds is far beyond the test's length, so a run counted below can only come from
        // Flush.
        timer.Arm(10s);
        timer.Flush();  // runs now, on this thread
        EXPECT_EQ(runs, 1);
        timer.Flush();  // nothing pending any more
        EXPECT_EQ(runs, 1);
        timer.Arm(20ms);
    }  // destroyed while pending: never runs
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(runs, 1);
}

TEST(OneShotTimer, DestructionWaitsForARunningCallback) {
    std::atomic<bool> started{false}, finished{false};
    {
        OneShotTimer timer([&] {
            started = true;
            std::this_thread::sleep_for(100ms);
            finished = true;
        });
        timer.Arm(0ms);
        // Leaving the scope before the callback has started would test the dropping of a pending
        // run instead.
        ASSERT_TRUE(WaitFor([&] { return started.load(); }));
    }
    EXPECT_TRUE(finished);
}
