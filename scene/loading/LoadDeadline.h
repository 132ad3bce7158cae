#pragma once
// A per-thread load deadline: armed by the shell extension around a bounded load and tested
// cooperatively by the readers and the tessellator. Destroying it ends it.
#include <atomic>
#include <cstdint>

namespace tessaly::scene {

class LoadDeadline {
public:
    ~LoadDeadline();
    LoadDeadline(const LoadDeadline&) = delete;
    LoadDeadline& operator=(const LoadDeadline&) = delete;

    // True once the performance counter has passed the due time, and from then on without
    // reading the counter again. Safe to call from parallel workers.
    bool IsPast() const noexcept;
    // Latches the deadline now, from any thread: a load that a newer one replaced stops at its
    // next deadline check.
    void Cancel() const noexcept { passed_.store(true, std::memory_order_relaxed); }
    // The latch as it stands, without reading the counter.
    bool Passed() const noexcept { return passed_.load(std::memory_order_relaxed); }
    // Due time on the performance counter; the largest value means never.
    std::int64_t Due() const noexcept { return due_; }
    const LoadDeadline* Enclosing() const noexcept { return enclosing_; }

    // Due time for a limit in 100-nanosecond ticks from now; never for 0 or less.
    static std::int64_t DueFor(std::int64_t now, std::int64_t limitTicks) noexcept;

private:
    friend class Mesh3DLimits;
    LoadDeadline(const LoadDeadline* enclosing, std::int64_t due) : enclosing_(enclosing), due_(due) {}

    const LoadDeadline* enclosing_;
    std::int64_t due_;
    mutable std::atomic<bool> passed_{false};
};

}  // namespace tessaly::scene
