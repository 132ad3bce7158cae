/*
 * Undoes the byte transforms applied before compression, so that a decoded block regains its
 * original content. The delta transform writes to a separate buffer because it reorders bytes,
 * while the two branch transforms patch operands in place. No state is kept between calls; the
 * branch transforms get the block's position through fileOffset.
 */
#include "rar/decoders/Rar5/FilterTransforms.h"

namespace tessaly::rar::Rar5 {
namespace {

std::uint32_t RawGet4(const std::uint8_t* data) {
    return data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
}

void RawPut4(std::uint32_t value, std::uint8_t* data) {
    data[0] = static_cast<std::uint8_t>(value);
    data[1] = static_cast<std::uint8_t>(value >> 8);
    data[2] = static_cast<std::uint8_t>(value >> 16);
    data[3] = static_cast<std::uint8_t>(value >> 24);
}

}  // namespace

// Each channel starts again from 0 and subtracts the stored bytes modulo 256. With 2 channels and
// 5 bytes, data[0..2] fill positions 0, 2, 4 and data[3..4] fill 1, 3.
void ApplyDeltaFilter(const std::uint8_t* data, std::uint8_t* output, std::uint32_t length, std::uint32_t channels) {
    std::uint32_t source = 0;
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
        std::uint8_t previous = 0;
        for (std::uint32_t position = channel; position < length; position += channels) {
            previous = static_cast<std::uint8_t>(previous - data[source++]);
            output[position] = previous;
        }
    }
}

void ApplyE8Filter(std::uint8_t* data, std::uint32_t length, std::uint32_t fileOffset, bool includeE9) {
    constexpr std::uint32_t FileSize = 0x1000000;
    std::uint32_t position = 0;
    while (position + 4 < length) {
        std::uint8_t opcode = data[position];
        if (opcode != 0xE8 && !(includeE9 && opcode == 0xE9)) {
            ++position;
            continue;
        }
        // Position of the operand, wrapped at 16 MB like the stored addresses.
        std::uint32_t offset = (fileOffset + position + 1) & (FileSize - 1);
        std::uint32_t address = RawGet4(data + position + 1);
        // A stored address below 16 MB becomes address minus offset: 0x500 at offset 0x100 gives
        // 0x400. A negative one that offset lifts to zero or more gets 16 MB added. Other values
        // stay untouched.
        if ((address & 0x80000000u) != 0) {
            if (((address + offset) & 0x80000000u) == 0) {
                RawPut4(address + FileSize, data + position + 1);
            }
        } else if (((address - FileSize) & 0x80000000u) != 0) {
            RawPut4(address - offset, data + position + 1);
        }
        // Skips the operand too, so its bytes are not taken for opcodes.
        position += 5;
    }
}

void ApplyArmFilter(std::uint8_t* data, std::uint32_t length, std::uint32_t fileOffset) {
    for (std::uint32_t position = 0; position + 3 < length; position += 4) {
        std::uint8_t* word = data + position;
        if (word[3] != 0xEB) {
            continue;
        }
        std::uint32_t offset = word[0] | (word[1] << 8) | (word[2] << 16);
        // Branch offsets count 4-byte words, so the position is divided by 4. Only the low 24 bits
        // are stored, which lets the subtraction wrap.
        offset -= (fileOffset + position) / 4;
        word[0] = static_cast<std::uint8_t>(offset);
        word[1] = static_cast<std::uint8_t>(offset >> 8);
        word[2] = static_cast<std::uint8_t>(offset >> 16);
    }
}

}  // namespace tessaly::rar::Rar5
