#pragma once
// The checks of a DWG file: CRC-16 of the sections and objects, CRC-32 of the paged file
// header, the checksum of the pages, and the byte sequence that masks the paged file header.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessaly::exporting::cad::detail {

inline constexpr std::uint16_t DwgCrcSeed = 0xC0C1;

// Reflected polynomial 0xA001, no final inversion.
std::uint16_t DwgCrc16(std::uint16_t seed, std::string_view bytes) noexcept;
// The standard CRC-32 (reflected 0xEDB88320, inverted in and out).
std::uint32_t DwgCrc32(std::uint32_t seed, std::string_view bytes) noexcept;
// Sums modulo 0xFFF1 over chunks; the seed's low half starts the first sum, its high half the second.
std::uint32_t DwgPageChecksum(std::uint32_t seed, std::string_view bytes) noexcept;
// The masking bytes: seed 1, seed = seed * 0x343FD + 0x269EC3, byte = bits 16..23.
void DwgMaskBytes(std::uint8_t* out, std::size_t count) noexcept;

}  // namespace tessaly::exporting::cad::detail
