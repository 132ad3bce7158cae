/*
 * Keeps a per-thread chain of progress scopes and passes reports to the innermost listener only.
 * Begin pushes a scope, its destructor restores the enclosing one, and Report does nothing when no
 * scope is open. Scopes must end innermost first, on the thread that began them.
 */
#include "scene/LoadProgress.h"

#include "platform/Clock.h"
#include "platform/Exceptions.h"

namespace tessaly::scene {

namespace {
thread_local LoadProgress* currentProgress = nullptr;
constexpr std::int64_t Throttle = platform::PerformanceFrequency() / 10;
}  // namespace

std::string_view ToString(LoadStage stage) {
    switch (stage) {
        case LoadStage::Reading: return "Reading";
        case LoadStage::Parsing: return "Parsing";
        case LoadStage::Building: return "Building";
        case LoadStage::Tessellating: return "Tessellating";
        case LoadStage::Finishing: return "Finishing";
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

void LoadProgress::Report(LoadStage stage, std::int64_t done, std::int64_t total) {
    LoadProgress* scope = currentProgress;
    if (!scope) return;
    std::int64_t now = platform::PerformanceCounter();
    // The forwarded_ flag lets a scope's first report through whatever its stage. A stage's
    // closing report, with done equal to total, can be dropped like any other.
    if (scope->forwarded_ && stage == scope->lastStage_ && now - scope->lastTime_ < Throttle) return;
    // Recorded before the call, so a listener that throws or reports again is still throttled.
    scope->forwarded_ = true;
    scope->lastStage_ = stage;
    scope->lastTime_ = now;
    scope->listener_(stage, done, total);
}

}  // namespace tessaly::scene
