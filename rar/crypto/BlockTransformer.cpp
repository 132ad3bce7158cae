/*
 * Decrypts AES-CBC through one OpenSSL context that lives as long as the object. The constructor
 * picks the cipher from the key length and loads key and vector; ProcessBlocks then feeds the
 * context in bounded steps, and ProcessBlock runs it into a new vector. The chaining state stays
 * in the context between calls, so data must arrive in stream order, though it may be split at any
 * block boundary.
 */
#include "rar/crypto/BlockTransformer.h"

#include <openssl/evp.h>

#include "platform/Exceptions.h"
#include "rar/archive/RarExceptions.h"

namespace tessaly::rar {

struct BlockTransformer::Context {
    struct Free {
        void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_CIPHER_CTX, Free> Cipher{EVP_CIPHER_CTX_new()};
};

BlockTransformer::BlockTransformer(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv)
    : context_(std::make_unique<Context>()) {
    const EVP_CIPHER* cipher = nullptr;
    if (key.size() == 16)
        cipher = EVP_aes_128_cbc();
    else if (key.size() == 32)
        cipher = EVP_aes_256_cbc();
    else
        throw ArgumentError("AES key must be 16 or 32 bytes");
    if (iv.size() != BlockSize) throw ArgumentError("AES initialisation vector must be 16 bytes");
    // Padding has to be off: with it on, EVP holds back the last block, and the produced == step
    // test in ProcessBlocks would fail.
    if (!context_->Cipher || EVP_DecryptInit_ex(context_->Cipher.get(), cipher, nullptr, key.data(), iv.data()) != 1 ||
        EVP_CIPHER_CTX_set_padding(context_->Cipher.get(), 0) != 1) {
        throw CryptographicException("Cannot set up AES decryption");
    }
}

// Defined here because unique_ptr can only delete Context where the type is complete.
BlockTransformer::~BlockTransformer() = default;

void BlockTransformer::ProcessBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
    if (length % BlockSize != 0) throw ArgumentError("AES input must be whole 16-byte blocks");
    // Itself a multiple of 16, so every step stays on a block boundary.
    constexpr std::size_t MaxStep = 1 << 20;  // EVP takes int lengths
    while (length > 0) {
        const std::size_t step = length < MaxStep ? length : MaxStep;
        int produced = 0;
        if (EVP_DecryptUpdate(context_->Cipher.get(), out, &produced, in, static_cast<int>(step)) != 1 ||
            produced != static_cast<int>(step)) {
            throw CryptographicException("AES decryption failed");
        }
        in += step;
        out += step;
        length -= step;
    }
}

std::vector<std::uint8_t> BlockTransformer::ProcessBlock(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> result(bytes.size());
    ProcessBlocks(bytes.data(), result.data(), bytes.size());
    return result;
}

}  // namespace tessaly::rar
