/*
 * Derives an AES-128 key and vector from a password and salt with one long SHA-1 run, and hands
 * out decryptors built from them. Transformer calls DeriveKey only when the salt differs from the
 * cached one. DeriveKey converts the password with Utf16Le, hashes it over and over with a
 * counter, and samples the running hash for the vector on the way. The password and the cached key
 * are wiped on destruction.
 */
#include "rar/crypto/CryptKey3.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

#include "rar/archive/RarExceptions.h"

namespace tessaly::rar {
namespace {

struct MdFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, MdFree>;

// The password as UTF-16LE code units (invalid UTF-8 bytes stand for themselves).
std::vector<std::uint8_t> Utf16Le(const std::string& text) {
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    auto put = [&](std::uint32_t unit) {
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    };
    while (i < text.size()) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        std::uint32_t cp = b;
        std::size_t extra = 0;
        if (b >= 0xF0 && b < 0xF8) {
            cp = b & 0x07;
            extra = 3;
        } else if (b >= 0xE0 && b < 0xF0) {
            cp = b & 0x0F;
            extra = 2;
        } else if (b >= 0xC0 && b < 0xE0) {
            cp = b & 0x1F;
            extra = 1;
        }
        // A sequence is accepted only if all its continuation bytes lie inside the text. Stray
        // continuation bytes and bytes from 0xF8 up keep extra at 0 and so count as invalid.
        bool valid = b < 0x80 || (extra > 0 && i + extra < text.size());
        for (std::size_t k = 1; valid && k <= extra; ++k) {
            const auto c = static_cast<std::uint8_t>(text[i + k]);
            if ((c & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (c & 0x3F);
        }
        // Only the lead byte is consumed, so decoding resumes at the very next byte: C3 41 gives
        // the units 00C3 and 0041.
        if (!valid) {
            put(b);
            ++i;
            continue;
        }
        i += extra + 1;
        // Code points above 0xFFFF become a surrogate pair: 1F600 leaves F600, which gives D83D
        // and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

void Check(int ok) {
    if (ok != 1) throw CryptographicException("SHA-1 computation failed");
}

}  // namespace

CryptKey3::~CryptKey3() {
    OPENSSL_cleanse(password_.data(), password_.size());
    OPENSSL_cleanse(cachedKey_.data(), cachedKey_.size());
}

void CryptKey3::DeriveKey(const std::string& password, std::span<const std::uint8_t> salt,
                          std::array<std::uint8_t, 16>& key, std::array<std::uint8_t, 16>& iv,
                          const std::function<bool()>* deadlinePassed) {
    constexpr std::uint32_t Rounds = 0x40000;
    constexpr std::uint32_t IvStep = Rounds / 16;
    auto raw = Utf16Le(password);
    raw.insert(raw.end(), salt.begin(), salt.end());
    const std::size_t pieceSize = raw.size() + 3;

    MdContext sha(EVP_MD_CTX_new());
    MdContext copy(EVP_MD_CTX_new());
    if (!sha || !copy) throw CryptographicException("SHA-1 computation failed");
    Check(EVP_DigestInit_ex(sha.get(), EVP_sha1(), nullptr));

    // The message is hashed in batches of pieces instead of being built whole.
    constexpr std::uint32_t Batch = 1024;
    std::vector<std::uint8_t> buffer;
    // Batches never outgrow this reservation, so the buffer is not reallocated and the wipe at the
    // end covers the one block that held password bytes.
    buffer.reserve(pieceSize * Batch);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    for (std::uint32_t i = 0; i < Rounds; ++i) {
        buffer.insert(buffer.end(), raw.begin(), raw.end());
        // The counter goes in as three bytes, low byte first; Rounds is below 2^24, so none of its
        // bits are lost.
        buffer.push_back(static_cast<std::uint8_t>(i));
        buffer.push_back(static_cast<std::uint8_t>(i >> 8));
        buffer.push_back(static_cast<std::uint8_t>(i >> 16));
        const bool ivPoint = i % IvStep == 0;
        // A sampling point must flush early, since the digest taken below has to include piece i.
        if (ivPoint || buffer.size() >= pieceSize * Batch) {
            Check(EVP_DigestUpdate(sha.get(), buffer.data(), buffer.size()));
            buffer.clear();
            CheckDeadline(deadlinePassed);
        }
        if (ivPoint) {
            // Finalising ends a context, so a copy is finalised and the main hash runs on. With a
            // step of 16384, rounds 0, 16384, ... 245760 fill iv[0] to iv[15].
            Check(EVP_MD_CTX_copy_ex(copy.get(), sha.get()));
            Check(EVP_DigestFinal_ex(copy.get(), digest, &digestLength));
            iv[i / IvStep] = digest[19];
        }
    }
    // Hashes the 1023 pieces still waiting since the last full batch.
    Check(EVP_DigestUpdate(sha.get(), buffer.data(), buffer.size()));
    Check(EVP_DigestFinal_ex(sha.get(), digest, &digestLength));
    for (int j = 0; j < 4; ++j) {
        // Reverses the bytes within each 32-bit word: key[0] is digest[3], key[3] is digest[0],
        // key[4] is digest[7].
        for (int m = 0; m < 4; ++m) key[static_cast<std::size_t>(4 * j + m)] = digest[4 * j + 3 - m];
    }
    OPENSSL_cleanse(raw.data(), raw.size());
    // clear() leaves the old bytes in place, so the capacity is wiped, not the current size.
    OPENSSL_cleanse(buffer.data(), buffer.capacity());
    OPENSSL_cleanse(digest, sizeof digest);
}

std::unique_ptr<BlockTransformer> CryptKey3::Transformer(std::span<const std::uint8_t> salt) {
    // The flag is needed because an empty salt would equal the initially empty cachedSalt_ and
    // return an all-zero key.
    if (!cached_ || !std::equal(salt.begin(), salt.end(), cachedSalt_.begin(), cachedSalt_.end())) {
        DeriveKey(password_, salt, cachedKey_, cachedIv_, DeadlinePassed.get());
        cachedSalt_.assign(salt.begin(), salt.end());
        cached_ = true;
    }
    return std::make_unique<BlockTransformer>(cachedKey_, cachedIv_);
}

}  // namespace tessaly::rar
