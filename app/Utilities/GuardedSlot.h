#pragma once
// One value that the host installs at start-up and any thread reads: a callback, a provider.
#include <mutex>
#include <utility>

namespace tessaly::app {

template <class T>
class GuardedSlot {
public:
    void Set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // A copy, so that calling it needs no lock.
    T Get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace tessaly::app
