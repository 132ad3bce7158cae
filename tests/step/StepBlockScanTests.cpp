// The 64-byte record scan of the index: its byte classes and its string parity across blocks.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "step/detail/StepBlockScan.h"

namespace tessaly::step::detail {
namespace {

TEST(StepBlockScanTest, EveryClassifierAgrees) {
    std::mt19937 random(7);
    std::vector<std::uint8_t> block(64);
    for (int trial = 0; trial < 2000; ++trial) {
        for (auto& b : block) {
            // Mostly the bytes that matter, with any byte value among them.
            const char pick[] = "';/=#a";
            b = trial % 2 == 0 ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>(pick[random() % 6]);
        }
        const StepBlockMasks portable = ClassifyPortable(block.data());
#if defined(__SSE2__)
        const StepBlockMasks sse2 = ClassifySse2(block.data());
        EXPECT_EQ(sse2.Stops, portable.Stops);
        EXPECT_EQ(sse2.Quotes, portable.Quotes);
#endif
#if defined(__x86_64__) && defined(__GNUC__)
        if (HasAvx2()) {
            const StepBlockMasks avx2 = ClassifyAvx2(block.data());
            EXPECT_EQ(avx2.Stops, portable.Stops);
            EXPECT_EQ(avx2.Quotes, portable.Quotes);
        }
#endif
    }
}

// The stops outside strings, walking byte by byte; a quote toggles the string state.
std::vector<std::size_t> SlowStops(const std::string& text) {
    std::vector<std::size_t> stops;
    bool inside = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'')
            inside = !inside;
        else if (!inside && (c == ';' || c == '/' || c == '='))
            stops.push_back(i);
    }
    return stops;
}

TEST(StepBlockScanTest, StopsOutsideStringsAcrossBlocks) {
    std::mt19937 random(11);
    const char alphabet[] = "aaaa  ''';/=";
    for (int trial = 0; trial < 3000; ++trial) {
        std::string text(random() % 400, 'a');
        // Sparse stops leave strings that span several blocks.
        const unsigned spread = trial % 3 == 0 ? 12 : 200;
        for (char& c : text) c = random() % spread < 12 ? alphabet[random() % 12] : 'a';
        const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
        StepBlockScan scan(data, text.size());
        std::vector<std::size_t> stops;
        for (std::size_t pos = scan.NextStop(0); pos < text.size(); pos = scan.NextStop(pos + 1)) stops.push_back(pos);
        ASSERT_EQ(stops, SlowStops(text)) << text;
        // A scan may also start in the middle, outside a string, or jump back to an earlier block.
        if (!stops.empty()) {
            const std::size_t last = stops.back();
            EXPECT_EQ(scan.NextStop(last), last);
            EXPECT_EQ(scan.NextStop(stops.front()), stops.front());
        }
        EXPECT_EQ(scan.NextStop(text.size()), text.size());
    }
}

}  // namespace
}  // namespace tessaly::step::detail
