#include "platform/PageMemory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace tessaly::platform {

namespace {
// The size kept in front of a sized block, keeping the block's alignment.
constexpr std::size_t Header = alignof(std::max_align_t);
}  // namespace

void* AllocatePages(std::size_t bytes) {
    if (bytes < PageMemoryThreshold) return ::operator new(bytes);
    void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    return block;
}

void FreePages(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) return;
    if (bytes < PageMemoryThreshold) {
        ::operator delete(block);
        return;
    }
    ::munmap(block, bytes);
}

void* AllocateSizedPages(std::size_t bytes) {
    if (bytes > static_cast<std::size_t>(-1) - Header) throw std::bad_alloc();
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
