/*
 * Hashes an entry's decoded bytes as they are read and verifies them at the end. Each successful
 * base read feeds the BLAKE2sp state; the first read that yields nothing finalizes it and compares
 * the result with the packed stream's stored hash. The check therefore happens only if the caller
 * reads until the end.
 */
#include "rar/streams/RarBLAKE2spStream.h"

#include <algorithm>

#include "platform/Exceptions.h"
#include "rar/archive/RarExceptions.h"
#include "rar/crypto/CryptKey5.h"
#include "rar/headers/FileHeader.h"

namespace tessaly::rar {

// The argument has been moved into the base by the time packed_ is set, so the pointer is fetched
// back through ReadStream(). The downcast holds because the parameter already has that type.
RarBLAKE2spStream::RarBLAKE2spStream(IRarUnpack& unpack, std::shared_ptr<const FileHeader> header,
                                     std::unique_ptr<MultiVolumeReadOnlyStreamBase> readStream)
    : RarStream(unpack, header, std::move(readStream)),
      packed_(static_cast<MultiVolumeReadOnlyStreamBase*>(ReadStream())),
      state_(std::make_unique<Blake2sp>()) {}

std::array<std::uint8_t, Blake2sp::DigestSize> RarBLAKE2spStream::GetCrc() const {
    if (!digest_) throw InvalidOperationError("hash not computed, has the stream been fully drained?");
    return *digest_;
}

std::int32_t RarBLAKE2spStream::Read(std::uint8_t* buffer, std::int32_t count) {
    const std::int32_t n = RarStream::Read(buffer, count);
    if (n > 0) {
        state_->Update(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
        return n;
    }
    // A request for no bytes also yields 0 but says nothing about the end, so it must not finalize
    // the hash.
    if (count <= 0) return 0;
    // The digest is kept so that further reads at the end repeat the comparison without calling
    // Final again.
    if (!digest_) {
        digest_ = state_->Final();
        state_.reset();
    }
    const auto* stored = packed_ != nullptr ? &packed_->CurrentCrc() : nullptr;
    // The keyed transform works on a copy; GetCrc keeps returning the plain digest.
    auto actual = *digest_;
    if (packed_ != nullptr && !packed_->CurrentHashKey().empty())
        actual = CryptKey5::MacHash(packed_->CurrentHashKey(), actual);
    if (stored != nullptr && stored->has_value() && (*stored)->size() == actual.size() &&
        std::equal(actual.begin(), actual.end(), (*stored)->begin())) {
        return 0;
    }
    throw InvalidFormatException("file crc mismatch");
}

}  // namespace tessaly::rar
