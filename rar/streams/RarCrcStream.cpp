/*
 * Keeps a CRC-32 register over the decoded bytes handed to the caller and checks it when a read
 * yields nothing more. The stored value is fetched from the packed stream only at that moment,
 * since it belongs to the part being read. The register is never finalized in place, so repeated
 * reads at the end give the same verdict.
 */
#include "rar/streams/RarCrcStream.h"

#include "platform/Exceptions.h"
#include "rar/archive/RarExceptions.h"
#include "rar/crypto/CryptKey5.h"
#include "rar/headers/FileHeader.h"
#include "rar/streams/RarCRC.h"

namespace tessaly::rar {

RarCrcStream::RarCrcStream(IRarUnpack& unpack, std::shared_ptr<const FileHeader> header,
                           std::unique_ptr<MultiVolumeReadOnlyStreamBase> readStream)
    : RarStream(unpack, header, std::move(readStream)),
      packed_(static_cast<MultiVolumeReadOnlyStreamBase*>(ReadStream())) {}

std::int32_t RarCrcStream::Read(std::uint8_t* buffer, std::int32_t count) {
    const std::int32_t n = RarStream::Read(buffer, count);
    if (n > 0) {
        runningCrc_ = RarCRC::CheckCrc(runningCrc_, std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
        return n;
    }
    // Asking for no bytes is not the end of the entry, so no check may run here.
    if (count <= 0) return 0;
    if (packed_ == nullptr) throw ArgumentNullError("readStream");
    const auto& stored = packed_->CurrentCrc();
    if (!stored) throw ArgumentNullError("readStream.NotNull().CurrentCrc");
    if (stored->size() < 4) throw InvalidFormatException("file crc mismatch");
    const auto& b = *stored;
    // The stored bytes are little-endian: 78 56 34 12 in hex becomes 0x12345678. Bytes after the
    // fourth are ignored.
    const std::uint32_t expected = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                                   (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    const auto& hashKey = packed_->CurrentHashKey();
    // The register is complemented to get the real CRC, and a keyed checksum is derived from that
    // complemented value.
    const std::uint32_t actual = hashKey.empty() ? ~runningCrc_ : CryptKey5::MacCrc32(hashKey, ~runningCrc_);
    if (expected == actual) return 0;
    throw InvalidFormatException("file crc mismatch");
}

}  // namespace tessaly::rar
