#pragma once
// The parsed RAR5 encryption record of a file header or of the archive encryption header.
#include <cstdint>
#include <vector>

namespace tessaly::rar {

class MarkingBinaryReader;

class Rar5CryptoInfo {
public:
    static constexpr int MaxLg2Count = 36;

    std::uint8_t Lg2Count = 0;
    std::vector<std::uint8_t> Salt;
    std::vector<std::uint8_t> InitV;
    std::vector<std::uint8_t> PswCheck;
    bool UsePasswordCheck = false;
    // The entry's stored checksum is an HMAC with the key's hash key, not the plain checksum.
    bool UseMac = false;

    // Reads the record through the header reader, so its bytes count toward the header CRC.
    // CryptographicException for an unknown version or an iteration count beyond 2^36.
    static Rar5CryptoInfo Create(MarkingBinaryReader& reader, bool readInitV);
};

}  // namespace tessaly::rar
