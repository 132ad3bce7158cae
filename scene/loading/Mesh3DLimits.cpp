/*
 * Keeps the limits that all threads share and the deadline that each thread sees. Limits are
 * replaced as one whole object behind an atomic pointer, so a snapshot never mixes two Set calls,
 * though two separate getter calls can fall on either side of one. Deadlines form a chain per
 * thread, and ending the current one brings back the one around it.
 */
#include "scene/loading/Mesh3DLimits.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>

#include "platform/Clock.h"
#include "platform/Exceptions.h"

namespace tessaly::scene {

namespace {
// A local static is built on first use, so limits can be read even while other static objects are
// being initialized.
std::atomic<std::shared_ptr<const Mesh3DLimitValues>>& LimitsSlot() {
    static std::atomic<std::shared_ptr<const Mesh3DLimitValues>> slot{std::make_shared<const Mesh3DLimitValues>()};
    return slot;
}

thread_local const LoadDeadline* currentDeadline = nullptr;
constexpr std::int64_t Never = std::numeric_limits<std::int64_t>::max();
}  // namespace

Mesh3DLimitValues Mesh3DLimits::Current() {
    return *LimitsSlot().load(std::memory_order_acquire);
}

void Mesh3DLimits::Set(const Mesh3DLimitValues& values) {
    auto v = values;
    for (std::int32_t* field : {&v.MaximumTriangles, &v.MaximumToolpathMoves, &v.MaximumSceneDepth,
                                &v.MaximumArchiveModels, &v.MaximumArchiveEntryMegabytes, &v.MaximumLinkedSearchFiles})
        *field = std::max(*field, 1);
    LimitsSlot().store(std::make_shared<const Mesh3DLimitValues>(v), std::memory_order_release);
}

void Mesh3DLimits::Reset() {
    Set(Mesh3DLimitValues{});
}

std::int64_t LoadDeadline::DueFor(std::int64_t now, std::int64_t limitTicks) noexcept {
    if (limitTicks <= 0) return Never;
    // Ticks to seconds to counter units: 20,000,000 ticks are 2 seconds, or twice the frequency.
    // Doubles keep the product from overflowing.
    double span = static_cast<double>(platform::PerformanceFrequency()) * (static_cast<double>(limitTicks) / 1e7);
    if (std::isnan(span)) span = 0;
    // Saturate: a huge limit means never, not a wrapped time in the past.
    if (span >= 9.2233720368547758e18) return Never;
    auto add = static_cast<std::int64_t>(span);
    // Compares against Never - add because now + add itself could overflow.
    return now > Never - add ? Never : now + add;
}

bool LoadDeadline::IsPast() const noexcept {
    // The latch comes before the Never test, so Cancel also stops a load that has no time limit.
    if (passed_.load(std::memory_order_relaxed)) return true;
    if (due_ == Never) return false;
    if (platform::PerformanceCounter() > due_) passed_.store(true, std::memory_order_relaxed);
    return passed_.load(std::memory_order_relaxed);
}

LoadDeadline::~LoadDeadline() {
    Mesh3DLimits::EndLoadDeadline(this);
}

std::unique_ptr<LoadDeadline> Mesh3DLimits::BeginLoadDeadline(std::int64_t limitTicks) {
    std::unique_ptr<LoadDeadline> deadline(
        new LoadDeadline(currentDeadline, LoadDeadline::DueFor(platform::PerformanceCounter(), limitTicks)));
    currentDeadline = deadline.get();
    return deadline;
}

void Mesh3DLimits::EndLoadDeadline(const LoadDeadline* deadline) {
    if (!deadline) throw ArgumentNullError("deadline");
    // Runs inside the deadline's destructor, whose members are still alive at this point, so
    // Enclosing can be read.
    if (currentDeadline == deadline) currentDeadline = deadline->Enclosing();
}

const LoadDeadline* Mesh3DLimits::CurrentDeadline() noexcept {
    return currentDeadline;
}

bool Mesh3DLimits::IsPastDeadline() noexcept {
    return currentDeadline && currentDeadline->IsPast();
}

void Mesh3DLimits::StopAtDeadline(std::string_view what) {
    if (IsPastDeadline()) throw TimeoutError(std::string(what) + " stopped at the load's time limit");
}

// Borrows the deadline without owning it: the loading thread must keep it alive until its workers
// are done.
WorkerDeadline::WorkerDeadline(const LoadDeadline* deadline) noexcept : previous_(currentDeadline) {
    currentDeadline = deadline;
}

WorkerDeadline::~WorkerDeadline() {
    currentDeadline = previous_;
}

}  // namespace tessaly::scene
