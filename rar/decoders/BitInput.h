#pragma once
// Most-significant-bit-first reader over the decoder's input buffer. The buffer carries zeroed
// slack past its capacity, so peeks near or past the last valid byte never leave it; callers
// compare InputPos with InputEnd to find out whether they read past the valid bytes.
#include <cstdint>
#include <cstring>
#include <vector>

namespace tessaly::rar {

// The read position for the decoder's hot loop: up to 63 bits ahead held in a register, so
// that consuming bits is a shift and the loads happen off the critical path. Held in locals,
// it stays in registers even though the loop stores bytes into the window.
class BitCursor {
public:
    // Starts at bit `bit` of byte `pos` of `data`.
    BitCursor(const std::uint8_t* data, std::int32_t pos, std::int32_t bit) : data_(data), next_(data + pos) {
        Refill();
        addbits(static_cast<std::uint32_t>(bit));
    }

    // Makes at least 56 bits available.
    void Refill() {
        std::uint64_t word;
        std::memcpy(&word, next_, 8);
        buffer_ |= __builtin_bswap64(word) >> available_;
        next_ += (63 - available_) >> 3;
        available_ |= 56;
    }

    // Bits ready without a refill.
    std::uint32_t Available() const { return available_; }

    std::uint32_t getbits() const { return static_cast<std::uint32_t>(buffer_ >> 48); }
    std::uint32_t getbits32() const { return static_cast<std::uint32_t>(buffer_ >> 32); }
    void addbits(std::uint32_t count) {
        buffer_ <<= count;
        available_ -= count;
    }
    std::uint32_t ReadBits(std::uint32_t count) {
        const std::uint32_t value = count == 0 ? 0 : getbits() >> (16 - count);
        addbits(count);
        return value;
    }
    std::uint32_t ReadBits32(std::uint32_t count) {
        const std::uint32_t value = count == 0 ? 0 : getbits32() >> (32 - count);
        addbits(count);
        return value;
    }

    // Bits consumed since the start of the data.
    std::int64_t BitPosition() const { return (next_ - data_) * 8 - static_cast<std::int64_t>(available_); }

    void Save(std::int32_t& pos, std::int32_t& bit) const {
        const std::int64_t position = BitPosition();
        pos = static_cast<std::int32_t>(position >> 3);
        bit = static_cast<std::int32_t>(position & 7);
    }

private:
    const std::uint8_t* data_;
    const std::uint8_t* next_;
    std::uint64_t buffer_ = 0;
    std::uint32_t available_ = 0;
};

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

    // Once more than `compactAfter` bytes are read, moves the unread bytes to the front; then fills
    // the buffer from read(destination, wanted) -> bytes read (0 or less at the end). Packed
    // streams may return short reads (volume and cipher boundaries), so it fills up, and the
    // margins the decoders rely on hold until the data really ends. Sets `exhausted` at the end
    // and returns how many bytes were dropped from the front.
    template <typename ReadFn>
    std::int32_t Refill(std::int32_t compactAfter, bool& exhausted, ReadFn&& read) {
        std::int32_t dropped = 0;
        if (InputPos > compactAfter) {
            const std::int32_t left = InputEnd - InputPos;
            std::memmove(InputBuffer.data(), InputBuffer.data() + InputPos, static_cast<std::size_t>(left));
            dropped = InputPos;
            InputPos = 0;
            InputEnd = left;
        }
        while (InputEnd < BufferSize) {
            const std::int32_t wanted = BufferSize - InputEnd;
            const std::int32_t got = read(InputBuffer.data() + InputEnd, wanted);
            if (got <= 0) {
                exhausted = true;
                break;
            }
            InputEnd += got < wanted ? got : wanted;
        }
        std::memset(InputBuffer.data() + InputEnd, 0, static_cast<std::size_t>(Slack));
        return dropped;
    }

    std::vector<std::uint8_t> InputBuffer;
    // Byte that holds the next unread bit.
    std::int32_t InputPos = 0;
    // Bits (0 to 7) of that byte already read, from its most significant bit.
    std::int32_t InputBit = 0;
    // Number of valid bytes in InputBuffer.
    std::int32_t InputEnd = 0;
};

}  // namespace tessaly::rar
