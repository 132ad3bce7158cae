#pragma once
// Bit stream of a DWG file: bits fill each byte from the most significant bit down; raw
// multi-byte values are little-endian byte sequences placed at the current bit position.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::exporting::cad::detail {

class DwgBitWriter {
public:
    std::size_t BitCount() const noexcept { return bits_; }
    const std::vector<std::uint8_t>& Bytes() const noexcept { return bytes_; }
    std::string ToString() const { return std::string(bytes_.begin(), bytes_.end()); }

    // Up to 64 bits, most significant first.
    void Bits(std::uint64_t value, int count);
    void B(bool value) { Bits(value ? 1u : 0u, 1); }
    void BB(unsigned value) { Bits(value & 3u, 2); }
    void RC(std::uint8_t value) { Bits(value, 8); }
    void RS(std::uint16_t value);
    void RL(std::uint32_t value);
    void RLL(std::uint64_t value);
    void RD(double value);
    void Raw(std::string_view bytes);

    void BS(std::int32_t value);  // bitshort; value taken modulo 2^16
    void BL(std::int32_t value);
    void BD(double value);
    void DD(double value, double defaultValue);
    void BT(double thickness);
    void BE(double x, double y, double z);
    void BLL(std::uint64_t value);
    void BOT(int type);  // object type from R2010 on
    void TwoRD(double x, double y) {
        RD(x);
        RD(y);
    }
    void TwoBD(double x, double y) {
        BD(x);
        BD(y);
    }
    void ThreeBD(double x, double y, double z) {
        BD(x);
        BD(y);
        BD(z);
    }
    // Handle reference: code nibble, byte count, value big-endian in the fewest bytes.
    void H(int code, std::uint64_t value);

    // Zero bits up to the next byte boundary.
    void PadToByte();
    // Appends every bit of another stream.
    void Append(const DwgBitWriter& other);
    // Rewrites 32 bits, as RL, at an earlier bit position.
    void PatchRL(std::size_t bitPosition, std::uint32_t value);

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t bits_ = 0;
};

// Byte-level numbers of the object map and object records.
void AppendModularChar(std::string& out, std::int64_t value);           // MC, signed
void AppendUnsignedModularChar(std::string& out, std::uint64_t value);  // UMC
void AppendModularShort(std::string& out, std::uint32_t value);         // MS

}  // namespace tessaly::exporting::cad::detail
