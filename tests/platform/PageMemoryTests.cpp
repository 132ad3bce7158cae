#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>

#include "platform/PageMemory.h"
#include "platform/ProcessInfo.h"

namespace tessaly::platform {
namespace {

// A large block freed on a worker thread leaves the process at once; blocks of every size keep
// their contents and alignment, with and without their size at hand.
TEST(PageMemoryTest, LargeBlocksGoBackToTheSystemWhenFreed) {
    constexpr std::size_t Bytes = std::size_t{96} << 20;
    const std::int64_t before = ResidentBytes();
    if (before == 0) GTEST_SKIP() << "resident memory cannot be read here";
    std::int64_t filled = 0;
    std::thread worker([&] {
        PageVector<std::uint8_t> block(Bytes, 7);
        filled = ResidentBytes();
        EXPECT_EQ(block[Bytes / 2], 7);
    });
    worker.join();
    EXPECT_GT(filled - before, static_cast<std::int64_t>(Bytes) * 9 / 10);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps the shadow it wrote for the block, an eighth of its size, after the
    // block itself has gone back to the system.
    constexpr std::int64_t Shadow = static_cast<std::int64_t>(Bytes) / 8;
#else
    constexpr std::int64_t Shadow = 0;
#endif
    EXPECT_LT(ResidentBytes() - before, static_cast<std::int64_t>(Bytes) / 10 + Shadow);

    for (const std::size_t size : {std::size_t{1}, std::size_t{100}, PageMemoryThreshold - 1, PageMemoryThreshold,
                                   PageMemoryThreshold * 3 + 5}) {
        void* sized = AllocateSizedPages(size);
        void* plain = AllocatePages(size);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(sized) % alignof(std::max_align_t), 0u) << size;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(plain) % alignof(std::max_align_t), 0u) << size;
        std::memset(sized, 1, size);
        std::memset(plain, 2, size);
        EXPECT_EQ(static_cast<unsigned char*>(sized)[size - 1], 1) << size;
        FreeSizedPages(sized);
        FreePages(plain, size);
    }
    FreeSizedPages(nullptr);
}

// Mapped pages start zeroed at the asked alignment, and the whole length can be written: the
// trimming of an over-sized mapping keeps the block itself.
TEST(PageMemoryTest, MappedPagesAreZeroedAlignedAndWhole) {
    struct Case {
        std::size_t Bytes;
        std::size_t Alignment;
    };
    for (const Case c : {Case{1, 0}, Case{4096, 16}, Case{5000, 4096}, Case{100'000, std::size_t{64} << 10},
                         Case{(std::size_t{3} << 20) + 17, std::size_t{2} << 20}}) {
        auto* block = static_cast<unsigned char*>(MapPages(c.Bytes, c.Alignment));
        const std::size_t alignment = c.Alignment < 4096 ? 4096 : c.Alignment;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u) << c.Bytes;
        EXPECT_EQ(block[0], 0) << c.Bytes;
        EXPECT_EQ(block[c.Bytes - 1], 0) << c.Bytes;
        std::memset(block, 3, c.Bytes);
        EXPECT_EQ(block[c.Bytes / 2], 3) << c.Bytes;
        UnmapPages(block, c.Bytes);
    }
    UnmapPages(nullptr, 4096);
}

}  // namespace
}  // namespace tessaly::platform
