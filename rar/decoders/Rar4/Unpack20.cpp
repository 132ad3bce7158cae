// The RAR 2.0 format (versions 20 and 26): LZ77 with tables sent as differences to the previous
// set, and audio blocks whose bytes are predicted per channel and coded as prediction errors.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "rar/archive/RarExceptions.h"
#include "rar/decoders/Rar4/Unpack.h"

namespace tessaly::rar::Rar4 {
namespace {

// Symbols 0-255 are bytes, 256 repeats the last match, 257-260 reuse a recent distance, 261-268
// are two-byte matches, 269 announces new tables and 270-297 are the 28 length slots.
constexpr std::uint32_t LiteralCount20 = 298;
constexpr std::uint32_t DistanceCount20 = 48;
constexpr std::uint32_t RepeatCount20 = 28;
constexpr std::uint32_t MultCount = 257;
constexpr std::uint32_t BitLengthCount20 = 19;

// Turns a slot into a base value and a count of extra bits. Each base is the sum of the ranges
// before it, so the slots cover all values without gaps: lengths 0-255 before the caller's offset,
// distances 0-1048575 before the added 1. For example, length slot 8 has one extra bit and covers
// 8-9, and slot 9 starts at 10.
struct Slots20 {
    std::array<std::uint32_t, 28> LengthBase{};
    std::array<std::uint8_t, 28> LengthBits{};
    std::array<std::uint32_t, 48> DistanceBase{};
    std::array<std::uint8_t, 48> DistanceBits{};

    Slots20() {
        std::uint32_t base = 0;
        for (std::uint32_t slot = 0; slot < 28; ++slot) {
            LengthBits[slot] = static_cast<std::uint8_t>(slot < 8 ? 0 : (slot - 4) / 4);
            LengthBase[slot] = base;
            base += 1u << LengthBits[slot];
        }
        base = 0;
        for (std::uint32_t slot = 0; slot < 48; ++slot) {
            // From slot 34 on the width stays at 16 bits, so those slots advance by 65536 each.
            // Slot 34 starts at 131072.
            const std::uint32_t bits = slot < 4 ? 0 : slot < 34 ? (slot - 2) / 2 : 16;
            DistanceBits[slot] = static_cast<std::uint8_t>(bits);
            DistanceBase[slot] = base;
            base += 1u << bits;
        }
    }
};

const Slots20 Slots;
// Distances of the two-byte matches, to which the decoder adds 1: index 0 gives 1-4, index 2 gives
// 9-16 and index 7 gives 193-256.
constexpr std::uint32_t ShortBases[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr std::uint8_t ShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

}  // namespace

// A solid entry goes on with the predictors, channel position and code lengths of the entry before
// it, so nothing may be cleared for it.
void Unpack::UnpInitData20(bool solid) {
    if (solid) return;
    currentChannel_ = 0;
    sharedDifference_ = 0;
    channelCount_ = 1;
    audio_ = {};
    oldLengths20_.fill(0);
}

// Reads a set of code lengths and builds the decode tables for the block kind it announces. False
// means that the input ended first; damaged lengths throw.
bool Unpack::ReadTables20() {
    if (InputPos > InputEnd - 25 && !UnpReadBuf()) return false;
    // One 16-bit look serves the whole header: bit 15 marks audio, bit 14 keeps the previous
    // lengths as the base for differences, and for audio bits 12-13 hold the channel count less
    // one. With 0xB000 the block is audio, starts from zero lengths and has 4 channels.
    const std::uint32_t bitField = getbits();
    audioBlock_ = (bitField & 0x8000) != 0;
    if (!(bitField & 0x4000)) oldLengths20_.fill(0);
    addbits(2);
    std::uint32_t tableSize;
    if (audioBlock_) {
        channelCount_ = ((bitField >> 12) & 3) + 1;
        // The channel position carries over between table sets, so a smaller channel count could
        // leave it past the last channel in use.
        if (currentChannel_ >= channelCount_) currentChannel_ = 0;
        addbits(2);
        tableSize = MultCount * channelCount_;
    } else {
        tableSize = LiteralCount20 + DistanceCount20 + RepeatCount20;
    }
    std::array<std::uint8_t, BitLengthCount20> bitLength{};
    for (auto& length : bitLength) {
        length = static_cast<std::uint8_t>(getbits() >> 12);
        addbits(4);
    }
    MakeDecodeTables(bitLength.data(), tables_->BitLength, BitLengthCount20);

    // Room for the largest set, four audio channels of 257 lengths. A set for ordinary data fills
    // only the first 374 entries and leaves the rest zero.
    std::array<std::uint8_t, 1028> table{};
    for (std::uint32_t i = 0; i < tableSize;) {
        if (InputPos > InputEnd - 5 && !UnpReadBuf()) return false;
        if (InputPos > InputEnd) return false;
        const std::uint32_t number = DecodeNumber(*this, tables_->BitLength);
        if (number < 16) {
            // A length is sent as its difference to the same index of the previous set, modulo 16:
            // an old 14 with a number of 5 gives 3. The runs below are not differences; they
            // repeat the finished neighbour or write plain zeros.
            table[i] = static_cast<std::uint8_t>((number + oldLengths20_[i]) & 0xF);
            ++i;
        } else if (number == 16) {
            if (i == 0) throw InvalidFormatException("length table starts with a repeat");
            // Two bits give 3-6 repeats. The zero runs below take 3 bits for 3-10 or 7 bits for
            // 11-138. Runs are cut at the table's end.
            std::uint32_t count = (getbits() >> 14) + 3;
            addbits(2);
            for (; count > 0 && i < tableSize; --count, ++i) table[i] = table[i - 1];
        } else if (number < 19) {
            std::uint32_t count;
            if (number == 17) {
                count = (getbits() >> 13) + 3;
                addbits(3);
            } else {
                count = (getbits() >> 9) + 11;
                addbits(7);
            }
            for (; count > 0 && i < tableSize; --count) table[i++] = 0;
        } else {
            throw InvalidFormatException("length code out of range");
        }
    }
    // Lengths that ran past the input are not used: neither the symbol tables nor oldLengths20_
    // take them over.
    if (InputPos > InputEnd) return true;
    if (audioBlock_) {
        for (std::uint32_t c = 0; c < channelCount_; ++c) {
            MakeDecodeTables(table.data() + c * MultCount, tables_->Mult[c], MultCount);
        }
    } else {
        MakeDecodeTables(table.data(), tables_->Literal, LiteralCount20);
        MakeDecodeTables(table.data() + LiteralCount20, tables_->Distance, DistanceCount20);
        MakeDecodeTables(table.data() + LiteralCount20 + DistanceCount20, tables_->Repeat, RepeatCount20);
    }
    // Keeps the finished lengths, not the differences, because the next set may be coded against
    // them.
    oldLengths20_ = table;
    return true;
}

// Consumes a table set that follows the last data of an entry, so that a solid successor can
// decode with it. The symbol is looked up in the table of the current block kind, since each kind
// has its own number for new tables.
void Unpack::ReadLastTables() {
    if (InputEnd < InputPos + 5) return;
    if (audioBlock_) {
        if (DecodeNumber(*this, tables_->Mult[currentChannel_]) == 256) ReadTables20();
    } else if (DecodeNumber(*this, tables_->Literal) == 269) {
        ReadTables20();
    }
}

// Enters the match into the ring of four distances and the last-match state, then copies it. The
// remaining count drops by the coded length and may go below zero, which ends the main loop.
void Unpack::CopyString20(std::uint32_t length, std::uint32_t distance) {
    oldDist_[recentDistancePos_++ & 3] = distance;
    lastDist_ = distance;
    lastLength_ = length;
    decodeRemaining_ -= length;
    // A repeat of a match not yet made copies two bytes, as the format's in-place copy does.
    CopyString(std::max<std::uint32_t>(length, 2), distance);
}

// Predicts the next sample of the current channel from its last value and five weighted
// differences, then subtracts the coded error. From a zero state, a delta of 254 gives the value
// -254, which is returned as byte 2.
std::uint8_t Unpack::DecodeAudio(std::int32_t delta) {
    AudioVariables& v = audio_[currentChannel_];
    ++v.SampleCount;
    // The history shifts from the oldest entry down, and Delta2 needs the old Delta1, so the order
    // of these four lines matters.
    v.Delta4 = v.Delta3;
    v.Delta3 = v.Delta2;
    v.Delta2 = v.LastDifference - v.Delta1;
    v.Delta1 = v.LastDifference;
    // Weights count in eighths, hence the factor 8 and the shift by 3. The mask brings the
    // prediction back to a byte even when LastValue is negative.
    const std::int32_t predicted = ((8 * v.LastValue + v.Weight1 * v.Delta1 + v.Weight2 * v.Delta2 +
                                     v.Weight3 * v.Delta3 + v.Weight4 * v.Delta4 + v.Weight5 * sharedDifference_) >>
                                    3) &
                                   0xFF;
    const std::int32_t value = predicted - delta;
    const std::int32_t d = static_cast<std::int8_t>(static_cast<std::uint8_t>(delta)) * 8;
    // Each sum measures how closely the error follows one term or its negative; index 0 stands for
    // leaving the weights alone.
    const std::int32_t terms[11] = {0,         v.Delta1, -v.Delta1, v.Delta2,          -v.Delta2,         v.Delta3,
                                    -v.Delta3, v.Delta4, -v.Delta4, sharedDifference_, -sharedDifference_};
    for (std::size_t i = 0; i < 11; ++i) v.ErrorSums[i] += std::abs(d - terms[i]);
    // Needs the old LastValue, so it comes before the next assignment. The shared difference
    // passes this sample's change on to whichever channel is decoded next.
    v.LastDifference = sharedDifference_ = static_cast<std::int8_t>(static_cast<std::uint8_t>(value - v.LastValue));
    v.LastValue = value;
    // Every 32 samples the candidate with the smallest sum moves one weight by one step, ties
    // going to the lower index. Index 3 lowers Weight2 and index 4 raises it. The limits keep a
    // weight between -17 and 16.
    if ((v.SampleCount & 0x1F) == 0) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < 11; ++i) {
            if (v.ErrorSums[i] < v.ErrorSums[best]) best = i;
        }
        v.ErrorSums.fill(0);
        std::int32_t* weights[5] = {&v.Weight1, &v.Weight2, &v.Weight3, &v.Weight4, &v.Weight5};
        if (best > 0) {
            std::int32_t& weight = *weights[(best - 1) / 2];
            if (best % 2 == 1) {
                if (weight >= -16) --weight;
            } else if (weight < 16) {
                ++weight;
            }
        }
    }
    return static_cast<std::uint8_t>(value);
}

void Unpack::Unpack20() {
    std::uint8_t* window = window_.get();
    while (decodeRemaining_ >= 0) {
        if (InputPos > InputEnd - 30 && (!UnpReadBuf() || InputPos > InputEnd)) break;
        if (outPos_ - flushedPos_ >= FlushThreshold) {
            UnpWriteBuf();
            // Leaves without the closing steps below; the position and tables are in members, so
            // decoding can be taken up again.
            if (Suspended && RemainingOutput > 0) return;
        }
        if (audioBlock_) {
            const std::uint32_t number = DecodeNumber(*this, tables_->Mult[currentChannel_]);
            if (number == 256) {
                if (!ReadTables20()) break;
                // The new set may have changed the block kind, so the choice between audio and
                // ordinary data is made afresh.
                continue;
            }
            window[outPos_ & WinMask] = DecodeAudio(static_cast<std::int32_t>(number));
            ++outPos_;
            // Channels are interleaved byte by byte, so each sample hands over to the next
            // channel.
            if (++currentChannel_ == channelCount_) currentChannel_ = 0;
            --decodeRemaining_;
            continue;
        }
        const std::uint32_t number = DecodeNumber<10>(*this, tables_->Literal);
        if (number < 256) {
            window[outPos_ & WinMask] = static_cast<std::uint8_t>(number);
            ++outPos_;
            --decodeRemaining_;
        } else if (number > 269) {
            const std::uint32_t slot = number - 270;
            if (slot >= 28) throw InvalidFormatException("literal symbol out of range");
            // Symbol 280 is slot 10, base 12 with one extra bit, so the length is 15 or 16 before
            // the distance adjustment.
            std::uint32_t length = Slots.LengthBase[slot] + 3 + ReadBits(Slots.LengthBits[slot]);
            const std::uint32_t distSlot = DecodeNumber(*this, tables_->Distance);
            if (distSlot >= DistanceCount20) throw InvalidFormatException("distance slot out of range");
            const std::uint32_t distance = Slots.DistanceBase[distSlot] + 1 + ReadBits(Slots.DistanceBits[distSlot]);
            // Distant matches are coded shorter than they are: one byte is added from 0x2000 and a
            // second from 0x40000.
            if (distance >= 0x2000) {
                ++length;
                if (distance >= 0x40000) ++length;
            }
            CopyString20(length, distance);
        } else if (number == 269) {
            if (!ReadTables20()) break;
        } else if (number == 256) {
            CopyString20(lastLength_, lastDist_);
        } else if (number < 261) {
            // Symbol 257 picks the newest distance and 260 the oldest of the four. The mask keeps
            // the index right even when the subtraction wraps.
            const std::uint32_t distance = oldDist_[(recentDistancePos_ - (number - 256)) & 3];
            const std::uint32_t slot = DecodeNumber(*this, tables_->Repeat);
            if (slot >= RepeatCount20) throw InvalidFormatException("length slot out of range");
            // Lengths here start at 2, not 3, and gain an extra byte already from distance 0x101.
            std::uint32_t length = Slots.LengthBase[slot] + 2 + ReadBits(Slots.LengthBits[slot]);
            if (distance >= 0x101) {
                ++length;
                if (distance >= 0x2000) {
                    ++length;
                    if (distance >= 0x40000) ++length;
                }
            }
            CopyString20(length, distance);
        } else {
            const std::uint32_t index = number - 261;
            const std::uint32_t distance = ShortBases[index] + 1 + ReadBits(ShortBits[index]);
            CopyString20(2, distance);
        }
    }
    // Must run while the bit position still stands directly behind the last token.
    ReadLastTables();
    FinishDecoding();
}

}  // namespace tessaly::rar::Rar4
