/*
 * Hands out memory by size: requests below PageMemoryThreshold go to operator new, larger ones to
 * mappings of their own. Nothing records which way a block went, so the free functions decide
 * again from the size and must be given the number used to allocate. The sized pair stores that
 * number in front of the block for callers that cannot supply it.
 */
#include "platform/PageMemory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace tessaly::platform {

namespace {
// The size kept in front of a sized block, keeping the block's alignment.
constexpr std::size_t Header = alignof(std::max_align_t);
constexpr std::size_t PageSize = 4096;
}  // namespace

void* MapPages(std::size_t bytes, std::size_t alignment) {
    // mmap already returns page-aligned addresses, so smaller alignments need no surplus.
    if (alignment <= PageSize) {
        void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) throw std::bad_alloc();
        return block;
    }
    // Mapped larger by the alignment, then trimmed to the aligned part on both sides.
    const std::size_t length = (bytes + PageSize - 1) / PageSize * PageSize;
    // The first test catches a rounding that wrapped past zero, the second a sum with alignment
    // that would.
    if (length < bytes || length > static_cast<std::size_t>(-1) - alignment) throw std::bad_alloc();
    void* raw = ::mmap(nullptr, length + alignment, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    // Rounds up to the alignment. With start 0x7000, alignment 0x4000 and length 0x2000, aligned
    // is 0x8000; 0x1000 bytes are cut in front and 0x3000 behind.
    const std::uintptr_t aligned = (start + alignment - 1) & ~(alignment - 1);
    const std::uintptr_t end = start + length + alignment;
    if (aligned > start) ::munmap(raw, aligned - start);
    if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    return reinterpret_cast<void*>(aligned);
}

void UnmapPages(void* block, std::size_t bytes) noexcept {
    if (block != nullptr) ::munmap(block, bytes);
}

void* AllocatePages(std::size_t bytes) {
    if (bytes < PageMemoryThreshold) return ::operator new(bytes);
    return MapPages(bytes);
}

void FreePages(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) return;
    // Must be the same test as in AllocatePages, or a mapped block would reach operator delete.
    if (bytes < PageMemoryThreshold) {
        ::operator delete(block);
        return;
    }
    UnmapPages(block, bytes);
}

void* AllocateSizedPages(std::size_t bytes) {
    if (bytes > static_cast<std::size_t>(-1) - Header) throw std::bad_alloc();
    // The header counts towards the threshold, and the stored size includes it, so FreeSizedPages
    // passes FreePages exactly what was given to AllocatePages.
    auto* block = static_cast<unsigned char*>(AllocatePages(bytes + Header));
    *reinterpret_cast<std::size_t*>(block) = bytes + Header;
    return block + Header;
}

void FreeSizedPages(void* block) noexcept {
    if (block == nullptr) return;
    auto* start = static_cast<unsigned char*>(block) - Header;
    FreePages(start, *reinterpret_cast<std::size_t*>(start));
}

}  // namespace tessaly::platform
