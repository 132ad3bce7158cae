/*
 * Reads header fields from a stream, counting bytes so that parsers can tell how much of a header
 * is left. The multi-byte integers are built on the virtual ReadBytes and the variable-length ones
 * on the virtual ReadByte. RarCrcBinaryReader overrides just these two to keep its checksum, and
 * both end in the raw reads.
 */
#include "rar/headers/MarkingBinaryReader.h"

#include <algorithm>
#include <string>

#include "platform/Exceptions.h"
#include "rar/archive/RarExceptions.h"
#include "rar/streams/RarCRC.h"
#include "rar/streams/Stream.h"

namespace tessaly::rar {

std::uint8_t MarkingBinaryReader::ReadRawByte() {
    // Counted before the read, so ConsumedCount includes the byte even when the stream has ended.
    ConsumedCount += 1;
    const int value = stream_->ReadByte();
    if (value < 0) throw EndOfStreamError();
    return static_cast<std::uint8_t>(value);
}

std::vector<std::uint8_t> MarkingBinaryReader::ReadRawBytes(std::int64_t count) {
    if (count < 0) throw ArgumentOutOfRangeError("count", "Non-negative number required.");
    ConsumedCount += count;
    // Grow with what arrives, so a bogus count on a short stream allocates little.
    constexpr std::int64_t Chunk = 64 * 1024;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(std::min(count, Chunk)));
    std::int64_t total = 0;
    // A stream may return less than asked, so reading repeats until the count is met or nothing
    // arrives. Space left unfilled by a short read is overwritten by the next one.
    while (total < count) {
        const auto want = static_cast<std::int32_t>(std::min(count - total, Chunk));
        bytes.resize(static_cast<std::size_t>(total + want));
        const std::int32_t n = stream_->Read(bytes.data() + total, want);
        if (n <= 0) break;
        total += n;
    }
    if (total < count) {
        throw InvalidFormatException(
            "Could not read the requested amount of bytes.  End of stream reached. Requested: " +
            std::to_string(count) + " Read: " + std::to_string(total));
    }
    bytes.resize(static_cast<std::size_t>(total));
    return bytes;
}

std::uint8_t MarkingBinaryReader::ReadByte() {
    return ReadRawByte();
}

std::vector<std::uint8_t> MarkingBinaryReader::ReadBytes(std::int64_t count) {
    return ReadRawBytes(count);
}

std::uint16_t MarkingBinaryReader::ReadUInt16() {
    const auto b = ReadBytes(2);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t MarkingBinaryReader::ReadUInt32() {
    const auto b = ReadBytes(4);
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::uint64_t MarkingBinaryReader::ReadUInt64() {
    const auto b = ReadBytes(8);
    std::uint64_t value = 0;
    // Starts with the last byte because the stored order is little-endian: each step pushes the
    // higher bytes up by 8.
    for (int i = 7; i >= 0; --i) value = (value << 8) | b[static_cast<std::size_t>(i)];
    return value;
}

std::uint64_t MarkingBinaryReader::DoReadRarVInt(int maxShift) {
    std::uint64_t result = 0;
    int shift = 0;
    while (true) {
        const std::uint8_t b = ReadByte();
        const std::uint64_t part = b & 0x7Fu;
        // Shifting back reveals lost bits: at shift 63 only a group of 0 or 1 survives. maxShift
        // must not exceed 63, as a shift of 64 or more is undefined.
        if (((part << shift) >> shift) != part) throw InvalidFormatException("malformed vint");
        // The bytes 0x96 0x01 give 0x16 | (1 << 7) = 150; a clear top bit marks the last byte.
        result |= part << shift;
        if ((b & 0x80) == 0) return result;
        shift += 7;
        if (shift > maxShift) throw InvalidFormatException("malformed vint");
    }
}

std::uint32_t MarkingBinaryReader::DoReadRarVIntUInt32(int maxShift) {
    std::uint32_t result = 0;
    int shift = 0;
    while (true) {
        const std::uint8_t b = ReadByte();
        const std::uint32_t part = b & 0x7Fu;
        const int s = shift % 32;
        // At the fifth byte the shift is 28 and only four bits fit, so a group above 0x0F is
        // rejected.
        if (((part << s) >> s) != part) throw InvalidFormatException("malformed vint");
        result |= part << s;
        if ((b & 0x80) == 0) return result;
        shift += 7;
        if (shift > maxShift) throw InvalidFormatException("malformed vint");
    }
}

std::uint64_t MarkingBinaryReader::ReadRarVInt(int maxBytes) {
    // Converts a byte limit into the shift of the last permitted group: 3 bytes allow shifts 0, 7
    // and 14, and a third byte that asks for more fails at 21.
    return DoReadRarVInt((maxBytes - 1) * 7);
}

std::uint32_t MarkingBinaryReader::ReadRarVIntUInt32(int maxBytes) {
    return DoReadRarVIntUInt32((maxBytes - 1) * 7);
}

std::uint16_t MarkingBinaryReader::ReadRarVIntUInt16(int maxBytes) {
    const std::uint32_t value = DoReadRarVIntUInt32((maxBytes - 1) * 7);
    // Three groups carry 21 bits, so a well-formed integer such as 0x10000 can still be too large.
    if (value > 0xFFFF) throw OverflowError("Arithmetic operation resulted in an overflow.");
    return static_cast<std::uint16_t>(value);
}

std::uint8_t MarkingBinaryReader::ReadRarVIntByte(int maxBytes) {
    const std::uint32_t value = DoReadRarVIntUInt32((maxBytes - 1) * 7);
    if (value > 0xFF) throw OverflowError("Arithmetic operation resulted in an overflow.");
    return static_cast<std::uint8_t>(value);
}

std::uint8_t RarCrcBinaryReader::ReadByte() {
    const std::uint8_t b = MarkingBinaryReader::ReadByte();
    RunningCrc = RarCRC::CheckCrc(RunningCrc, b);
    return b;
}

std::vector<std::uint8_t> RarCrcBinaryReader::ReadBytes(std::int64_t count) {
    // The base version goes straight to the raw read and not through the virtual ReadByte, so each
    // byte enters the checksum once. If the read throws, RunningCrc stays unchanged.
    auto bytes = MarkingBinaryReader::ReadBytes(count);
    RunningCrc = RarCRC::CheckCrc(RunningCrc, bytes);
    return bytes;
}

}  // namespace tessaly::rar
