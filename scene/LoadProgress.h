#pragma once
// The per-thread progress chain of a load. A report of the stage last forwarded within 100 ms
// of that forward is dropped; a change of stage always reaches the listener.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace tessaly::scene {

enum class LoadStage : std::int32_t { Reading = 0, Parsing = 1, Building = 2, Tessellating = 3, Finishing = 4 };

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

    // Forwards to the current scope's listener on the calling thread, throttled.
    static void Report(LoadStage stage, std::int64_t done, std::int64_t total);

private:
    explicit LoadProgress(Listener listener) : listener_(std::move(listener)) {}

    LoadProgress* enclosing_ = nullptr;
    Listener listener_;
    std::int64_t lastTime_ = 0;
    bool forwarded_ = false;
    LoadStage lastStage_ = LoadStage::Reading;
};

}  // namespace tessaly::scene
