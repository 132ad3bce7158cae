#pragma once
// The four standard filters of the RAR 5.0 format, applied to one decoded block on its way out.
#include <cstdint>

namespace tessaly::rar::Rar5 {

enum class FilterType : std::uint8_t { Delta = 0, E8 = 1, E8E9 = 2, Arm = 3 };

// Delta: `channels` interleaved byte streams stored as running differences; `data` holds the
// block channel after channel, `output` receives the interleaved bytes. The two must not overlap.
void ApplyDeltaFilter(const std::uint8_t* data, std::uint8_t* output, std::uint32_t length, std::uint32_t channels);

// E8 / E8E9: x86 CALL (and JMP) targets stored as absolute addresses, back to relative ones,
// in place. `fileOffset` is the block's offset in the entry.
void ApplyE8Filter(std::uint8_t* data, std::uint32_t length, std::uint32_t fileOffset, bool includeE9);

// Arm: BL branch targets back to relative ones, in place.
void ApplyArmFilter(std::uint8_t* data, std::uint32_t length, std::uint32_t fileOffset);

}  // namespace tessaly::rar::Rar5
