/*
 * Packs numbers, text and handles into a bit stream and codes sizes of variable length as bytes.
 * The writing methods all come down to Bits, which fills the last byte and then opens new zeroed
 * ones; PadToByte only moves the end, and PatchRL rewrites bits already there. The compressed
 * forms put a short code first and leave out what it implies. The vector holds just as many bytes
 * as the bit count needs, and padding, appending and patching rely on that. The free functions at
 * the end append to a plain string and share no state with the class.
 */
#include "export/cad/dwg/detail/DwgBitWriter.h"

#include <bit>
#include <cstring>

namespace tessaly::exporting::cad::detail {

// Takes the highest remaining bits first, as many as the last byte has room for. With 6 bits used,
// writing 0xAB as 8 bits puts binary 10 into the two free places, then opens a new byte and stores
// the other six bits at its top, as 0xAC.
void DwgBitWriter::Bits(std::uint64_t value, int count) {
    while (count > 0) {
        const int used = static_cast<int>(bits_ & 7u);
        if (used == 0) bytes_.push_back(0);
        const int free = 8 - used;
        const int n = count < free ? count : free;
        const auto chunk = static_cast<std::uint8_t>((value >> (count - n)) & ((1u << n) - 1u));
        bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (chunk << (free - n)));
        count -= n;
        bits_ += static_cast<std::size_t>(n);
    }
}

void DwgBitWriter::RS(std::uint16_t value) {
    RC(static_cast<std::uint8_t>(value));
    RC(static_cast<std::uint8_t>(value >> 8));
}

void DwgBitWriter::RL(std::uint32_t value) {
    for (int i = 0; i < 4; ++i) RC(static_cast<std::uint8_t>(value >> (8 * i)));
}

void DwgBitWriter::RLL(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) RC(static_cast<std::uint8_t>(value >> (8 * i)));
}

void DwgBitWriter::RD(double value) {
    RLL(std::bit_cast<std::uint64_t>(value));
}

void DwgBitWriter::Raw(std::string_view bytes) {
    for (const char c : bytes) RC(static_cast<std::uint8_t>(c));
}

void DwgBitWriter::BS(std::int32_t value) {
    // A negative value wraps to its 16-bit pattern, so -1 goes out as 65535 in the full form.
    const auto v = static_cast<std::uint16_t>(value);
    if (v == 0) {
        BB(2);
    } else if (v == 256) {
        BB(3);
    } else if (v < 256) {
        BB(1);
        RC(static_cast<std::uint8_t>(v));
    } else {
        BB(0);
        RS(v);
    }
}

void DwgBitWriter::BL(std::int32_t value) {
    if (value == 0) {
        BB(2);
    } else if (value > 0 && value < 256) {
        BB(1);
        RC(static_cast<std::uint8_t>(value));
    } else {
        BB(0);
        RL(static_cast<std::uint32_t>(value));
    }
}

void DwgBitWriter::BD(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    if (bits == std::bit_cast<std::uint64_t>(1.0)) {
        BB(1);
    } else if (bits == 0) {  // +0.0 only; -0.0 keeps its sign as a full double
        BB(2);
    } else {
        BB(0);
        RD(value);
    }
}

void DwgBitWriter::DD(double value, double defaultValue) {
    // Comparing bit patterns keeps -0.0 apart from a default of 0.0, so its sign survives.
    if (std::bit_cast<std::uint64_t>(value) == std::bit_cast<std::uint64_t>(defaultValue)) {
        BB(0);
    } else {
        BB(3);
        RD(value);
    }
}

void DwgBitWriter::BT(double thickness) {
    if (std::bit_cast<std::uint64_t>(thickness) == 0) {
        B(true);
    } else {
        B(false);
        BD(thickness);
    }
}

void DwgBitWriter::BE(double x, double y, double z) {
    if (x == 0.0 && y == 0.0 && z == 1.0) {
        B(true);
    } else {
        B(false);
        ThreeBD(x, y, z);
    }
}

void DwgBitWriter::BLL(std::uint64_t value) {
    int count = 0;
    for (std::uint64_t v = value; v != 0; v >>= 8) ++count;
    // Three bits hold the byte count, so the value must fit in seven bytes. 0x1234 gives count 2,
    // then 0x34 and 0x12.
    Bits(static_cast<std::uint64_t>(count), 3);
    for (int i = 0; i < count; ++i) RC(static_cast<std::uint8_t>(value >> (8 * i)));
}

void DwgBitWriter::BOT(int type) {
    if (type < 256) {
        BB(0);
        RC(static_cast<std::uint8_t>(type));
    } else if (type >= 0x1F0 && type < 0x1F0 + 256) {
        // Type 500 lands here and is stored as the single byte 500 - 496 = 4.
        BB(1);
        RC(static_cast<std::uint8_t>(type - 0x1F0));
    } else {
        BB(2);
        RS(static_cast<std::uint16_t>(type));
    }
}

void DwgBitWriter::H(int code, std::uint64_t value) {
    std::uint8_t digits[8];
    int count = 0;
    for (std::uint64_t v = value; v != 0; v >>= 8) digits[count++] = static_cast<std::uint8_t>(v);
    // Zero has no digits, so a null handle is this byte alone. Code 5 with 0x1234 gives 0x52,
    // 0x12, 0x34.
    RC(static_cast<std::uint8_t>(((code & 0xF) << 4) | count));
    for (int i = count - 1; i >= 0; --i) RC(digits[i]);
}

void DwgBitWriter::PadToByte() {
    // New bytes start as zero, so moving the count is enough to pad.
    bits_ = bytes_.size() * 8;
}

void DwgBitWriter::Append(const DwgBitWriter& other) {
    const std::size_t whole = other.bits_ / 8;
    for (std::size_t i = 0; i < whole; ++i) RC(other.bytes_[i]);
    const int rest = static_cast<int>(other.bits_ & 7u);
    // The leftover bits sit at the top of the last byte and must come down, since Bits reads its
    // value from the low end.
    if (rest != 0) Bits(static_cast<std::uint64_t>(other.bytes_[whole] >> (8 - rest)), rest);
}

void DwgBitWriter::PatchRL(std::size_t bitPosition, std::uint32_t value) {
    for (int i = 0; i < 32; ++i) {
        const std::size_t position = bitPosition + static_cast<std::size_t>(i);
        const int byteIndex = i / 8;
        // The field's bytes run low to high but the bits within each run high to low: i = 0 is bit
        // 7 of the value, i = 8 is bit 15. All 32 bits must have been written before.
        const bool bit = ((value >> (8 * byteIndex)) >> (7 - (i % 8))) & 1u;
        const auto mask = static_cast<std::uint8_t>(0x80u >> (position & 7u));
        auto& target = bytes_[position / 8];
        target = static_cast<std::uint8_t>(bit ? (target | mask) : (target & ~mask));
    }
}

void AppendModularChar(std::string& out, std::int64_t value) {
    const bool negative = value < 0;
    // Adding one before negating keeps the smallest 64-bit value from overflowing.
    std::uint64_t magnitude =
        negative ? static_cast<std::uint64_t>(-(value + 1)) + 1u : static_cast<std::uint64_t>(value);
    // Seven value bits per byte; the last byte keeps six and the sign.
    while (magnitude >= 0x40) {
        out.push_back(static_cast<char>(0x80u | (magnitude & 0x7Fu)));
        magnitude >>= 7;
    }
    // Bit 6 is the sign here, so -5 is the one byte 0x45, while 100 needs two, 0xE4 and 0x00.
    out.push_back(static_cast<char>(magnitude | (negative ? 0x40u : 0u)));
}

void AppendUnsignedModularChar(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>(0x80u | (value & 0x7Fu)));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

void AppendModularShort(std::string& out, std::uint32_t value) {
    while (value >= 0x8000) {
        // 0x8000 becomes the words 0x8000 and 0x0001, low byte first: 00 80 01 00.
        const auto word = static_cast<std::uint16_t>(0x8000u | (value & 0x7FFFu));
        out.push_back(static_cast<char>(word & 0xFF));
        out.push_back(static_cast<char>(word >> 8));
        value >>= 15;
    }
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

}  // namespace tessaly::exporting::cad::detail
