/*
 * Turns a list of code lengths into canonical Huffman decoding tables. It counts the codes per
 * length, derives a limit and a symbol offset for each length, sorts the symbols by length, and
 * then precomputes the answer for short bit prefixes.
 */
#include "rar/decoders/DecodeTable.h"

#include "rar/archive/RarExceptions.h"

namespace tessaly::rar {

void MakeDecodeTables(const std::uint8_t* lengths, DecodeTable& table, std::uint32_t count) {
    std::array<std::uint32_t, 16> lengthCount{};
    table.SymbolCount = count;
    for (std::uint32_t i = 0; i < count; ++i) {
        ++lengthCount[lengths[i] & 0xF];
    }
    // Length 0 marks an unused symbol, which must not shift the offsets.
    lengthCount[0] = 0;

    table.Symbols.fill(0);
    table.Limits[0] = 0;
    table.Offsets[0] = 0;
    std::uint32_t codes = 0;
    for (std::uint32_t length = 1; length < 16; ++length) {
        codes += lengthCount[length];
        // More codes of this length than the prefix tree has room for.
        if (codes > (1u << length)) {
            throw InvalidFormatException("invalid huffman table");
        }
        // Limits are left-aligned to 16 bits and exclusive. Lengths 1, 2, 2 give 0x8000 for length
        // 1 and 0x10000 for length 2, with offsets 0 and 1.
        table.Limits[length] = codes << (16 - length);
        codes *= 2;
        table.Offsets[length] = table.Offsets[length - 1] + lengthCount[length - 1];
    }

    std::array<std::uint32_t, 16> next = table.Offsets;
    for (std::uint32_t symbol = 0; symbol < count; ++symbol) {
        std::uint32_t length = lengths[symbol] & 0xF;
        if (length != 0) {
            table.Symbols[next[length]++] = static_cast<std::uint16_t>(symbol);
        }
    }

    table.QuickBitCount = (count == 298 || count == 299 || count == 306) ? 10 : 7;
    std::uint32_t quickCount = 1u << table.QuickBitCount;
    std::uint32_t length = 1;
    for (std::uint32_t quick = 0; quick < quickCount; ++quick) {
        std::uint32_t bits = quick << (16 - table.QuickBitCount);
        // The prefixes rise and the limits never fall, so length carries on from the previous
        // entry. It reaches 16 when no code covers the prefix.
        while (length < 16 && bits >= table.Limits[length]) {
            ++length;
        }
        table.QuickLength[quick] = static_cast<std::uint8_t>(length);
        std::uint32_t position = 0;
        if (length < 16) {
            position = table.Offsets[length] + ((bits - table.Limits[length - 1]) >> (16 - length));
        }
        // Entries past the quick bound are never used: DecodeNumber takes the slow path there.
        table.QuickSymbol[quick] = (length < 16 && position < count) ? table.Symbols[position] : 0;
    }
}

void ThrowInvalidCode() {
    throw InvalidFormatException("invalid huffman code");
}

}  // namespace tessaly::rar
