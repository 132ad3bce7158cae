/*
 * Listen stores callbacks and starts one detached thread, which waits on the named event and runs
 * Refresh for each pulse. The callback list is shared under a mutex; the started flag and the
 * refresh count are atomics.
 */
#include "shell/Refresh/PreviewRefreshListener.h"

#include "common/Diagnostics.h"
#include "common/PreviewOptions.h"
#include "common/ProductInfo.h"
#include "platform/Clock.h"
#include "platform/NamedEvent.h"
#include "platform/ProcessInfo.h"
#include "product/Settings.h"
#include "shell/Strings/ShellStrings.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaly::shell {

namespace {
struct Callbacks {
    std::mutex Mutex;
    std::vector<PreviewRefreshListener::Callback> List;
};
Callbacks& TheCallbacks() {
    static Callbacks callbacks;
    return callbacks;
}
std::atomic<bool> started{false};
std::atomic<int> refreshes{0};

// Keeps a failing action from ending the wait loop, so the next pulse is still served.
void RunAction(const std::function<void()>& action) {
    try {
        action();
    } catch (...) {
        TESSALY_TRACE_ERROR("PreviewRefreshListener onSignal failed: " + DescribeCurrentException());
    }
}

void WaitLoop(std::unique_ptr<platform::NamedEvent> event, const std::function<void()>& action) {
    platform::NameCurrentThread("PreviewRefreshS");
    try {
        for (;;) {
            event->Wait();
            auto t0 = platform::TickCount64();
            RunAction(action);
            // A pulse still up 400 ms after it began ended late: one more refresh once it ends.
            bool late = false;
            // Waits for the pulse to end, or Wait would return again for the same one. A pulse
            // gone by the check at 300 ms gives one refresh; one still up at 400 ms gives a
            // second. The time the action took counts too.
            while (event->IsSet()) {
                late = platform::TickCount64() - t0 >= 400;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (late) RunAction(action);
        }
    } catch (...) {
        TESSALY_TRACE_WARNING("The refresh signal cannot be waited on, listening stops: " + DescribeCurrentException());
    }
}
}  // namespace

void PreviewRefreshListener::Listen(Callback callback) {
    if (callback) {
        auto& callbacks = TheCallbacks();
        std::lock_guard lock(callbacks.Mutex);
        callbacks.List.push_back(std::move(callback));
    }
    // The callback is stored first, so the first pulse already reaches it; exchange lets one
    // caller start the thread.
    if (!started.exchange(true)) StartListening(&PreviewRefreshListener::Refresh);
}

void PreviewRefreshListener::Refresh() {
    refreshes.fetch_add(1);
    // Settings are reloaded before ApplyLanguage, which reads the language from them, and
    // callbacks come last to see both.
    if (!common::PreviewOptions::IsDefault()) product::Settings::Current().Reload();
    ShellStrings::ApplyLanguage();
    std::vector<Callback> list;
    {
        auto& callbacks = TheCallbacks();
        std::lock_guard lock(callbacks.Mutex);
        // Copied so that callbacks run without the lock and may call Listen; one added that way
        // runs from the next refresh on.
        list = callbacks.List;
    }
    for (const auto& callback : list) callback();
}

void PreviewRefreshListener::StartListening(std::function<void()> action) {
    // The event is opened here, so that the waiting thread reads no process-wide state: a process
    // that ends just after starting it tears that state down under the thread.
    std::unique_ptr<platform::NamedEvent> event;
    try {
        event = platform::NamedEvent::CreateOrOpen(common::ProductInfo::Current()->PreviewRefreshEventName());
    } catch (...) {
        TESSALY_TRACE_ERROR("PreviewRefreshListener.StartListening open failed: " + DescribeCurrentException());
        return;
    }
    // Background: the process may end while it waits.
    std::thread(WaitLoop, std::move(event), std::move(action)).detach();
}

int PreviewRefreshListener::RefreshCount() {
    return refreshes.load();
}

}  // namespace tessaly::shell
