#pragma once
// The main archive header: archive flags; RAR4 announces encrypted headers here.
#include <cstdint>
#include <optional>
#include <vector>

#include "rar/headers/RarHeader.h"

namespace tessaly::rar {

class ArchiveHeader final : public RarHeader {
public:
    std::uint16_t ArchiveFlags = 0;
    std::optional<std::int16_t> Reserved1;
    std::optional<std::int32_t> Reserved2;
    // RAR4 only: the following headers are encrypted.
    std::optional<bool> IsEncrypted;
    // RAR5 only.
    std::optional<std::int32_t> VolumeNumber;

protected:
    void ReadFinish(RarCrcBinaryReader& reader) override;
};

// The end-of-archive header.
class EndArchiveHeader final : public RarHeader {
public:
    std::uint16_t EndFlags = 0;
    std::optional<std::int32_t> ArchiveCrc;
    std::optional<std::int16_t> VolumeNumber;

protected:
    void ReadFinish(RarCrcBinaryReader& reader) override;
};

// The RAR4 recovery-record header; its data area is skipped.
class ProtectHeader final : public RarHeader {
public:
    std::uint8_t ProtectVersion = 0;
    std::uint16_t RecSectors = 0;
    std::uint32_t TotalBlocks = 0;
    std::vector<std::uint8_t> ProtectMark;

    // InvalidFormatException "unexpected rar5 record" for the RAR5 layout.
    static std::shared_ptr<ProtectHeader> Create(const RarHeader& header, RarCrcBinaryReader& reader);

protected:
    void ReadFinish(RarCrcBinaryReader& reader) override;
};

// An old-style RAR 1.5-2.x block whose contents the reader does not use. Its checksum may
// cover its small data area too, so the data is read with the header and verified.
class OldBlockHeader final : public RarHeader {
public:
    static constexpr std::int64_t MaxDataSize = 64 * 1024;

protected:
    void ReadFinish(RarCrcBinaryReader& reader) override;
};

}  // namespace tessaly::rar
