/*
 * Exercises NamedEvent within one process, between threads and across processes, and then
 * ChildProcess, on which the cross-process tests rest. Each test works in its own temporary
 * folder, which holds the event's state file, so the shared event name does not tie tests
 * together. Helper children report by lines of output: a listener prints "ready", then either
 * "woke " with a time or "timeout". A test must read "ready" before it sets the event, or the
 * pulse could come before the child has opened it.
 */
#include "platform/ChildProcess.h"
#include "platform/Exceptions.h"
#include "platform/NamedEvent.h"
#include "platform/ProcessInfo.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <unistd.h>

using tessaly::platform::ChildProcess;
using tessaly::platform::NamedEvent;
using namespace std::chrono_literals;

namespace {
constexpr const char* EventName = "Local\\Brennix.Tests.Event";

// The reading is compared with a number printed by another process, so both sides need the same
// clock and unit. On Linux the steady clock is common to all processes of the machine.
long long SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Returns only after the child's first line has arrived or 60 seconds have passed. The check is an
// EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
ChildProcess StartListener(const std::filesystem::path& folder, int timeoutMs) {
    auto child = ChildProcess::Start(TESSALY_EVENT_HELPER,
                                     {"event-wait", EventName, folder.string(), std::to_string(timeoutMs)}, true);
    EXPECT_EQ(child.ReadLine(60s), "ready");
    return child;
}
}  // namespace

TEST(NamedEvent, HandlesOfOneNameShareOneManualResetState) {
    tessaly::testing::TempDir folder;
    auto first = NamedEvent::CreateOrOpen(EventName, folder.Path());
    auto second = NamedEvent::CreateOrOpen(EventName, folder.Path());
    auto other = NamedEvent::CreateOrOpen("Local\\Brennix.Tests.Other", folder.Path());
    // The state file's name drops the "Local\" prefix and gains ".event".
    EXPECT_EQ(NamedEvent::StatePath(EventName, folder.Path()), folder / "Brennix.Tests.Event.event");
    EXPECT_FALSE(first->IsSet());

    first->Set();
    EXPECT_TRUE(second->IsSet());
    EXPECT_TRUE(second->Wait(0ms));
    EXPECT_TRUE(second->IsSet()) << "manual reset: a wait leaves it set";
    EXPECT_FALSE(other->IsSet());

    second->Reset();
    EXPECT_FALSE(first->IsSet());
    auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(first->Wait(100ms));
    // The bound is 10 ms under the requested 100 ms to allow for timer slack.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 90ms) << "a wait on a reset event blocks";
}

TEST(NamedEvent, AWaiterSeesASetThatWasResetBeforeItLooked) {
    tessaly::testing::TempDir folder;
    auto event = NamedEvent::CreateOrOpen(EventName, folder.Path());
    std::atomic<bool> woke{false};
    // The 20 s timeout outlasts the pulses, which take about 500 * 20 ms = 10 s. If every pulse is
    // missed, Wait still returns false, so the join below ends and the test fails instead of
    // hanging.
    std::thread waiter([&] { woke = event->Wait(20s); });
    // Pulses too short for the waiter ever to find the event set: it must still wake.
    for (int i = 0; i < 500 && !woke; ++i) {
        event->Set();
        event->Reset();
        std::this_thread::sleep_for(20ms);
    }
    waiter.join();
    EXPECT_TRUE(woke);
    EXPECT_FALSE(event->IsSet());
}

// How soon it wakes is measured by the shared state benchmark.
TEST(NamedEvent, ListenerProcessWakesOnASet) {
    tessaly::testing::TempDir folder;
    auto event = NamedEvent::CreateOrOpen(EventName, folder.Path());
    auto listener = StartListener(folder.Path(), 60000);
    // Leaves the child time to go from printing "ready" to blocking in its wait.
    std::this_thread::sleep_for(50ms);
    // Taken before Set, so that a wake caused by it cannot carry an earlier time.
    long long setAt = SteadyNanoseconds();
    event->Set();
    auto line = listener.ReadLine(60s);
    event->Reset();
    ASSERT_TRUE(line && line->rfind("woke ", 0) == 0) << line.value_or("<none>");
    // Skips the five characters of "woke "; the ASSERT above guarantees that they are there.
    EXPECT_GE(std::stoll(line->substr(5)), setAt) << "the listener wakes after the set, not before";
    EXPECT_EQ(listener.Wait(60s), 0);
}

// The event is opened before the setter starts, so this handle lives through both the set and the
// death of its setter. Polling by pid instead of calling Wait keeps the child unreaped while the
// event is checked.
TEST(NamedEvent, ASetLeftByAProcessThatDiedIsVoid) {
    tessaly::testing::TempDir folder;
    auto event = NamedEvent::CreateOrOpen(EventName, folder.Path());
    auto setter = ChildProcess::Start(TESSALY_EVENT_HELPER, {"event-set-and-die", EventName, folder.Path().string()});
    // Not reaped yet: the setter is a zombie, which counts as ended.
    for (int i = 0; i < 1000 && tessaly::platform::LookUpProcess(setter.Pid()).Status ==
                                    tessaly::platform::ProcessLookup::State::Running;
         ++i)
        std::this_thread::sleep_for(10ms);
    auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(event->Wait(150ms)) << "the stale set must not wake a waiter";
    EXPECT_GE(std::chrono::steady_clock::now() - before, 140ms);
    EXPECT_FALSE(event->IsSet());
    // 128 + 9 = 137 is how a death by signal 9 is reported. This Wait comes last because it reaps
    // the child.
    EXPECT_EQ(setter.Wait(60s), 128 + 9);

    // The next pulse from a live process still reaches a listener.
    auto listener = StartListener(folder.Path(), 60000);
    std::this_thread::sleep_for(50ms);
    event->Set();
    auto line = listener.ReadLine(60s);
    event->Reset();
    EXPECT_TRUE(line && line->rfind("woke ", 0) == 0) << line.value_or("<none>");
}

// Here the setter is already reaped and the test holds no handle of its own, so the listener meets
// only what the dead process left in the folder. It must run out its 300 ms.
TEST(NamedEvent, ADeadSetterDoesNotHoldAListenerInItsPulse) {
    tessaly::testing::TempDir folder;
    auto setter = ChildProcess::Start(TESSALY_EVENT_HELPER, {"event-set-and-die", EventName, folder.Path().string()});
    EXPECT_EQ(setter.Wait(60s), 128 + 9);
    // A listener that opens the event later is not woken by the stale set.
    auto listener = StartListener(folder.Path(), 300);
    EXPECT_EQ(listener.ReadLine(60s), "timeout");
}

TEST(NamedEvent, StateFileOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    tessaly::testing::TempDir folder;
    auto path = NamedEvent::StatePath(EventName, folder.Path());
    std::ofstream(path).put('\0');
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    // A try block instead of EXPECT_THROW, because the error code has to be checked as well as the
    // type.
    try {
        NamedEvent::CreateOrOpen(EventName, folder.Path());
        FAIL() << "opened another user's event";
    } catch (const tessaly::IoError& e) {
        EXPECT_EQ(e.HResult(), tessaly::hresults::E_ACCESSDENIED);
    }
}

TEST(ChildProcess, ReportsExitCodesTimeoutsAndMissingPrograms) {
    auto usage = ChildProcess::Start(TESSALY_EVENT_HELPER, {});
    EXPECT_EQ(usage.Wait(60s), 2);

    tessaly::testing::TempDir folder;
    // A child that cannot end before it is let go.
    const auto release = folder / "release";
    // With sh -c, the first argument after the script becomes $0, here the path of the release
    // file. The shell loops until that file exists, so the two timed-out waits below do not depend
    // on timing.
    auto held = ChildProcess::Start("/bin/sh", {"-c", "while [ ! -e \"$0\" ]; do sleep 0.05; done", release.string()});
    EXPECT_EQ(held.Wait(0ms), std::nullopt) << "still running";
    EXPECT_EQ(held.Wait(50ms), std::nullopt) << "still running";
    tessaly::testing::WriteFile(release, "");
    // A Wait that timed out leaves the child waitable, so the same object still yields the exit
    // code.
    EXPECT_EQ(held.Wait(60s), 0);

    auto waiting =
        ChildProcess::Start(TESSALY_EVENT_HELPER, {"event-wait", EventName, folder.Path().string(), "400"}, true);
    EXPECT_EQ(waiting.ReadLine(60s), "ready");
    EXPECT_EQ(waiting.ReadLine(60s), "timeout");
    EXPECT_EQ(waiting.ReadLine(60s), std::nullopt) << "end of output";
    EXPECT_EQ(waiting.Wait(60s), 0);

    try {
        ChildProcess::Start(folder / "missing", {});
        FAIL() << "started a missing program";
    } catch (const tessaly::IoError& e) {
        EXPECT_EQ(e.HResult(), tessaly::hresults::E_FILENOTFOUND);
    }
}
