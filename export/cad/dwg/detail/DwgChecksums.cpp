/*
 * Computes the checks and the mask bytes of a DWG file without keeping state between calls. Both
 * CRCs look up tables built at compile time, and a result passed back in as the seed continues the
 * check over the next block of bytes.
 */
#include "export/cad/dwg/detail/DwgChecksums.h"

#include <array>

namespace tessaly::exporting::cad::detail {
namespace {

template <typename T, T Poly>
constexpr std::array<T, 256> ReflectedTable() {
    std::array<T, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        T value = static_cast<T>(i);
        // Works out eight single-bit steps ahead, so the loops below need one lookup per byte.
        for (int bit = 0; bit < 8; ++bit) value = static_cast<T>((value & 1u) ? (value >> 1) ^ Poly : value >> 1);
        table[i] = value;
    }
    return table;
}

constexpr auto Crc16Table = ReflectedTable<std::uint16_t, 0xA001>();
constexpr auto Crc32Table = ReflectedTable<std::uint32_t, 0xEDB88320u>();

}  // namespace

std::uint16_t DwgCrc16(std::uint16_t seed, std::string_view bytes) noexcept {
    std::uint16_t crc = seed;
    for (const char c : bytes)
        crc = static_cast<std::uint16_t>(Crc16Table[(crc ^ static_cast<std::uint8_t>(c)) & 0xFFu] ^ (crc >> 8));
    return crc;
}

std::uint32_t DwgCrc32(std::uint32_t seed, std::string_view bytes) noexcept {
    std::uint32_t crc = ~seed;
    for (const char c : bytes) crc = Crc32Table[(crc ^ static_cast<std::uint8_t>(c)) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

std::uint32_t DwgPageChecksum(std::uint32_t seed, std::string_view bytes) noexcept {
    constexpr std::uint32_t Modulus = 0xFFF1;
    // Even a full chunk of 0xFF bytes after the largest seed keeps sum2 below 2^32, so the modulo
    // can wait until the chunk ends. A larger chunk could overflow.
    constexpr std::size_t Chunk = 0x15B0;
    std::uint32_t sum1 = seed & 0xFFFFu;
    std::uint32_t sum2 = seed >> 16;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t end = bytes.size() - at < Chunk ? bytes.size() : at + Chunk;
        for (; at < end; ++at) {
            sum1 += static_cast<std::uint8_t>(bytes[at]);
            sum2 += sum1;
        }
        sum1 %= Modulus;
        sum2 %= Modulus;
    }
    return (sum2 << 16) | sum1;
}

void DwgMaskBytes(std::uint8_t* out, std::size_t count) noexcept {
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < count; ++i) {
        // The first step gives 0x29E2C0, so the first byte is 0x29.
        seed = seed * 0x343FDu + 0x269EC3u;
        out[i] = static_cast<std::uint8_t>(seed >> 16);
    }
}

}  // namespace tessaly::exporting::cad::detail
