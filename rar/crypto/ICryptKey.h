#pragma once
// A password turned into a decryptor for one salt. The password is a secret: never logged,
// traced or put into a message.
#include <cstdint>
#include <memory>
#include <span>

#include "rar/crypto/BlockTransformer.h"

namespace tessaly::rar {

class ICryptKey {
public:
    virtual ~ICryptKey() = default;
    // A ready decryptor for one continuous CBC stream.
    virtual std::unique_ptr<BlockTransformer> Transformer(std::span<const std::uint8_t> salt) = 0;
};

}  // namespace tessaly::rar
