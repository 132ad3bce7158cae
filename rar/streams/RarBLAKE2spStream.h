#pragma once
// An entry stream that runs BLAKE2sp over every delivered byte and, on the read that reports
// the end, compares the digest with the stored 32-byte hash ("file crc mismatch").
#include <array>
#include <memory>
#include <optional>

#include "rar/streams/Blake2sp.h"
#include "rar/streams/MultiVolumeReadOnlyStreamBase.h"
#include "rar/streams/RarStream.h"

namespace tessaly::rar {

class RarBLAKE2spStream final : public RarStream {
public:
    RarBLAKE2spStream(IRarUnpack& unpack, std::shared_ptr<const FileHeader> header,
                      std::unique_ptr<MultiVolumeReadOnlyStreamBase> readStream);
    std::int32_t Read(std::uint8_t* buffer, std::int32_t count) override;
    // The digest; InvalidOperationError before the end of the entry was read.
    std::array<std::uint8_t, Blake2sp::DigestSize> GetCrc() const;

private:
    MultiVolumeReadOnlyStreamBase* packed_;
    std::unique_ptr<Blake2sp> state_;
    std::optional<std::array<std::uint8_t, Blake2sp::DigestSize>> digest_;
};

}  // namespace tessaly::rar
