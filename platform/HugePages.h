#pragma once
// Asks the kernel to back a large buffer that is not yet touched with huge pages: fewer page
// faults and TLB misses. Buffers under `minimum` bytes are left alone; only whole pages inside
// the buffer are advised.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaly::platform {

inline void AdviseHugePages(void* data, std::size_t bytes, std::size_t minimum = std::size_t{4} << 20) {
    if (bytes < minimum) return;
    constexpr std::uintptr_t Page = 4096;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + Page - 1) & ~(Page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(Page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// The whole capacity of a vector reserved ahead of being filled.
template <typename T>
void AdviseHugePages(std::vector<T>& values) {
    AdviseHugePages(values.data(), values.capacity() * sizeof(T));
}

}  // namespace tessaly::platform
