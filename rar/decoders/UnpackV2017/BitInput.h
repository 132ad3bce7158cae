#pragma once
// Most-significant-bit-first reader over the decoder's input buffer. The buffer carries zeroed
// slack past its capacity, so peeks near or past the last valid byte never leave it; callers
// compare InputPos with InputEnd to find out whether they read past the valid bytes.
#include <cstdint>
#include <cstring>
#include <vector>

namespace tessaly::rar::UnpackV2017 {

class BitInput {
public:
    // Refills fill at most this many bytes.
    static constexpr std::int32_t BufferSize = 0x8000;
    // Zeroed bytes after the valid data; covers the longest run of reads between two checks.
    static constexpr std::int32_t Slack = 64;

    BitInput() : InputBuffer(BufferSize + Slack, 0) {}

    // The 16 bits that start at the read position, not consumed.
    std::uint32_t getbits() const {
        std::uint32_t word;
        std::memcpy(&word, InputBuffer.data() + InputPos, 4);
        word = __builtin_bswap32(word);
        return (word >> (16 - InputBit)) & 0xFFFF;
    }

    // The 32 bits that start at the read position, not consumed.
    std::uint32_t getbits32() const {
        std::uint64_t word;
        std::memcpy(&word, InputBuffer.data() + InputPos, 8);
        word = __builtin_bswap64(word);
        return static_cast<std::uint32_t>((word << InputBit) >> 32);
    }

    void addbits(std::uint32_t count) {
        std::uint32_t bits = static_cast<std::uint32_t>(InputBit) + count;
        InputPos += static_cast<std::int32_t>(bits >> 3);
        InputBit = static_cast<std::int32_t>(bits & 7);
    }

    // Reads and consumes `count` bits (0 to 16).
    std::uint32_t ReadBits(std::uint32_t count) {
        std::uint32_t value = count == 0 ? 0 : getbits() >> (16 - count);
        addbits(count);
        return value;
    }

    // Reads and consumes `count` bits (0 to 32).
    std::uint32_t ReadBits32(std::uint32_t count) {
        std::uint32_t value = count == 0 ? 0 : getbits32() >> (32 - count);
        addbits(count);
        return value;
    }

    // Puts `count` bytes at the start of the buffer and rewinds (count at most BufferSize).
    void SetInput(const std::uint8_t* data, std::int32_t count) {
        std::memcpy(InputBuffer.data(), data, static_cast<std::size_t>(count));
        std::memset(InputBuffer.data() + count, 0, static_cast<std::size_t>(Slack));
        InputPos = 0;
        InputBit = 0;
        InputEnd = count;
    }

    std::vector<std::uint8_t> InputBuffer;
    // Byte that holds the next unread bit.
    std::int32_t InputPos = 0;
    // Bits (0 to 7) of that byte already read, from its most significant bit.
    std::int32_t InputBit = 0;
    // Number of valid bytes in InputBuffer.
    std::int32_t InputEnd = 0;
};

}  // namespace tessaly::rar::UnpackV2017
