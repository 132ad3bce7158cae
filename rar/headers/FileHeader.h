#pragma once
// One file, RAR5 service header or RAR4 sub-header, in either layout. The archive, the entry
// streams, the checks and the decoders read it; nothing changes it after the header chain.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rar/crypto/Rar5CryptoInfo.h"
#include "rar/headers/RarHeader.h"
#include "rar/headers/Utility.h"

namespace tessaly::rar {

class Stream;

class FileHeader final : public RarHeader {
public:
    static constexpr std::int64_t UnknownSize = INT64_MAX;

    std::uint16_t FileFlags = 0;
    // Stored path with '\' as separator; none for RAR4 sub-headers.
    std::optional<std::string> FileName;
    std::int64_t UncompressedSize = 0;
    std::int64_t CompressedSize = 0;
    std::int64_t DataStartPosition = 0;
    std::int32_t FileAttributes = 0;
    // 4 bytes of CRC-32 in stored order, or the 32-byte RAR5 BLAKE2sp hash.
    std::optional<std::vector<std::uint8_t>> FileCrc;
    std::uint8_t CompressionAlgorithm = 0;
    std::uint8_t CompressionMethod = 0;
    bool IsSolid = false;
    std::int32_t WindowSize = 0;
    std::optional<std::vector<std::uint8_t>> Rar4Salt;
    std::optional<Rar5CryptoInfo> CryptoInfo;
    std::optional<std::string> LinkTarget;
    std::uint8_t RedirectionType = 0;
    std::uint8_t RedirectionFlags = 0;
    // Packed bytes of a RAR5 "CMT" service header; a window over the volume stream.
    std::shared_ptr<Stream> PackedStream;
    std::optional<std::vector<std::uint8_t>> SubData;
    std::int32_t RecoverySectors = 0;
    std::optional<DateTime> LastModifiedTime;
    std::optional<DateTime> CreatedTime;
    std::optional<DateTime> LastAccessedTime;
    std::optional<DateTime> ArchivedTime;

    bool IsSplitBefore() const;
    bool IsSplitAfter() const;
    bool IsEncrypted() const;
    bool IsDirectory() const;
    bool IsStored() const { return CompressionMethod == 0; }

    // FileName, or "FileHeader" without one.
    std::string ToString() const;

    static std::string ConvertPathV4(std::string path);
    static std::string ConvertPathV5(std::string path);

protected:
    void ReadFinish(RarCrcBinaryReader& reader) override;

private:
    void ReadFromReaderV4(RarCrcBinaryReader& reader);
    void ReadFromReaderV5(RarCrcBinaryReader& reader);
    std::optional<DateTime> ProcessExtendedTimeV4(std::uint16_t flags, std::optional<DateTime> time,
                                                  RarCrcBinaryReader& reader, int index);
};

}  // namespace tessaly::rar
