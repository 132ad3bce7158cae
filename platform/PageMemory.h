#pragma once
// Memory taken straight from the system for the large buffers of work done on pool threads, and
// given back to it the moment it is freed. The C library keeps what a thread frees in that
// thread's own arena (most of it at the top of the arena's heap, where trimming never reaches)
// for that thread's later use alone: large working sets that pass from thread to thread would
// otherwise stay resident several times over. Small blocks come from the C library as usual.
#include <cstddef>
#include <new>
#include <vector>

namespace tessaly::platform {

// Blocks from this size on are mapped pages of their own.
constexpr std::size_t PageMemoryThreshold = std::size_t{256} << 10;

// Zeroed pages mapped straight from the system, taking memory only where touched, starting at a
// multiple of alignment (a power of two; the page size when smaller); throws std::bad_alloc.
// UnmapPages takes the same size back.
void* MapPages(std::size_t bytes, std::size_t alignment = 0);
void UnmapPages(void* block, std::size_t bytes) noexcept;

// A block of bytes bytes (aligned as operator new aligns); throws std::bad_alloc. FreePages
// takes the same size back.
void* AllocatePages(std::size_t bytes);
void FreePages(void* block, std::size_t bytes) noexcept;
// The same for callers that free without the size (kept in front of the block).
void* AllocateSizedPages(std::size_t bytes);
void FreeSizedPages(void* block) noexcept;

// A standard allocator over AllocatePages.
template <typename T>
struct PageAllocator {
    using value_type = T;
    PageAllocator() noexcept = default;
    template <typename U>
    PageAllocator(const PageAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(AllocatePages(n * sizeof(T)));
    }
    void deallocate(T* block, std::size_t n) noexcept { FreePages(block, n * sizeof(T)); }
    template <typename U>
    friend bool operator==(const PageAllocator&, const PageAllocator<U>&) noexcept {
        return true;
    }
};

template <typename T>
using PageVector = std::vector<T, PageAllocator<T>>;

}  // namespace tessaly::platform
