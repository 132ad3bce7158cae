/*
 * Walks the header chain of one volume and hands out a part for each file header, one per call.
 * Mark and archive headers met on the way are remembered, because later file headers are
 * interpreted with them. A comment is picked up in passing, so it is available only once the walk
 * has gone by it. Parts read through this volume's stream and must not be used after it is closed
 * or destroyed.
 */
#include "rar/archive/RarVolume.h"

#include <algorithm>
#include <vector>

#include "rar/archive/RarFilePart.h"
#include "rar/headers/FileHeader.h"
#include "rar/headers/Utility.h"
#include "rar/streams/PassThroughStream.h"
#include "rar/streams/Stream.h"

namespace tessaly::rar {

RarVolume::RarVolume(Stream& stream, ReaderOptions options, int index)
    : options_(std::move(options)), index_(index), stream_(&stream), factory_(options_) {
    // Both the header walk and the parts use stream_, so redirecting it here keeps Close away from
    // the caller's stream.
    if (options_.LeaveStreamOpen) {
        wrapper_ = PassThroughStream::CreateNonDisposing(stream);
        stream_ = wrapper_.get();
    }
}

RarVolume::~RarVolume() {
    // An exception leaving a destructor would end the program.
    try {
        Close();
    } catch (...) {
    }
}

void RarVolume::Close() {
    if (closed_) return;
    // Set before closing, so a Close that throws is not tried again by the destructor.
    closed_ = true;
    stream_->Close();
}

std::shared_ptr<RarFilePart> RarVolume::NextFilePart() {
    while (true) {
        auto header = factory_.ReadNextHeader(*stream_);
        if (!header) return nullptr;
        switch (header->Type()) {
            case HeaderType::Mark:
                mark_ = static_cast<const MarkHeader&>(*header);
                break;
            case HeaderType::Archive:
                archiveHeader_ = std::static_pointer_cast<rar::ArchiveHeader>(header);
                break;
            case HeaderType::File: {
                auto file = std::static_pointer_cast<FileHeader>(header);
                // RAR 1.5 marks a solid archive in its archive header alone: there every file
                // after the archive's first continues the one before it.
                constexpr std::uint16_t SolidArchive = 0x0008;
                // In volume 0 the first file keeps its own flag and the second, with filesSeen_ at
                // 1, becomes solid. In later volumes index_ is above 0, so even the first file
                // does.
                if (!file->IsRar5 && file->CompressionAlgorithm == 15 && archiveHeader_ &&
                    (archiveHeader_->ArchiveFlags & SolidArchive) != 0 && (index_ > 0 || filesSeen_ > 0)) {
                    file->IsSolid = true;
                }
                ++filesSeen_;
                // If no mark header was seen, one is made from the file header's own format.
                return std::make_shared<RarFilePart>(mark_.value_or(MarkHeader(file->IsRar5)), file, index_, *stream_,
                                                     options_.Password, options_.DeadlinePassed);
            }
            case HeaderType::Service: {
                auto& service = static_cast<FileHeader&>(*header);
                if (service.FileName && *service.FileName == "CMT") ReadComment(service);
                break;
            }
            default:
                break;
        }
    }
}

void RarVolume::ReadComment(FileHeader& header) {
    // The product never shows comments: keep a bounded prefix, never the declared size.
    const auto size = static_cast<std::size_t>(std::clamp<std::int64_t>(header.CompressedSize, 0, MaxCommentBytes));
    std::vector<std::uint8_t> bytes(size);
    if (header.PackedStream) Utility::ReadFully(*header.PackedStream, bytes);
    // A declared size of zero or below ends here with an empty comment, which differs from having
    // none.
    if (bytes.empty()) {
        comment_ = std::string();
        return;
    }
    // The last byte read is not part of the text: 10 bytes give 9 to decode, and a size above the
    // limit gives 65535.
    bytes.pop_back();
    comment_ = ArchiveEncoding::DecodeUtf8(bytes);
}

}  // namespace tessaly::rar
