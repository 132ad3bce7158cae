#pragma once
// Little-endian reader over a stream that counts the bytes it consumes (ConsumedCount), with
// RAR5 variable-length integers. Never closes the stream. ReadByte and ReadBytes are the two
// points every other read goes through, so a derived reader that checksums or decrypts them
// applies to every field.
#include <cstdint>
#include <vector>

namespace tessaly::rar {

class Stream;

class MarkingBinaryReader {
public:
    explicit MarkingBinaryReader(Stream& stream) : stream_(&stream) {}
    virtual ~MarkingBinaryReader() = default;
    MarkingBinaryReader(const MarkingBinaryReader&) = delete;
    MarkingBinaryReader& operator=(const MarkingBinaryReader&) = delete;

    Stream& BaseStream() { return *stream_; }
    std::int64_t ConsumedCount = 0;

    // EndOfStreamError at the end of the stream.
    virtual std::uint8_t ReadByte();
    // Exactly `count` bytes, or InvalidFormatException "Could not read the requested amount ...".
    virtual std::vector<std::uint8_t> ReadBytes(std::int64_t count);

    std::int8_t ReadSByte() { return static_cast<std::int8_t>(ReadByte()); }
    bool ReadBoolean() { return ReadByte() != 0; }
    std::int16_t ReadInt16() { return static_cast<std::int16_t>(ReadUInt16()); }
    std::uint16_t ReadUInt16();
    std::int32_t ReadInt32() { return static_cast<std::int32_t>(ReadUInt32()); }
    std::uint32_t ReadUInt32();
    std::int64_t ReadInt64() { return static_cast<std::int64_t>(ReadUInt64()); }
    std::uint64_t ReadUInt64();

    // Variable-length integers of at most `maxBytes` bytes, lowest 7-bit group first.
    std::uint64_t ReadRarVInt(int maxBytes = 10);
    std::uint32_t ReadRarVIntUInt32(int maxBytes = 5);
    // OverflowError when the value does not fit.
    std::uint16_t ReadRarVIntUInt16(int maxBytes = 3);
    std::uint8_t ReadRarVIntByte(int maxBytes = 2);

    std::uint64_t DoReadRarVInt(int maxShift);
    std::uint32_t DoReadRarVIntUInt32(int maxShift);

protected:
    // Reads exactly `count` raw bytes from the stream, counting them; no checksum, no decryption.
    std::vector<std::uint8_t> ReadRawBytes(std::int64_t count);
    std::uint8_t ReadRawByte();

private:
    Stream* stream_;
};

// The reader of plain headers: every consumed byte also goes into RunningCrc.
class RarCrcBinaryReader : public MarkingBinaryReader {
public:
    using MarkingBinaryReader::MarkingBinaryReader;
    std::uint32_t RunningCrc = 0;

    std::uint8_t ReadByte() override;
    std::vector<std::uint8_t> ReadBytes(std::int64_t count) override;
};

}  // namespace tessaly::rar
