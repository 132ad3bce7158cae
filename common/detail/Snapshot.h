#pragma once
// A process-wide value that many threads read and few replace: an immutable snapshot swapped
// atomically, so readers take no lock.
#include <atomic>
#include <memory>

namespace tessaly::common::detail {

template <typename T>
class Snapshot {
public:
    std::shared_ptr<const T> Load() const noexcept { return slot_.load(); }
    void Store(std::shared_ptr<const T> value) noexcept { slot_.store(std::move(value)); }
    // Stores a copy of a callable, or clears the slot for an empty one.
    template <typename F>
    void StoreCallable(F&& value) {
        slot_.store(value ? std::make_shared<const T>(std::forward<F>(value)) : nullptr);
    }

private:
    std::atomic<std::shared_ptr<const T>> slot_;
};

}  // namespace tessaly::common::detail
