#pragma once
// A password turned into a decryptor for one salt. The password is a secret: never logged,
// traced or put into a message.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "rar/crypto/BlockTransformer.h"

namespace tessaly::rar {

class ICryptKey {
public:
    virtual ~ICryptKey() = default;
    // A ready decryptor for one continuous CBC stream.
    virtual std::unique_ptr<BlockTransformer> Transformer(std::span<const std::uint8_t> salt) = 0;

    // When set, long derivations ask it now and then and stop with TimeoutError once it
    // answers true (the load's deadline has passed).
    std::shared_ptr<const std::function<bool()>> DeadlinePassed;

    // Throws TimeoutError when `deadlinePassed` is set and answers true.
    static void CheckDeadline(const std::function<bool()>* deadlinePassed);
};

}  // namespace tessaly::rar
