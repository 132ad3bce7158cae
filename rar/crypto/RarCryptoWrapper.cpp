/*
 * Serves reads of any length from a cipher that works in 16-byte blocks. Read first drains the
 * decrypted surplus in the queue, then decrypts whole blocks in place in the caller's buffer, and
 * finally decrypts one more block into the queue for a remaining tail.
 */
#include "rar/crypto/RarCryptoWrapper.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Exceptions.h"

namespace tessaly::rar {
namespace {

void ReadExactly(Stream& stream, std::uint8_t* buffer, std::size_t count) {
    std::size_t total = 0;
    while (total < count) {
        const auto want = static_cast<std::int32_t>(std::min<std::size_t>(count - total, 1 << 20));
        const std::int32_t n = stream.Read(buffer + total, want);
        // The inner stream may return short reads, so only zero or less counts as the end.
        if (n <= 0) throw EndOfStreamError();
        total += static_cast<std::size_t>(n);
    }
}

}  // namespace

RarCryptoWrapper::RarCryptoWrapper(Stream& inner, std::span<const std::uint8_t> salt, ICryptKey& key)
    : inner_(&inner), transformer_(key.Transformer(salt)) {}

std::int32_t RarCryptoWrapper::Read(std::uint8_t* buffer, std::int32_t count) {
    if (count <= 0) return 0;
    auto wanted = static_cast<std::size_t>(count);
    const std::size_t fromQueue = std::min(wanted, queueLength_);
    std::memcpy(buffer, queue_.data() + queueStart_, fromQueue);
    queueStart_ += fromQueue;
    queueLength_ -= fromQueue;
    buffer += fromQueue;
    wanted -= fromQueue;
    // Past this point the queue is empty, so it can be overwritten below.
    if (wanted == 0) return count;

    // Whole blocks go straight into the caller's buffer; the last, partial one through the queue.
    const std::size_t whole = wanted / BlockTransformer::BlockSize * BlockTransformer::BlockSize;
    if (whole > 0) {
        ReadExactly(*inner_, buffer, whole);
        transformer_->ProcessBlocks(buffer, buffer, whole);
        buffer += whole;
        wanted -= whole;
    }
    if (wanted > 0) {
        ReadExactly(*inner_, queue_.data(), queue_.size());
        transformer_->ProcessBlocks(queue_.data(), queue_.data(), queue_.size());
        std::memcpy(buffer, queue_.data(), wanted);
        // Reading 20 bytes from an empty queue takes one whole block and 4 bytes of the next,
        // leaving start 4 and length 12.
        queueStart_ = wanted;
        queueLength_ = queue_.size() - wanted;
    }
    return count;
}

}  // namespace tessaly::rar
