#pragma once
// AES-CBC decryption without padding, one continuous chain: each block decrypted follows the
// one before it.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tessaly::rar {

class BlockTransformer {
public:
    // key of 16 (AES-128) or 32 (AES-256) bytes; iv of 16 bytes.
    BlockTransformer(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv);
    ~BlockTransformer();
    BlockTransformer(const BlockTransformer&) = delete;
    BlockTransformer& operator=(const BlockTransformer&) = delete;

    static constexpr int BlockSize = 16;

    // A new array of the same length with the decrypted bytes; the length is a multiple of 16.
    std::vector<std::uint8_t> ProcessBlock(std::span<const std::uint8_t> bytes);
    // Decrypts whole blocks from `in` into `out` (which may be `in`).
    void ProcessBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t length);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace tessaly::rar
