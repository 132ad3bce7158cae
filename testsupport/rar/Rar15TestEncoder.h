#pragma once
// A RAR 1.5 compressed-stream writer for tests and benchmarks. It keeps the decoder's adaptive
// state (rank tables, averages, weights, flags, literal-only mode) in step with what it writes, so
// that each token can be coded as the decoder will read it: literals by rank, short matches
// (recent distances, repeats, the far code, the code-set toggle), long matches and, in the
// literal-only mode, escapes. A greedy matcher turns a byte string into such tokens. Every byte
// it makes the decoder produce is kept, so tests know what an entry decodes to.
#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "testsupport/rar/Rar5DecoderHarness.h"
#include "testsupport/rar/Rar5TestEncoder.h"

namespace tessaly::rar::test {

class Rar15Encoder {
public:
    // How often each way of coding was used; tests check that every one was reached.
    struct Usage {
        std::array<std::uint64_t, 5> LiteralTables{};       // literals coded with HF0 to HF4
        std::array<std::uint64_t, 15> ShortCodes{};         // short-match codes 0 to 14 (9: code 9 itself)
        std::array<std::uint64_t, 2> ShortCodeSets{};       // short matches read with set 1 or set 2
        std::uint64_t RepeatBitRepeats = 0;                 // repeats told by the bit after two code 9
        std::uint64_t RepeatBitOthers = 0;                  // other short matches after two code 9
        std::uint64_t Toggles = 0;                          // code 10 with length number 255
        std::array<std::uint64_t, 4> LongLengthCodings{};   // L2, L1, one-bit run, 16-bit number
        std::array<std::uint64_t, 3> LongDistanceTables{};  // HF0 to HF2
        std::array<std::uint64_t, 2> DistanceLimits{};      // matches coded under 0x2001 and 0x7F00
        std::uint64_t LiteralModeEntries = 0;
        std::uint64_t LiteralModeLiterals = 0;
        std::uint64_t LiteralModeRank255 = 0;
        std::uint64_t LiteralModeExits = 0;
        std::uint64_t EscapeMatches = 0;
        std::uint32_t LongestDistance = 0;
    };

    Rar15Encoder() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            chars_[i] = i << 8;
            longDist_[i] = i << 8;
            shortDist_[i] = i;
            flags_[i] = ((256 - i) & 0xFF) << 8;
        }
        Renumber(longDist_, longDistNext_);
    }

    // --- Tokens -----------------------------------------------------------------------------

    void Literal(std::uint8_t byte) {
        if (!literalMode_) Flag(matchWeight_ > literalWeight_ ? Kind::SecondBit : Kind::FirstBit);
        CodeLiteral(RankOf(chars_, byte));
    }
    void Literals(const std::vector<std::uint8_t>& bytes) {
        for (const auto b : bytes) Literal(b);
    }

    // A short match of 2 to 10 bytes at a distance of 1 to 256 (codes 0 to 8).
    void ShortMatch(std::uint32_t length, std::uint32_t distance) {
        if (length < 2 || length > 10 || distance < 1 || distance > 256) throw std::logic_error("short match range");
        const std::uint32_t k = length - 2;
        StartShort(k);
        shortLengthAverage_ += k;
        shortLengthAverage_ -= shortLengthAverage_ >> 4;
        std::uint32_t rank = 0;
        while (shortDist_[rank] != distance - 1) ++rank;
        PutNumber(Hf2, rank);
        if (rank > 0) std::swap(shortDist_[rank], shortDist_[rank - 1]);
        PushRecent(distance);
        Remember(distance, length);
        Copy(distance, length);
    }

    // The last match again (code 9, or after two code 9 in a row, the one bit that says so).
    void RepeatLast() {
        ShortFlags();
        if (repeatCount_ == 2) {
            Put(1, 1);
            ++usage_.RepeatBitRepeats;
        } else {
            PutShortCode(9);
            ++repeatCount_;
        }
        Copy(lastDistance_, lastLength_);
    }

    // A match at the `index`-th most recent distance (0 to 3: codes 10 to 13). `length` is the
    // bytes produced, longer distances count one or two of them for free.
    void Recent(std::uint32_t index, std::uint32_t length) {
        if (index > 3) throw std::logic_error("recent distance index");
        const std::uint32_t distance = recent_[(recentPos_ - 1 - index) & 3];
        const std::uint32_t bonus = (distance > 256) + (distance >= longDistanceLimit_);
        if (length < 2 + bonus || length - 2 - bonus > (index == 0 ? 254u : 255u))
            throw std::logic_error("recent match length");
        StartShort(10 + index);
        PutNumber(L1, length - 2 - bonus);
        CountLimit();
        PushRecent(distance);
        Remember(distance, length);
        Copy(distance, length);
    }

    // Code 10 with the length number 255: the short codes change length, nothing is produced.
    void ToggleShortCodes() {
        StartShort(10);
        PutNumber(L1, 255);
        toggle_ ^= 1;
        ++usage_.Toggles;
    }

    // A match of 5 to 260 bytes at a distance of 32,768 to 65,535 (code 14, which is reachable
    // only while the toggle is set: the toggle is flipped first when it is not).
    void FarMatch(std::uint32_t length, std::uint32_t distance) {
        if (length < 5 || length > 260 || distance < 0x8000 || distance > 0xFFFF) throw std::logic_error("far match");
        if (toggle_ == 0) ToggleShortCodes();
        StartShort(14);
        PutNumber(L2, length - 5);
        Put(distance & 0x7FFF, 15);
        Remember(distance, length);
        Copy(distance, length);
    }

    // A long match at a distance below 32,768; the length must fit the current coding (its
    // number is the length less 3, less one at or beyond the distance limit, less 8 at 256 or
    // closer).
    void LongMatch(std::uint32_t length, std::uint32_t distance) {
        if (distance == 0 || distance > 0x7FFF) throw std::logic_error("long match distance");
        const std::uint32_t number = LongNumber(length, distance);
        if (number > 255) throw std::logic_error("long match length");
        LeaveLiteralModeForMatch();
        Flag(matchWeight_ > literalWeight_ ? Kind::FirstBit : Kind::SecondBit);
        literalRun_ = 0;
        matchWeight_ += 16;
        if (matchWeight_ > 0xFF) {
            matchWeight_ = 0x90;
            literalWeight_ >>= 1;
        }
        const std::uint32_t oldLengthAverage = longLengthAverage_;
        if (oldLengthAverage >= 122) {
            PutNumber(L2, number);
            ++usage_.LongLengthCodings[0];
        } else if (oldLengthAverage >= 64) {
            PutNumber(L1, number);
            ++usage_.LongLengthCodings[1];
        } else if (number < 8) {
            Put(1, number + 1);
            ++usage_.LongLengthCodings[2];
        } else {
            Put(number, 16);
            ++usage_.LongLengthCodings[3];
        }
        longLengthAverage_ += number;
        longLengthAverage_ -= longLengthAverage_ >> 5;

        const std::uint32_t table = longDistAverage_ > 0x28FF ? 2 : longDistAverage_ > 0x6FF ? 1 : 0;
        ++usage_.LongDistanceTables[table];
        const std::uint32_t rank = RankOf(longDist_, distance >> 7);
        PutNumber(table == 2 ? Hf2 : table == 1 ? Hf1 : Hf0, rank);
        longDistAverage_ += rank;
        longDistAverage_ -= longDistAverage_ >> 8;
        UseRank(longDist_, longDistNext_, rank, false);
        Put(distance & 0x7F, 7);

        const std::uint32_t oldRepeatAverage = repeatAverage_;
        if (number != 1 && number != 4) {
            if (number == 0 && distance <= longDistanceLimit_) {
                ++repeatAverage_;
                repeatAverage_ -= repeatAverage_ >> 8;
            } else if (repeatAverage_ > 0) {
                --repeatAverage_;
            }
        }
        CountLimit();
        longDistanceLimit_ =
            oldRepeatAverage > 0xB0 || (literalAverage_ >= 0x2A00 && oldLengthAverage < 0x40) ? 0x7F00 : 0x2001;
        PushRecent(distance);
        Remember(distance, length);
        Copy(distance, length);
    }

    // In the literal-only mode: an escape that ends the mode.
    void LeaveLiteralMode() {
        if (!literalMode_) throw std::logic_error("not in the literal-only mode");
        PutLiteralNumber(0);
        Put(1, 1);
        literalMode_ = false;
        literalRun_ = 0;
        ++usage_.LiteralModeExits;
    }

    // In the literal-only mode: an escape that copies 3 or 4 bytes from a distance of at most
    // 8,223, leaving the mode on.
    void EscapeMatch(std::uint32_t length, std::uint32_t distance) {
        if (!literalMode_) throw std::logic_error("not in the literal-only mode");
        if ((length != 3 && length != 4) || distance == 0 || distance > (256u << 5 | 31))
            throw std::logic_error("escape match range");
        PutLiteralNumber(0);
        Put(0, 1);
        Put(length == 4 ? 1 : 0, 1);
        PutNumber(Hf2, distance >> 5);
        Put(distance & 31, 5);
        ++usage_.EscapeMatches;
        Copy(distance, length);
    }

    // Any match, coded the first way that fits: in the literal-only mode an escape match, then
    // the last match again, a recent distance, a short match, the far code, a long match. Throws
    // when none fits.
    void Match(std::uint32_t length, std::uint32_t distance) {
        if (literalMode_ && (length == 3 || length == 4) && distance <= (256u << 5 | 31)) {
            EscapeMatch(length, distance);
            return;
        }
        if (distance == lastDistance_ && length == lastLength_ && lastLength_ > 0) {
            RepeatLast();
            return;
        }
        for (std::uint32_t index = 0; index < 4; ++index) {
            if (recent_[(recentPos_ - 1 - index) & 3] != distance) continue;
            const std::uint32_t bonus = (distance > 256) + (distance >= longDistanceLimit_);
            if (length >= 2 + bonus && length - 2 - bonus <= (index == 0 ? 254u : 255u)) {
                Recent(index, length);
                return;
            }
        }
        if (distance <= 256 && length <= 10) {
            ShortMatch(length, distance);
        } else if (distance >= 0x8000) {
            FarMatch(length, distance);
        } else {
            LongMatch(length, distance);
        }
    }

    // Greedy matches over `data` (distances up to 65,535, into earlier entries of a solid run
    // too), literals where nothing fits.
    void Compress(const std::vector<std::uint8_t>& data) {
        constexpr std::uint32_t Window = 0x10000;
        // The searched bytes: the last window of what came before, then `data`.
        const std::size_t before = std::min<std::size_t>(output_.size(), Window - 1);
        std::vector<std::uint8_t> all(output_.end() - static_cast<std::ptrdiff_t>(before), output_.end());
        all.insert(all.end(), data.begin(), data.end());
        GreedyMatches(all, before, Window, 255, 8, [&](std::size_t i, std::uint32_t length, std::uint32_t distance) {
            if (!Fits(length, distance)) {
                Literal(all[i]);
                return 1u;
            }
            Match(length, distance);
            return length;
        });
    }

    // The entry's packed bytes (with `padding` zero bytes after them). The encoder goes on as
    // the next entry of a solid run: tables, averages and distances stay, the flags and the
    // literal-only mode start again.
    std::vector<std::uint8_t> Finish(std::size_t padding = 0) {
        if (slotOpen_) CloseSlot();
        std::vector<std::uint8_t> bytes = std::move(bytes_);
        if (bitCount_ % 8 != 0) bytes.push_back(static_cast<std::uint8_t>(accumulator_ << (8 - bitCount_ % 8)));
        bytes.insert(bytes.end(), padding, 0);
        bytes_.clear();
        bitCount_ = 0;
        accumulator_ = 0;
        flagBitsLeft_ = 0;
        literalMode_ = false;
        repeatCount_ = 0;
        return bytes;
    }

    // The length of a long match whose length number is `number` at `distance`, as things stand.
    std::uint32_t LongMatchLength(std::uint32_t number, std::uint32_t distance) const {
        return number + 3 + (distance >= longDistanceLimit_) + (distance <= 256 ? 8 : 0);
    }

    // What the entries so far decode to, one after another.
    const std::vector<std::uint8_t>& Output() const { return output_; }
    const Usage& Used() const { return usage_; }
    bool InLiteralMode() const { return literalMode_; }
    std::uint32_t ShortLengthAverage() const { return shortLengthAverage_; }
    std::uint32_t LongLengthAverage() const { return longLengthAverage_; }
    std::uint32_t LongDistanceLimit() const { return longDistanceLimit_; }
    std::uint32_t LiteralAverage() const { return literalAverage_; }
    // The literal byte that currently has `rank`.
    std::uint8_t ByteAtRank(std::uint32_t rank) const { return static_cast<std::uint8_t>(chars_[rank] >> 8); }

private:
    enum class Kind { FirstBit, SecondBit, Short };

    struct Table {
        std::uint32_t StartWidth;
        std::array<std::uint32_t, 12> Limits;
        std::array<std::uint32_t, 13> Positions;
    };
    static constexpr Table L1{2,
                              {0x8000, 0xA000, 0xC000, 0xD000, 0xE000, 0xEA00, 0xEE00, 0xF000, 0xF200, 0xF200, 0xFFFF},
                              {0, 0, 0, 2, 3, 5, 7, 11, 16, 20, 24, 32, 32}};
    static constexpr Table L2{3,
                              {0xA000, 0xC000, 0xD000, 0xE000, 0xEA00, 0xEE00, 0xF000, 0xF200, 0xF240, 0xFFFF},
                              {0, 0, 0, 0, 5, 7, 9, 13, 18, 22, 26, 34, 36}};
    static constexpr Table Hf0{4,
                               {0x8000, 0xC000, 0xE000, 0xF200, 0xF200, 0xF200, 0xF200, 0xF200, 0xFFFF},
                               {0, 0, 0, 0, 0, 8, 16, 24, 33, 33, 33, 33, 33}};
    static constexpr Table Hf1{5,
                               {0x2000, 0xC000, 0xE000, 0xF000, 0xF200, 0xF200, 0xF7E0, 0xFFFF},
                               {0, 0, 0, 0, 0, 0, 4, 44, 60, 76, 80, 80, 127}};
    static constexpr Table Hf2{
        5, {0x1000, 0x2400, 0x8000, 0xC000, 0xFA00, 0xFFFF}, {0, 0, 0, 0, 0, 0, 2, 7, 53, 117, 233, 0, 0}};
    static constexpr Table Hf3{
        6, {0x0800, 0x2400, 0xEE00, 0xFE80, 0xFFFF}, {0, 0, 0, 0, 0, 0, 0, 2, 16, 218, 251, 0, 0}};
    static constexpr Table Hf4{8, {0xFF00, 0xFFFF}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0}};

    // --- Bits ---------------------------------------------------------------------------------

    // Bits go to the stream, or while a flag byte's code waits to be written (its flags are not
    // all known yet), behind it.
    void Put(std::uint32_t value, std::uint32_t bits) {
        if (slotOpen_) {
            waiting_.push_back({value, bits});
        } else {
            Emit(value, bits);
        }
    }
    void Emit(std::uint32_t value, std::uint32_t bits) {
        for (std::uint32_t i = bits; i > 0; --i) {
            accumulator_ = (accumulator_ << 1) | ((value >> (i - 1)) & 1);
            if (++bitCount_ % 8 == 0) bytes_.push_back(static_cast<std::uint8_t>(accumulator_));
        }
    }

    // The code of `number` in a fixed table: the width whose positions hold it, and the code
    // within the limits of that width.
    void PutNumber(const Table& table, std::uint32_t number) {
        std::uint32_t lower = 0;
        std::uint32_t width = table.StartWidth;
        for (std::size_t i = 0;; ++i, ++width) {
            const std::uint32_t upper = i < table.Limits.size() && table.Limits[i] != 0 ? table.Limits[i] : 0x10000;
            const std::uint32_t end = upper == 0xFFFF ? 0x10000 : upper;
            const std::uint32_t count = (end - lower) >> (16 - width);
            if (number >= table.Positions[width] && number < table.Positions[width] + count) {
                Put((lower >> (16 - width)) + number - table.Positions[width], width);
                return;
            }
            if (end == 0x10000 || width == 12) throw std::logic_error("number outside its table");
            lower = upper;
        }
    }

    // --- Flags --------------------------------------------------------------------------------

    // The flag bits that announce a token: a first bit of 1, a first bit of 0 and a second of 1,
    // or two bits of 0 (a short match).
    void Flag(Kind kind) {
        if (kind == Kind::FirstBit) {
            FlagBit(1);
        } else {
            FlagBit(0);
            FlagBit(kind == Kind::SecondBit ? 1 : 0);
        }
    }
    void FlagBit(std::uint32_t bit) {
        if (--flagBitsLeft_ < 0) {
            if (slotOpen_) CloseSlot();
            slotOpen_ = true;
            slotByte_ = 0;
            flagBitsLeft_ = 7;
        }
        slotByte_ |= bit << flagBitsLeft_;
    }
    // The flag byte is complete (or the entry ends): its code goes where the decoder reads it,
    // then the bits that waited behind it.
    void CloseSlot() {
        slotOpen_ = false;
        const std::uint32_t rank = RankOf(flags_, slotByte_);
        PutNumber(Hf2, rank);
        UseRank(flags_, flagsNext_, rank, false);
        for (const auto& [value, bits] : waiting_) Emit(value, bits);
        waiting_.clear();
    }

    // --- Tokens -------------------------------------------------------------------------------

    void LeaveLiteralModeForMatch() {
        if (literalMode_) LeaveLiteralMode();
    }

    void ShortFlags() {
        LeaveLiteralModeForMatch();
        Flag(Kind::Short);
        literalRun_ = 0;
    }

    // The flags and code of short code k (not 9), with the bit that follows two code 9.
    void StartShort(std::uint32_t k) {
        ShortFlags();
        if (repeatCount_ == 2) {
            Put(0, 1);
            ++usage_.RepeatBitOthers;
        }
        repeatCount_ = 0;
        PutShortCode(k);
    }

    void PutShortCode(std::uint32_t k) {
        static constexpr std::uint8_t Patterns[2][15] = {
            {0x00, 0xA0, 0xD0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF, 0xC0, 0x80, 0x90, 0x98, 0x9C, 0xB0},
            {0x00, 0x40, 0x60, 0xA0, 0xD0, 0xE0, 0xF0, 0xF8, 0xFC, 0xC0, 0x80, 0x90, 0x98, 0x9C, 0xB0}};
        static constexpr std::uint8_t Lengths[2][15] = {{1, 3, 4, 4, 5, 6, 7, 8, 8, 4, 4, 5, 6, 6, 4},
                                                        {2, 3, 3, 3, 4, 4, 5, 6, 6, 4, 4, 5, 6, 6, 4}};
        const std::uint32_t set = shortLengthAverage_ < 37 ? 0 : 1;
        std::uint32_t length = Lengths[set][k];
        if (k == (set == 0 ? 1u : 3u)) length = toggle_ + 3;
        if (k == 14 && toggle_ == 0) throw std::logic_error("code 14 needs the toggle");
        Put(Patterns[set][k] >> (8 - length), length);
        ++usage_.ShortCodes[k];
        ++usage_.ShortCodeSets[set];
    }

    // The place table of literals (HF0 to HF4), chosen by the literal average.
    std::uint32_t LiteralTableIndex() const {
        return literalAverage_ > 0x75FF   ? 4
               : literalAverage_ > 0x5DFF ? 3
               : literalAverage_ > 0x35FF ? 2
               : literalAverage_ > 0x0DFF ? 1
                                          : 0;
    }

    void CodeLiteral(std::uint32_t rank) {
        const std::uint32_t table = LiteralTableIndex();
        if (literalMode_) {
            PutLiteralNumber(rank + 1);
            ++usage_.LiteralModeLiterals;
            if (rank == 255) ++usage_.LiteralModeRank255;
        } else {
            PutNumber(LiteralTable(table), rank);
            if (literalRun_++ >= 16 && flagBitsLeft_ == 0) {
                literalMode_ = true;
                ++usage_.LiteralModeEntries;
            }
        }
        ++usage_.LiteralTables[table];
        literalAverage_ += rank;
        literalAverage_ -= literalAverage_ >> 8;
        literalWeight_ += 16;
        if (literalWeight_ > 0xFF) {
            literalWeight_ = 0x90;
            matchWeight_ >>= 1;
        }
        output_.push_back(static_cast<std::uint8_t>(chars_[rank] >> 8));
        UseRank(chars_, charsNext_, rank, true);
    }

    static const Table& LiteralTable(std::uint32_t index) {
        static const Table* const tables[] = {&Hf0, &Hf1, &Hf2, &Hf3, &Hf4};
        return *tables[index];
    }

    // In the literal-only mode the numbers are ranks plus one, 0 the escape; rank 255 is the top
    // code (number 256), which reads as 0 with bits above 0xFFF.
    void PutLiteralNumber(std::uint32_t number) { PutNumber(LiteralTable(LiteralTableIndex()), number); }

    std::uint32_t LongNumber(std::uint32_t length, std::uint32_t distance) const {
        const std::uint32_t extra = 3 + (distance >= longDistanceLimit_) + (distance <= 256 ? 8 : 0);
        return length < extra ? 0x100 : length - extra;
    }

    // Whether Match can code it.
    bool Fits(std::uint32_t length, std::uint32_t distance) const {
        if (length < 2 || distance == 0) return false;
        if (distance <= 256 && length <= 10) return true;
        if (distance >= 0x8000) return length >= 5 && length <= 260;
        return LongNumber(length, distance) <= 255;
    }

    void CountLimit() { ++usage_.DistanceLimits[longDistanceLimit_ == 0x2001 ? 0 : 1]; }

    void PushRecent(std::uint32_t distance) { recent_[recentPos_++ & 3] = distance; }
    void Remember(std::uint32_t distance, std::uint32_t length) {
        lastDistance_ = distance;
        lastLength_ = length;
        usage_.LongestDistance = std::max(usage_.LongestDistance, distance);
    }
    void Copy(std::uint32_t distance, std::uint32_t length) {
        if (length > 0 && (distance == 0 || distance > output_.size())) throw std::logic_error("match before the data");
        for (std::uint32_t i = 0; i < length; ++i) output_.push_back(output_[output_.size() - distance]);
    }

    // --- Rank tables --------------------------------------------------------------------------

    static std::uint32_t RankOf(const std::array<std::uint32_t, 256>& table, std::uint32_t value) {
        for (std::uint32_t rank = 0; rank < 256; ++rank)
            if ((table[rank] >> 8) == value) return rank;
        throw std::logic_error("value not in its table");
    }

    static void Renumber(std::array<std::uint32_t, 256>& table, std::array<std::uint32_t, 256>& next) {
        for (std::uint32_t rank = 0; rank < 256; ++rank) table[rank] = (table[rank] & 0xFF00) | (7 - rank / 32);
        next.fill(0);
        for (std::uint32_t counter = 0; counter < 7; ++counter) next[counter] = (7 - counter) * 32;
    }

    // The entry at `rank` was used: its counter grows and it swaps with the entry at the place
    // its old counter points to; a counter past 0xA1 (literals) or past 0xFF renumbers first.
    static void UseRank(std::array<std::uint32_t, 256>& table, std::array<std::uint32_t, 256>& next, std::uint32_t rank,
                        bool literals) {
        for (;;) {
            const std::uint32_t entry = table[rank];
            const std::uint32_t counter = entry & 0xFF;
            const std::uint32_t to = next[counter]++;
            if ((literals && counter + 1 > 0xA1) || (!literals && counter == 0xFF)) {
                Renumber(table, next);
                continue;
            }
            table[rank] = table[to];
            table[to] = entry + 1;
            return;
        }
    }

    std::array<std::uint32_t, 256> chars_{}, charsNext_{};
    std::array<std::uint32_t, 256> longDist_{}, longDistNext_{};
    std::array<std::uint32_t, 256> flags_{}, flagsNext_{};
    std::array<std::uint32_t, 256> shortDist_{};
    std::uint32_t literalAverage_ = 0x3500;
    std::uint32_t longDistAverage_ = 0;
    std::uint32_t shortLengthAverage_ = 0;
    std::uint32_t longLengthAverage_ = 0;
    std::uint32_t repeatAverage_ = 0;
    std::uint32_t longDistanceLimit_ = 0x2001;
    std::uint32_t literalWeight_ = 0x80;
    std::uint32_t matchWeight_ = 0x80;
    std::uint32_t toggle_ = 0;
    std::uint32_t literalRun_ = 0;
    bool literalMode_ = false;
    std::uint32_t repeatCount_ = 0;
    std::array<std::uint32_t, 4> recent_{};
    std::uint32_t recentPos_ = 0;
    std::uint32_t lastDistance_ = 0;
    std::uint32_t lastLength_ = 0;

    std::int32_t flagBitsLeft_ = 0;
    bool slotOpen_ = false;
    std::uint32_t slotByte_ = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> waiting_;

    std::vector<std::uint8_t> bytes_;
    std::uint64_t bitCount_ = 0;
    std::uint32_t accumulator_ = 0;
    std::vector<std::uint8_t> output_;
    Usage usage_;
};

// A stream that uses every way of coding (Usage shows each reached): literals through every
// place table and in the literal-only mode (its escape match, its end and its rank-255 literal),
// every short code in both code sets and with the toggle, code 9 twice and the bit after it, the
// recent distances, the far code up to 65,535, and long matches with every length coding, every
// distance table and both distance limits.
inline void WriteEveryTokenKind(Rar15Encoder& e) {
    // Noise: the literal average climbs through the place tables; a long run of literals ends in
    // the literal-only mode.
    const std::vector<std::uint8_t> noise = Noise(3000, 5);
    e.Literals(noise);
    for (std::size_t i = 0; !e.InLiteralMode(); ++i) e.Literal(noise[i]);
    e.Literal(e.ByteAtRank(255));
    e.EscapeMatch(3, 100);
    e.EscapeMatch(4, 2000);
    e.Literal(e.ByteAtRank(255));
    e.LeaveLiteralMode();
    // The first long match is coded under the starting distance limit and sets the other.
    e.LongMatch(e.LongMatchLength(3, 1000), 1000);
    e.Compress(TextLike(70000, 9));

    // Short codes 0 to 8 in set 1, longer short matches until set 2 serves, its codes 0 to 8.
    for (std::uint32_t k = 0; k <= 8; ++k) e.ShortMatch(k + 2, 1 + 31 * k);
    while (e.ShortLengthAverage() < 37) e.ShortMatch(10, 7);
    for (std::uint32_t k = 0; k <= 8; ++k) e.ShortMatch(k + 2, 256 - 29 * k);
    // Code 9 twice, then the bit: once a repeat, once another short code.
    e.ShortMatch(4, 3);
    e.RepeatLast();
    e.RepeatLast();
    e.RepeatLast();
    e.ShortMatch(5, 9);
    // The four recent distances (codes 10 to 13).
    e.LongMatch(e.LongMatchLength(20, 3000), 3000);
    e.LongMatch(e.LongMatchLength(10, 4000), 4000);
    e.ShortMatch(3, 50);
    e.LongMatch(e.LongMatchLength(30, 20000), 20000);
    e.Recent(0, 12);
    e.Recent(1, 40);
    e.Recent(2, 7);
    e.Recent(3, 100);
    // The toggle (code 10, number 255) and the far code, then short codes under the toggle.
    e.ToggleShortCodes();
    e.FarMatch(5, 0x8000);
    e.FarMatch(260, 0xFFFF);
    for (std::uint32_t k = 0; k <= 8; ++k) e.ShortMatch(k + 2, 100 + k);
    e.ToggleShortCodes();
    // Long matches far away raise the distance average through the three tables; long numbers
    // then decay the length average from the L2 band through L1 to the raw codes, and numbers 0
    // at short distances raise the repeat average past its limit.
    e.LongMatch(e.LongMatchLength(200, 0x7FFF), 0x7FFF);
    for (std::uint32_t i = 0; i < 100; ++i) {
        const std::uint32_t distance = ((128 + i) << 7) | (i & 0x7F);
        e.LongMatch(e.LongMatchLength(i % 3 == 0 ? 200 : 2, distance), distance);
    }
    for (std::uint32_t i = 0; i < 300; ++i) e.LongMatch(e.LongMatchLength(0, 1000 + i), 1000 + i);
    e.LongMatch(e.LongMatchLength(0, 200), 200);
    // Low literal ranks: the literal average falls back to the first place table.
    e.Literals(std::vector<std::uint8_t>(3000, 'a'));
}

}  // namespace tessaly::rar::test
