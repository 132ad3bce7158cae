/*
 * Runs posted work on a fixed set of worker threads, with one more thread that turns due timers
 * into queued work. Post and the timer thread feed one first-in, first-out queue in State, guarded
 * by its mutex, and exceptions that escape the work go to a process-wide hook. A timer keeps its
 * state in a shared block that the timer heap refers to weakly, and a generation number tells the
 * current heap entry from those of earlier Arm calls. RunParts builds on Post to share work
 * between the caller and the pool.
 */
#include "platform/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "platform/ProcessLifetime.h"

namespace tessaly::platform {

namespace {
std::mutex hookMutex;
ThreadPool::ExceptionHook& Hook() {
    static ProcessLifetime<ThreadPool::ExceptionHook> hook;
    return *hook;
}

void RunGuarded(const std::function<void()>& work) {
    try {
        work();
    } catch (...) {
        ThreadPool::ExceptionHook hook;
        {
            std::lock_guard lock(hookMutex);
            // Copied under the lock and called outside it, so the hook may itself call
            // SetExceptionHook without deadlock.
            hook = Hook();
        }
        if (hook) {
            try {
                hook(std::current_exception());
            } catch (...) {
            }
        }
    }
}
}  // namespace

using Clock = std::chrono::steady_clock;

struct TimerEntry {
    Clock::time_point due;
    std::uint64_t generation;
    std::weak_ptr<OneShotTimer::Shared> timer;
    // With std::greater this makes the priority_queue a min-heap: of entries due in 50 ms and 200
    // ms, the 50 ms one is on top.
    bool operator>(const TimerEntry& other) const { return due > other.due; }
};

struct OneShotTimer::Shared {
    std::mutex mutex;
    std::condition_variable idle;
    std::function<void()> callback;
    std::uint64_t generation = 0;
    bool pending = false;
    bool running = false;
    std::thread::id runner;

    // Runs the callback when `generation` is still the armed one.
    void Fire(std::uint64_t expected, bool any) {
        {
            std::lock_guard lock(mutex);
            // After two Arm calls the heap holds generations 1 and 2 while 2 is current, so the
            // first entry returns here and only the second runs. Flush sets any and takes
            // whichever generation is pending.
            if (!pending || (!any && generation != expected)) return;
            // Cleared before the callback runs, so an Arm made inside the callback stays pending.
            pending = false;
            running = true;
            runner = std::this_thread::get_id();
        }
        RunGuarded(callback);
        {
            std::lock_guard lock(mutex);
            running = false;
            runner = {};
        }
        idle.notify_all();
    }
};

struct ThreadPool::State {
    std::mutex mutex;
    std::condition_variable workReady;
    std::condition_variable timerChanged;
    std::condition_variable idle;
    std::deque<Work> queue;
    int busy = 0;
    std::priority_queue<TimerEntry, std::vector<TimerEntry>, std::greater<>> timers;
    std::vector<std::thread> workers;
    std::thread timerThread;
    bool stopping = false;

    void Enqueue(Work work) {
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            queue.push_back(std::move(work));
        }
        workReady.notify_one();
    }

    void WorkerLoop() {
        for (;;) {
            Work work;
            {
                std::unique_lock lock(mutex);
                workReady.wait(lock, [&] { return stopping || !queue.empty(); });
                // The queue can be empty here only when stopping, so work already queued is still
                // run before the worker leaves.
                if (queue.empty()) return;
                work = std::move(queue.front());
                queue.pop_front();
                ++busy;
            }
            RunGuarded(work);
            work = nullptr;  // captured state goes before the pool counts as idle
            {
                std::lock_guard lock(mutex);
                --busy;
            }
            idle.notify_all();
        }
    }

    void TimerLoop() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            if (timers.empty()) {
                timerChanged.wait(lock);
                continue;
            }
            auto due = timers.top().due;
            if (Clock::now() < due) {
                timerChanged.wait_until(lock, due);
                continue;
            }
            TimerEntry entry = timers.top();
            timers.pop();
            // Pushed directly because Enqueue would lock the mutex already held here. The weak
            // reference is locked only on the worker, so an entry whose timer is gone does
            // nothing.
            queue.push_back([entry] {
                if (auto timer = entry.timer.lock()) timer->Fire(entry.generation, false);
            });
            workReady.notify_one();
        }
    }
};

ThreadPool::ThreadPool() : state_(std::make_shared<State>()) {
    // An unknown count of 0 becomes 2, and 32 processors give 8 workers.
    unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    for (unsigned i = 0; i < count; ++i) {
        // The raw pointer stays valid because the destructor joins the threads before state_ is
        // released.
        state_->workers.emplace_back([s = state_.get()] { s->WorkerLoop(); });
    }
    state_->timerThread = std::thread([s = state_.get()] { s->TimerLoop(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(state_->mutex);
        // Set under the mutex, so a thread that has just tested stopping can't fall asleep and
        // miss the notification.
        state_->stopping = true;
    }
    state_->workReady.notify_all();
    state_->timerChanged.notify_all();
    for (auto& worker : state_->workers) worker.join();
    state_->timerThread.join();
}

ThreadPool& ThreadPool::Instance() {
    static ThreadPool pool;
    return pool;
}

void ThreadPool::Post(Work work) {
    if (work) state_->Enqueue(std::move(work));
}

void ThreadPool::SetExceptionHook(ExceptionHook hook) {
    std::lock_guard lock(hookMutex);
    Hook() = std::move(hook);
}

bool ThreadPool::WaitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    // Timers whose time has not come are in the heap, not the queue, and don't hold this up.
    return state_->idle.wait_for(lock, timeout, [&] { return state_->queue.empty() && state_->busy == 0; });
}

void ThreadPool::Drain() {
    for (;;) {
        Work work;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->queue.empty()) return;
            work = std::move(state_->queue.front());
            state_->queue.pop_front();
        }
        RunGuarded(work);
    }
}

OneShotTimer::OneShotTimer(std::function<void()> callback) : shared_(std::make_shared<Shared>()) {
    shared_->callback = std::move(callback);
}

OneShotTimer::~OneShotTimer() {
    std::unique_lock lock(shared_->mutex);
    shared_->pending = false;
    ++shared_->generation;
    // A callback that destroys its own timer would wait for itself forever, so that thread skips
    // the wait.
    if (shared_->runner != std::this_thread::get_id()) {
        shared_->idle.wait(lock, [&] { return !shared_->running; });
    }
}

void OneShotTimer::Arm(std::chrono::milliseconds delay) {
    std::uint64_t generation;
    {
        std::lock_guard lock(shared_->mutex);
        generation = ++shared_->generation;
        shared_->pending = true;
    }
    auto& state = *ThreadPool::Instance().state_;
    {
        std::lock_guard lock(state.mutex);
        if (state.stopping) return;
        state.timers.push(TimerEntry{Clock::now() + delay, generation, shared_});
    }
    // Wakes the timer thread, which may be sleeping towards a later due time than this one.
    state.timerChanged.notify_one();
}

// A callback that has already started is neither stopped nor waited for.
bool OneShotTimer::Cancel() {
    std::lock_guard lock(shared_->mutex);
    bool was = shared_->pending;
    shared_->pending = false;
    ++shared_->generation;
    return was;
}

bool OneShotTimer::IsPending() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->pending;
}

void OneShotTimer::Flush() {
    shared_->Fire(0, true);
}

void RunParts(std::size_t parts, const std::function<void(std::size_t)>& work) {
    if (parts <= 1) {
        if (parts == 1) work(0);
        return;
    }
    struct Shared {
        std::atomic<std::size_t> Next{0};
        std::size_t Parts = 0;
        const std::function<void(std::size_t)>* Work = nullptr;
        std::mutex Mutex;
        std::condition_variable Done;
        std::size_t Finished = 0;
    };
    auto shared = std::make_shared<Shared>();
    shared->Parts = parts;
    // Points at the caller's argument, which outlives every part because the caller waits below
    // until all have finished.
    shared->Work = &work;
    // A helper that starts after the caller has returned finds no part left and touches only
    // the shared state it holds.
    auto run = [](Shared& s) {
        // fetch_add gives each index to one thread: with 4 parts the takers get 0 to 3, and a
        // result of 4 or more ends the loop.
        for (std::size_t p; (p = s.Next.fetch_add(1)) < s.Parts;) {
            (*s.Work)(p);
            // A part that threw on a pool thread would skip this count and leave the caller
            // waiting for good, hence the rule that work must not throw.
            const std::lock_guard lock(s.Mutex);
            if (++s.Finished == s.Parts) s.Done.notify_all();
        }
    };
    try {
        for (std::size_t h = 1; h < parts; ++h) ThreadPool::Instance().Post([shared, run] { run(*shared); });
    } catch (...) {
        // No pool: the caller runs every part.
    }
    run(*shared);
    std::unique_lock lock(shared->Mutex);
    shared->Done.wait(lock, [&] { return shared->Finished == parts; });
}

std::size_t UsefulParts() {
    // Asked once: the processor count costs a system call.
    static const std::size_t parts = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    return parts;
}

}  // namespace tessaly::platform
