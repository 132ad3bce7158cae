#pragma once
// The process-wide pool for fire-and-forget work and one-shot timers.
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

namespace tessaly::platform {

class ThreadPool {
public:
    using Work = std::function<void()>;
    using ExceptionHook = std::function<void(std::exception_ptr)>;

    // The pool shared by the process; created on first use, joined at exit.
    static ThreadPool& Instance();

    // Runs the work on a pool thread. An exception that escapes it goes to the exception hook
    // (unobserved task exceptions), never further.
    void Post(Work work);

    // The hook for exceptions that escape posted work and timer callbacks; none drops them.
    static void SetExceptionHook(ExceptionHook hook);

    // Runs pending work and timers that are due now, then returns (tests, exit flush).
    void Drain();

    // Waits until no posted work is queued or running; false when the time ran out. Called before
    // a process ends, since work still running then would meet static objects being destroyed.
    bool WaitIdle(std::chrono::milliseconds timeout);

    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    struct State;

private:
    ThreadPool();
    std::shared_ptr<State> state_;
    friend class OneShotTimer;
};

// Runs work(0 .. parts - 1) on the calling thread and the process pool's threads and returns
// when all have run. The caller takes every part that no pool thread has started, so a busy
// pool never makes it wait for queued work (and pool threads may call it). work must not throw.
void RunParts(std::size_t parts, const std::function<void(std::size_t)>& work);
// How many parts large work is worth splitting into: the processor's threads, 1 to 8.
std::size_t UsefulParts();

// A one-shot timer on the pool that can be armed again. Arming a pending timer moves its due
// time. The callback runs on a pool thread; destroying the timer cancels it and waits for a
// callback that is running on another thread.
class OneShotTimer {
public:
    explicit OneShotTimer(std::function<void()> callback);
    ~OneShotTimer();
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    void Arm(std::chrono::milliseconds delay);
    // Cancels a pending run; returns whether one was pending.
    bool Cancel();
    bool IsPending() const;
    // Runs a pending callback now on the calling thread (used to flush debounced work).
    void Flush();

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace tessaly::platform
