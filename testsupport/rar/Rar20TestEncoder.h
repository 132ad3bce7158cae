/*
 * Builds a compressed stream bit by bit, one block at a time, as input for decoder tests. Each
 * block is laid out in two passes: symbol frequencies are gathered and turned into Huffman code
 * lengths and codes, then the same symbols are written with those codes. The symbol that announces
 * a further table set belongs to the tables of the block before it, so each block only notes it
 * and the next one writes it. Code tables, that noted symbol and the predictor state live in the
 * object and carry over from call to call, even past Finish, so call order shapes the output.
 */
#pragma once
// A small RAR 2.0 compressed-stream writer for tests: LZ blocks of explicit symbols and audio
// blocks whose bytes are coded as the errors of the format's per-channel predictor.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "testsupport/rar/Rar29TestEncoder.h"

namespace tessaly::rar::test {

class Rar20Encoder {
public:
    enum class Kind { Literal, Match, Short, Last };
    struct Symbol {
        // Short uses only b, since no length is written for it; Last uses neither field.
        Kind kind;
        std::uint32_t a = 0;  // literal byte or length
        std::uint32_t b = 0;  // distance
    };

    // An LZ block (a table set, then the symbols).
    void LzBlock(const std::vector<Symbol>& symbols) {
        // Must come before WriteTables: it may write the noted table symbol, which needs the codes
        // of the previous block still in place.
        StartTables(false, 0);
        // One index space for three tables: 0 to 297 main symbols, 298 to 345 distances, 346 to
        // 373 a table from which no symbol kind is coded.
        std::vector<std::uint64_t> freq(298 + 48 + 28, 0);
        for (const auto& s : symbols) Count(s, freq);
        ++freq[269];  // the next block's table symbol
        WriteTables(freq);
        for (const auto& s : symbols) Write(s);
        pendingTableSymbol_ = 269;
    }

    // An audio block of `channels` channels coding `data`.
    void AudioBlock(const std::vector<std::uint8_t>& data, std::uint32_t channels) {
        StartTables(true, channels);
        // A block with fewer channels than the last may leave the position out of range: stopping
        // at channel 3 of 4 and going on with 2 channels restarts at 0.
        if (channel_ >= channels) channel_ = 0;
        // Deltas first (the predictor runs over the data), then tables from their frequencies.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> deltas;  // channel, delta
        std::uint32_t ch = channel_;
        for (auto b : data) {
            // Encode changes the channel state, so it runs once per byte in stream order; the
            // stored deltas serve both the count and the writing.
            deltas.push_back({ch, Encode(ch, b)});
            if (++ch == channels) ch = 0;
        }
        std::vector<std::uint64_t> freq(257 * channels, 0);
        for (const auto& [c, d] : deltas) ++freq[257 * c + d];
        // The block can stop at any channel, and the symbol for the next tables is coded with that
        // channel's table, so each one reserves a code for index 256.
        for (std::uint32_t c = 0; c < channels; ++c) ++freq[257 * c + 256];
        WriteTables(freq);
        for (const auto& [c, d] : deltas) Put(257 * c + d);
        channel_ = ch;
        channels_ = channels;
        pendingTableSymbol_ = 257 * channel_ + 256;
    }

    // One LZ block of greedy matches (distances below 1 MiB) and literals that decodes to `data`.
    void Compress(const std::vector<std::uint8_t>& data) {
        std::vector<Symbol> symbols;
        GreedyMatches(data, 0, 0x100000, 255, 8, [&](std::size_t i, std::uint32_t length, std::uint32_t distance) {
            // The coded length has 3 and the bonus taken off, so a shorter match would wrap below
            // zero. At distance 0x2000 the bonus is 1, so a match of 3 becomes a literal and one
            // of 4 is kept.
            if (length < 3 + Bonus(distance)) {
                symbols.push_back({Kind::Literal, data[i]});
                return 1u;
            }
            symbols.push_back({Kind::Match, length, distance});
            return length;
        });
        LzBlock(symbols);
    }

    // More symbols with the current LZ tables (a solid entry going on without a table set).
    void LzSymbols(const std::vector<Symbol>& symbols) {
        for (const auto& s : symbols) Write(s);
    }

    // The entry's stream; the last block's table symbol is not written (the entry just ends).
    std::vector<std::uint8_t> Finish() {
        std::vector<std::uint8_t> bytes = out_.Bytes();
        bytes.insert(bytes.end(), 4, 0);
        // Only the bits are dropped. Tables, predictor state and the noted table symbol remain, so
        // a following block opens the next stream with that symbol, as a solid continuation.
        out_ = BitWriter();
        return bytes;
    }

private:
    // Walks the slots, adding up their sizes until one holds the value. Value 9 passes slots 0 to
    // 5, which cover 0 to 7, and lands in slot 6 (base 8, 2 bits) with extra 1. The slots end at
    // 0xFFFFF; callers pass distance minus one, so distances 1 to 0x100000 fit and 0 wraps and
    // throws.
    static std::uint32_t DistanceSlot(std::uint32_t value, std::uint32_t& bits, std::uint32_t& extra) {
        std::uint32_t base = 0;
        for (std::uint32_t slot = 0; slot < 48; ++slot) {
            bits = slot < 4 ? 0 : slot < 34 ? (slot - 2) / 2 : 16;
            if (value < base + (1u << bits)) {
                extra = value - base;
                return slot;
            }
            base += 1u << bits;
        }
        throw std::logic_error("distance out of range");
    }
    static std::uint32_t Bonus(std::uint32_t distance) { return (distance >= 0x2000) + (distance >= 0x40000); }

    // Must pick the same indices as Write; an index counted differently could be left without a
    // code.
    void Count(const Symbol& s, std::vector<std::uint64_t>& freq) {
        std::uint32_t bits, extra;
        switch (s.kind) {
            case Kind::Literal:
                ++freq[s.a];
                break;
            case Kind::Match:
                ++freq[270 + LengthSlot(s.a - Bonus(s.b) - 3, bits, extra)];
                ++freq[298 + DistanceSlot(s.b - 1, bits, extra)];
                break;
            case Kind::Short:
                ++freq[261 + ShortSlot(s.b - 1, bits, extra)];
                break;
            case Kind::Last:
                ++freq[256];
                break;
        }
    }

    void Write(const Symbol& s) {
        std::uint32_t bits, extra;
        switch (s.kind) {
            case Kind::Literal:
                Put(s.a);
                break;
            case Kind::Match: {
                Put(270 + LengthSlot(s.a - Bonus(s.b) - 3, bits, extra));
                out_.Put(extra, bits);
                Put(298 + DistanceSlot(s.b - 1, bits, extra));
                out_.Put(extra, bits);
                break;
            }
            case Kind::Short:
                Put(261 + ShortSlot(s.b - 1, bits, extra));
                out_.Put(extra, bits);
                break;
            case Kind::Last:
                Put(256);
                break;
        }
    }

    void StartTables(bool audio, std::uint32_t channels) {
        if (pendingTableSymbol_ >= 0) Put(static_cast<std::uint32_t>(pendingTableSymbol_));
        out_.PutBit(audio ? 1 : 0);
        out_.PutBit(0);  // lengths not delta-coded
        // Two bits hold channels minus one, so 1 to 4 channels fit, matching the size of state_.
        if (audio) out_.Put(channels - 1, 2);
        audio_ = audio;
    }

    // Lengths from the frequencies (each table of the set on its own), written with zero runs.
    void WriteTables(const std::vector<std::uint64_t>& freq) {
        lengths_.assign(freq.size(), 0);
        auto part = [&](std::size_t start, std::size_t count) {
            std::vector<std::uint64_t> f(freq.begin() + static_cast<std::ptrdiff_t>(start),
                                         freq.begin() + static_cast<std::ptrdiff_t>(start + count));
            // Lengths must stay within 15: they are sent as symbols 0 to 15, and 16 to 18 mean
            // runs.
            const auto l = HuffmanLengths(f, 15);
            std::copy(l.begin(), l.end(), lengths_.begin() + static_cast<std::ptrdiff_t>(start));
        };
        if (audio_) {
            for (std::size_t c = 0; c < freq.size() / 257; ++c) part(257 * c, 257);
        } else {
            part(0, 298);
            part(298, 48);
            part(346, 28);
        }
        struct Item {
            std::uint32_t symbol, bits, value;
        };
        std::vector<Item> items;
        for (std::size_t i = 0; i < lengths_.size();) {
            // Runs may cross from one table into the next, as the set is sent as one list. The cap
            // of 138 is 11 plus the 127 that seven bits hold.
            std::size_t run = 1;
            while (i + run < lengths_.size() && lengths_[i + run] == lengths_[i] && run < 138) ++run;
            if (lengths_[i] == 0 && run >= 11) {
                items.push_back({18, 7, static_cast<std::uint32_t>(run - 11)});
                i += run;
            } else if (lengths_[i] == 0 && run >= 3) {
                const auto r = static_cast<std::uint32_t>(std::min<std::size_t>(run, 10));
                items.push_back({17, 3, r - 3});
                i += r;
            } else if (i > 0 && lengths_[i] == lengths_[i - 1] && run >= 3) {
                const auto r = static_cast<std::uint32_t>(std::min<std::size_t>(run, 6));
                items.push_back({16, 2, r - 3});
                i += r;
            } else {
                items.push_back({lengths_[i], 0, 0});
                ++i;
            }
        }
        std::vector<std::uint64_t> f(19, 0);
        for (const auto& it : items) ++f[it.symbol];
        const auto clLengths = HuffmanLengths(f, 15);
        const auto clCodes = CanonicalCodes(clLengths);
        for (std::uint32_t s = 0; s < 19; ++s) out_.Put(clLengths[s], 4);
        for (const auto& it : items) {
            out_.Put(clCodes[it.symbol], clLengths[it.symbol]);
            if (it.bits) out_.Put(it.value, it.bits);
        }
        // Canonical codes per table.
        codes_.assign(lengths_.size(), 0);
        auto assign = [&](std::size_t start, std::size_t count) {
            std::vector<std::uint8_t> l(lengths_.begin() + static_cast<std::ptrdiff_t>(start),
                                        lengths_.begin() + static_cast<std::ptrdiff_t>(start + count));
            const auto c = CanonicalCodes(l);
            std::copy(c.begin(), c.end(), codes_.begin() + static_cast<std::ptrdiff_t>(start));
        };
        if (audio_) {
            for (std::size_t c = 0; c < lengths_.size() / 257; ++c) assign(257 * c, 257);
        } else {
            assign(0, 298);
            assign(298, 48);
            assign(346, 28);
        }
    }

    void Put(std::uint32_t index) {
        // The index counts across the whole set. Length zero means the symbol was not in the
        // frequencies of the current tables.
        if (lengths_[index] == 0) throw std::logic_error("symbol without a code");
        out_.Put(codes_[index], lengths_[index]);
    }

    // The format's predictor, run over the wanted byte: the delta that yields it.
    struct Channel {
        std::int32_t count = 0, d1 = 0, d2 = 0, d3 = 0, d4 = 0;
        std::array<std::int32_t, 5> k{};
        std::int32_t lastValue = 0, lastDelta = 0;
        std::array<std::int32_t, 11> sums{};
    };
    // Returns prediction minus wanted byte, modulo 256, and updates the channel as it goes. In a
    // fresh channel, 10 gives prediction 0 and delta 246; a following 12 is predicted as 10 and
    // gives 254.
    std::uint32_t Encode(std::uint32_t c, std::uint8_t wanted) {
        Channel& v = state_[c];
        ++v.count;
        v.d4 = v.d3;
        v.d3 = v.d2;
        // Uses the old d1, so it has to precede the next assignment.
        v.d2 = v.lastDelta - v.d1;
        v.d1 = v.lastDelta;
        const std::int32_t p =
            ((8 * v.lastValue + v.k[0] * v.d1 + v.k[1] * v.d2 + v.k[2] * v.d3 + v.k[3] * v.d4 + v.k[4] * shared_) >>
             3) &
            0xFF;
        const std::uint32_t delta = static_cast<std::uint32_t>(p - wanted) & 0xFF;
        // May be negative, but its low byte equals the wanted one, and later uses keep only eight
        // bits.
        const std::int32_t value = p - static_cast<std::int32_t>(delta);
        const std::int32_t d = static_cast<std::int8_t>(static_cast<std::uint8_t>(delta)) * 8;
        const std::int32_t terms[11] = {0, v.d1, -v.d1, v.d2, -v.d2, v.d3, -v.d3, v.d4, -v.d4, shared_, -shared_};
        for (int i = 0; i < 11; ++i) v.sums[i] += std::abs(d - terms[i]);
        // shared_ holds the latest change in any channel, so the order in which channels are
        // interleaved affects the predictions.
        v.lastDelta = shared_ = static_cast<std::int8_t>(static_cast<std::uint8_t>(value - v.lastValue));
        v.lastValue = value;
        // Every 32nd byte of a channel, the candidate with the smallest summed error moves one
        // weight by one step. Entry 0 leaves them alone, and ties go to the lower index.
        if ((v.count & 0x1F) == 0) {
            int best = 0;
            for (int i = 1; i < 11; ++i)
                if (v.sums[i] < v.sums[best]) best = i;
            v.sums.fill(0);
            if (best > 0) {
                std::int32_t& w = v.k[(best - 1) / 2];
                // Odd entries match an overshoot along the term and lower its weight, even ones
                // raise it. Entries 9 and 10 steer k[4]; weights stay between -17 and 16.
                if (best % 2 == 1) {
                    if (w >= -16) --w;
                } else if (w < 16) {
                    ++w;
                }
            }
        }
        return delta;
    }

    BitWriter out_;
    std::vector<std::uint8_t> lengths_;
    std::vector<std::uint32_t> codes_;
    bool audio_ = false;
    // Index into the current tables, or -1 before the first block, when there is nothing to
    // announce.
    std::int32_t pendingTableSymbol_ = -1;
    std::uint32_t channel_ = 0;
    std::uint32_t channels_ = 1;
    std::int32_t shared_ = 0;
    std::array<Channel, 4> state_{};
};

}  // namespace tessaly::rar::test
