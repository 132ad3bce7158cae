/*
 * Sets a named event and posts its reset to the thread pool, so the caller does not wait out the
 * pulse. SignalAfterSave arms one shared timer whose callback is Signal. Both methods catch what
 * is thrown and trace it.
 */
#include "common/PreviewRefreshSignal.h"

#include "common/Diagnostics.h"
#include "common/ProductInfo.h"
#include "platform/Exceptions.h"
#include "platform/NamedEvent.h"
#include "platform/ThreadPool.h"

#include <memory>
#include <thread>

namespace tessaly::common {

void PreviewRefreshSignal::Signal() noexcept {
    try {
        std::shared_ptr<platform::NamedEvent> event =
            platform::NamedEvent::CreateOrOpen(ProductInfo::Current()->PreviewRefreshEventName());
        event->Set();
        // Each pulse owns its handle; the reset runs on a pool thread and the handle closes with it.
        platform::ThreadPool::Instance().Post([event] {
            std::this_thread::sleep_for(PulseLength);
            // Needs its own try, because an exception thrown on the pool thread does not reach the
            // outer one.
            try {
                event->Reset();
            } catch (const std::exception& e) {
                TESSALY_TRACE_WARNING("Cannot release the refresh pulse: " + DescribeException(e));
            }
        });
    } catch (...) {
        TESSALY_TRACE_ERROR("PreviewRefreshSignal.Signal failed: " + DescribeCurrentException());
    }
}

void PreviewRefreshSignal::SignalAfterSave() noexcept {
    try {
        // Saves at 0, 300 and 500 ms arm the same timer again, giving one pulse at 1200 ms.
        static platform::OneShotTimer timer([] { Signal(); });
        timer.Arm(SaveDelay);
    } catch (...) {
        TESSALY_TRACE_ERROR("PreviewRefreshSignal.Signal failed: " + DescribeCurrentException());
    }
}

}  // namespace tessaly::common
