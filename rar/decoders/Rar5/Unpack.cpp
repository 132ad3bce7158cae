/*
 * Decodes RAR 5.0 entries, either copying stored data or expanding compressed blocks through a
 * sliding window. The set-up call prepares window, state and the first block's tables, then hands
 * over to the argument-free DoUnpack, which also resumes an entry after the output was suspended.
 * The main loop turns symbols into literals, matches and filters, and stops at two limits: one on
 * the input, for refills and block changes, and one on the output, for flushing. Positions in the
 * output grow without wrapping and are masked only on window access. Solid entries inherit window,
 * distances and tables, so any failure marks the tables as unknown.
 */
#include "rar/decoders/Rar5/Unpack.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "rar/archive/RarExceptions.h"
#include "rar/headers/FileHeader.h"
#include "rar/streams/Stream.h"

namespace tessaly::rar::Rar5 {
namespace {

// 256 literals, six special symbols (256-261) and 44 length slots (262-305). The repeat-length
// table has the same 44 slots.
constexpr std::uint32_t MainTableSize = 306;
constexpr std::uint32_t DistanceTableSize = 64;
constexpr std::uint32_t LowDistanceTableSize = 16;
constexpr std::uint32_t RepeatLengthTableSize = 44;
constexpr std::uint32_t CodeLengthTableSize = 20;
constexpr std::uint32_t HuffmanTableSize =
    MainTableSize + DistanceTableSize + LowDistanceTableSize + RepeatLengthTableSize;
// The main loop refills or ends a block this many bytes before the valid data runs out; one
// symbol with its extra bits, or one filter description, reads less than that.
constexpr std::int32_t InputMargin = 30;

[[noreturn]] void ThrowTruncated() {
    throw InvalidFormatException("unexpected end of compressed data");
}

// Sizes may already be at the maximum, which stands for unknown, so the sum stops there instead of
// wrapping to a small value.
std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Rounds up, so 300,000 becomes 524,288; 0 and 1 both give 1. The bound at 2^62 keeps the shift
// from overflowing.
std::uint64_t NextPowerOfTwo(std::uint64_t value) {
    std::uint64_t result = 1;
    while (result < value && result < (std::uint64_t{1} << 62)) {
        result <<= 1;
    }
    return result;
}

}  // namespace

Unpack::Unpack() : tables_(std::make_unique<UnpackBlockTables>()) {
    UnpInitData(false);
}

Unpack::~Unpack() = default;

void Unpack::DoUnpack(const FileHeader& header, Stream& readStream, Stream& writeStream) {
    UnpackEntry entry;
    entry.UncompressedSize = header.UncompressedSize;
    entry.IsStored = header.IsStored();
    entry.IsSolid = header.IsSolid;
    // A size of 4 GB becomes 0 in 32 bits; WindowSizeFor reads 0 as 4 GB.
    entry.WindowSize = static_cast<std::uint32_t>(header.WindowSize);
    entry.CompressionAlgorithm = header.CompressionAlgorithm;
    DoUnpack(entry, readStream, writeStream);
}

// Sets up an entry and starts decoding it. Stored entries branch off before the window or the
// tables are touched, so they leave the state of a solid run as it is.
void Unpack::DoUnpack(const UnpackEntry& entry, Stream& readStream, Stream& writeStream) {
    readStream_ = &readStream;
    writeStream_ = &writeStream;
    declaredSize_ = entry.UncompressedSize;
    RemainingOutput = entry.UncompressedSize;
    Suspended = false;
    // Stays ended when the set-up fails, so that a later resume does nothing.
    stage_ = Stage::Ended;
    if (entry.IsStored) {
        stage_ = Stage::Stored;
        DoUnpack();
        return;
    }
    if (entry.CompressionAlgorithm != 50) {
        throw InvalidFormatException("unknown compression method " + std::to_string(entry.CompressionAlgorithm));
    }
    // Init comes first: it needs the run's old outPos_ to carry the window over, and UnpInitData
    // derives the flush limit from the new window size.
    Init(entry);
    UnpInitData(entry.IsSolid);
    try {
        UnpReadBuf();
        if (InputEnd == 0) {
            // No packed data at all (an empty file): nothing to decode.
            RemainingOutput = 0;
            return;
        }
        ReadBlockHeader();
        ReadTables();
        // The first block may omit its tables only if a solid predecessor left usable ones.
        if (!tablesKnown_) {
            throw InvalidFormatException("missing code tables");
        }
    } catch (...) {
        // A solid entry that follows must not decode with the tables of a broken run.
        tablesKnown_ = false;
        throw;
    }
    stage_ = Stage::Decoding;
    DoUnpack();
}

// Starts or resumes the current entry according to stage_; for an ended entry it does nothing.
void Unpack::DoUnpack() {
    // The output stream has handed out everything of the previous call before it resumes.
    Suspended = false;
    try {
        if (stage_ == Stage::Stored) {
            UnstoreFile();
        } else if (stage_ == Stage::Decoding) {
            Unpack5();
        }
    } catch (...) {
        // A failed entry leaves nothing a later resume or solid entry could continue from.
        stage_ = Stage::Ended;
        tablesKnown_ = false;
        throw;
    }
}

// Picks the smallest power of two that covers what matches can reach, within the fixed minimum and
// maximum. The power of two is needed because positions are wrapped with a mask. An entry of
// unknown size (negative) counts as endless, so the dictionary size or the maximum decides.
std::uint64_t Unpack::WindowSizeFor(std::uint32_t headerWindowSize, std::int64_t entrySize, bool solid,
                                    std::uint64_t runLength) {
    const std::uint64_t dictionary = headerWindowSize == 0 ? (std::uint64_t{1} << 32) : headerWindowSize;
    const std::uint64_t size =
        entrySize < 0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(entrySize);
    // Matches never reach before the run's first byte, so the window needs to hold at most what
    // the run will have decoded by the end of this entry (plus one symbol of slack).
    std::uint64_t needed = solid ? SaturatingAdd(runLength, size) : size;
    needed = SaturatingAdd(needed, MaxMatchLength);
    std::uint64_t target = std::min({dictionary, MaxWindowSize, needed});
    target = NextPowerOfTwo(std::max<std::uint64_t>(target, MinWindowSize));
    return std::min(target, MaxWindowSize);
}

void Unpack::Init(const UnpackEntry& entry) {
    const std::uint64_t target = WindowSizeFor(entry.WindowSize, entry.UncompressedSize, entry.IsSolid, outPos_);
    // The window only grows. A larger one from an earlier entry is kept, which also preserves the
    // data of a solid run.
    if (target <= winSize_) {
        return;
    }

    // Zeroed, so no byte of an earlier allocation can ever be copied out.
    std::unique_ptr<std::uint8_t[], FreeDeleter> fresh(static_cast<std::uint8_t*>(std::calloc(target, 1)));
    if (!fresh) {
        throw std::bad_alloc();
    }
    const std::uint64_t freshMask = target - 1;
    if (entry.IsSolid && window_) {
        // Every byte keeps its distance behind the output position.
        const std::uint64_t keep = std::min(outPos_, winSize_);
        // Copies in pieces that end where either ring wraps. With sizes 8 and 16 and outPos_ 21,
        // bytes 13-15 move from index 5 to 13, then bytes 16-20 from index 0 to 0.
        for (std::uint64_t pos = outPos_ - keep; pos < outPos_;) {
            const std::uint64_t from = pos & winMask_;
            const std::uint64_t to = pos & freshMask;
            const std::uint64_t count = std::min({outPos_ - pos, winSize_ - from, target - to});
            std::memcpy(fresh.get() + to, window_.get() + from, count);
            pos += count;
        }
    }
    // The old window is released only here, so a failed allocation leaves it usable.
    window_ = std::move(fresh);
    winSize_ = target;
    winMask_ = freshMask;
}

// Resets what belongs to one entry. Only a non-solid start also clears the distances, the last
// length, the tables and the output position.
void Unpack::UnpInitData(bool solid) {
    if (!solid) {
        recentDistances_.fill(0);
        lastMatchLength_ = 0;
        *tables_ = UnpackBlockTables{};
        outPos_ = 0;
        tablesKnown_ = false;
    }
    filters_.clear();
    // In a solid run outPos_ goes on counting, so the flushed position and the entry's start are
    // set to it, not to 0.
    flushedPos_ = outPos_;
    entryStart_ = outPos_;
    writtenSize_ = 0;
    InputPos = 0;
    InputBit = 0;
    InputEnd = 0;
    inputBase_ = 0;
    inputLimit_ = 0;
    inputExhausted_ = false;
    blockHeader_ = BlockHeader{};
    // Marks that no block has been read yet, so that UpdateInputLimit looks only at the buffer.
    blockHeader_.DataEnd = -1;
    // A flush is due after a chunk, or earlier in a small window, where one more match of full
    // length must still fit without overwriting unwritten bytes.
    flushLimit_ = winSize_ > MaxMatchLength ? outPos_ + std::min(winSize_ - MaxMatchLength, WriteOutChunk) : 0;
}

// Sets the buffer position from which the main loop must check more closely: the safety margin
// before the buffer's end or the block's last byte, whichever comes first. With a short buffer the
// limit is 0, so the check runs before each symbol.
void Unpack::UpdateInputLimit() {
    std::int64_t limit = InputEnd - InputMargin;
    if (blockHeader_.DataEnd >= 0) {
        limit = std::min(limit, blockHeader_.DataEnd - 1 - inputBase_);
    }
    inputLimit_ = static_cast<std::int32_t>(std::max<std::int64_t>(limit, 0));
}

std::int64_t Unpack::InputBitPosition() const {
    return (inputBase_ + InputPos) * 8 + InputBit;
}

// A position past the valid data means that bits were read that do not exist, so it throws before
// refilling. inputBase_ moves along with the buffer so that inputBase_ + InputPos stays a position
// in the packed stream. Once the stream is exhausted, only the limit is recomputed.
void Unpack::UnpReadBuf() {
    if (InputPos > InputEnd) {
        ThrowTruncated();
    }
    if (!inputExhausted_) {
        inputBase_ += Refill(0x4000, inputExhausted_, [this](std::uint8_t* data, std::int32_t wanted) {
            return readStream_->Read(data, wanted);
        });
    }
    UpdateInputLimit();
}

void Unpack::ReadBlockHeader() {
    if (InputPos > InputEnd - 7) {
        UnpReadBuf();
    }
    // A header starts on a byte boundary; the unused bits of the last byte are dropped.
    if (InputBit != 0) {
        ++InputPos;
        InputBit = 0;
    }
    const std::uint32_t flags = ReadBits(8);
    const std::uint32_t check = ReadBits(8);
    // Flag bits 3-4 hold the number of size bytes less one, and 4 is not a valid count. Bits 0-2
    // hold the used bits of the last byte less one, bit 6 marks the last block and bit 7 the
    // presence of tables.
    const std::uint32_t sizeBytes = ((flags >> 3) & 3) + 1;
    if (sizeBytes == 4) {
        throw InvalidFormatException("corrupt block header");
    }
    std::uint32_t size = 0;
    for (std::uint32_t i = 0; i < sizeBytes; ++i) {
        size |= ReadBits(8) << (8 * i);
    }
    // Checked before the checksum, so that a short input is reported as truncated and not as
    // corrupt.
    if (InputPos > InputEnd) {
        ThrowTruncated();
    }
    // With flags 0xC3 and size 0x10 the expected byte is 0x5A ^ 0xC3 ^ 0x10 = 0x89.
    const std::uint32_t expected = (0x5A ^ flags ^ size ^ (size >> 8) ^ (size >> 16)) & 0xFF;
    if (check != expected) {
        throw InvalidFormatException("corrupt block header");
    }
    // The size counts from here, so tables belong to the block's data. Both ends are stream
    // positions and stay valid when the buffer is refilled.
    blockHeader_.DataStart = inputBase_ + InputPos;
    blockHeader_.DataEnd = blockHeader_.DataStart + size;
    blockHeader_.LastByteBits = (flags & 7) + 1;
    blockHeader_.IsLastBlock = (flags & 0x40) != 0;
    blockHeader_.HasTables = (flags & 0x80) != 0;
    UpdateInputLimit();
}

// A block without tables continues with those of the block before it. Otherwise a small table is
// read first, and with it the lengths of the four large ones.
void Unpack::ReadTables() {
    if (!blockHeader_.HasTables) {
        return;
    }
    // A table set that fails half-way must not be decoded with.
    tablesKnown_ = false;
    if (InputPos > InputEnd - 25) {
        UnpReadBuf();
    }
    std::array<std::uint8_t, CodeLengthTableSize> bitLength{};
    for (std::uint32_t i = 0; i < CodeLengthTableSize;) {
        const std::uint32_t length = ReadBits(4);
        // 15 is an escape: a following 0 means a real length of 15, any other count n means n + 2
        // zeros. So 15, 3 gives five zeros.
        if (length == 15) {
            std::uint32_t zeroCount = ReadBits(4);
            if (zeroCount == 0) {
                bitLength[i++] = 15;
            } else {
                for (zeroCount += 2; zeroCount > 0 && i < CodeLengthTableSize; --zeroCount) {
                    bitLength[i++] = 0;
                }
            }
        } else {
            bitLength[i++] = static_cast<std::uint8_t>(length);
        }
    }
    MakeDecodeTables(bitLength.data(), tables_->CodeLength, CodeLengthTableSize);

    std::array<std::uint8_t, HuffmanTableSize> table{};
    for (std::uint32_t i = 0; i < HuffmanTableSize;) {
        if (InputPos > InputEnd - 5) {
            UnpReadBuf();
        }
        // Numbers below 16 are plain lengths, not differences to an earlier set. 16 and 17 repeat
        // the previous length, 18 and 19 write zeros; the lower of each pair runs for 3-10
        // entries, the higher for 11-138.
        const std::uint32_t number = DecodeNumber(*this, tables_->CodeLength);
        if (number < 16) {
            table[i++] = static_cast<std::uint8_t>(number);
        } else if (number < 18) {
            const std::uint32_t count = number == 16 ? ReadBits(3) + 3 : ReadBits(7) + 11;
            if (i == 0) {
                throw InvalidFormatException("invalid huffman table");
            }
            const std::uint8_t previous = table[i - 1];
            for (std::uint32_t n = 0; n < count && i < HuffmanTableSize; ++n) {
                table[i++] = previous;
            }
        } else {
            const std::uint32_t count = number == 18 ? ReadBits(3) + 3 : ReadBits(7) + 11;
            for (std::uint32_t n = 0; n < count && i < HuffmanTableSize; ++n) {
                table[i++] = 0;
            }
        }
    }
    // The lengths are used only if all their bits were really in the input.
    if (InputPos > InputEnd) {
        ThrowTruncated();
    }
    // The lengths of the four tables follow each other in one array, starting at 0, 306, 370 and
    // 386.
    MakeDecodeTables(table.data(), tables_->Main, MainTableSize);
    MakeDecodeTables(table.data() + MainTableSize, tables_->Distance, DistanceTableSize);
    MakeDecodeTables(table.data() + MainTableSize + DistanceTableSize, tables_->LowDistance, LowDistanceTableSize);
    MakeDecodeTables(table.data() + MainTableSize + DistanceTableSize + LowDistanceTableSize, tables_->RepeatLength,
                     RepeatLengthTableSize);
    tablesKnown_ = true;
}

// Copies a match within the window and advances outPos_. The distance must stay within what the
// run has produced and what the window holds, or the call throws before writing.
void Unpack::CopyString(std::uint32_t length, std::uint64_t distance) {
    if (distance == 0 || distance > outPos_ || distance > winSize_) {
        throw InvalidFormatException("invalid match distance");
    }
    std::uint8_t* window = window_.get();
    const std::uint64_t source = outPos_ - distance;
    const std::uint64_t to = outPos_ & winMask_;
    const std::uint64_t from = source & winMask_;
    if (to + length <= winSize_ && from + length <= winSize_) {
        if (distance >= length) {
            // With a distance near the window size the source lies just behind the target in the
            // buffer, and the two can overlap, hence memmove.
            std::memmove(window + to, window + from, length);
        } else if (distance == 1) {
            std::memset(window + to, window[from], length);
        } else {
            // Overlapping forwards: the bytes just written repeat.
            std::uint32_t i = 0;
            // Eight bytes at a time work only if the source lags by at least eight; otherwise a
            // step would read bytes not yet written. At distance 3, "abc" with length 7 continues
            // as "abcabca".
            if (distance >= 8) {
                for (; i + 8 <= length; i += 8) {
                    std::memcpy(window + to + i, window + from + i, 8);
                }
            }
            for (; i < length; ++i) {
                window[to + i] = window[from + i];
            }
        }
    } else {
        // One of the ranges crosses the window's end, so each index is wrapped by itself.
        for (std::uint32_t i = 0; i < length; ++i) {
            window[(outPos_ + i) & winMask_] = window[(source + i) & winMask_];
        }
    }
    outPos_ += length;
}

namespace {

// Slots 0-7 are the lengths 2-9. Above that, four slots share each width of extra bits: slot 8
// gives 10-11, slot 9 gives 12-13, and slot 43 reaches 4097.
std::uint32_t SlotToLength(BitCursor& input, std::uint32_t slot) {
    if (slot < 8) {
        return slot + 2;
    }
    const std::uint32_t bits = slot / 4 - 1;
    return ((4 | (slot & 3)) << bits) + 2 + input.ReadBits(bits);
}

}  // namespace

// Decodes until the entry is finished or the output is suspended. Before a suspended return all
// local state is back in the members, so the next call continues at the same symbol.
void Unpack::Unpack5() {
    const UnpackBlockTables& tables = *tables_;
    // Hot state in locals (see BitCursor); parked in the members around every call that uses
    // them, and taken back after.
    BitCursor in(InputBuffer.data(), InputPos, InputBit);
    std::uint8_t* const window = window_.get();
    const std::uint64_t mask = winMask_;
    std::uint64_t outPos = outPos_;
    std::int64_t limitBits = std::int64_t{inputLimit_} * 8;
#define TESSALY_RAR5_PARK() (in.Save(InputPos, InputBit), outPos_ = outPos)
#define TESSALY_RAR5_RESUME()                                                  \
    (in = BitCursor(InputBuffer.data(), InputPos, InputBit), outPos = outPos_, \
     limitBits = std::int64_t{inputLimit_} * 8)

    for (;;) {
        if (in.BitPosition() >= limitBits) {
            TESSALY_RAR5_PARK();
            const std::int64_t position = InputBitPosition();
            // The block's end in bits: with DataEnd 100 and 3 bits used in the last byte it is 99
            // * 8 + 3 = 795.
            const std::int64_t blockEnd = (blockHeader_.DataEnd - 1) * 8 + blockHeader_.LastByteBits;
            // For a block of size zero the formula above would lie before its start, so it counts
            // as finished without the comparison.
            const bool emptyBlock = blockHeader_.DataEnd == blockHeader_.DataStart;
            if (emptyBlock || position >= blockEnd) {
                if (!emptyBlock && position > blockEnd) {
                    // The last symbol ran past the block's data.
                    throw InvalidFormatException("corrupt compressed block");
                }
                if (blockHeader_.IsLastBlock) {
                    FinishEntry();
                    return;
                }
                ReadBlockHeader();
                ReadTables();
                TESSALY_RAR5_RESUME();
                continue;
            }
            // The block still has data, so only the buffer ran low or decoding is inside the
            // block's last byte. Refilling also sets a new limit.
            UnpReadBuf();
            TESSALY_RAR5_RESUME();
        }

        if (outPos >= flushLimit_) {
            TESSALY_RAR5_PARK();
            UnpWriteBuf();
            // A negative declared size, meaning unknown, turns into a huge number here and never
            // triggers the error.
            if (writtenSize_ > static_cast<std::uint64_t>(declaredSize_)) {
                throw InvalidFormatException("unpacked data exceeds the declared size");
            }
            if (outPos_ + MaxMatchLength > flushedPos_ + winSize_) {
                // A filtered block is still incomplete and the window cannot hold more.
                throw InvalidFormatException("filter block out of range");
            }
            if (Suspended) {
                return;
            }
        }

        // A literal needs at most 15 bits; refilling only then keeps the refill's loads off the
        // chain from one literal to the next.
        if (in.Available() < 16) {
            in.Refill();
        }
        const std::uint32_t symbol = DecodeNumber<10>(in, tables.Main);
        if (symbol < 256) {
            window[outPos & mask] = static_cast<std::uint8_t>(symbol);
            ++outPos;
            continue;
        }
        in.Refill();  // at least 56 bits: enough for a length and a distance slot
        std::uint32_t length;
        std::uint64_t distance;
        if (symbol >= 262) {
            length = SlotToLength(in, symbol - 262);
            const std::uint32_t slot = DecodeNumber(in, tables.Distance);
            in.Refill();
            distance = 1;
            if (slot < 4) {
                distance += slot;
            } else {
                const std::uint32_t bits = slot / 2 - 1;
                // Slot 4 gives distances 5-6. From slot 10 on, the low four bits come from their
                // own table: slot 12 starts at 65, takes one plain bit worth 16 and a low part of
                // 0-15, and so covers 65-96.
                distance += std::uint64_t{2 | (slot & 1)} << bits;
                if (bits >= 4) {
                    if (bits > 4) {
                        distance += std::uint64_t{in.ReadBits32(bits - 4)} << 4;
                    }
                    distance += DecodeNumber(in, tables.LowDistance);
                } else {
                    distance += in.ReadBits(bits);
                }
            }
            // Far matches are coded shorter than they are, by up to three bytes. Matches that
            // reuse a recent distance get no such addition.
            if (distance > 0x100) {
                ++length;
                if (distance > 0x2000) {
                    ++length;
                    if (distance > 0x40000) {
                        ++length;
                    }
                }
            }
            recentDistances_[3] = recentDistances_[2];
            recentDistances_[2] = recentDistances_[1];
            recentDistances_[1] = recentDistances_[0];
            recentDistances_[0] = distance;
        } else if (symbol == 256) {
            // ReadFilter works on the members, so the local bit position is stored first and
            // fetched again afterwards.
            TESSALY_RAR5_PARK();
            UnpackFilter filter;
            ReadFilter(filter);
            AddFilter(filter);
            TESSALY_RAR5_RESUME();
            continue;
        } else if (symbol == 257) {
            // No match has been made yet, so there is nothing to repeat and the symbol has no
            // effect.
            if (lastMatchLength_ == 0) {
                continue;
            }
            length = lastMatchLength_;
            distance = recentDistances_[0];
        } else {
            const std::uint32_t index = symbol - 258;
            distance = recentDistances_[index];
            // Moves the chosen distance to the front: with index 2, the order a, b, c, d becomes
            // c, a, b, d.
            for (std::uint32_t i = index; i > 0; --i) {
                recentDistances_[i] = recentDistances_[i - 1];
            }
            recentDistances_[0] = distance;
            length = SlotToLength(in, DecodeNumber(in, tables.RepeatLength));
        }
        lastMatchLength_ = length;
        // CopyString checks and advances the member, so the local position is handed over and
        // taken back.
        outPos_ = outPos;
        CopyString(length, distance);
        outPos = outPos_;
    }
}
#undef TESSALY_RAR5_PARK
#undef TESSALY_RAR5_RESUME

// Writes what is left and ends the entry. Fewer bytes than declared are not reported here; more
// are an error.
void Unpack::FinishEntry() {
    UnpWriteBuf();
    if (flushedPos_ != outPos_) {
        // A filtered block reaches past the entry's last byte.
        throw InvalidFormatException("filter block out of range");
    }
    if (writtenSize_ > static_cast<std::uint64_t>(declaredSize_)) {
        throw InvalidFormatException("unpacked data exceeds the declared size");
    }
    stage_ = Stage::Ended;
    RemainingOutput = 0;
}

// Passes stored data through in chunks of 64 KB, using a buffer that is allocated once and kept
// for later entries.
void Unpack::UnstoreFile() {
    constexpr std::int64_t ChunkSize = 0x10000;
    if (storeBuffer_.empty()) {
        storeBuffer_.resize(ChunkSize);
    }
    while (RemainingOutput > 0) {
        const std::int32_t wanted = static_cast<std::int32_t>(std::min(RemainingOutput, ChunkSize));
        const std::int32_t got = readStream_->Read(storeBuffer_.data(), wanted);
        if (got <= 0) {
            // Short packed data: the output stream reports the size mismatch.
            break;
        }
        const std::int32_t count = std::min(got, wanted);
        // Counted before the write, so the remainder is already correct when the write leads to a
        // suspension.
        RemainingOutput -= count;
        writeStream_->Write(storeBuffer_.data(), count);
        if (Suspended) {
            // The stage stays at stored, so the next call continues the copy, or ends the entry if
            // nothing remains.
            return;
        }
    }
    stage_ = Stage::Ended;
}

}  // namespace tessaly::rar::Rar5
