/*
 * Passes progress from any thread of a load to one listener, at a bounded rate. Begin links a new
 * scope in front of the thread's current one, and its destructor puts the enclosing one back.
 * Report and Step both end in Forward, which drops a report early without the lock where it can
 * and decides again under it.
 */
#include "scene/loading/LoadProgress.h"

#include <algorithm>

#include "platform/Clock.h"
#include "platform/Exceptions.h"

namespace tessaly::scene {

namespace {
thread_local LoadProgress* currentProgress = nullptr;
// A tenth of a second in counter ticks: 1,000,000 at a frequency of 10,000,000.
constexpr std::int64_t Throttle = platform::PerformanceFrequency() / 10;
}  // namespace

std::string_view ToString(LoadStage stage) {
    switch (stage) {
        case LoadStage::Reading:
            return "Reading";
        case LoadStage::Parsing:
            return "Parsing";
        case LoadStage::Building:
            return "Building";
        case LoadStage::Tessellating:
            return "Tessellating";
        case LoadStage::Finishing:
            return "Finishing";
        case LoadStage::Showing:
            return "Showing";
    }
    return {};
}

std::unique_ptr<LoadProgress> LoadProgress::Begin(Listener listener) {
    if (!listener) throw ArgumentNullError("listener");
    std::unique_ptr<LoadProgress> scope(new LoadProgress(std::move(listener)));
    scope->enclosing_ = currentProgress;
    currentProgress = scope.get();
    return scope;
}

LoadProgress::~LoadProgress() {
    if (currentProgress == this) currentProgress = enclosing_;
}

LoadProgress* LoadProgress::Current() {
    return currentProgress;
}

void LoadProgress::Report(LoadStage stage, std::int64_t done, std::int64_t total) {
    Report(currentProgress, stage, done, total);
}

void LoadProgress::Report(LoadProgress* scope, LoadStage stage, std::int64_t done, std::int64_t total) {
    // A total of 0 means the amount is unknown, so such a report never counts as finished and
    // stays throttled.
    if (scope) scope->Forward(stage, total > 0 && done >= total, done, nullptr, total);
}

void LoadProgress::Step(LoadProgress* scope, LoadStage stage, std::atomic<std::int64_t>& count, std::int64_t total) {
    // fetch_add gives each thread its own number, so exactly one step sees the total reached.
    const std::int64_t reached = count.fetch_add(1, std::memory_order_relaxed) + 1;
    if (scope) scope->Forward(stage, reached == total, 0, &count, total);
}

void LoadProgress::Forward(LoadStage stage, bool finished, std::int64_t done, const std::atomic<std::int64_t>* count,
                           std::int64_t total) {
    const auto code = static_cast<std::int32_t>(stage);
    std::int64_t now = platform::PerformanceCounter();
    // Most reports of busy workers end here, without the lock.
    if (!finished && lastStage_.load(std::memory_order_relaxed) == code &&
        now - lastTime_.load(std::memory_order_relaxed) < Throttle)
        return;
    std::lock_guard guard(lock_);
    // The clock is read again because another thread may have forwarded while this one waited for
    // the lock.
    now = platform::PerformanceCounter();
    if (!finished && lastStage_.load(std::memory_order_relaxed) == code &&
        now - lastTime_.load(std::memory_order_relaxed) < Throttle)
        return;
    lastStage_.store(code, std::memory_order_relaxed);
    lastTime_.store(now, std::memory_order_relaxed);
    if (count) {
        // Read under the lock, so a later forward never shows a smaller count than an earlier one.
        done = count->load(std::memory_order_relaxed);
        if (total > 0) done = std::min(done, total);
    }
    // The lock is still held here: a listener that reports a new stage to this same scope would
    // block on itself.
    listener_(stage, done, total);
}

}  // namespace tessaly::scene
