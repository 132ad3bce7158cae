#pragma once
// The per-thread progress chain of a load. A report of the stage last forwarded within 100 ms
// of that forward is dropped, unless it tells that the stage's work is all done; a change of
// stage always reaches the listener. Worker threads of a load report through the scope that the
// loading thread hands them (Current), so their work counts too.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace tessaly::scene {

// Showing: the loaded model goes to the view (upload and first frame), after the reader's stages.
enum class LoadStage : std::int32_t {
    Reading = 0,
    Parsing = 1,
    Building = 2,
    Tessellating = 3,
    Finishing = 4,
    Showing = 5
};

std::string_view ToString(LoadStage stage);

class LoadProgress {
public:
    using Listener = std::function<void(LoadStage stage, std::int64_t done, std::int64_t total)>;

    // Opens a scope that is the thread's current one until it is destroyed. A null listener is
    // an argument error naming "listener".
    static std::unique_ptr<LoadProgress> Begin(Listener listener);
    ~LoadProgress();
    LoadProgress(const LoadProgress&) = delete;
    LoadProgress& operator=(const LoadProgress&) = delete;

    // The calling thread's current scope, or null.
    static LoadProgress* Current();
    // Forwards to the current scope's listener on the calling thread, throttled.
    static void Report(LoadStage stage, std::int64_t done, std::int64_t total);
    // The same for a scope taken on another thread (none: nothing); any thread may call it while
    // the scope lives, and the listener is called by one thread at a time.
    static void Report(LoadProgress* scope, LoadStage stage, std::int64_t done, std::int64_t total);
    // Adds one to a count that several threads raise and reports it to the scope (none: the count
    // alone). The count goes out as it stands when the report is forwarded, held to the total, so
    // the listener sees it grow; the one step that reaches the total is always forwarded.
    static void Step(LoadProgress* scope, LoadStage stage, std::atomic<std::int64_t>& count, std::int64_t total);

private:
    explicit LoadProgress(Listener listener) : listener_(std::move(listener)) {}
    // Forwards done, or the count as it stands then when one is given.
    void Forward(LoadStage stage, bool finished, std::int64_t done, const std::atomic<std::int64_t>* count,
                 std::int64_t total);

    LoadProgress* enclosing_ = nullptr;
    Listener listener_;
    std::mutex lock_;
    // The stage (-1 before the first forward) and time of the last forward.
    std::atomic<std::int32_t> lastStage_{-1};
    std::atomic<std::int64_t> lastTime_{0};
};

}  // namespace tessaly::scene
