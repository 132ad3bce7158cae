#pragma once
// An entry stream that runs CRC-32 over every delivered byte and, on the read that reports
// the end, compares it with the stored checksum of the part read last ("file crc mismatch").
// Encrypted entries are checked too (RAR5 may store keyed checksums, see CurrentHashKey).
#include <memory>

#include "rar/streams/MultiVolumeReadOnlyStreamBase.h"
#include "rar/streams/RarStream.h"

namespace tessaly::rar {

class RarCrcStream final : public RarStream {
public:
    RarCrcStream(IRarUnpack& unpack, std::shared_ptr<const FileHeader> header,
                 std::unique_ptr<MultiVolumeReadOnlyStreamBase> readStream);
    std::int32_t Read(std::uint8_t* buffer, std::int32_t count) override;

private:
    MultiVolumeReadOnlyStreamBase* packed_;
    std::uint32_t runningCrc_ = 0xFFFFFFFFu;
};

}  // namespace tessaly::rar
