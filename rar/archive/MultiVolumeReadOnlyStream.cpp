/*
 * Joins the packed bytes of an entry's parts into one forward stream. InitializeNextFilePart loads
 * the size, stream, CRC and hash key of the part at partIndex_, and Read moves on to the next part
 * when one is used up.
 */
#include "rar/archive/MultiVolumeReadOnlyStream.h"

#include <algorithm>

#include "platform/Exceptions.h"
#include "rar/archive/RarExceptions.h"
#include "rar/archive/RarFilePart.h"

namespace tessaly::rar {

MultiVolumeReadOnlyStream::MultiVolumeReadOnlyStream(std::vector<std::shared_ptr<RarFilePart>> parts)
    : parts_(std::move(parts)) {
    if (parts_.empty()) throw ArgumentError("an entry has at least one part", "parts");
    InitializeNextFilePart();
}

// Works on the part partIndex_ already points at, so Read advances and range-checks the index
// first.
void MultiVolumeReadOnlyStream::InitializeNextFilePart() {
    RarFilePart& part = *parts_[partIndex_];
    maxPosition_ = part.FileHeaderRef().CompressedSize;
    currentPosition_ = 0;
    currentStream_ = part.GetCompressedStream();
    currentCrc_ = part.FileHeaderRef().FileCrc;
    currentHashKey_ = part.HashKey();
}

std::int32_t MultiVolumeReadOnlyStream::Read(std::uint8_t* buffer, std::int32_t count) {
    std::int32_t total = 0;
    while (count > 0) {
        if (!currentStream_) throw ArgumentNullError("currentStream");
        // Never reads past the current part. With 100 bytes asked and 30 left, this pass takes 30
        // and the next part is asked for 70.
        const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(count, maxPosition_ - currentPosition_));
        const std::int32_t n = want > 0 ? currentStream_->Read(buffer, want) : 0;
        if (n < 0) throw IncompleteArchiveException("Unexpected end of stream.");
        currentPosition_ += n;
        total += n;
        if (currentPosition_ < maxPosition_) {
            // A part stream that ended early ends this read with what it has.
            return total;
        }
        // Reached as soon as the part's last byte is read, even if the request is then satisfied.
        // After a read that ends exactly on a split, the CRC and hash key therefore already belong
        // to the next part.
        const FileHeader& finished = parts_[partIndex_]->FileHeaderRef();
        if (!finished.IsSplitAfter()) return total;
        if (finished.Rar4Salt) {
            throw InvalidFormatException("The RAR reader does not support multi-volume decryption.");
        }
        if (partIndex_ + 1 >= parts_.size()) {
            throw InvalidFormatException("Multi-part rar file is incomplete.  Entry expects a new volume: " +
                                         finished.ToString());
        }
        ++partIndex_;
        InitializeNextFilePart();
        buffer += n;
        count -= n;
    }
    return total;
}

void MultiVolumeReadOnlyStream::Close() {
    currentStream_.reset();
}

}  // namespace tessaly::rar
