// The RAR5 decoder's filter queue and write-out: decoded bytes leave the window in order, each
// filtered block as one piece once it has been decoded whole.
#include <algorithm>
#include <cstring>
#include <string>

#include "rar/archive/RarExceptions.h"
#include "rar/decoders/Rar5/FilterTransforms.h"
#include "rar/decoders/Rar5/Unpack.h"
#include "rar/streams/Stream.h"

namespace tessaly::rar::Rar5 {

// Reads a little-endian number of one to four bytes, its length given by a 2-bit prefix: prefix 1,
// then bytes 0x34 and 0x12, gives 0x1234.
std::uint32_t Unpack::ReadFilterData() {
    const std::uint32_t byteCount = ReadBits(2) + 1;
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < byteCount; ++i) {
        value |= ReadBits(8) << (8 * i);
    }
    return value;
}

void Unpack::ReadFilter(UnpackFilter& filter) {
    // A filter record takes at most 76 bits (two numbers of 34 bits, 3 for the type, 5 for the
    // channels), so 16 bytes of input cover it from any bit offset.
    if (InputPos > InputEnd - 16) {
        UnpReadBuf();
    }
    // The stored start counts forward from the current output position, so a block never begins in
    // bytes already decoded.
    filter.Start = outPos_ + ReadFilterData();
    filter.Length = ReadFilterData();
    filter.Type = static_cast<std::uint8_t>(ReadBits(3));
    filter.Channels =
        filter.Type == static_cast<std::uint8_t>(FilterType::Delta) ? static_cast<std::uint8_t>(ReadBits(5) + 1) : 0;
}

void Unpack::AddFilter(const UnpackFilter& filter) {
    if (filter.Type > static_cast<std::uint8_t>(FilterType::Arm)) {
        throw InvalidFormatException("unknown filter type " + std::to_string(filter.Type));
    }
    if (filter.Length > MaxFilterLength) {
        throw InvalidFormatException("filter block too long");
    }
    if (filter.Length == 0) {
        return;  // filters nothing
    }
    // Keeps the queue sorted and free of overlaps, which lets UnpWriteBuf make a single forward
    // pass. A block may start exactly where the previous one ends.
    if (!filters_.empty() && filter.Start < filters_.back().Start + filters_.back().Length) {
        throw InvalidFormatException("overlapping filter blocks");
    }
    // Writing out drops the blocks that are complete; only if none could be dropped is the queue
    // really full.
    if (filters_.size() >= MaxFilters) {
        UnpWriteBuf();
        if (filters_.size() >= MaxFilters) {
            throw InvalidFormatException("too many filters");
        }
    }
    filters_.push_back(filter);
}

// Walks the queue with border as the end of what has been written, alternating plain stretches and
// filtered blocks up to outPos_, or to the start of a block still being decoded.
void Unpack::UnpWriteBuf() {
    std::uint64_t border = flushedPos_;
    std::size_t applied = 0;
    bool held = false;
    for (; applied < filters_.size(); ++applied) {
        const UnpackFilter& filter = filters_[applied];
        if (filter.Start >= outPos_) {
            break;  // not decoded yet
        }
        if (filter.Start > border) {
            UnpWriteArea(border, filter.Start);
            border = filter.Start;
        }
        const std::uint64_t end = filter.Start + filter.Length;
        if (end > outPos_) {
            // Hold the output at the block's start until the block is complete.
            held = true;
            break;
        }
        if (filterInput_.size() < filter.Length) {
            filterInput_.resize(filter.Length);
        }
        // Filters work on a linear copy, since the block may wrap and later matches must still
        // find the unfiltered bytes in the window. With a window of 0x40000, a block at 0x3FFF0 of
        // length 0x40 copies 0x10 bytes, then 0x30 from the window's start.
        const std::uint64_t from = filter.Start & winMask_;
        const std::uint64_t first = std::min<std::uint64_t>(filter.Length, winSize_ - from);
        std::memcpy(filterInput_.data(), window_.get() + from, first);
        std::memcpy(filterInput_.data() + first, window_.get(), filter.Length - first);
        UnpWriteData(ApplyFilter(filterInput_.data(), filter.Length, filter), filter.Length);
        border = end;
    }
    // A held or future block stays at the front of the queue, so the next call resumes with it.
    filters_.erase(filters_.begin(), filters_.begin() + static_cast<std::ptrdiff_t>(applied));
    if (!held) {
        UnpWriteArea(border, outPos_);
        border = outPos_;
    }
    flushedPos_ = border;
    // Next write-out after a chunk of output, and before the window could overwrite anything
    // not written out yet.
    flushLimit_ = std::min(flushedPos_ + winSize_ - MaxMatchLength, outPos_ + WriteOutChunk);
}

// Writes the run positions from start up to but not including end, split where the window wraps.
void Unpack::UnpWriteArea(std::uint64_t start, std::uint64_t end) {
    while (start < end) {
        const std::uint64_t from = start & winMask_;
        const std::uint64_t count = std::min(end - start, winSize_ - from);
        UnpWriteData(window_.get() + from, count);
        start += count;
    }
}

void Unpack::UnpWriteData(const std::uint8_t* data, std::uint64_t count) {
    // A negative declared size sets no limit.
    const std::uint64_t declared = declaredSize_ < 0 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(declaredSize_);
    if (writtenSize_ < declared && count > 0) {
        // Nothing beyond the declared size reaches the output stream.
        const std::uint64_t n = std::min(count, declared - writtenSize_);
        writeStream_->Write(data, static_cast<std::int32_t>(n));
    }
    // Counts dropped bytes too, so this is the amount produced, not the amount the stream
    // received.
    writtenSize_ += count;
}

const std::uint8_t* Unpack::ApplyFilter(std::uint8_t* data, std::uint32_t length, const UnpackFilter& filter) {
    // Offsets count from the entry's start, not the solid run's, and wrap at 4 GiB.
    const auto fileOffset = static_cast<std::uint32_t>(filter.Start - entryStart_);
    switch (static_cast<FilterType>(filter.Type)) {
        case FilterType::Delta:
            // Delta needs a separate output buffer; the other filters change data in place. Either
            // result lasts only until the next filtered block.
            if (filterOutput_.size() < length) {
                filterOutput_.resize(length);
            }
            ApplyDeltaFilter(data, filterOutput_.data(), length, filter.Channels);
            return filterOutput_.data();
        case FilterType::E8:
            ApplyE8Filter(data, length, fileOffset, false);
            return data;
        case FilterType::E8E9:
            ApplyE8Filter(data, length, fileOffset, true);
            return data;
        case FilterType::Arm:
            ApplyArmFilter(data, length, fileOffset);
            return data;
    }
    return data;
}

}  // namespace tessaly::rar::Rar5
