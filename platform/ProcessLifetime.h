#pragma once
// Storage for a process-wide registry that is never destroyed. Pool threads can still be running
// while static objects are destroyed at exit (the pool is joined last), so registries they reach
// must outlive every static destructor.
#include <new>
#include <utility>

namespace tessaly::platform {

template <class T>
class ProcessLifetime {
public:
    template <class... Args>
    explicit ProcessLifetime(Args&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    ~ProcessLifetime() = default;  // deliberately leaves the object alive
    ProcessLifetime(const ProcessLifetime&) = delete;
    ProcessLifetime& operator=(const ProcessLifetime&) = delete;

    T& operator*() noexcept { return *Get(); }
    T* operator->() noexcept { return Get(); }
    T* Get() noexcept { return std::launder(reinterpret_cast<T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace tessaly::platform
