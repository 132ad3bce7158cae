/*
 * Turns the body of a file or service header into one set of fields, whichever layout it came in.
 * ReadFinish picks the RAR4 or RAR5 parser; both set FileFlags first, because IsDirectory and the
 * optional fields depend on it. RAR4 fields follow at fixed places with flag-controlled additions,
 * while RAR5 ends in a list of sized extra records. ConsumedCount measured against HeaderSize
 * tells both parsers how much of the header is left.
 */
#include "rar/headers/FileHeader.h"

#include <algorithm>

#include "platform/Exceptions.h"
#include "rar/archive/RarExceptions.h"
#include "rar/headers/FileNameDecoder.h"
#include "rar/headers/MarkingBinaryReader.h"

namespace tessaly::rar {

namespace {

constexpr std::uint16_t FlagSplitBefore = 0x0001;
constexpr std::uint16_t FlagSplitAfter = 0x0002;
constexpr std::uint16_t FlagEncrypted = 0x0004;
constexpr std::uint16_t FlagComment = 0x0008;
constexpr std::uint16_t FlagSolid = 0x0010;
constexpr std::uint16_t FlagDirectoryMask = 0x00E0;
constexpr std::uint16_t FlagLarge = 0x0100;
constexpr std::uint16_t FlagUnicode = 0x0200;
constexpr std::uint16_t FlagSalt = 0x0400;
constexpr std::uint16_t FlagExtTime = 0x1000;

constexpr std::uint16_t Rar5FileDirectory = 0x0001;
constexpr std::uint16_t Rar5FileTime = 0x0002;
constexpr std::uint16_t Rar5FileCrc = 0x0004;
constexpr std::uint16_t Rar5FileUnknownSize = 0x0008;
constexpr std::uint16_t Rar5HeaderSplitBefore = 0x0008;
constexpr std::uint16_t Rar5HeaderSplitAfter = 0x0010;

constexpr std::uint16_t Rar4CodeNewSub = 122;
constexpr std::size_t MaxRar4NameBytes = 4096;

[[noreturn]] void ThrowIndex() {
    throw InvalidFormatException("Index was outside the bounds of the array.");
}

// Sizes are assembled unsigned but stored signed, so a value with the top bit set is rejected here
// instead of turning negative.
std::int64_t CheckedSize(std::uint64_t value) {
    if (value > static_cast<std::uint64_t>(INT64_MAX)) throw InvalidFormatException("rar file size out of range");
    return static_cast<std::int64_t>(value);
}

std::string ReplaceAll(std::string text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

}  // namespace

// The split bits sit in different fields: RAR5 keeps them in the common HeaderFlags, RAR4 in
// FileFlags.
bool FileHeader::IsSplitBefore() const {
    return IsRar5 ? (HeaderFlags & Rar5HeaderSplitBefore) != 0 : (FileFlags & FlagSplitBefore) != 0;
}

bool FileHeader::IsSplitAfter() const {
    return IsRar5 ? (HeaderFlags & Rar5HeaderSplitAfter) != 0 : (FileFlags & FlagSplitAfter) != 0;
}

bool FileHeader::IsEncrypted() const {
    return IsRar5 ? CryptoInfo.has_value() : (FileFlags & FlagEncrypted) != 0;
}

// In RAR4 the three bits of 0x00E0 form one number. Only the value 7, all bits set, means a
// directory; the others select a window size, so a plain non-zero test would not do.
bool FileHeader::IsDirectory() const {
    return IsRar5 ? (FileFlags & Rar5FileDirectory) != 0 : (FileFlags & FlagDirectoryMask) == FlagDirectoryMask;
}

std::string FileHeader::ToString() const {
    return FileName ? *FileName : std::string("FileHeader");
}

std::string FileHeader::ConvertPathV4(std::string path) {
    return ReplaceAll(std::move(path), '/', '\\');
}

// Backslashes have to go first: "a\b/c" becomes "a-b/c" and then "a-b\c". In the other order the
// converted separators would become dashes as well.
std::string FileHeader::ConvertPathV5(std::string path) {
    return ReplaceAll(ReplaceAll(std::move(path), '\\', '-'), '/', '\\');
}

void FileHeader::ReadFinish(RarCrcBinaryReader& reader) {
    if (IsRar5) {
        ReadFromReaderV5(reader);
    } else {
        ReadFromReaderV4(reader);
    }
}

void FileHeader::ReadFromReaderV4(RarCrcBinaryReader& reader) {
    FileFlags = HeaderFlags;
    IsSolid = (FileFlags & FlagSolid) != 0;
    // Needs FileFlags already set, because IsDirectory reads it. The three bits shift 64 KiB left:
    // 0x0040 gives 2, hence 0x40000 or 256 KiB.
    WindowSize = IsDirectory() ? 0 : static_cast<std::int32_t>(0x10000u << ((FileFlags & FlagDirectoryMask) >> 5));

    const std::uint32_t lowUncompressed = reader.ReadUInt32();
    reader.ReadByte();  // host system
    FileCrc = reader.ReadBytes(4);
    LastModifiedTime = Utility::DosDateToDateTime(reader.ReadUInt32());
    CompressionAlgorithm = reader.ReadByte();
    // The method is stored as an ASCII digit: 0x30 becomes 0, the value IsStored tests for, and
    // 0x33 becomes 3.
    CompressionMethod = static_cast<std::uint8_t>(reader.ReadByte() - 0x30);
    const std::uint16_t nameSize = reader.ReadUInt16();
    FileAttributes = reader.ReadInt32();

    std::uint32_t highCompressed = 0;
    std::uint32_t highUncompressed = 0;
    if ((FileFlags & FlagLarge) != 0) {
        highCompressed = reader.ReadUInt32();
        highUncompressed = reader.ReadUInt32();
    } else if (lowUncompressed == 0xFFFFFFFFu) {
        // With the low half all ones this adds up to 0x7FFFFFFFFFFFFFFF, which is UnknownSize.
        highUncompressed = 0x7FFFFFFF;
    }
    // HeaderDataSize supplies the low half: a high word of 1 with a low word of 0x10 makes
    // 0x100000010.
    CompressedSize =
        CheckedSize((static_cast<std::uint64_t>(highCompressed) << 32) + static_cast<std::uint64_t>(HeaderDataSize));
    UncompressedSize = CheckedSize((static_cast<std::uint64_t>(highUncompressed) << 32) + lowUncompressed);

    const std::size_t n = std::min<std::size_t>(nameSize, MaxRar4NameBytes);
    const auto nameBytes = reader.ReadBytes(static_cast<std::int64_t>(n));
    if ((FileFlags & FlagComment) != 0) FixedPartCrc = ~reader.RunningCrc;  // embedded file comment
    const auto decoder = (Encoding ? *Encoding : ArchiveEncoding{}).GetDecoder();

    if (HeaderCode == Rar4CodeNewSub) {
        // The fixed fields take 32 bytes. The salt is still to be read and the high size words
        // already were, so each costs another 8: HeaderSize 60 with a 2-byte name and a salt
        // leaves 60 - 32 - 2 - 8 = 18 bytes of SubData.
        std::int64_t dataLength = static_cast<std::int64_t>(HeaderSize) - 32 - static_cast<std::int64_t>(n);
        if ((FileFlags & FlagSalt) != 0) dataLength -= 8;
        if ((FileFlags & FlagLarge) != 0) dataLength -= 8;
        if (dataLength > 0) SubData = reader.ReadBytes(dataLength);
        // A recovery record of RAR 3.x keeps its data in the data area, not in the header.
        if (nameBytes.size() == 2 && nameBytes[0] == 'R' && nameBytes[1] == 'R' && SubData) {
            // The sector count is little-endian in bytes 8 to 11, so at least 12 bytes are needed
            // before indexing.
            if (SubData->size() < 12) ThrowIndex();
            const auto& d = *SubData;
            RecoverySectors = static_cast<std::int32_t>(d[8] | (d[9] << 8) | (d[10] << 16) |
                                                        (static_cast<std::uint32_t>(d[11]) << 24));
        }
    } else {
        std::string name;
        if ((FileFlags & FlagUnicode) != 0) {
            // Without a zero byte the whole field is a plain name for the legacy decoder.
            // Otherwise the compressed part starts one past the zero: for a zero at index 2,
            // decoding starts at 3.
            const auto zero = std::find(nameBytes.begin(), nameBytes.end(), std::uint8_t{0});
            if (zero == nameBytes.end()) {
                name = decoder(nameBytes, EncodingType::Legacy);
            } else {
                name = FileNameDecoder::Decode(nameBytes, static_cast<std::size_t>(zero - nameBytes.begin()) + 1);
            }
        } else {
            name = decoder(nameBytes, EncodingType::Legacy);
        }
        FileName = ConvertPathV4(std::move(name));
    }

    // The salt is stored after the name or SubData and before the extended times, so this read
    // cannot move.
    if ((FileFlags & FlagSalt) != 0) Rar4Salt = reader.ReadBytes(8);

    // The flag alone is not enough: at least two header bytes must remain, or the read would run
    // past the header.
    if ((FileFlags & FlagExtTime) != 0 && static_cast<std::int64_t>(HeaderSize) - reader.ConsumedCount >= 2) {
        const std::uint16_t extFlags = reader.ReadUInt16();
        if (LastModifiedTime) LastModifiedTime = ProcessExtendedTimeV4(extFlags, LastModifiedTime, reader, 0);
        // The calls follow the stored order, since each one consumes the bytes of its own time.
        CreatedTime = ProcessExtendedTimeV4(extFlags, std::nullopt, reader, 1);
        LastAccessedTime = ProcessExtendedTimeV4(extFlags, std::nullopt, reader, 2);
        ArchivedTime = ProcessExtendedTimeV4(extFlags, std::nullopt, reader, 3);
    }
}

std::optional<DateTime> FileHeader::ProcessExtendedTimeV4(std::uint16_t flags, std::optional<DateTime> time,
                                                          RarCrcBinaryReader& reader, int index) {
    // Each time owns four bits, with index 0 in the top group: flags 0xB900 give 0xB for index 0
    // and 9 for index 1. Bit 8 of a group says the time is present.
    const unsigned group = (flags >> ((3 - index) * 4)) & 0xF;
    if ((group & 8) == 0) return std::nullopt;
    // Index 0 refines the time passed in; the other times bring their own DOS date, stored before
    // the remainder bytes.
    if (index != 0) time = Utility::DosDateToDateTime(reader.ReadUInt32());
    if ((group & 4) == 0 && time) time = time->AddSeconds(1);
    const unsigned count = group & 3;
    std::uint32_t remainder = 0;
    for (unsigned j = 0; j < count; ++j) {
        const std::uint32_t b = reader.ReadByte();
        // The bytes fill a 24-bit value from the top, so omitted low bytes count as zero: two
        // bytes land at shifts 8 and 16, three at 0, 8 and 16.
        remainder |= b << (8 * (3 - count + j));
    }
    // Tested only after the remainder bytes are consumed, which keeps the reader aligned for the
    // next time.
    if (!time) return std::nullopt;
    return time->AddTicks(remainder);
}

void FileHeader::ReadFromReaderV5(RarCrcBinaryReader& reader) {
    FileFlags = reader.ReadRarVIntUInt16(3);
    const std::uint64_t size = reader.ReadRarVInt(10);
    // Checked even when the flag below marks the size as unknown, since the field is read either
    // way.
    if (size >= (1ull << 63)) throw OverflowError("Arithmetic operation resulted in an overflow.");
    UncompressedSize = (FileFlags & Rar5FileUnknownSize) != 0 ? UnknownSize : static_cast<std::int64_t>(size);
    FileAttributes = static_cast<std::int32_t>(reader.ReadRarVIntUInt32(5));
    if ((FileFlags & Rar5FileTime) != 0) LastModifiedTime = Utility::UnixTimeToDateTime(reader.ReadUInt32());
    if ((FileFlags & Rar5FileCrc) != 0) FileCrc = reader.ReadBytes(4);

    // One packed value: bits 0-5 algorithm, 6 solid, 7-9 method, 10-13 window. For example 0x0980
    // gives algorithm 50, not solid, method 3 and a window of 0x20000 << 2, or 512 KiB.
    const std::uint16_t compression = reader.ReadRarVIntUInt16(3);
    CompressionAlgorithm = static_cast<std::uint8_t>((compression & 0x3F) + 50);
    IsSolid = (compression & 0x40) != 0;
    CompressionMethod = static_cast<std::uint8_t>((compression >> 7) & 0x7);
    WindowSize = IsDirectory() ? 0 : static_cast<std::int32_t>(0x20000u << ((compression >> 10) & 0xF));

    reader.ReadRarVIntByte(2);  // host system
    const std::uint16_t nameLength = reader.ReadRarVIntUInt16(3);
    FileName = ConvertPathV5(ArchiveEncoding::DecodeUtf8(reader.ReadBytes(nameLength)));

    // After the name exactly the extra area must remain; otherwise the loop below would take other
    // bytes for records.
    if (static_cast<std::int64_t>(HeaderSize) - reader.ConsumedCount != static_cast<std::int64_t>(ExtraSize)) {
        throw InvalidFormatException("rar5 header size / extra size inconsistency");
    }

    while (static_cast<std::int64_t>(HeaderSize) - reader.ConsumedCount > 0) {
        const std::uint16_t recordSize = reader.ReadRarVIntUInt16(3);
        // The record size does not count its own bytes but does count the type, so the start is
        // noted between the two reads.
        const std::int64_t recordStart = reader.ConsumedCount;
        const std::uint16_t recordType = reader.ReadRarVIntUInt16(3);
        switch (recordType) {
            case 1:  // encryption
                // Kept even without a password check: the data is encrypted either way.
                CryptoInfo = Rar5CryptoInfo::Create(reader, true);
                break;
            case 2: {  // hash
                const std::uint64_t hashType = reader.ReadRarVInt(10);
                // A 32-byte hash replaces a CRC read earlier, so the length of FileCrc tells which
                // one is held. For other hash types the bytes are skipped below.
                if ((hashType & 0xFFFFFFFFu) == 0) FileCrc = reader.ReadBytes(32);
                break;
            }
            case 3: {  // times
                const std::uint16_t timeFlags = reader.ReadRarVIntUInt16(3);
                const bool unixFormat = (timeFlags & 0x0001) != 0;
                auto readTime = [&]() -> DateTime {
                    if (unixFormat) return Utility::UnixTimeToDateTime(reader.ReadUInt32());
                    const std::int64_t fileTime = reader.ReadInt64();
                    // Comparing with the difference avoids adding first, so a huge stored value
                    // cannot overflow the sum.
                    if (fileTime < 0 || fileTime > DateTime::MaxTicks - DateTime::FileTimeEpochTicks) {
                        throw ArgumentOutOfRangeError("fileTime", "Not a valid Win32 FileTime.");
                    }
                    return DateTime{DateTime::FileTimeEpochTicks + fileTime, DateTimeKind::Utc}.ToLocalTime();
                };
                // The times are stored in this order and share one format flag, so each present
                // one must be read in turn.
                if ((timeFlags & 0x0002) != 0) LastModifiedTime = readTime();
                if ((timeFlags & 0x0004) != 0) CreatedTime = readTime();
                if ((timeFlags & 0x0008) != 0) LastAccessedTime = readTime();
                break;
            }
            case 5: {  // redirection
                RedirectionType = reader.ReadRarVIntByte(2);
                RedirectionFlags = reader.ReadRarVIntByte(2);
                const std::uint16_t targetLength = reader.ReadRarVIntUInt16(3);
                LinkTarget = ConvertPathV5(ArchiveEncoding::DecodeUtf8(reader.ReadBytes(targetLength)));
                break;
            }
            default:
                break;
        }
        const std::int64_t consumed = reader.ConsumedCount - recordStart;
        // Skips unknown record types and unread tails: a record of size 10 with 4 bytes consumed
        // drops 6, and the next record starts aligned.
        if (consumed < recordSize) reader.ReadBytes(recordSize - consumed);
    }
    if (HeaderDataSize != 0) CompressedSize = HeaderDataSize;
}

}  // namespace tessaly::rar
