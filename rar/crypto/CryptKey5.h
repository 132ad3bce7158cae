#pragma once
// The RAR5 key: PBKDF2 with HMAC-SHA-256 (2^Lg2Count rounds), AES-256, and a password check.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "rar/crypto/ICryptKey.h"
#include "rar/crypto/Rar5CryptoInfo.h"

namespace tessaly::rar {

class CryptKey5 : public ICryptKey {
public:
    // The largest iteration count real archives use; larger ones would make opening a hostile
    // file take hours and are refused.
    static constexpr int MaxUsedLg2Count = 24;

    CryptKey5(std::string password, Rar5CryptoInfo info);
    ~CryptKey5() override;

    // CryptographicException "The password did not match." when the record has a password check
    // and it differs; "Unsupported LG2 count of N." beyond MaxUsedLg2Count.
    std::unique_ptr<BlockTransformer> Transformer(std::span<const std::uint8_t> salt) override;

    // The record in use; the archive encryption header fills its InitV before each header.
    Rar5CryptoInfo& Info() { return info_; }
    // Filled by Transformer.
    const std::vector<std::uint8_t>& PswCheck() const { return pswCheck_; }
    const std::vector<std::uint8_t>& HashKey() const { return hashKey_; }

    // The key, the hash key and the password-check value (before folding), 32 bytes each:
    // the PBKDF2 chain after `iterations`, 16 and 32 further rounds.
    static std::array<std::array<std::uint8_t, 32>, 3> GenerateRarPBKDF2Key(
        const std::string& password, std::span<const std::uint8_t> saltBlock, std::uint32_t iterations,
        const std::function<bool()>* deadlinePassed = nullptr);

    // A checksum as stored for an entry whose record asks for keyed checksums.
    static std::uint32_t MacCrc32(std::span<const std::uint8_t> hashKey, std::uint32_t crc);
    static std::array<std::uint8_t, 32> MacHash(std::span<const std::uint8_t> hashKey,
                                                std::span<const std::uint8_t> hash);

private:
    std::string password_;
    Rar5CryptoInfo info_;
    std::vector<std::uint8_t> pswCheck_;
    std::vector<std::uint8_t> hashKey_;
    // The last derivation: an archive's encrypted headers all use the record's salt.
    std::vector<std::uint8_t> cachedSalt_;
    int cachedLg2Count_ = -1;
    std::array<std::uint8_t, 32> key_{};
};

}  // namespace tessaly::rar
