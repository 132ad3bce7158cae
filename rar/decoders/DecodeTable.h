#pragma once
// Canonical Huffman decoding for the code tables of both decoders: building a table from code lengths,
// with the checks that refuse an over-subscribed set of lengths, and decoding one symbol with a
// quick lookup of the first bits.
#include <array>
#include <cstdint>

#include "rar/decoders/BitInput.h"

namespace tessaly::rar {

struct DecodeTable {
    static constexpr std::uint32_t MaxSymbols = 306;
    static constexpr std::uint32_t MaxQuickBits = 10;

    std::uint32_t SymbolCount = 0;
    // Limits[L]: left-aligned 16-bit bound above the last code of length L (at most 0x10000).
    std::array<std::uint32_t, 16> Limits{};
    // Offsets[L]: index in Symbols of the first symbol with length L.
    std::array<std::uint32_t, 16> Offsets{};
    std::uint32_t QuickBitCount = 7;
    std::array<std::uint8_t, 1u << MaxQuickBits> QuickLength{};
    std::array<std::uint16_t, 1u << MaxQuickBits> QuickSymbol{};
    std::array<std::uint16_t, MaxSymbols> Symbols{};
};

// Builds `table` from `count` code lengths (0 = no code, 1 to 15). Lengths that claim more codes
// than a prefix code can hold throw InvalidFormatException; an incomplete set is accepted, and
// decoding one of its unassigned codes throws instead.
void MakeDecodeTables(const std::uint8_t* lengths, DecodeTable& table, std::uint32_t count);

[[noreturn]] void ThrowInvalidCode();

// Decodes one symbol with `table` from a BitInput or a BitCursor. QuickBits, when given, is
// the table's QuickBitCount known in advance (10 for the main table), which keeps it out of
// the hot loop's loads.
template <std::uint32_t QuickBits = 0, class Reader>
inline std::uint32_t DecodeNumber(Reader& input, const DecodeTable& table) {
    const std::uint32_t quickBits = QuickBits != 0 ? QuickBits : table.QuickBitCount;
    const std::uint32_t bits = input.getbits() & 0xFFFE;
    if (bits < table.Limits[quickBits]) {
        const std::uint32_t quick = bits >> (16 - quickBits);
        input.addbits(table.QuickLength[quick]);
        return table.QuickSymbol[quick];
    }
    std::uint32_t length = quickBits + 1;
    while (length < 16 && bits >= table.Limits[length]) {
        ++length;
    }
    if (length == 16) {
        ThrowInvalidCode();  // a code the table does not assign: only damaged data leads here
    }
    input.addbits(length);
    const std::uint32_t position = table.Offsets[length] + ((bits - table.Limits[length - 1]) >> (16 - length));
    // Cannot happen for a table MakeDecodeTables accepted; kept as a guard on the index.
    if (position >= table.SymbolCount) {
        ThrowInvalidCode();
    }
    return table.Symbols[position];
}

}  // namespace tessaly::rar
