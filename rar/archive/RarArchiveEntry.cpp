/*
 * Turns the volume-ordered parts of one stored file into its facts and its decoded stream. Facts
 * come from the first part's header, except the packed size, which is summed over the parts, and
 * the checksum, which sits in the closing part. Opening picks one of two decoders that the archive
 * shares among its entries, so it changes state that later calls depend on: the archive records
 * which entry each decoder started last. A solid entry reads that record and, where needed, first
 * decodes the entries before it.
 */
#include "rar/archive/RarArchiveEntry.h"

#include <functional>
#include <string>

#include "platform/Exceptions.h"
#include "rar/archive/MultiVolumeReadOnlyStream.h"
#include "rar/archive/RarArchive.h"
#include "rar/archive/RarExceptions.h"
#include "rar/archive/RarFilePart.h"
#include "rar/headers/FileHeader.h"
#include "rar/streams/RarBLAKE2spStream.h"
#include "rar/streams/RarCrcStream.h"

namespace tessaly::rar {

namespace {

// A stored checksum of at least this many bytes selects the BLAKE2sp stream for a non-RAR4 entry;
// a four-byte one goes to the CRC stream.
constexpr std::size_t Blake2HashMinimum = 6;

// Reads a stream to its end and drops the bytes; false once `budget` bytes were exceeded.
// Stops with TimeoutError once deadlinePassed answers true.
bool Drain(Stream& stream, std::int64_t& budget, const std::function<bool()>* deadlinePassed) {
    std::vector<std::uint8_t> buffer(256 * 1024);
    while (true) {
        if (deadlinePassed != nullptr && *deadlinePassed && (*deadlinePassed)())
            throw TimeoutError("Decoding the entries before a solid entry stopped at the load deadline.");
        const std::int32_t n = stream.Read(buffer.data(), static_cast<std::int32_t>(buffer.size()));
        if (n <= 0) return true;
        // The budget belongs to the caller and runs on across calls. From 100, reads of 60 and 40
        // leave 0 and still pass; one more byte makes it negative and fails.
        budget -= n;
        if (budget < 0) return false;
    }
}

}  // namespace

RarArchiveEntry::RarArchiveEntry(RarArchive& archive, std::vector<std::shared_ptr<RarFilePart>> parts,
                                 ReaderOptions options, std::size_t index)
    : archive_(&archive), parts_(std::move(parts)), options_(std::move(options)), index_(index) {}

// Needs at least one part, since front() of an empty vector is undefined.
const FileHeader& RarArchiveEntry::Header() const {
    return parts_.front()->FileHeaderRef();
}

bool RarArchiveEntry::IsComplete() const {
    return !parts_.front()->FileHeaderRef().IsSplitBefore() && !parts_.back()->FileHeaderRef().IsSplitAfter();
}

bool RarArchiveEntry::IsSolid() const {
    return Header().IsSolid;
}
bool RarArchiveEntry::IsDirectory() const {
    return Header().IsDirectory();
}

// Tells the decoder family from the method number alone, so a number not listed here goes to the
// RAR5 decoder.
bool RarArchiveEntry::IsRar4() const {
    switch (Header().CompressionAlgorithm) {
        case 15:
        case 20:
        case 26:
        case 29:
        case 36:
            return true;
        default:
            return false;
    }
}

void RarArchiveEntry::CheckIncomplete() const {
    if (options_.DisableCheckIncomplete) return;
    if (!IsComplete()) {
        throw IncompleteArchiveException("ArchiveEntry is incomplete and cannot perform this operation.");
    }
}

std::int64_t RarArchiveEntry::Size() const {
    CheckIncomplete();
    return Header().UncompressedSize;
}

std::int64_t RarArchiveEntry::CompressedSize() const {
    CheckIncomplete();
    std::int64_t total = 0;
    for (const auto& part : parts_) total += part->FileHeaderRef().CompressedSize;
    return total;
}

// Expects exactly one part that does not continue into a next volume: of three parts, the first
// two are skipped and the third supplies the value. Bytes are joined lowest first, so 78 56 34 12
// gives 0x12345678.
std::uint32_t RarArchiveEntry::Crc() const {
    CheckIncomplete();
    const RarFilePart* last = nullptr;
    for (const auto& part : parts_) {
        if (part->FileHeaderRef().IsSplitAfter()) continue;
        if (last != nullptr) throw InvalidOperationError("Sequence contains more than one matching element");
        last = part.get();
    }
    // Reached when DisableCheckIncomplete let an entry through whose closing part was not found.
    if (last == nullptr) throw InvalidOperationError("Sequence contains no matching element");
    const auto& crc = last->FileHeaderRef().FileCrc;
    if (!crc) throw ArgumentNullError("FileCrc");
    if (crc->size() < 4) throw ArgumentOutOfRangeError("FileCrc");
    const auto& b = *crc;
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::unique_ptr<Stream> RarArchiveEntry::OpenEntryStream() {
    const bool rar4 = IsRar4();
    const FileHeader& header = Header();

    // A solid entry continues the window of the entries before it. When the shared decoder did
    // not just start on the previous entry, decode the run from its first entry and drop it.
    if (header.IsSolid && !header.IsStored() && index_ > 0) {
        const auto last = archive_->LastEntryOf(rar4);
        // If the decoder last started entry 4, solid entry 5 can carry on at once; with no record,
        // or any other entry, the run is decoded again.
        if (!last || *last + 1 != index_) {
            std::size_t start = index_;
            // Walks back to the entry that opened the window. With entry 0 not solid and 1 to 3
            // solid, opening 3 ends with start at 0: the step back comes before the solid test, so
            // the opening entry is included. An entry of the other decoder family ends the walk
            // and stays out.
            while (start > 0) {
                const auto& previous = archive_->Entries().At(start - 1);
                if (previous->IsRar4() != rar4) break;
                --start;
                if (!previous->IsSolid()) break;
            }
            // One budget covers the whole run, not each entry.
            std::int64_t budget = archive_->MaximumSolidSkipBytes;
            for (std::size_t i = start; i < index_; ++i) {
                const auto& previous = archive_->Entries().At(i);
                if (previous->IsDirectory() || previous->IsRar4() != rar4) continue;
                // Calling OpenEntryStream here would start this same walk again for each solid
                // predecessor.
                auto stream = previous->OpenEntryStreamAlone();
                if (!Drain(*stream, budget, options_.DeadlinePassed.get())) {
                    throw ArchiveOperationException("solid entry needs more than " +
                                                    std::to_string(archive_->MaximumSolidSkipBytes) +
                                                    " bytes of preceding entries decoded");
                }
            }
        }
    }
    return OpenEntryStreamAlone();
}

// Opens the entry on the decoder as it stands, without looking at predecessors; OpenEntryStream
// has to prepare the window first. The packed bytes of the parts are joined across volumes before
// they reach the decoder.
std::unique_ptr<Stream> RarArchiveEntry::OpenEntryStreamAlone() {
    const bool rar4 = IsRar4();
    auto packed = std::make_unique<MultiVolumeReadOnlyStream>(parts_);
    IRarUnpack& unpack = rar4 ? archive_->Rar4Unpack() : archive_->Rar5Unpack();
    const auto header = parts_.front()->Header();
    std::unique_ptr<RarStream> stream;
    if (!rar4 && header->FileCrc && header->FileCrc->size() >= Blake2HashMinimum) {
        stream = std::make_unique<RarBLAKE2spStream>(unpack, header, std::move(packed));
    } else {
        stream = std::make_unique<RarCrcStream>(unpack, header, std::move(packed));
    }
    // OpenEntryStream of a later entry compares this record with its own index.
    archive_->SetLastEntry(rar4, index_);
    stream->Initialize();
    return stream;
}

std::string RarArchiveEntry::ToString() const {
    const FileHeader& header = Header();
    std::string crcText;
    // Crc throws for an incomplete entry or a missing checksum; the description then leaves the
    // value blank instead of failing. The sizes below come straight from the header and so bypass
    // the completeness check.
    try {
        crcText = std::to_string(Crc());
    } catch (const std::exception&) {
        crcText = "";
    }
    return "Entry Path: " + header.ToString() + " Compressed Size: " + std::to_string(header.CompressedSize) +
           " Uncompressed Size: " + std::to_string(header.UncompressedSize) + " CRC: " + crcText;
}

}  // namespace tessaly::rar
