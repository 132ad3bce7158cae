/*
 * Decodes one archive entry at a time from a packed stream into an output stream, through a
 * sliding window kept between entries so that a solid entry can refer to earlier data. A public
 * call sets up state for the entry's method and then enters a stage-driven step that can be called
 * again after a suspension. Symbols grow the window at outPos_, and write-out moves flushedPos_
 * towards it, passing blocks named by pending filter records through the filter machine. Both
 * positions count up without wrapping and are masked only to index the window.
 */
#include "rar/decoders/Rar4/Unpack.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "rar/archive/RarExceptions.h"
#include "rar/headers/FileHeader.h"
#include "rar/streams/Stream.h"

namespace tessaly::rar::Rar4 {
namespace {

// Literal symbols from 271 up are length slots, so 271 + 28 slots gives 299. The four tables are
// sent as one run of 299 + 60 + 17 + 28 = 404 code lengths, which ReadTables splits in this order.
constexpr std::uint32_t LiteralCount = 299;
constexpr std::uint32_t DistanceCount = 60;
constexpr std::uint32_t LowDistanceCount = 17;
constexpr std::uint32_t RepeatCount = 28;
constexpr std::uint32_t TableSize = LiteralCount + DistanceCount + LowDistanceCount + RepeatCount;
// inputLimit_ lies this many bytes before the end of the buffered input, so a symbol begun at or
// before the limit has bytes in hand and needs no end test of its own.
constexpr std::int32_t InputMargin = 30;

// Base values and extra-bit counts for the length and distance slots. Each base is the previous
// base plus the range its extra bits span, so the slots cover the values without gaps or overlaps.
struct SlotTables {
    std::array<std::uint32_t, 28> LengthBase{};
    std::array<std::uint8_t, 28> LengthBits{};
    std::array<std::uint32_t, 60> DistanceBase{};
    std::array<std::uint8_t, 60> DistanceBits{};

    SlotTables() {
        std::uint32_t base = 0;
        for (std::uint32_t slot = 0; slot < 28; ++slot) {
            // Slots 0 to 7 stand for themselves; after that the bit count grows by one every four
            // slots. Slot 9 has (9 - 4) / 4 = 1 bit and base 10, covering 10 and 11; slot 27 has 5
            // bits and base 224, ending at 255.
            LengthBits[slot] = static_cast<std::uint8_t>(slot < 8 ? 0 : (slot - 4) / 4);
            LengthBase[slot] = base;
            base += 1u << LengthBits[slot];
        }
        // Number of distance slots for each bit count from 0 to 18. The entries must add up to 60,
        // the size of the distance arrays: 4 + 15 * 2 + 14 + 0 + 12. The last slot ends just below
        // 0x400000.
        static constexpr std::uint8_t Counts[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
        std::uint32_t slot = 0;
        base = 0;
        for (std::uint32_t bits = 0; bits < 19; ++bits) {
            for (std::uint32_t k = 0; k < Counts[bits]; ++k, ++slot) {
                DistanceBits[slot] = static_cast<std::uint8_t>(bits);
                DistanceBase[slot] = base;
                base += 1u << bits;
            }
        }
    }
};

const SlotTables Slots;
// Ranges for the two-byte matches of symbols 263 to 270. They join up from 0 to 255, and the
// decoder adds 1, giving distances 1 to 256.
constexpr std::uint32_t ShortBases[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr std::uint8_t ShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

}  // namespace

Unpack::Unpack() : tables_(std::make_unique<Tables>()) {
    // Valid rank tables from the start, whatever entry comes first.
    InitHuff();
}

Unpack::~Unpack() = default;

void Unpack::DoUnpack(const FileHeader& header, Stream& readStream, Stream& writeStream) {
    UnpackEntry entry;
    entry.UncompressedSize = header.UncompressedSize;
    entry.IsStored = header.IsStored();
    entry.IsSolid = header.IsSolid;
    entry.CompressionAlgorithm = header.CompressionAlgorithm;
    DoUnpack(entry, readStream, writeStream);
}

// Prepares one entry and runs its first stretch. If the output suspends, the caller continues with
// the overload without arguments, which relies on the stream pointers, stage_ and algorithm_ set
// here, so both streams must outlive the entry.
void Unpack::DoUnpack(const UnpackEntry& entry, Stream& readStream, Stream& writeStream) {
    readStream_ = &readStream;
    writeStream_ = &writeStream;
    RemainingOutput = entry.UncompressedSize;
    Suspended = false;
    algorithm_ = entry.CompressionAlgorithm;
    // Ended until setup succeeds: after an early return or an exception below, a further
    // DoUnpack() call does nothing.
    stage_ = Stage::Ended;
    if (entry.IsStored) {
        // A stored entry that is not solid breaks the chain, so the window can go. A later entry
        // marked solid then finds no window and is set up as a fresh run.
        if (!entry.IsSolid) ReleaseWindow();
        stage_ = Stage::Stored;
        DoUnpack();
        return;
    }
    const bool rar20 = algorithm_ == 20 || algorithm_ == 26;
    const bool rar15 = algorithm_ == 15;
    if (algorithm_ != 29 && algorithm_ != 36 && !rar20 && !rar15) {
        throw InvalidFormatException("unknown compression method " + std::to_string(algorithm_));
    }
    // The solid flag counts only if there is a window to continue from. Init must precede
    // decoding, and UnpInitData must precede the first buffer read because it resets the input
    // positions.
    const bool solid = entry.IsSolid && window_ != nullptr;
    if (!solid) Init();
    UnpInitData(solid);
    vm_.ResetEntryBudget();
    // No packed data at all: nothing to decode (the output stream checks the size).
    if (!UnpReadBuf() || InputEnd == 0) return;
    if (rar15) {
        OldUnpInitData(solid);
        // A continued run goes back to the last flushed position, dropping window bytes that were
        // decoded but not written out; a fresh run resets the rank tables instead.
        if (solid) {
            outPos_ = flushedPos_;
        } else {
            InitHuff();
        }
        decodeRemaining_ = entry.UncompressedSize - 1;
        stage_ = Stage::Decoding;
        DoUnpack();
        return;
    }
    if (rar20) {
        if (!entry.IsSolid && !ReadTables20()) return;
        decodeRemaining_ = entry.UncompressedSize - 1;
        stage_ = Stage::Decoding;
        DoUnpack();
        return;
    }
    // Tables carry over only between solid entries whose predecessor left them valid. UnpInitData
    // clears tablesKnown_ for a fresh run, so an entry marked solid but lacking a window still
    // reads its own tables.
    if (!(entry.IsSolid && tablesKnown_) && !ReadTables()) return;
    stage_ = Stage::Decoding;
    DoUnpack();
}

// Runs or resumes the current stage. Decoding returns when the output suspends or the data ends,
// Draining only delivers what is already in the window, and Ended falls to the default and does
// nothing.
void Unpack::DoUnpack() {
    switch (stage_) {
        case Stage::Stored:
            UnstoreFile();
            break;
        case Stage::Decoding:
            try {
                if (algorithm_ == 15) {
                    Unpack15();
                } else if (algorithm_ == 20 || algorithm_ == 26) {
                    Unpack20();
                } else {
                    Unpack29();
                }
            } catch (...) {
                // A failed decode leaves half-updated state, so the entry is closed before the
                // exception goes on; a later call cannot resume in the middle of a symbol.
                stage_ = Stage::Ended;
                throw;
            }
            break;
        case Stage::Draining:
            FinishDecoding();
            break;
        default:
            break;
    }
}

// An existing window is reused without clearing it. Bytes of an earlier run stay in it, but
// CopyString refuses distances that reach back before runStart_.
void Unpack::Init() {
    if (window_ == nullptr) {
        // Zeroed, so that nothing stale can ever be copied out; the tail lets block copies run
        // to the window's end without a bounds test per byte.
        auto* memory = static_cast<std::uint8_t*>(std::calloc(WinSize + MaxMatchLength + 64, 1));
        if (memory == nullptr) throw std::bad_alloc();
        window_.reset(memory);
    }
}

void Unpack::ReleaseWindow() {
    window_.reset();
}

// Resets the per-entry state, and for a fresh run the history too. The fresh position is the next
// multiple of WinSize strictly above outPos_: 5 becomes WinSize, and WinSize becomes 2 * WinSize.
// The run thus starts at window index 0 with nothing behind it. A solid entry keeps its distances,
// code lengths, filter programs and position, while the input buffer and writtenSize_ start over,
// as filters see offsets within the entry.
void Unpack::UnpInitData(bool solid) {
    if (!solid) {
        tablesKnown_ = false;
        oldDist_.fill(0);
        lastDist_ = 0;
        lastLength_ = 0;
        oldLengths_.fill(0);
        // A new run starts a window pass of its own.
        outPos_ = flushedPos_ = runStart_ = (outPos_ + WinSize) & ~std::uint64_t{WinMask};
        ppmEscape_ = 2;
        blockType_ = 0;
        recentDistancePos_ = 0;
        InitFilters();
    }
    UnpInitData20(solid);
    InputPos = 0;
    InputBit = 0;
    InputEnd = 0;
    inputLimit_ = 0;
    inputExhausted_ = false;
    ppmFailed_ = false;
    writtenSize_ = 0;
}

// Also called in the middle of an entry, when a filter record sends program number 0. Pending runs
// refer to programs by index, so both lists must be emptied together, and pendingHead_ with them.
void Unpack::InitFilters() {
    programs_.clear();
    blockLengths_.clear();
    pending_.clear();
    pendingHead_ = 0;
    lastFilterIndex_ = 0;
}

// Returns false only once the position has passed the valid data. Reaching the end of the source
// still returns true, which lets the final InputMargin bytes be decoded. With little input the
// limit goes negative: 10 buffered bytes give -20, and callers then come here before every symbol.
bool Unpack::UnpReadBuf() {
    if (InputPos > InputEnd) return false;
    if (!inputExhausted_) {
        Refill(BufferSize / 2, inputExhausted_,
               [this](std::uint8_t* data, std::int32_t wanted) { return readStream_->Read(data, wanted); });
    }
    inputLimit_ = InputEnd - InputMargin;
    return true;
}

std::uint8_t Unpack::ReadChar() {
    if (InputPos > inputLimit_) UnpReadBuf();
    // Past the valid data the model reads zeros; the main loop then ends the entry.
    if (InputPos >= InputEnd) {
        // Moving past InputEnd is what lets the main loop notice the end. The step stops at
        // InputEnd + Slack + 1, so a model that keeps asking for bytes cannot run the position
        // away.
        if (InputPos <= InputEnd + Slack) ++InputPos;
        return 0;
    }
    return InputBuffer[static_cast<std::size_t>(InputPos++)];
}

void Unpack::UnstoreFile() {
    constexpr std::int64_t ChunkSize = 0x10000;
    if (storeBuffer_.empty()) storeBuffer_.resize(ChunkSize);
    while (RemainingOutput > 0) {
        // The minimum is taken in 64 bits before narrowing, so a huge entry still gives a chunk
        // that fits. An entry of 150000 bytes is copied as 65536, 65536 and 18928.
        const auto wanted = static_cast<std::int32_t>(std::min(RemainingOutput, ChunkSize));
        const std::int32_t got = readStream_->Read(storeBuffer_.data(), wanted);
        if (got <= 0) break;
        const std::int32_t count = std::min(got, wanted);
        RemainingOutput -= count;
        writeStream_->Write(storeBuffer_.data(), count);
        // The stage stays Stored, so the next DoUnpack() call goes on with the following chunk. A
        // short source, by contrast, leaves the loop and ends the entry.
        if (Suspended) return;
    }
    stage_ = Stage::Ended;
}

// Called when no more symbols are to be decoded. Write-out may stop early on a suspension; the
// stage then stays Draining and the next call comes straight back here, without touching the
// decoder.
void Unpack::FinishDecoding() {
    stage_ = Stage::Draining;
    UnpWriteBuf();
    if (flushedPos_ == outPos_) stage_ = Stage::Ended;
}

// Each pass checks the model, then the input, then the unflushed amount, and only then decodes a
// batch. The batch functions rely on that order, since they decode at least one symbol before
// testing any limit themselves.
void Unpack::Unpack29() {
    while (true) {
        if (ppmFailed_) {
            FinishDecoding();
            return;
        }
        // Near the end of the input this runs on every pass. It goes on while the position is
        // within the valid data and stops once a symbol has read beyond it.
        if (InputPos > inputLimit_ && (!UnpReadBuf() || InputPos > InputEnd)) {
            FinishDecoding();
            return;
        }
        if (outPos_ - flushedPos_ >= FlushThreshold) {
            UnpWriteBuf();
            if (RemainingOutput < 0) {
                // More data than the header declares: what was declared is delivered.
                stage_ = Stage::Ended;
                return;
            }
            if (Suspended && RemainingOutput > 0) return;
            // Write-out can leave data behind when a filter block is not yet complete. If the
            // backlog nears the window size, further symbols would overwrite bytes not yet
            // delivered, so the gap is kept at two maximal matches.
            if (outPos_ - flushedPos_ > WinSize - 2 * MaxMatchLength) {
                throw InvalidFormatException("filter block does not fit the window");
            }
        }
        const bool more = blockType_ == 1 ? DecodePpmSymbol() : DecodeLzSymbol();
        if (!more) {
            FinishDecoding();
            return;
        }
    }
}

// Returns false when the entry should end and true when the main loop should check its limits
// again. Symbols below 256 are bytes, 256 ends a block, 257 brings a filter record, 258 repeats
// the last match, 259 to 262 reuse a recent distance, 263 to 270 are two-byte matches and 271
// upwards are full matches.
bool Unpack::DecodeLzSymbol() {
    // Symbols until the input limit or the write-out threshold, with the bit position held in
    // registers; table reads and filter records go back to the buffer's reader.
    BitCursor cursor(InputBuffer.data(), InputPos, InputBit);
    std::uint8_t* window = window_.get();
    const Tables& tables = *tables_;
    const std::uint64_t stopOutput = flushedPos_ + FlushThreshold;
    // Widened before the multiplication so that the bit count cannot overflow; it is negative when
    // inputLimit_ is, and the loop then stops after its first symbol.
    const std::int64_t stopBits = static_cast<std::int64_t>(inputLimit_) * 8;
    auto readBits = [&](std::uint32_t bits) -> std::uint32_t { return cursor.ReadBits(bits); };
    auto leave = [&] { cursor.Save(InputPos, InputBit); };
    // At least one symbol: the main loop has checked both limits (past the input limit only when
    // the input has ended, and then up to its end).
    // The output position lives in a local: stores into the window could alias the member.
    std::uint64_t pos = outPos_;
    // CopyString works on the member, so the local position is stored before the call and fetched
    // again after it.
    auto copy = [&](std::uint32_t length, std::uint32_t distance) {
        outPos_ = pos;
        CopyString(length, distance);
        pos = outPos_;
    };
    for (bool first = true; first || (pos < stopOutput && cursor.BitPosition() <= stopBits); first = false) {
        cursor.Refill();
        const std::uint32_t number = DecodeNumber<10>(cursor, tables.Literal);
        if (number < 256) {
            window[pos & WinMask] = static_cast<std::uint8_t>(number);
            ++pos;
            continue;
        }
        if (number >= 271) {
            const std::uint32_t slot = number - 271;
            // Symbol 280 is slot 9 with base 10 and one extra bit, so the length is 13 or 14
            // before the distance bonus.
            std::uint32_t length = Slots.LengthBase[slot] + 3 + readBits(Slots.LengthBits[slot]);
            cursor.Refill();
            const std::uint32_t distSlot = DecodeNumber(cursor, tables.Distance);
            if (distSlot >= DistanceCount) throw InvalidFormatException("distance slot out of range");
            std::uint32_t distance = Slots.DistanceBase[distSlot] + 1;
            const std::uint32_t bits = Slots.DistanceBits[distSlot];
            // From slot 10 on, the low four bits of the distance have a code of their own and only
            // the bits above them are read raw. Slot 12 has base 64 and 5 bits: a raw bit of 1 and
            // a low value of 5 give 64 + 1 + 16 + 5 = 86.
            if (distSlot > 9) {
                if (bits > 4) distance += readBits(bits - 4) << 4;
                if (lowDistRepCount_ > 0) {
                    --lowDistRepCount_;
                    distance += prevLowDist_;
                } else {
                    cursor.Refill();
                    const std::uint32_t lowDist = DecodeNumber(cursor, tables.LowDistance);
                    // Low value 16 repeats the previous one for this match and for the next 15
                    // that use the low-distance code; those read no low symbol at all.
                    if (lowDist == 16) {
                        lowDistRepCount_ = 15;
                        distance += prevLowDist_;
                    } else {
                        distance += lowDist;
                        prevLowDist_ = lowDist;
                    }
                }
            } else {
                distance += readBits(bits);
            }
            // Far matches are implicitly longer: one byte from 0x2000 and two from 0x40000. The
            // longest is therefore 224 + 31 + 3 + 2 = 260 bytes.
            if (distance >= 0x2000) {
                ++length;
                if (distance >= 0x40000) ++length;
            }
            InsertOldDist(distance);
            lastDist_ = distance;
            lastLength_ = length;
            copy(length, distance);
            continue;
        }
        if (number == 256) {
            // The readers called here work on InputPos, InputBit and outPos_, so the cursor and
            // local position must be stored first; a filter record also measures its block start
            // from outPos_.
            leave();
            outPos_ = pos;
            return ReadEndOfBlock();
        }
        if (number == 257) {
            leave();
            outPos_ = pos;
            return ReadVMCode();
        }
        if (number == 258) {
            // A zero length means that no match has been seen in this run, and the symbol is then
            // ignored. The recent-distance list stays as it is.
            if (lastLength_ != 0) copy(lastLength_, lastDist_);
            continue;
        }
        if (number < 263) {
            const std::uint32_t index = number - 259;
            const std::uint32_t distance = oldDist_[index];
            // Moves the chosen distance to the front and shifts the newer ones down. With {10, 20,
            // 30, 40} and index 2 the list becomes {30, 10, 20, 40}.
            for (std::uint32_t i = index; i > 0; --i) oldDist_[i] = oldDist_[i - 1];
            oldDist_[0] = distance;
            const std::uint32_t slot = DecodeNumber(cursor, tables.Repeat);
            if (slot >= RepeatCount) throw InvalidFormatException("length slot out of range");
            // The base here is 2, not 3, and there is no bonus for far distances, so the lengths
            // run from 2 to 257.
            const std::uint32_t length = Slots.LengthBase[slot] + 2 + readBits(Slots.LengthBits[slot]);
            lastDist_ = distance;
            lastLength_ = length;
            copy(length, distance);
            continue;
        }
        if (number < 271) {
            const std::uint32_t index = number - 263;
            // Symbol 265 is index 2 with base 8 and 3 bits, giving distances 9 to 16.
            const std::uint32_t distance = ShortBases[index] + 1 + readBits(ShortBits[index]);
            InsertOldDist(distance);
            lastDist_ = distance;
            lastLength_ = 2;
            copy(2, distance);
            continue;
        }
        throw InvalidFormatException("literal symbol out of range");
    }
    leave();
    outPos_ = pos;
    return true;
}

bool Unpack::DecodePpmSymbol() {
    // Plain bytes until the write-out threshold, the window's end or the input limit (where
    // the main loop takes over again); the escape byte goes the long way. At least one
    // symbol is decoded.
    const std::uint64_t stop = flushedPos_ + FlushThreshold;
    const std::uint32_t offset = static_cast<std::uint32_t>(outPos_ & WinMask);
    // A run may not cross the window's end, because the model writes to consecutive addresses. The
    // next call starts again at index 0.
    std::uint32_t count = WinSize - offset;
    // This happens when write-out is held up by an incomplete filter block. One symbol at a time
    // still makes progress, and Unpack29 checks the backlog between symbols.
    if (stop <= outPos_) {
        count = 1;
    } else if (stop - outPos_ < count) {
        count = static_cast<std::uint32_t>(stop - outPos_);
    }
    std::int32_t last;
    outPos_ += ppm_.DecodeRun(window_.get() + offset, count, ppmEscape_, std::int64_t{inputLimit_} - InputPos, last);
    if (last == -1) {
        ppmFailed_ = true;
        return false;
    }
    if (last == ppmEscape_) return DecodePpmEscape();
    return true;
}

// The symbol after an escape selects the action: 0 reads new tables, 2 ends the entry, 3 brings a
// filter record, 4 is a match and 5 repeats the last byte. Any other value stands for the escape
// byte itself as plain data. A result of -1 at any point ends decoding.
bool Unpack::DecodePpmEscape() {
    const std::int32_t next = ppm_.DecodeChar();
    switch (next) {
        case 0:
            return ReadTables();
        case 2:
        case -1:
            return false;
        case 3:
            return ReadVMCodePPM();
        case 4: {
            std::uint32_t distance = 0;
            for (int i = 0; i < 3; ++i) {
                const std::int32_t c = ppm_.DecodeChar();
                if (c == -1) return false;
                // The distance is sent high byte first. Bytes 0, 1, 0 give 256, and the added 2
                // makes it 258; a length byte of 10 means 42 bytes.
                distance = (distance << 8) + static_cast<std::uint32_t>(c);
            }
            const std::int32_t length = ppm_.DecodeChar();
            if (length == -1) return false;
            CopyString(static_cast<std::uint32_t>(length) + 32, distance + 2);
            return true;
        }
        case 5: {
            const std::int32_t length = ppm_.DecodeChar();
            if (length == -1) return false;
            // Distance 1 makes the copy repeat the last byte, here 4 to 259 times.
            CopyString(static_cast<std::uint32_t>(length) + 4, 1);
            return true;
        }
        default:
            break;
    }
    window_[outPos_ & WinMask] = static_cast<std::uint8_t>(ppmEscape_);
    ++outPos_;
    return true;
}

// The oldest of the four distances drops out. A distance already in the list is not looked for, so
// it can appear twice.
void Unpack::InsertOldDist(std::uint32_t distance) {
    oldDist_[3] = oldDist_[2];
    oldDist_[2] = oldDist_[1];
    oldDist_[1] = oldDist_[0];
    oldDist_[0] = distance;
}

// Appends a match to the window and advances outPos_. The test uses the unmasked positions: 100
// bytes into a run, distance 100 is accepted and 101 throws, even though the window may still hold
// bytes of an earlier run there.
void Unpack::CopyString(std::uint32_t length, std::uint32_t distance) {
    if (distance == 0 || distance > outPos_ - runStart_) {
        throw InvalidFormatException("match distance " + std::to_string(distance) +
                                     " reaches before the start of the data");
    }
    std::uint8_t* window = window_.get();
    const std::uint32_t dest = static_cast<std::uint32_t>(outPos_) & WinMask;
    // The unsigned subtraction may wrap, and the mask brings it back into the window: dest 5 with
    // distance 10 gives WinSize - 5.
    const std::uint32_t src = (dest - distance) & WinMask;
    outPos_ += length;
    // The window carries MaxMatchLength spare bytes past its end, so only the source may wrap.
    if (src + length <= WinSize && dest + length <= WinSize) {
        std::uint8_t* d = window + dest;
        const std::uint8_t* s = window + src;
        // With the source at least eight bytes behind, each piece is complete before it is read.
        // Closer matches overlap their own output and must go byte by byte: distance 2 after "ab"
        // has to produce "abab".
        if (distance >= 8) {
            std::uint32_t i = 0;
            for (; i + 8 <= length; i += 8) std::memcpy(d + i, s + i, 8);
            for (; i < length; ++i) d[i] = s[i];
        } else {
            for (std::uint32_t i = 0; i < length; ++i) d[i] = s[i];
        }
        return;
    }
    // Either end may cross the window's edge here, so both indexes are masked for each byte. The
    // forward order keeps overlapping matches right.
    for (std::uint32_t i = 0; i < length; ++i) {
        window[(dest + i) & WinMask] = window[(src + i) & WinMask];
    }
}

// Reads a block header and, for a symbol-coded block, all four code tables; a model-coded block
// hands over to the model's own setup. False means that the input ran out or the model could not
// start.
bool Unpack::ReadTables() {
    if (InputPos > InputEnd - 25 && !UnpReadBuf()) return false;
    // Block headers start on a byte boundary. With InputBit 3 this skips 5 bits, and with 0 it
    // skips none.
    addbits((8 - static_cast<std::uint32_t>(InputBit)) & 7);
    const std::uint32_t bitField = getbits();
    if (bitField & 0x8000) {
        blockType_ = 1;
        // The model may use what the window leaves of the memory limit. Zero is passed when no
        // limit is set, so a limit no larger than the window is passed as 1 instead.
        return ppm_.DecodeInit(*this, ppmEscape_,
                               MemoryLimit > 0 ? std::max<std::int64_t>(1, MemoryLimit - WinSize) : 0);
    }
    blockType_ = 0;
    prevLowDist_ = 0;
    lowDistRepCount_ = 0;
    // Code lengths are sent as differences from the previous table. A clear flag bit starts from
    // zeros, which makes the differences plain lengths.
    if (!(bitField & 0x4000)) oldLengths_.fill(0);
    addbits(2);

    std::array<std::uint8_t, 20> bitLength{};
    for (std::uint32_t i = 0; i < 20;) {
        const std::uint32_t length = getbits() >> 12;
        addbits(4);
        // 15 is an escape: followed by 0 it means a real length of 15, otherwise a run of zeros
        // two longer than the number. The pair 15, 3 gives five zeros.
        if (length == 15) {
            std::uint32_t zeros = getbits() >> 12;
            addbits(4);
            if (zeros == 0) {
                bitLength[i++] = 15;
            } else {
                zeros += 2;
                while (zeros-- > 0 && i < 20) bitLength[i++] = 0;
            }
        } else {
            bitLength[i++] = static_cast<std::uint8_t>(length);
        }
    }
    MakeDecodeTables(bitLength.data(), tables_->BitLength, 20);

    std::array<std::uint8_t, TableSize> table{};
    for (std::uint32_t i = 0; i < TableSize;) {
        if (InputPos > InputEnd - 5 && !UnpReadBuf()) return false;
        if (InputPos > InputEnd) return false;
        const std::uint32_t number = DecodeNumber(*this, tables_->BitLength);
        if (number < 16) {
            // The sum wraps within four bits: an old length of 14 plus 5 becomes 3, so a length
            // can also go down.
            table[i] = static_cast<std::uint8_t>((number + oldLengths_[i]) & 0xF);
            ++i;
        } else if (number < 18) {
            // Codes 16 and 17 repeat the length before them, so they cannot come first. They cover
            // 3 to 10 and 11 to 138 entries; 18 and 19 do the same with zeros. A count beyond the
            // table's end is cut off.
            if (i == 0) throw InvalidFormatException("length table starts with a repeat");
            std::uint32_t count;
            if (number == 16) {
                count = (getbits() >> 13) + 3;
                addbits(3);
            } else {
                count = (getbits() >> 9) + 11;
                addbits(7);
            }
            for (; count > 0 && i < TableSize; --count, ++i) table[i] = table[i - 1];
        } else if (number < 20) {
            std::uint32_t count;
            if (number == 18) {
                count = (getbits() >> 13) + 3;
                addbits(3);
            } else {
                count = (getbits() >> 9) + 11;
                addbits(7);
            }
            for (; count > 0 && i < TableSize; --count) table[i++] = 0;
        } else {
            throw InvalidFormatException("length code out of range");
        }
    }
    tablesKnown_ = true;
    if (InputPos > InputEnd) return false;
    MakeDecodeTables(table.data(), tables_->Literal, LiteralCount);
    MakeDecodeTables(table.data() + LiteralCount, tables_->Distance, DistanceCount);
    MakeDecodeTables(table.data() + LiteralCount + DistanceCount, tables_->LowDistance, LowDistanceCount);
    MakeDecodeTables(table.data() + LiteralCount + DistanceCount + LowDistanceCount, tables_->Repeat, RepeatCount);
    // Saved only after the whole table has been read, as the base for the next table's
    // differences.
    oldLengths_ = table;
    return true;
}

// A leading 1 bit means new tables follow in the same entry. Otherwise the entry ends, and the
// second bit says whether the next solid entry must read new tables or may keep these;
// tablesKnown_ carries that answer over.
bool Unpack::ReadEndOfBlock() {
    const std::uint32_t bitField = getbits();
    bool newTable;
    bool newFile = false;
    if (bitField & 0x8000) {
        newTable = true;
        addbits(1);
    } else {
        newFile = true;
        newTable = (bitField & 0x4000) != 0;
        addbits(2);
    }
    tablesKnown_ = !newTable;
    return !newFile && ReadTables();
}

// Collects the bytes of a filter record from the bit stream. The low three bits of the first byte
// plus 1 give the length; a sum of 7 means one more byte plus 7, and 8 means a 16-bit length.
// First byte 0x86 followed by 10 gives 17 bytes.
bool Unpack::ReadVMCode() {
    const std::uint32_t firstByte = getbits() >> 8;
    addbits(8);
    std::uint32_t length = (firstByte & 7) + 1;
    if (length == 7) {
        length = (getbits() >> 8) + 7;
        addbits(8);
    } else if (length == 8) {
        length = getbits();
        addbits(16);
    }
    filterCode_.resize(length);
    for (std::uint32_t i = 0; i < length; ++i) {
        if (InputPos >= InputEnd - 1 && !UnpReadBuf() && i + 1 < length) return false;
        if (InputPos > InputEnd + 1) return false;
        filterCode_[i] = static_cast<std::uint8_t>(getbits() >> 8);
        addbits(8);
    }
    return AddVMCode(firstByte, filterCode_.data(), length);
}

// Same record layout as ReadVMCode, but every byte comes from the model, and a failed symbol ends
// decoding.
bool Unpack::ReadVMCodePPM() {
    const std::int32_t firstByte = ppm_.DecodeChar();
    if (firstByte == -1) return false;
    std::uint32_t length = (static_cast<std::uint32_t>(firstByte) & 7) + 1;
    if (length == 7) {
        const std::int32_t b = ppm_.DecodeChar();
        if (b == -1) return false;
        length = static_cast<std::uint32_t>(b) + 7;
    } else if (length == 8) {
        const std::int32_t b1 = ppm_.DecodeChar();
        if (b1 == -1) return false;
        const std::int32_t b2 = ppm_.DecodeChar();
        if (b2 == -1) return false;
        length = static_cast<std::uint32_t>(b1) * 256 + static_cast<std::uint32_t>(b2);
    }
    filterCode_.resize(length);
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::int32_t c = ppm_.DecodeChar();
        if (c == -1) return false;
        filterCode_[i] = static_cast<std::uint8_t>(c);
    }
    return AddVMCode(static_cast<std::uint32_t>(firstByte), filterCode_.data(), length);
}

// Parses a filter record and queues one run of its program. The first byte's flags say which
// fields are present: 0x80 program number, 0x40 start plus 258, 0x20 block length, 0x10 registers,
// 0x08 global data. The fields must be read in exactly this order. False makes the decoder end the
// entry.
bool Unpack::AddVMCode(std::uint32_t firstByte, const std::uint8_t* code, std::uint32_t length) {
    BitInput& input = filterInput_;
    const auto count = static_cast<std::int32_t>(std::min<std::uint32_t>(length, BufferSize));
    // Cleared so that fields read past the end of a short record see zeros and not bytes of the
    // record before it.
    std::memset(input.InputBuffer.data(), 0, input.InputBuffer.size());
    input.SetInput(code, count);
    constexpr std::int32_t ReadLimit = BufferSize - 3;

    std::uint32_t number;
    if (firstByte & 0x80) {
        number = RarVM::ReadData(input);
        // Zero drops all programs and makes this record define program 0. Other values are one too
        // high: 3 selects index 2. An index equal to the list size defines a new program.
        if (number == 0) {
            InitFilters();
        } else {
            --number;
        }
    } else {
        number = lastFilterIndex_;
    }
    if (number > programs_.size() || number > blockLengths_.size()) return false;
    lastFilterIndex_ = number;
    const bool newFilter = number == programs_.size();
    if (newFilter) {
        if (number > MaxPrograms) return false;
        programs_.emplace_back();
        blockLengths_.push_back(0);
    } else {
        ++programs_[number].RunCount;
    }
    if (pending_.size() - pendingHead_ >= MaxPendingFilters) {
        throw InvalidFormatException("too many pending filters");
    }
    UnpackFilter& parent = programs_[number];
    UnpackFilter filter;
    filter.ParentIndex = number;
    filter.RunCount = parent.RunCount;

    std::uint32_t blockStart = RarVM::ReadData(input);
    if (firstByte & 0x40) blockStart += 258;
    if (blockStart >= WinSize) return false;
    // The block lies ahead, counted from the current output position, so its bytes may not have
    // been decoded yet. UnpWriteBuf holds the record until they have.
    filter.Start = outPos_ + blockStart;
    filter.Length = (firstByte & 0x20) ? RarVM::ReadData(input) : blockLengths_[number];
    blockLengths_[number] = filter.Length;
    // The length is tested by itself first, so the sum in the second test cannot wrap round to a
    // small value.
    if (filter.Length > MaxFilterLength || blockStart + filter.Length > MaxFilterLength) {
        throw InvalidFormatException("filter block of " + std::to_string(filter.Length) +
                                     " bytes does not fit the window");
    }

    auto& initR = filter.Program.InitR;
    initR.fill(0);
    initR[3] = RarVM::GlobalAddress;
    initR[4] = filter.Length;
    initR[5] = filter.RunCount;
    if (firstByte & 0x10) {
        // Seven mask bits choose which registers the record overrides; mask 0b0010001 reads values
        // for registers 0 and 4. A value for register 6 does not last, as RunFilter sets it again.
        const std::uint32_t initMask = input.getbits() >> 9;
        input.addbits(7);
        for (std::uint32_t i = 0; i < 7; ++i) {
            if (initMask & (1u << i)) initR[i] = RarVM::ReadData(input);
        }
    }

    if (newFilter) {
        const std::uint32_t codeSize = RarVM::ReadData(input);
        if (codeSize == 0 || codeSize >= 0x10000) return false;
        std::vector<std::uint8_t> vmCode(codeSize);
        for (std::uint32_t i = 0; i < codeSize; ++i) {
            if (input.InputPos >= ReadLimit) return false;
            vmCode[i] = static_cast<std::uint8_t>(input.getbits() >> 8);
            input.addbits(8);
        }
        vm_.prepare(vmCode.data(), static_cast<std::int32_t>(codeSize), parent.Program);
    }
    // The run shares the parent's parsed commands, so a program used many times is parsed once.
    filter.Program.AltCommands = parent.Program.Commands;
    filter.Program.CommandCount = parent.Program.CommandCount;
    const std::size_t staticSize = parent.Program.StaticData->size();
    if (staticSize > 0 && staticSize < RarVM::GlobalSize) filter.Program.StaticData = parent.Program.StaticData;

    auto& global = filter.Program.GlobalData;
    if (global.size() < RarVM::FixedGlobalSize) global.assign(RarVM::FixedGlobalSize, 0);
    // The first 0x40 bytes of global data have a fixed layout: the seven registers, then the block
    // length at 0x1C and the run count at 0x2C. The output offset at 0x24 and 0x28 is filled in by
    // RunFilter.
    for (std::uint32_t i = 0; i < 7; ++i) RarVM::SetLowEndianValue(global, i * 4, initR[i]);
    RarVM::SetLowEndianValue(global, 0x1C, filter.Length);
    RarVM::SetLowEndianValue(global, 0x20, 0);
    RarVM::SetLowEndianValue(global, 0x24, 0);
    RarVM::SetLowEndianValue(global, 0x28, 0);
    RarVM::SetLowEndianValue(global, 0x2C, filter.RunCount);
    std::fill(global.begin() + 0x30, global.begin() + 0x40, std::uint8_t{0});

    if (firstByte & 0x08) {
        if (input.InputPos >= ReadLimit) return false;
        const std::uint32_t dataSize = RarVM::ReadData(input);
        // Together with the fixed 0x40 bytes this maximum of 0x1FC0 comes to 0x2000, exactly the
        // machine's global area.
        if (dataSize > RarVM::MaxKeptGlobal) return false;
        global.resize(RarVM::FixedGlobalSize + dataSize);
        for (std::uint32_t i = 0; i < dataSize; ++i) {
            if (input.InputPos >= ReadLimit) return false;
            global[RarVM::FixedGlobalSize + i] = static_cast<std::uint8_t>(input.getbits() >> 8);
            input.addbits(8);
        }
    }
    // Queued only when every field has been read, so a record rejected above leaves no half-built
    // run behind.
    pending_.push_back(std::move(filter));
    return true;
}

// Runs one record over the block already placed in the machine's memory. Global data beyond the
// fixed part belongs to the program, not the run: it is taken from the parent before the run and
// handed back after it, so runs must happen in queue order.
void Unpack::RunFilter(UnpackFilter& filter) {
    UnpackFilter& parent = programs_[filter.ParentIndex];
    auto& global = filter.Program.GlobalData;
    const auto& parentGlobal = parent.Program.GlobalData;
    if (parentGlobal.size() > RarVM::FixedGlobalSize) {
        global.resize(parentGlobal.size());
        std::copy(parentGlobal.begin() + RarVM::FixedGlobalSize, parentGlobal.end(),
                  global.begin() + RarVM::FixedGlobalSize);
    }
    if (!global.empty()) {
        const auto written = static_cast<std::uint64_t>(writtenSize_);
        // The machine sees how much of the entry precedes the block, which is right only because
        // UnpWriteBuf has delivered everything before it. An offset of 0x100000005 puts 5 at 0x24
        // and 1 at 0x28, and register 6 gets the low half.
        filter.Program.InitR[6] = static_cast<std::uint32_t>(written);
        RarVM::SetLowEndianValue(global, 0x24, static_cast<std::uint32_t>(written));
        RarVM::SetLowEndianValue(global, 0x28, static_cast<std::uint32_t>(written >> 32));
        vm_.execute(filter.Program);
    }
    auto& kept = parent.Program.GlobalData;
    if (global.size() > RarVM::FixedGlobalSize) {
        if (kept.size() < global.size()) kept.resize(global.size());
        std::copy(global.begin() + RarVM::FixedGlobalSize, global.end(), kept.begin() + RarVM::FixedGlobalSize);
    } else {
        // A run that ends without extra global data also erases what earlier runs of the program
        // had kept.
        kept.clear();
    }
}

// Delivers the window from flushedPos_ towards outPos_, replacing each filter block by its
// filtered form. It stops early at a block that is not fully decoded or on a suspension, and
// flushedPos_ then marks where the next call resumes.
void Unpack::UnpWriteBuf() {
    std::uint64_t written = flushedPos_;
    std::uint8_t* memory = vm_.Memory();
    while (pendingHead_ < pending_.size()) {
        UnpackFilter& filter = pending_[pendingHead_];
        if (filter.Start >= outPos_) break;
        if (filter.Start < written) throw InvalidFormatException("filter blocks overlap");
        if (written < filter.Start) {
            UnpWriteArea(written, filter.Start);
            written = filter.Start;
        }
        // The plain bytes before the block are already out; the block itself must wait, as a
        // filter needs its whole input at once.
        if (filter.Start + filter.Length > outPos_) {
            flushedPos_ = written;
            return;
        }
        // The block into the machine's memory, at most its size.
        const std::uint32_t blockLength = std::min<std::uint32_t>(filter.Length, RarVM::MemorySize);
        const std::uint32_t startIndex = static_cast<std::uint32_t>(filter.Start) & WinMask;
        // A block may wrap round the window's end. It is then copied in two parts, and the second
        // starts at index 0.
        const std::uint32_t first = std::min(blockLength, WinSize - startIndex);
        std::memcpy(memory, window_.get() + startIndex, first);
        if (first < blockLength) std::memcpy(memory + first, window_.get(), blockLength - first);

        RunFilter(filter);
        std::uint32_t outOffset = filter.Program.FilteredDataOffset;
        std::uint32_t outSize = filter.Program.FilteredDataSize;
        // Copied out of the machine's memory because a chained filter loads its input there again,
        // and the output may lie at any offset.
        filterOutput_.assign(memory + outOffset, memory + outOffset + outSize);
        const std::uint64_t blockEnd = filter.Start + filter.Length;
        ++pendingHead_;
        // Chained filters: the next record over the same block takes this output.
        while (pendingHead_ < pending_.size()) {
            UnpackFilter& next = pending_[pendingHead_];
            // Only a record with the same start and a length equal to the output just produced
            // joins the chain. A block of 1000 bytes filtered to 900 is passed on only to a record
            // of length 900.
            if (next.Start != filter.Start || next.Length != outSize) break;
            if (outSize > 0)
                std::memcpy(memory, filterOutput_.data(), std::min<std::size_t>(outSize, RarVM::MemorySize));
            RunFilter(next);
            outOffset = next.Program.FilteredDataOffset;
            outSize = next.Program.FilteredDataSize;
            filterOutput_.assign(memory + outOffset, memory + outOffset + outSize);
            ++pendingHead_;
        }
        UnpWriteData(filterOutput_.data(), outSize);
        // The position advances by the block's original length, even if the filter produced a
        // different number of bytes.
        written = blockEnd;
        if (pendingHead_ == pending_.size()) {
            pending_.clear();
            pendingHead_ = 0;
        }
        if (Suspended && RemainingOutput > 0) {
            // Filter output per write-out stays bounded: the rest waits for the next read.
            flushedPos_ = written;
            return;
        }
    }
    if (written < outPos_) UnpWriteArea(written, outPos_);
    flushedPos_ = outPos_;
    // Finished records are removed only when they exceed half the list, which keeps the shifting
    // cheap: 5 of 8 are erased, while 3 of 8 stay until later.
    if (pendingHead_ > 0 && pendingHead_ * 2 > pending_.size()) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingHead_));
        pendingHead_ = 0;
    }
}

// Splits a range at the window's end so that each write is one contiguous piece.
void Unpack::UnpWriteArea(std::uint64_t start, std::uint64_t end) {
    while (start < end) {
        const std::uint32_t index = static_cast<std::uint32_t>(start) & WinMask;
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(end - start, WinSize - index));
        UnpWriteData(window_.get() + index, count);
        start += count;
    }
}

void Unpack::UnpWriteData(const std::uint8_t* data, std::uint32_t count) {
    if (RemainingOutput > 0 && count > 0) {
        // The entry never delivers more than its declared size.
        const auto clipped = static_cast<std::int32_t>(std::min<std::int64_t>(count, RemainingOutput));
        writeStream_->Write(data, clipped);
    }
    // Both counters take the full count, not the clipped one. With 100 bytes remaining, a piece of
    // 300 writes 100 and leaves -200, and Unpack29 ends the entry on that negative value.
    writtenSize_ += count;
    RemainingOutput -= count;
}

}  // namespace tessaly::rar::Rar4
