/*
 * Parses the bodies of the main, end-of-archive, old-style and recovery headers. Each ReadFinish
 * goes on with a reader that also feeds RunningCrc, so fields have to be consumed in stored order.
 * For the main and end headers, RAR5 stores separate flags as a variable-length integer, while
 * RAR4 takes them from HeaderFlags.
 */
#include "rar/headers/ArchiveHeader.h"

#include "rar/archive/RarExceptions.h"
#include "rar/headers/MarkingBinaryReader.h"
#include "rar/headers/RarHeader.h"

namespace tessaly::rar {

void ArchiveHeader::ReadFinish(RarCrcBinaryReader& reader) {
    if (IsRar5) {
        ArchiveFlags = reader.ReadRarVIntUInt16(3);
        if ((ArchiveFlags & 0x0002) != 0) VolumeNumber = static_cast<std::int32_t>(reader.ReadRarVIntUInt32(5));
        return;
    }
    ArchiveFlags = HeaderFlags;
    Reserved1 = reader.ReadInt16();
    Reserved2 = reader.ReadInt32();
    // Taken before the optional byte below, so that byte stays out of FixedPartCrc.
    if ((ArchiveFlags & 0x0002) != 0) FixedPartCrc = ~reader.RunningCrc;  // embedded archive comment
    if ((ArchiveFlags & 0x0200) != 0) reader.ReadByte();                  // encryption version
    IsEncrypted = (ArchiveFlags & 0x0080) != 0;
}

void EndArchiveHeader::ReadFinish(RarCrcBinaryReader& reader) {
    if (IsRar5) {
        EndFlags = reader.ReadRarVIntUInt16(3);
        return;
    }
    EndFlags = HeaderFlags;
    if ((EndFlags & 0x0002) != 0) ArchiveCrc = reader.ReadInt32();
    if ((EndFlags & 0x0008) != 0) VolumeNumber = reader.ReadInt16();
}

void OldBlockHeader::ReadFinish(RarCrcBinaryReader& reader) {
    const std::int64_t rest = static_cast<std::int64_t>(HeaderSize) - reader.ConsumedCount;
    if (rest > 0) reader.ReadBytes(rest);
    // Captured between the header and its data: FixedPartCrc leaves the data out, while RunningCrc
    // goes on to include it.
    FixedPartCrc = ~reader.RunningCrc;
    // Tested before reading, so an oversized block is refused without being buffered; exactly
    // 65536 bytes still passes.
    if (HeaderDataSize > MaxDataSize) throw InvalidFormatException("old rar block too large");
    reader.ReadBytes(HeaderDataSize);
}

std::shared_ptr<ProtectHeader> ProtectHeader::Create(const RarHeader& header, RarCrcBinaryReader& reader) {
    auto protect = header.CreateChild<ProtectHeader>(reader, HeaderType::Protect);
    if (protect->IsRar5) throw InvalidFormatException("unexpected rar5 record");
    return protect;
}

void ProtectHeader::ReadFinish(RarCrcBinaryReader& reader) {
    ProtectVersion = reader.ReadByte();
    RecSectors = reader.ReadUInt16();
    TotalBlocks = reader.ReadUInt32();
    ProtectMark = reader.ReadBytes(8);
}

}  // namespace tessaly::rar
