#pragma once
// The reader of encrypted headers: raw 16-byte blocks are decrypted in order and their bytes
// handed out, counted and folded into the header checksum. The raw bytes count toward nothing.
#include <deque>
#include <memory>
#include <optional>
#include <span>

#include "rar/crypto/ICryptKey.h"
#include "rar/headers/MarkingBinaryReader.h"

namespace tessaly::rar {

class RarCryptoBinaryReader final : public RarCrcBinaryReader {
public:
    // Without a salt, the 8 salt bytes are read from the stream first (RAR 2.9-4.x headers).
    static std::unique_ptr<RarCryptoBinaryReader> Create(Stream& stream, ICryptKey& key,
                                                         std::optional<std::span<const std::uint8_t>> salt);

    std::uint8_t ReadByte() override;
    std::vector<std::uint8_t> ReadBytes(std::int64_t count) override;
    std::vector<std::uint8_t> ReadAndDecryptBytes(std::int64_t count);

private:
    using RarCrcBinaryReader::RarCrcBinaryReader;
    std::unique_ptr<BlockTransformer> transformer_;
    std::deque<std::uint8_t> decryptedBytes_;
};

}  // namespace tessaly::rar
