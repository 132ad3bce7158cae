/*
 * Parses the fields common to both RAR header layouts and checks the header checksum at the end.
 * TryReadBase fills a base object through Initialize; CreateChild then copies it into a concrete
 * type, runs that type's ReadFinish and calls FinishHeader. One reader must serve all these steps,
 * because its RunningCrc and ConsumedCount carry over between them.
 */
#include "rar/headers/RarHeader.h"

#include "platform/Exceptions.h"
#include "rar/archive/RarExceptions.h"
#include "rar/headers/MarkingBinaryReader.h"

namespace tessaly::rar {

std::unique_ptr<RarHeader> RarHeader::TryReadBase(RarCrcBinaryReader& reader, bool isRar5,
                                                  std::shared_ptr<const ArchiveEncoding> encoding) {
    auto header = std::make_unique<RarHeader>();
    header->Encoding = std::move(encoding);
    header->IsRar5 = isRar5;
    try {
        header->Initialize(reader);
    } catch (const InvalidFormatException&) {
        return nullptr;
    }
    return header;
}

void RarHeader::Initialize(RarCrcBinaryReader& reader) {
    if (IsRar5) {
        HeaderCrc = reader.ReadUInt32();
        // The checksum does not cover its own field, so the running value starts afresh right
        // after it; FinishHeader inverts the result.
        reader.RunningCrc = 0xFFFFFFFFu;
        HeaderSize = static_cast<std::int32_t>(reader.ReadRarVIntUInt32(3));
        // In this layout HeaderSize counts from the byte after the size field, so counting
        // restarts here. The older layout counts from the checksum field and resets before reading
        // it.
        reader.ConsumedCount = 0;
        HeaderCode = reader.ReadRarVIntByte(2);
        HeaderFlags = reader.ReadRarVIntUInt16(2);
        if ((HeaderFlags & 0x0001) != 0) ExtraSize = reader.ReadRarVIntUInt32(5);
        if ((HeaderFlags & 0x0002) != 0) {
            const std::uint64_t size = reader.ReadRarVInt(10);
            // A size of 2^63 or more would walk the chain backwards.
            if (size > static_cast<std::uint64_t>(INT64_MAX)) throw OverflowError("rar header data size out of range");
            HeaderDataSize = static_cast<std::int64_t>(size);
        }
    } else {
        reader.ConsumedCount = 0;
        HeaderCrc = reader.ReadUInt16();
        reader.RunningCrc = 0xFFFFFFFFu;
        HeaderCode = reader.ReadByte();
        HeaderFlags = reader.ReadUInt16();
        HeaderSize = reader.ReadUInt16();
        if ((HeaderFlags & 0x8000) != 0) HeaderDataSize = reader.ReadUInt32();
    }
}

// A type passed to CreateChild must override this, or creation throws.
void RarHeader::ReadFinish(RarCrcBinaryReader&) {
    throw NotSupportedError("The method or operation is not implemented.");
}

void RarHeader::FinishHeader(RarCrcBinaryReader& reader) {
    if (reader.ConsumedCount > INT32_MAX) throw OverflowError("Arithmetic operation resulted in an overflow.");
    // Unparsed bytes are read, not seeked over, because the checksum covers them. With a size of
    // 32 and 20 consumed, 12 are read; zero or less reads nothing.
    const std::int64_t remaining = static_cast<std::int64_t>(HeaderSize) - reader.ConsumedCount;
    if (remaining > 0) reader.ReadBytes(remaining);
    VerifyHeaderCrc(~reader.RunningCrc);
}

void RarHeader::VerifyHeaderCrc(std::uint32_t crc) const {
    // The older layout stores 16 bits, so a computed 0x1234ABCD matches a stored 0xABCD.
    const bool ok = IsRar5 ? crc == HeaderCrc
                           : (crc & 0xFFFF) == (HeaderCrc & 0xFFFF) ||
                                 (FixedPartCrc && (*FixedPartCrc & 0xFFFF) == (HeaderCrc & 0xFFFF));
    if (!ok) throw InvalidFormatException("rar header crc mismatch");
}

}  // namespace tessaly::rar
