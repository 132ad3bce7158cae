#pragma once
// A read-only stream that decrypts an entry's packed bytes on their way to the decoder. It
// reads whole 16-byte blocks from the inner stream and keeps the surplus of the last block for
// the next read. The inner stream belongs to its volume and is never closed here.
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "rar/crypto/ICryptKey.h"
#include "rar/streams/Stream.h"

namespace tessaly::rar {

class RarCryptoWrapper final : public Stream {
public:
    // Derives the key at once (and runs the password check).
    RarCryptoWrapper(Stream& inner, std::span<const std::uint8_t> salt, ICryptKey& key);

    bool CanRead() const override { return true; }
    bool CanSeek() const override { return false; }
    // Always `count` bytes; EndOfStreamError when the inner stream ends inside a block.
    std::int32_t Read(std::uint8_t* buffer, std::int32_t count) override;

private:
    Stream* inner_;
    std::unique_ptr<BlockTransformer> transformer_;
    std::array<std::uint8_t, 16> queue_{};
    std::size_t queueStart_ = 0;
    std::size_t queueLength_ = 0;
};

}  // namespace tessaly::rar
