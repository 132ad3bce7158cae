#pragma once
// The RAR 2.9-4.x key: SHA-1 over 2^18 rounds of password, salt and counter; AES-128.
#include <array>
#include <string>
#include <vector>

#include "rar/crypto/ICryptKey.h"

namespace tessaly::rar {

class CryptKey3 : public ICryptKey {
public:
    explicit CryptKey3(std::string password) : password_(std::move(password)) {}
    ~CryptKey3() override;

    std::unique_ptr<BlockTransformer> Transformer(std::span<const std::uint8_t> salt) override;

    // The AES key and initialisation vector for a salt (8 bytes, or none).
    static void DeriveKey(const std::string& password, std::span<const std::uint8_t> salt,
                          std::array<std::uint8_t, 16>& key, std::array<std::uint8_t, 16>& iv,
                          const std::function<bool()>* deadlinePassed = nullptr);

private:
    std::string password_;
    // The last derivation: encrypted headers usually share one salt.
    std::vector<std::uint8_t> cachedSalt_;
    std::array<std::uint8_t, 16> cachedKey_{};
    std::array<std::uint8_t, 16> cachedIv_{};
    bool cached_ = false;
};

}  // namespace tessaly::rar
