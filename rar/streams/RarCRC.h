#pragma once
// CRC-32 of zip and PNG (reflected polynomial 0xEDB88320) as a running register: callers start
// at 0xFFFFFFFF and compare the complement of the result with the stored value.
#include <cstdint>
#include <span>

namespace tessaly::rar {

class RarCRC {
public:
    static std::uint32_t CheckCrc(std::uint32_t crc, std::uint8_t b);
    static std::uint32_t CheckCrc(std::uint32_t crc, std::span<const std::uint8_t> data);
    // The block form over data[offset, offset + count), clipped to the data.
    static std::uint32_t CheckCrc(std::uint32_t crc, std::span<const std::uint8_t> data, std::int64_t offset,
                                  std::int64_t count);
};

}  // namespace tessaly::rar
