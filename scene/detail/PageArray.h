#pragma once
// A fixed-size zeroed array whose large instances are pages mapped straight from the system and
// returned to it when the array goes. For the working tables of one build: their memory is gone
// the moment they are, whatever the allocator would keep, and their pages are touched only when
// first used. Small ones come from the allocator, which is cheaper than a mapping.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/HugePages.h"
#include "platform/PageMemory.h"

namespace tessaly::scene::detail {

using platform::AdviseHugePages;

template <typename T>
class PageArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    PageArray() = default;
    explicit PageArray(std::size_t count) : size_(count) {
        if (count == 0) return;
        if (count > static_cast<std::size_t>(-1) / 2 / sizeof(T)) throw std::bad_alloc();
        void* memory = nullptr;
        if (Mapped()) {
            memory = platform::MapPages(count * sizeof(T));
            AdviseHugePages(memory, count * sizeof(T));
        } else {
            memory = std::calloc(count, sizeof(T));
            if (memory == nullptr) throw std::bad_alloc();
        }
        data_ = static_cast<T*>(memory);
    }
    ~PageArray() { Release(); }
    PageArray(PageArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    PageArray& operator=(PageArray&& other) noexcept {
        if (this != &other) {
            Release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    PageArray(const PageArray&) = delete;
    PageArray& operator=(const PageArray&) = delete;

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    static constexpr std::size_t MappedBytes = std::size_t{1} << 20;
    bool Mapped() const { return size_ * sizeof(T) >= MappedBytes; }

    void Release() {
        if (data_ != nullptr) {
            if (Mapped()) {
                platform::UnmapPages(data_, size_ * sizeof(T));
            } else {
                std::free(data_);
            }
        }
        data_ = nullptr;
        size_ = 0;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
};

// Reserves room for exactly `count` elements of an empty vector, advised as above.
template <typename T>
void ReserveLarge(std::vector<T>& values, std::size_t count) {
    values.reserve(count);
    AdviseHugePages(values);
}

}  // namespace tessaly::scene::detail
