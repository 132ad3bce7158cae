/*
 * Derives the AES-256 key, a hash key for keyed checksums and a password-check value from one
 * PBKDF2 chain. Transformer checks the record's limits, runs the chain only when the salt or
 * Lg2Count has changed, tests the password, and pairs the cached key with the record's current
 * InitV. HashKey and PswCheck are therefore empty until Transformer has derived once. MacCrc32 and
 * MacHash are static and work from whatever hash key the caller passes.
 */
#include "rar/crypto/CryptKey5.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

#include "rar/archive/RarExceptions.h"

namespace tessaly::rar {
namespace {

struct MacFree {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

// HMAC-SHA-256 with one key, re-used for every message.
class HmacSha256 {
public:
    explicit HmacSha256(std::span<const std::uint8_t> key) {
        mac_.reset(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
        if (mac_) ctx_.reset(EVP_MAC_CTX_new(mac_.get()));
        if (!ctx_) throw CryptographicException("Cannot set up HMAC-SHA-256");
        char digest[] = "SHA256";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
        // A non-null pointer with length 0 sets an empty key.
        static const std::uint8_t empty = 0;
        if (EVP_MAC_init(ctx_.get(), key.empty() ? &empty : key.data(), key.size(), params) != 1) {
            throw CryptographicException("Cannot set up HMAC-SHA-256");
        }
        // The context is now ready for a first message. Compute clears the flag, and later calls
        // restart with a null key, which makes OpenSSL keep the key already set and saves the key
        // setup in each round.
        initialised_ = true;
    }

    void Compute(std::span<const std::uint8_t> message, std::uint8_t* out) {
        std::size_t length = 0;
        if ((!initialised_ && EVP_MAC_init(ctx_.get(), nullptr, 0, nullptr) != 1) ||
            EVP_MAC_update(ctx_.get(), message.data(), message.size()) != 1 ||
            EVP_MAC_final(ctx_.get(), out, &length, 32) != 1 || length != 32) {
            throw CryptographicException("HMAC-SHA-256 computation failed");
        }
        initialised_ = false;
    }

private:
    std::unique_ptr<EVP_MAC, MacFree> mac_;
    std::unique_ptr<EVP_MAC_CTX, MacFree> ctx_;
    bool initialised_ = false;
};

}  // namespace

CryptKey5::CryptKey5(std::string password, Rar5CryptoInfo info)
    : password_(std::move(password)), info_(std::move(info)) {}

CryptKey5::~CryptKey5() {
    OPENSSL_cleanse(password_.data(), password_.size());
    OPENSSL_cleanse(key_.data(), key_.size());
    if (!hashKey_.empty()) OPENSSL_cleanse(hashKey_.data(), hashKey_.size());
}

std::array<std::array<std::uint8_t, 32>, 3> CryptKey5::GenerateRarPBKDF2Key(
    const std::string& password, std::span<const std::uint8_t> saltBlock, std::uint32_t iterations,
    const std::function<bool()>* deadlinePassed) {
    HmacSha256 hmac(std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()));
    std::array<std::uint8_t, 32> u{};
    std::array<std::uint8_t, 32> t{};
    // The first PBKDF2 round hashes the salt block; each later one hashes the previous output.
    hmac.Compute(saltBlock, u.data());
    t = u;
    std::array<std::array<std::uint8_t, 32>, 3> results{};
    // The loop starts at 1, so the first stage adds iterations - 1 rounds to the one already done,
    // and 17 means 16 more. u and t carry over between stages: 32768 iterations give results after
    // 32768, 32784 and 32800 rounds.
    const std::uint32_t counts[3] = {iterations, 17, 17};
    for (int stage = 0; stage < 3; ++stage) {
        for (std::uint32_t j = 1; j < counts[stage]; ++j) {
            // Input and output may share u, because the message is absorbed before the result is
            // written.
            hmac.Compute(u, u.data());
            for (std::size_t k = 0; k < 32; ++k) t[k] ^= u[k];
            // Asks once per 1024 rounds, so the callback costs little next to the hashing.
            if ((j & 0x3FF) == 0) CheckDeadline(deadlinePassed);
        }
        results[static_cast<std::size_t>(stage)] = t;
    }
    OPENSSL_cleanse(u.data(), u.size());
    OPENSSL_cleanse(t.data(), t.size());
    return results;
}

std::uint32_t CryptKey5::MacCrc32(std::span<const std::uint8_t> hashKey, std::uint32_t crc) {
    // The checksum is hashed as four bytes, low byte first, whatever the machine's byte order.
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8),
                                   static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 24)};
    std::array<std::uint8_t, 32> digest{};
    HmacSha256(hashKey).Compute(bytes, digest.data());
    std::uint32_t result = 0;
    // Folds 32 bytes into 32 bits: digest bytes 0, 4, ... 28 are XORed into the lowest byte, 1, 5,
    // ... 29 into the next.
    for (std::size_t i = 0; i < digest.size(); ++i) result ^= static_cast<std::uint32_t>(digest[i]) << ((i & 3) * 8);
    return result;
}

std::array<std::uint8_t, 32> CryptKey5::MacHash(std::span<const std::uint8_t> hashKey,
                                                std::span<const std::uint8_t> hash) {
    std::array<std::uint8_t, 32> digest{};
    HmacSha256(hashKey).Compute(hash, digest.data());
    return digest;
}

std::unique_ptr<BlockTransformer> CryptKey5::Transformer(std::span<const std::uint8_t> salt) {
    // Stricter than the limit Rar5CryptoInfo::Create applies; it also keeps the 32-bit shift below
    // in range.
    if (info_.Lg2Count > MaxUsedLg2Count) {
        throw CryptographicException("Unsupported LG2 count of " + std::to_string(info_.Lg2Count) + ".");
    }
    // A record parsed without its vector has an empty InitV until someone fills it through Info().
    if (info_.InitV.size() != BlockTransformer::BlockSize) {
        throw CryptographicException("rar5 encryption record has no initialisation vector");
    }
    // cachedLg2Count_ starts at -1, which no record can hold, so the first call always derives.
    if (cachedLg2Count_ != info_.Lg2Count ||
        !std::equal(salt.begin(), salt.end(), cachedSalt_.begin(), cachedSalt_.end())) {
        std::vector<std::uint8_t> saltBlock(salt.begin(), salt.end());
        // PBKDF2 appends the big-endian block number; one 32-byte block is enough, so it is 1.
        saltBlock.insert(saltBlock.end(), {0, 0, 0, 1});
        // A TimeoutError leaves from here before any cached member has changed.
        auto results =
            GenerateRarPBKDF2Key(password_, saltBlock, std::uint32_t{1} << info_.Lg2Count, DeadlinePassed.get());
        key_ = results[0];
        hashKey_.assign(results[1].begin(), results[1].end());
        pswCheck_.assign(8, 0);
        // Folds 32 bytes to the record's 8: byte 0 is the XOR of bytes 0, 8, 16 and 24.
        for (std::size_t i = 0; i < 32; ++i) pswCheck_[i % 8] ^= results[2][i];
        for (auto& r : results) OPENSSL_cleanse(r.data(), r.size());
        cachedSalt_.assign(salt.begin(), salt.end());
        cachedLg2Count_ = info_.Lg2Count;
    }
    // Kept outside the caching branch, so a wrong password is refused on every call, not just the
    // one that derived.
    if (info_.UsePasswordCheck && info_.PswCheck != pswCheck_)
        throw CryptographicException("The password did not match.");
    // InitV is not part of the cache test, so a new vector per header costs no new derivation.
    return std::make_unique<BlockTransformer>(key_, info_.InitV);
}

}  // namespace tessaly::rar
