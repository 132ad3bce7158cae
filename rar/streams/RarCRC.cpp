/*
 * Advances a CRC-32 register by one byte through a lookup table, or by a whole block through zlib.
 * Both forms take and return the uncomplemented register, so they can be mixed freely on the same
 * data.
 */
#include "rar/streams/RarCRC.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace tessaly::rar {

namespace {

constexpr std::array<std::uint32_t, 256> MakeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        // Shifts out one bit per round and folds in the polynomial when that bit was 1; eight
        // rounds cover the byte value i.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) != 0 ? 0xEDB88320u : 0u);
        table[i] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> ByteTable = MakeTable();

}  // namespace

std::uint32_t RarCRC::CheckCrc(std::uint32_t crc, std::uint8_t b) {
    return (crc >> 8) ^ ByteTable[(crc ^ b) & 0xFF];
}

std::uint32_t RarCRC::CheckCrc(std::uint32_t crc, std::span<const std::uint8_t> data) {
    // An empty span may hold a null pointer, for which zlib returns its initial value and would
    // thereby reset the register.
    if (data.empty()) return crc;
    // zlib applies the initial and final complement itself; the register here carries neither.
    return ~static_cast<std::uint32_t>(crc32_z(~crc & 0xFFFFFFFFu, data.data(), data.size()));
}

std::uint32_t RarCRC::CheckCrc(std::uint32_t crc, std::span<const std::uint8_t> data, std::int64_t offset,
                               std::int64_t count) {
    if (offset < 0 || offset >= static_cast<std::int64_t>(data.size())) return crc;
    // Subtracting the offset avoids overflow in offset + count. With 10 bytes, offset 8 and count
    // 5, n is 2; a negative count falls out at the next test.
    const auto n = std::min<std::int64_t>(count, static_cast<std::int64_t>(data.size()) - offset);
    if (n < 1) return crc;
    return CheckCrc(crc, data.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(n)));
}

}  // namespace tessaly::rar
