// The RAR 1.5 format (version 15): LZ77 without transmitted tables. Flag bits choose literals,
// short and long matches; literals, distances and flag bytes are coded as ranks in adaptive
// tables that move frequently used values towards short codes, and the ranks are coded with
// fixed tables chosen by running averages.
#include <array>
#include <cstdint>
#include <stdexcept>

#include "rar/archive/RarExceptions.h"
#include "rar/decoders/Rar4/Unpack.h"

namespace tessaly::rar::Rar4 {
namespace {

// A fixed number table (start width, left-aligned code limits ending in 0xFFFF, base positions by
// width) unrolled over the 12 bits it looks at: each entry holds the number (bits 0-8) and the
// bits it takes (bits 9-12).
struct NumberTable {
    std::array<std::uint16_t, 4096> Entries{};

    NumberTable(std::uint32_t startWidth, std::initializer_list<std::uint32_t> limits,
                std::array<std::uint32_t, 13> positions) {
        for (std::uint32_t top = 0; top < 4096; ++top) {
            const std::uint32_t bits = top << 4;
            std::uint32_t width = startWidth;
            std::uint32_t passed = 0;
            for (const std::uint32_t limit : limits) {
                if (limit > bits) break;
                passed = limit;
                ++width;
            }
            if (width > 12) throw std::logic_error("number table runs past its positions");
            const std::uint32_t number = ((bits - passed) >> (16 - width)) + positions[width];
            Entries[top] = static_cast<std::uint16_t>(number | (width << 9));
        }
    }
};

const NumberTable L1(2, {0x8000, 0xA000, 0xC000, 0xD000, 0xE000, 0xEA00, 0xEE00, 0xF000, 0xF200, 0xF200, 0xFFFF},
                     {0, 0, 0, 2, 3, 5, 7, 11, 16, 20, 24, 32, 32});
const NumberTable L2(3, {0xA000, 0xC000, 0xD000, 0xE000, 0xEA00, 0xEE00, 0xF000, 0xF200, 0xF240, 0xFFFF},
                     {0, 0, 0, 0, 5, 7, 9, 13, 18, 22, 26, 34, 36});
const NumberTable HF0(4, {0x8000, 0xC000, 0xE000, 0xF200, 0xF200, 0xF200, 0xF200, 0xF200, 0xFFFF},
                      {0, 0, 0, 0, 0, 8, 16, 24, 33, 33, 33, 33, 33});
const NumberTable HF1(5, {0x2000, 0xC000, 0xE000, 0xF000, 0xF200, 0xF200, 0xF7E0, 0xFFFF},
                      {0, 0, 0, 0, 0, 0, 4, 44, 60, 76, 80, 80, 127});
const NumberTable HF2(5, {0x1000, 0x2400, 0x8000, 0xC000, 0xFA00, 0xFFFF, 0xFFFF, 0xFFFF},
                      {0, 0, 0, 0, 0, 0, 2, 7, 53, 117, 233, 0, 0});
const NumberTable HF3(6, {0x0800, 0x2400, 0xEE00, 0xFE80, 0xFFFF, 0xFFFF, 0xFFFF},
                      {0, 0, 0, 0, 0, 0, 0, 2, 16, 218, 251, 0, 0});
const NumberTable HF4(8, {0xFF00, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0});

template <class Reader>
inline std::uint32_t DecodeNum(Reader& input, const NumberTable& table) {
    const std::uint32_t entry = table.Entries[input.getbits() >> 4];
    input.addbits(entry >> 9);
    return entry & 0x1FF;
}

// The short-match codes: for each code set and toggle, the code of every first byte (bits 0-3)
// and its length in bits (bits 4-7). The first code whose pattern matches in its length wins.
struct ShortCodes {
    std::array<std::array<std::uint8_t, 256>, 4> Entries{};

    ShortCodes() {
        static constexpr std::uint8_t Patterns[2][15] = {
            {0x00, 0xA0, 0xD0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF, 0xC0, 0x80, 0x90, 0x98, 0x9C, 0xB0},
            {0x00, 0x40, 0x60, 0xA0, 0xD0, 0xE0, 0xF0, 0xF8, 0xFC, 0xC0, 0x80, 0x90, 0x98, 0x9C, 0xB0}};
        static constexpr std::uint8_t Lengths[2][15] = {{1, 3, 4, 4, 5, 6, 7, 8, 8, 4, 4, 5, 6, 6, 4},
                                                        {2, 3, 3, 3, 4, 4, 5, 6, 6, 4, 4, 5, 6, 6, 4}};
        for (std::uint32_t set = 0; set < 2; ++set) {
            for (std::uint32_t toggle = 0; toggle < 2; ++toggle) {
                std::uint8_t lengths[15];
                for (std::uint32_t k = 0; k < 15; ++k) lengths[k] = Lengths[set][k];
                // The one code whose length follows the toggle.
                lengths[set == 0 ? 1 : 3] = static_cast<std::uint8_t>(toggle + 3);
                for (std::uint32_t byte = 0; byte < 256; ++byte) {
                    std::uint32_t k = 0;
                    while (k < 15 && ((byte ^ Patterns[set][k]) & ~(0xFFu >> lengths[k]) & 0xFF) != 0) ++k;
                    if (k == 15) throw std::logic_error("a byte matches no short-match code");
                    Entries[set * 2 + toggle][byte] = static_cast<std::uint8_t>(k | (lengths[k] << 4));
                }
            }
        }
    }
};

const ShortCodes Shorts;

// Counters of the ranks from 7 (ranks 0-31) down to 0 (ranks 224-255), values kept; each
// counter's next rank at the start of its group.
void CorrHuff(std::array<std::uint32_t, 256>& table, std::array<std::uint32_t, 256>& counts) {
    for (std::uint32_t rank = 0; rank < 256; ++rank) table[rank] = (table[rank] & ~0xFFu) | (7 - rank / 32);
    counts.fill(0);
    for (std::uint32_t i = 0; i < 7; ++i) counts[i] = (7 - i) * 32;
}

// Uses the entry at `rank`: its counter grows, and it trades places with the entry at the next
// rank for its old counter. A counter that passes 0xA1 (literals) or wraps to 0 (the others)
// renumbers the whole table first. Returns the entry with its grown counter.
template <bool Literals>
inline std::uint32_t UpdateRank(std::array<std::uint32_t, 256>& table, std::array<std::uint32_t, 256>& counts,
                                std::uint32_t rank) {
    while (true) {
        std::uint32_t entry = table[rank];
        // Below 256: an entry takes a counter's next rank once before that counter is reset, so
        // the mask never changes a rank.
        const std::uint32_t next = counts[entry & 0xFF]++ & 0xFF;
        ++entry;
        if (Literals ? (entry & 0xFF) > 0xA1 : (entry & 0xFF) == 0) {
            CorrHuff(table, counts);
            continue;
        }
        table[rank] = table[next];
        table[next] = entry;
        return entry;
    }
}

}  // namespace

void Unpack::InitHuff() {
    State15& s = s15_;
    for (std::uint32_t i = 0; i < 256; ++i) {
        s.CharTable[i] = i << 8;
        s.LongDistTable[i] = i << 8;
        s.ShortDistTable[i] = i;
        s.FlagTable[i] = ((256 - i) & 0xFF) << 8;
    }
    s.CharRankCounts.fill(0);
    s.LongDistRankCounts.fill(0);
    s.FlagRankCounts.fill(0);
    CorrHuff(s.LongDistTable, s.LongDistRankCounts);
}

void Unpack::OldUnpInitData(bool solid) {
    State15::Run& run = s15_.Coding;
    if (!solid) run = {};
    run.FlagBitsLeft = 0;
    run.FlagBits = 0;
    run.LiteralMode = false;
    run.RepeatCount = 0;
}

void Unpack::Unpack15() {
    while (decodeRemaining_ >= 0) {
        if (InputPos > InputEnd - 30 && (!UnpReadBuf() || InputPos > InputEnd)) break;
        if (outPos_ - flushedPos_ >= FlushThreshold) {
            UnpWriteBuf();
            if (Suspended && RemainingOutput > 0) return;
        }
        DecodeTokens15();
    }
    FinishDecoding();
}

void Unpack::DecodeTokens15() {
    // The scalar state and the bit position live in locals for the batch: stores into the window
    // could alias the members. The rank tables stay in the object.
    State15& tables = s15_;
    State15::Run run = s15_.Coding;
    std::uint32_t recentPos = recentDistancePos_;
    std::uint32_t lastDist = lastDist_;
    std::uint32_t lastLength = lastLength_;
    std::int64_t remaining = decodeRemaining_;
    std::uint64_t pos = outPos_;

    BitCursor cursor(InputBuffer.data(), InputPos, InputBit);
    std::uint8_t* window = window_.get();
    const std::uint64_t stopOutput = flushedPos_ + FlushThreshold;
    const std::int64_t stopBits = static_cast<std::int64_t>(inputLimit_) * 8;

    auto save = [&] {
        s15_.Coding = run;
        recentDistancePos_ = recentPos;
        lastDist_ = lastDist;
        lastLength_ = lastLength;
        decodeRemaining_ = remaining;
        outPos_ = pos;
        cursor.Save(InputPos, InputBit);
    };
    auto copy = [&](std::uint32_t distance, std::uint32_t length) {
        remaining -= length;
        if (length == 0) return;
        outPos_ = pos;
        CopyString(length, distance);
        pos = outPos_;
    };
    auto remember = [&](std::uint32_t distance, std::uint32_t length) {
        lastDist = distance;
        lastLength = length;
    };
    auto getFlagsBuf = [&] {
        const std::uint32_t rank = DecodeNum(cursor, HF2);
        if (rank > 255) {
            save();
            throw InvalidFormatException("flag byte code out of range");
        }
        run.FlagBits = tables.FlagTable[rank] >> 8;
        UpdateRank<false>(tables.FlagTable, tables.FlagRankCounts, rank);
    };
    // The first flag byte of an entry is read when its first flag is taken: the same bits as
    // reading it at the entry's start, since every token outside the literal-only mode starts
    // with a flag.
    auto takeFlag = [&] {
        if (--run.FlagBitsLeft < 0) {
            getFlagsBuf();
            run.FlagBitsLeft = 7;
        }
        const bool set = (run.FlagBits & 0x80) != 0;
        run.FlagBits <<= 1;
        return set;
    };

    auto huffDecode = [&] {
        const std::uint32_t bits = cursor.getbits();
        const NumberTable& table = run.LiteralAverage > 0x75FF   ? HF4
                                   : run.LiteralAverage > 0x5DFF ? HF3
                                   : run.LiteralAverage > 0x35FF ? HF2
                                   : run.LiteralAverage > 0x0DFF ? HF1
                                                                 : HF0;
        std::uint32_t rank = DecodeNum(cursor, table) & 0xFF;
        if (run.LiteralMode) {
            // Ranks are one higher here; 0 is the escape, and the table's top code is rank 255.
            if (rank == 0 && bits > 0xFFF) rank = 256;
            if (rank == 0) {
                const std::uint32_t escape = cursor.getbits();
                cursor.addbits(1);
                if (escape & 0x8000) {
                    run.LiteralRun = 0;
                    run.LiteralMode = false;
                    return;
                }
                cursor.addbits(1);
                const std::uint32_t length = (escape & 0x4000) ? 4 : 3;
                std::uint32_t distance = DecodeNum(cursor, HF2);
                distance = (distance << 5) | (cursor.getbits() >> 11);
                cursor.addbits(5);
                copy(distance, length);
                return;
            }
            --rank;
        } else if (run.LiteralRun++ >= 16 && run.FlagBitsLeft == 0) {
            run.LiteralMode = true;
        }
        run.LiteralAverage += rank;
        run.LiteralAverage -= run.LiteralAverage >> 8;
        run.LiteralWeight += 16;
        if (run.LiteralWeight > 0xFF) {
            run.LiteralWeight = 0x90;
            run.MatchWeight >>= 1;
        }
        window[pos & WinMask] = static_cast<std::uint8_t>(tables.CharTable[rank] >> 8);
        ++pos;
        --remaining;
        UpdateRank<true>(tables.CharTable, tables.CharRankCounts, rank);
    };

    auto shortLZ = [&] {
        run.LiteralRun = 0;
        std::uint32_t bits = cursor.getbits();
        if (run.RepeatCount == 2) {
            cursor.addbits(1);
            if (bits >= 0x8000) {
                copy(lastDist, lastLength);
                return;
            }
            bits <<= 1;
            run.RepeatCount = 0;
        }
        const std::uint32_t set = run.ShortLengthAverage < 37 ? 0 : 2;
        const std::uint32_t code = Shorts.Entries[set + run.ShortTableToggle][(bits >> 8) & 0xFF];
        cursor.addbits(code >> 4);
        const std::uint32_t k = code & 0xF;
        if (k == 9) {
            ++run.RepeatCount;
            copy(lastDist, lastLength);
            return;
        }
        run.RepeatCount = 0;
        if (k == 14) {
            const std::uint32_t length = DecodeNum(cursor, L2) + 5;
            const std::uint32_t distance = (cursor.getbits() >> 1) | 0x8000;
            cursor.addbits(15);
            remember(distance, length);
            copy(distance, length);
            return;
        }
        if (k > 9) {
            const std::uint32_t distance = oldDist_[(recentPos - (k - 9)) & 3];
            std::uint32_t length = DecodeNum(cursor, L1) + 2;
            if (length == 257 && k == 10) {
                run.ShortTableToggle ^= 1;
                return;
            }
            if (distance > 256) ++length;
            if (distance >= run.LongDistanceLimit) ++length;
            oldDist_[recentPos++ & 3] = distance;
            remember(distance, length);
            copy(distance, length);
            return;
        }
        run.ShortLengthAverage += k;
        run.ShortLengthAverage -= run.ShortLengthAverage >> 4;
        const std::uint32_t rank = DecodeNum(cursor, HF2) & 0xFF;
        const std::uint32_t value = tables.ShortDistTable[rank];
        if (rank > 0) {
            tables.ShortDistTable[rank] = tables.ShortDistTable[rank - 1];
            tables.ShortDistTable[rank - 1] = value;
        }
        const std::uint32_t distance = value + 1;
        const std::uint32_t length = k + 2;
        oldDist_[recentPos++ & 3] = distance;
        remember(distance, length);
        copy(distance, length);
    };

    auto longLZ = [&] {
        run.LiteralRun = 0;
        run.MatchWeight += 16;
        if (run.MatchWeight > 0xFF) {
            run.MatchWeight = 0x90;
            run.LiteralWeight >>= 1;
        }
        const std::uint32_t oldLengthAverage = run.LongLengthAverage;
        std::uint32_t length;
        if (oldLengthAverage >= 122) {
            length = DecodeNum(cursor, L2);
        } else if (oldLengthAverage >= 64) {
            length = DecodeNum(cursor, L1);
        } else {
            const std::uint32_t bits = cursor.getbits();
            if (bits < 0x100) {
                length = bits;
                cursor.addbits(16);
            } else {
                length = static_cast<std::uint32_t>(__builtin_clz(bits)) - 16;
                cursor.addbits(length + 1);
            }
        }
        run.LongLengthAverage += length;
        run.LongLengthAverage -= run.LongLengthAverage >> 5;

        cursor.Refill();
        const NumberTable& table = run.LongDistAverage > 0x28FF ? HF2 : run.LongDistAverage > 0x6FF ? HF1 : HF0;
        const std::uint32_t rank = DecodeNum(cursor, table);
        run.LongDistAverage += rank;
        run.LongDistAverage -= run.LongDistAverage >> 8;
        const std::uint32_t entry = UpdateRank<false>(tables.LongDistTable, tables.LongDistRankCounts, rank & 0xFF);
        const std::uint32_t distance = ((entry & 0xFF00) | (cursor.getbits() >> 8)) >> 1;
        cursor.addbits(7);

        const std::uint32_t oldRepeatAverage = run.RepeatAverage;
        if (length != 1 && length != 4) {
            if (length == 0 && distance <= run.LongDistanceLimit) {
                ++run.RepeatAverage;
                run.RepeatAverage -= run.RepeatAverage >> 8;
            } else if (run.RepeatAverage > 0) {
                --run.RepeatAverage;
            }
        }
        length += 3;
        if (distance >= run.LongDistanceLimit) ++length;
        if (distance <= 256) length += 8;
        run.LongDistanceLimit =
            oldRepeatAverage > 0xB0 || (run.LiteralAverage >= 0x2A00 && oldLengthAverage < 0x40) ? 0x7F00 : 0x2001;
        oldDist_[recentPos++ & 3] = distance;
        remember(distance, length);
        copy(distance, length);
    };

    try {
        for (bool first = true; remaining >= 0 && (first || (pos < stopOutput && cursor.BitPosition() <= stopBits));
             first = false) {
            cursor.Refill();
            if (run.LiteralMode) {
                huffDecode();
                continue;
            }
            if (takeFlag()) {
                if (run.MatchWeight > run.LiteralWeight) {
                    longLZ();
                } else {
                    huffDecode();
                }
            } else if (takeFlag()) {
                if (run.MatchWeight > run.LiteralWeight) {
                    huffDecode();
                } else {
                    longLZ();
                }
            } else {
                shortLZ();
            }
        }
    } catch (...) {
        save();
        throw;
    }
    save();
}

}  // namespace tessaly::rar::Rar4
