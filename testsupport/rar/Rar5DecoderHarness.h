/*
 * Runs a decoder over bytes held in memory and collects what it produces. DecodeEntry builds the
 * two streams, starts the entry with the three-argument DoUnpack, then resumes it with the
 * parameterless one until RemainingOutput reaches zero or a call adds nothing. The output stream
 * steers the decoder back through its Suspended flag, so StartCall has to come before a resumed
 * call. Compressed describes an entry, and TextLike and Noise make repeatable input.
 */
#pragma once
// Drives a decoder (RAR5, or RAR 1.5 to 2.9) directly over memory: a packed-data stream that hands out its bytes
// in chunks of a chosen size, and an output stream that suspends the decoder once a chosen
// number of bytes has arrived in one call, as the entry stream does when its reader's buffer is full.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "rar/decoders/Rar5/Unpack.h"
#include "rar/streams/IRarUnpack.h"
#include "rar/streams/Stream.h"

namespace tessaly::rar::test {

class ChunkedReadStream : public Stream {
public:
    explicit ChunkedReadStream(std::vector<std::uint8_t> bytes,
                               std::int32_t chunk = std::numeric_limits<std::int32_t>::max())
        : bytes_(std::move(bytes)), chunk_(chunk) {}
    bool CanRead() const override { return true; }
    bool CanSeek() const override { return false; }
    std::int32_t Read(std::uint8_t* buffer, std::int32_t count) override {
        const auto left = static_cast<std::int64_t>(bytes_.size() - position_);
        // With 10 bytes left, a count of 4 and a chunk of 3, this hands out 3. Once the data is
        // used up it returns 0, so a chunk of 0 would look like the end of the data.
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>({left, count, chunk_}));
        std::copy_n(bytes_.data() + position_, n, buffer);
        position_ += static_cast<std::size_t>(n);
        return n;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
    std::int32_t chunk_;
};

class SuspendingWriteStream : public Stream {
public:
    SuspendingWriteStream(IRarUnpack& decoder, std::size_t budget) : decoder_(decoder), budget_(budget) {}
    bool CanRead() const override { return false; }
    bool CanSeek() const override { return false; }
    bool CanWrite() const override { return true; }
    std::int32_t Read(std::uint8_t*, std::int32_t) override { return 0; }
    void Write(const std::uint8_t* buffer, std::int32_t count) override {
        Bytes.insert(Bytes.end(), buffer, buffer + count);
        ++Writes;
        LargestWrite = std::max<std::size_t>(LargestWrite, static_cast<std::size_t>(count));
        inCall_ += static_cast<std::size_t>(count);
        // The flag is assigned after the whole buffer is stored, so a call may overshoot: with a
        // budget of 100, two writes of 64 suspend at 128. It then stays true until StartCall
        // resets the count and a further write falls below the budget.
        decoder_.Suspended = inCall_ >= budget_;
    }
    void StartCall() { inCall_ = 0; }

    std::vector<std::uint8_t> Bytes;
    std::size_t Writes = 0;
    std::size_t LargestWrite = 0;

private:
    IRarUnpack& decoder_;
    std::size_t budget_;
    std::size_t inCall_ = 0;
};

struct DecodeOptions {
    std::size_t Budget = std::numeric_limits<std::size_t>::max();
    std::int32_t ReadChunk = std::numeric_limits<std::int32_t>::max();
};

// Decodes one entry to its end (the decoder stops producing) and returns its bytes.
template <class Decoder, class Entry>
std::vector<std::uint8_t> DecodeEntry(Decoder& decoder, const Entry& entry, const std::vector<std::uint8_t>& packed,
                                      DecodeOptions options = {}, std::size_t* calls = nullptr) {
    ChunkedReadStream input(packed, options.ReadChunk);
    SuspendingWriteStream output(decoder, options.Budget);
    decoder.DoUnpack(entry, input, output);
    std::size_t count = 1;
    while (decoder.RemainingOutput > 0) {
        const std::size_t before = output.Bytes.size();
        output.StartCall();
        decoder.DoUnpack();
        ++count;
        // A truncated or damaged stream can leave RemainingOutput above zero for good; stopping at
        // a call without output keeps the loop finite.
        if (output.Bytes.size() == before) break;
    }
    if (calls) *calls = count;
    return output.Bytes;
}

inline Rar5::UnpackEntry Compressed(std::int64_t size, std::uint32_t window = 0x400000, bool solid = false) {
    Rar5::UnpackEntry entry;
    entry.UncompressedSize = size;
    entry.WindowSize = window;
    entry.IsSolid = solid;
    return entry;
}

// Deterministic bytes: text-like (compressible) or noise.
inline std::vector<std::uint8_t> TextLike(std::size_t size, std::uint32_t seed = 1) {
    static const char* words[] = {
        "ENTITY", "CARTESIAN_POINT",    "(",         ")", ",", "0.", "1.25", "#", "=", ";\n", "B_SPLINE_SURFACE",
        "'",      "AXIS2_PLACEMENT_3D", "DIRECTION", "  "};
    std::vector<std::uint8_t> out;
    out.reserve(size);
    std::uint32_t state = seed;
    while (out.size() < size) {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the word is picked from
        // higher ones. The 15 must match the number of words.
        const char* w = words[(state >> 16) % 15];
        for (const char* p = w; *p && out.size() < size; ++p) out.push_back(static_cast<std::uint8_t>(*p));
        if ((state >> 8) % 3 == 0 && out.size() < size)
            out.push_back(static_cast<std::uint8_t>('0' + (state >> 20) % 10));
    }
    return out;
}

inline std::vector<std::uint8_t> Noise(std::size_t size, std::uint32_t seed = 7) {
    std::vector<std::uint8_t> out(size);
    std::uint32_t state = seed;
    for (auto& b : out) {
        // The shifts and XORs map zero to zero, so a seed of 0 would give nothing but zero bytes.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<std::uint8_t>(state);
    }
    return out;
}

}  // namespace tessaly::rar::test
