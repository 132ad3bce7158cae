/*
 * Walks the headers of one volume, turning each into a typed object and leaving the stream where
 * the walk can continue. ReadNextHeader drives a small state machine and remembers the next
 * position; TryReadNextHeader picks a reader through MakeReader, parses the common part and
 * dispatches on the header code. IsRar5, IsEncrypted and CryptInfo are set by earlier headers and
 * decide how later ones are read, so headers must be read in order.
 */
#include "rar/headers/RarHeaderFactory.h"

#include <string>

#include "platform/Exceptions.h"
#include "rar/archive/RarExceptions.h"
#include "rar/headers/ArchiveCryptHeader.h"
#include "rar/headers/ArchiveHeader.h"
#include "rar/headers/FileHeader.h"
#include "rar/headers/MarkHeader.h"
#include "rar/crypto/CryptKey3.h"
#include "rar/crypto/CryptKey5.h"
#include "rar/headers/MarkingBinaryReader.h"
#include "rar/headers/RarCryptoBinaryReader.h"
#include "rar/streams/ReadOnlySubStream.h"
#include "rar/streams/Stream.h"

namespace tessaly::rar {

RarHeaderFactory::RarHeaderFactory(ReaderOptions options, int mode) : options_(std::move(options)) {
    if (mode != SeekableMode) throw ArgumentOutOfRangeError("mode", "only the seekable read mode is supported");
}

// Defaulted here and not in the header, where CryptKey3 and CryptKey5 are only forward-declared
// and unique_ptr could not destroy them.
RarHeaderFactory::~RarHeaderFactory() = default;
RarHeaderFactory::RarHeaderFactory(RarHeaderFactory&&) noexcept = default;
RarHeaderFactory& RarHeaderFactory::operator=(RarHeaderFactory&&) noexcept = default;

std::shared_ptr<IRarHeader> RarHeaderFactory::ReadNextHeader(Stream& stream) {
    switch (state_) {
        case State::Ended:
            return nullptr;
        case State::BeforeSignature: {
            state_ = State::Ended;  // until the step succeeds
            auto mark = std::make_shared<MarkHeader>(
                MarkHeader::Read(stream, options_.LeaveStreamOpen, options_.LookForHeader));
            IsRar5 = mark->IsRar5;
            // The first header follows directly after the signature, wherever that was found in
            // the stream.
            nextHeaderPosition_ = stream.Position();
            state_ = State::InChain;
            return mark;
        }
        case State::InChain:
            break;
    }
    // Ended is set before any work, so an exception or a null header ends the walk for good. Only
    // a successful header other than the end-of-archive one restores InChain.
    state_ = State::Ended;
    if (nextHeaderPosition_ && stream.Position() != *nextHeaderPosition_) stream.SetPosition(*nextHeaderPosition_);
    commentEnd_.reset();
    auto header = TryReadNextHeader(stream);
    // A comment header leaves the stream at the start of its data, so the next position comes from
    // commentEnd_; after other headers the stream already stands there.
    if (header) nextHeaderPosition_ = commentEnd_ ? *commentEnd_ : stream.Position();
    if (header && header->Type() != HeaderType::EndArchive) state_ = State::InChain;
    return header;
}

void RarHeaderFactory::CheckDataArea(std::int64_t start, std::int64_t size, Stream& stream) const {
    // Sizes come from the file: a negative or oversized one would move the walk backwards or
    // far beyond the volume.
    if (size < 0 || size > stream.Length() - start) {
        throw InvalidFormatException("rar header data size " + std::to_string(size) +
                                     " reaches beyond the end of the volume at position " + std::to_string(start));
    }
}

void RarHeaderFactory::SkipData(FileHeader& header, Stream& stream) {
    // The start must be recorded before the seek, since it is how the packed data is found again
    // later.
    header.DataStartPosition = stream.Position();
    CheckDataArea(header.DataStartPosition, header.CompressedSize, stream);
    stream.SetPosition(header.DataStartPosition + header.CompressedSize);
}

// Building a reader can move the stream: encrypted RAR5 headers give up 16 bytes first, older
// encrypted ones 8 bytes of salt inside Create.
std::unique_ptr<RarCrcBinaryReader> RarHeaderFactory::MakeReader(Stream& stream) {
    if (!IsEncrypted) return std::make_unique<RarCrcBinaryReader>(stream);
    if (!options_.Password) throw CryptographicException("Encrypted Rar archive has no password specified.");
    if (IsRar5 && CryptInfo) {
        // Each encrypted header is preceded by its own initialisation vector.
        MarkingBinaryReader plain(stream);
        auto initV = plain.ReadBytes(16);
        // The key object is built on first use and kept; only its InitV changes from header to
        // header, and it must be set before Create asks for the transformer.
        if (!key5_) {
            key5_ = std::make_unique<CryptKey5>(*options_.Password, *CryptInfo);
            key5_->DeadlinePassed = options_.DeadlinePassed;
        }
        key5_->Info().InitV = std::move(initV);
        const auto salt = CryptInfo->Salt;
        return RarCryptoBinaryReader::Create(stream, *key5_, std::span<const std::uint8_t>(salt));
    }
    if (!key3_) {
        key3_ = std::make_unique<CryptKey3>(*options_.Password);
        key3_->DeadlinePassed = options_.DeadlinePassed;
    }
    // Passing no salt makes Create read it from the stream, so this key object needs only the
    // password.
    return RarCryptoBinaryReader::Create(stream, *key3_, std::nullopt);
}

// Unlike ReadNextHeader, this neither restores the stream position nor touches state_, so a direct
// caller must position the stream itself.
std::shared_ptr<RarHeader> RarHeaderFactory::TryReadNextHeader(Stream& stream) {
    auto readerOwner = MakeReader(stream);
    RarCrcBinaryReader& reader = *readerOwner;
    auto base = RarHeader::TryReadBase(reader, IsRar5, options_.Encoding);
    if (!base) return nullptr;

    // Codes 115 to 123 belong to the older layout and 1 to 5 to RAR5. The ranges do not overlap,
    // so one switch handles both.
    switch (base->HeaderCode) {
        case 115:
        case 1: {
            auto header = base->CreateChild<ArchiveHeader>(reader, HeaderType::Archive);
            // This header was read with the current reader; the flag takes effect when MakeReader
            // runs for the next one.
            if (header->IsEncrypted.value_or(false)) IsEncrypted = true;
            return header;
        }
        case 116:
        case 2: {
            auto header = base->CreateChild<FileHeader>(reader, HeaderType::File);
            SkipData(*header, stream);
            return header;
        }
        case 3: {
            auto header = base->CreateChild<FileHeader>(reader, HeaderType::Service);
            // FileName may be empty as an optional, so it is tested before the comparison. Comment
            // data is exposed through PackedStream and left unskipped, unlike that of other
            // service headers.
            if (header->FileName && *header->FileName == "CMT") {
                header->DataStartPosition = stream.Position();
                CheckDataArea(header->DataStartPosition, header->CompressedSize, stream);
                header->PackedStream = std::make_shared<ReadOnlySubStream>(&stream, header->CompressedSize, true);
                commentEnd_ = header->DataStartPosition + header->CompressedSize;
            } else {
                SkipData(*header, stream);
            }
            return header;
        }
        case 4: {
            auto header = base->CreateChild<ArchiveCryptHeader>(reader, HeaderType::Crypt);
            IsEncrypted = true;
            // MakeReader takes the RAR5 branch only when CryptInfo is set, so it must be stored
            // together with the flag.
            CryptInfo = header->CryptInfo;
            return header;
        }
        case 123:
        case 5: {
            auto header = base->CreateChild<EndArchiveHeader>(reader, HeaderType::EndArchive);
            return header;
        }
        case 120: {
            auto header = ProtectHeader::Create(*base, reader);
            if (header->HeaderDataSize > UINT32_MAX)
                throw OverflowError("Arithmetic operation resulted in an overflow.");
            const std::int64_t start = stream.Position();
            CheckDataArea(start, header->HeaderDataSize, stream);
            stream.SetPosition(start + header->HeaderDataSize);
            return header;
        }
        case 122: {
            auto header = base->CreateChild<FileHeader>(reader, HeaderType::NewSub);
            SkipData(*header, stream);
            return header;
        }
        case 117:    // old comment block
        case 118:    // old authenticity block
        case 119:    // old sub-block (owner, extended attributes)
        case 121: {  // old signature block
            // These codes have no meaning in RAR5, so they fall through to the error below.
            if (base->IsRar5) break;
            return base->CreateChild<OldBlockHeader>(reader, HeaderType::OldBlock);
        }
        default:
            break;
    }
    throw InvalidFormatException("Unknown Rar Header: " + std::to_string(base->HeaderCode));
}

}  // namespace tessaly::rar
