/*
 * Turns symbols into a RAR 5.0 packed stream, one block at a time. Symbols queued by hand or by
 * Compress gather in a pending block; EndBlock counts them, derives the Huffman codes, writes
 * tables and symbols into a fresh bit buffer and appends it behind a block header. Finish closes a
 * pending block and returns the stream. Counting and writing split lengths and distances through
 * the same helpers and must agree, or a symbol ends up without a code. The free functions keep no
 * state between calls and can serve other encoders.
 */
#pragma once
// A small RAR 5.0 compressed-stream writer for tests and benchmarks: explicit symbols (literals,
// matches, repeats, filters) grouped into blocks with Huffman tables built from the symbols'
// frequencies, and a greedy matcher that turns a byte string into such symbols.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <queue>
#include <stdexcept>
#include <vector>

namespace tessaly::rar::test {

// Packs bits from the top of each byte down: the first bit lands in 0x80 of the first byte, and
// unused bits of the last byte stay zero. Put(5, 3) writes 1, 0, 1.
class BitWriter {
public:
    void Put(std::uint32_t value, std::uint32_t bits) {
        for (std::uint32_t i = bits; i > 0; --i) {
            PutBit((value >> (i - 1)) & 1);
        }
    }
    void PutBit(std::uint32_t bit) {
        if (bitCount_ % 8 == 0) bytes_.push_back(0);
        if (bit) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (bitCount_ % 8));
        ++bitCount_;
    }
    std::uint64_t BitCount() const { return bitCount_; }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t bitCount_ = 0;
};

// Code lengths (at most `maxLength` bits) for the given symbol frequencies; unused symbols get 0.
inline std::vector<std::uint8_t> HuffmanLengths(std::vector<std::uint64_t> freq, std::uint32_t maxLength = 15) {
    const std::size_t n = freq.size();
    std::vector<std::uint8_t> lengths(n, 0);
    // Builds a plain Huffman tree and, if it is too deep, flattens the frequencies and tries
    // again. The same symbols stay in use, so a later round overwrites the lengths of an earlier
    // one.
    for (;;) {
        std::vector<std::size_t> used;
        for (std::size_t i = 0; i < n; ++i)
            if (freq[i] != 0) used.push_back(i);
        if (used.empty()) return lengths;
        // A tree of one leaf would give depth 0, which means an unused symbol, so a lone symbol
        // gets one bit.
        if (used.size() == 1) {
            lengths[used[0]] = 1;
            return lengths;
        }
        struct Node {
            std::uint64_t weight;
            int left, right;
            std::size_t symbol;
        };
        std::vector<Node> nodes;
        using Item = std::pair<std::uint64_t, int>;
        // The smallest weight comes out first. Equal weights are ordered by node index, which
        // makes the result repeatable.
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
        for (std::size_t s : used) {
            nodes.push_back({freq[s], -1, -1, s});
            queue.push({freq[s], static_cast<int>(nodes.size() - 1)});
        }
        while (queue.size() > 1) {
            auto a = queue.top();
            queue.pop();
            auto b = queue.top();
            queue.pop();
            // A merged node points to its two children; a left index of -1 marks a leaf, which is
            // how the walk below knows where to stop.
            nodes.push_back({a.first + b.first, a.second, b.second, 0});
            queue.push({a.first + b.first, static_cast<int>(nodes.size() - 1)});
        }
        std::uint32_t longest = 0;
        std::function<void(int, std::uint32_t)> walk = [&](int node, std::uint32_t depth) {
            if (nodes[node].left < 0) {
                lengths[nodes[node].symbol] = static_cast<std::uint8_t>(depth);
                longest = std::max(longest, depth);
                return;
            }
            walk(nodes[node].left, depth + 1);
            walk(nodes[node].right, depth + 1);
        };
        walk(queue.top().second, 0);
        if (longest <= maxLength) return lengths;
        // Rounding up keeps used symbols above zero: 1 and 1000 become 1 and 500. Repeated rounds
        // drive the weights towards 1, where the tree is balanced, so 306 symbols need at most 9
        // bits. The loop can end only if maxLength allows a balanced tree.
        for (auto& f : freq)
            if (f != 0) f = (f + 1) / 2;
    }
}

// Canonical codes for the lengths, as the decoder assigns them.
inline std::vector<std::uint32_t> CanonicalCodes(const std::vector<std::uint8_t>& lengths) {
    std::vector<std::uint32_t> codes(lengths.size(), 0);
    std::uint32_t code = 0;
    // Codes are handed out by rising length and, within a length, by symbol number. Lengths 2, 1,
    // 2 give the second symbol 0, then the first 10 and the third 11 in binary.
    for (std::uint32_t length = 1; length <= 15; ++length) {
        for (std::size_t s = 0; s < lengths.size(); ++s) {
            if (lengths[s] == length) codes[s] = code++;
        }
        code <<= 1;
    }
    return codes;
}

// Code lengths as RAR5 and RAR 2.9 send them: twenty 4-bit lengths of the length code, then
// the lengths with runs of repeats (16) and zeros (18, 19).
inline void WriteLengthTables(BitWriter& w, const std::vector<std::uint8_t>& all) {
    // Run-length form of the lengths: (symbol, extra bits, extra value).
    struct Item {
        std::uint32_t symbol, bits, value;
    };
    std::vector<Item> items;
    for (std::size_t i = 0; i < all.size();) {
        // The cap of 138 is 11 plus 127, the longest run that symbol 19 can express with its 7
        // extra bits. Of 140 zeros, 138 go into one such item and the last two are sent as plain
        // zeros.
        std::size_t run = 1;
        while (i + run < all.size() && all[i + run] == all[i] && run < 138) ++run;
        if (all[i] == 0 && run >= 11) {
            items.push_back({19, 7, static_cast<std::uint32_t>(run - 11)});
            i += run;
        } else if (all[i] == 0 && run >= 3) {
            items.push_back({18, 3, static_cast<std::uint32_t>(run - 3)});
            i += run;
        } else if (i > 0 && all[i] == all[i - 1] && run >= 3) {
            // Symbol 16 repeats the length just before it, so the first of a run is sent plainly.
            // Five equal non-zero lengths after a different one become one plain length and a 16
            // with extra value 1, meaning four repeats. Three extra bits limit one item to 10.
            std::uint32_t r = static_cast<std::uint32_t>(std::min<std::size_t>(run, 10));
            items.push_back({16, 3, r - 3});
            i += r;
        } else {
            items.push_back({all[i], 0, 0});
            ++i;
        }
    }
    std::vector<std::uint64_t> freq(20, 0);
    for (const auto& it : items) ++freq[it.symbol];
    // In this list of 4-bit values, 15 is an escape that can start a run of zeros, so a real
    // length of 15 could not be sent as is.
    auto clLengths = HuffmanLengths(freq, 14);
    auto clCodes = CanonicalCodes(clLengths);
    for (std::uint32_t s = 0; s < 20; ++s) w.Put(clLengths[s], 4);  // never 15: limited to 14
    for (const auto& it : items) {
        w.Put(clCodes[it.symbol], clLengths[it.symbol]);
        if (it.bits) w.Put(it.value, it.bits);
    }
}

// A greedy parse of `data` from `start` on (the bytes before it are only searched): at each
// position the longest of up to `chain` earlier places that share its first three bytes, closer
// than `window` (a power of two) and at most `maxLength` long. `take(position, length, distance)`
// codes it (length 0 when nothing was found) and returns how many bytes it covered (at least 1).
template <class Take>
void GreedyMatches(const std::vector<std::uint8_t>& data, std::size_t start, std::uint32_t window,
                   std::uint32_t maxLength, int chain, Take&& take) {
    constexpr std::uint32_t HashBits = 16;
    std::vector<std::int64_t> head(1u << HashBits, -1);
    // A ring of links to the previous position with the same hash. The slot is the position modulo
    // the window, which works as a mask only for a power of two.
    std::vector<std::int64_t> prev(window, -1);
    auto insert = [&](std::size_t i) {
        // The hash reads three bytes, so the last two positions of the data are never entered.
        if (i + 3 > data.size()) return;
        const std::uint32_t h = ((data[i] | (data[i + 1] << 8) | (data[i + 2] << 16)) * 2654435761u) >> (32 - HashBits);
        prev[i & (window - 1)] = head[h];
        head[h] = static_cast<std::int64_t>(i);
    };
    // Enters the bytes before the start so that matches can reach back into them, without coding
    // them.
    for (std::size_t i = 0; i < start; ++i) insert(i);
    std::size_t i = start;
    while (i < data.size()) {
        std::uint32_t bestLength = 0;
        std::uint32_t bestDistance = 0;
        if (i + 3 <= data.size()) {
            const std::uint32_t h =
                ((data[i] | (data[i + 1] << 8) | (data[i + 2] << 16)) * 2654435761u) >> (32 - HashBits);
            int left = chain;
            for (std::int64_t j = head[h]; j >= 0 && left-- > 0; j = prev[static_cast<std::size_t>(j) & (window - 1)]) {
                const auto distance = static_cast<std::uint32_t>(i - static_cast<std::size_t>(j));
                // Distances grow along the chain, so nothing further on can qualify. Beyond this
                // point a ring slot may already belong to a newer position, and its link must not
                // be followed.
                if (distance >= window) break;
                std::uint32_t length = 0;
                while (i + length < data.size() && length < maxLength && data[j + length] == data[i + length]) ++length;
                // Being strict, the comparison keeps the nearest of several equally long matches.
                // A match may overlap the current position: in a run of equal bytes, distance 1
                // gives a long one.
                if (length > bestLength) {
                    bestLength = length;
                    bestDistance = distance;
                }
            }
        }
        const std::uint32_t taken = take(i, bestLength, bestDistance);
        // Covered positions are entered too, so later matches can begin inside this one. A
        // callback that returned 0 would leave the position unchanged and the loop would not end.
        for (std::uint32_t k = 0; k < taken; ++k, ++i) insert(i);
    }
}

// Holds the pending symbols, the finished bytes and the code tables. The tables outlive a block,
// which is what lets the next one go out without its own.
class Rar5Encoder {
public:
    enum class Kind { Literal, Match, Repeat, RepeatLast, Filter };
    struct Symbol {
        Kind kind;
        std::uint32_t a = 0;  // literal byte, length, repeat index, filter start
        std::uint64_t b = 0;  // distance, repeat length, filter length
        std::uint32_t c = 0;  // filter type
        std::uint32_t d = 0;  // filter channels
    };

    void Literal(std::uint8_t value) { block_.push_back({Kind::Literal, value}); }
    void Literals(const std::vector<std::uint8_t>& bytes) {
        for (auto b : bytes) Literal(b);
    }
    // A new match of `length` bytes (the length bonus for long distances included).
    void Match(std::uint32_t length, std::uint64_t distance) { block_.push_back({Kind::Match, length, distance}); }
    // Symbol 258 + index with a length.
    void Repeat(std::uint32_t index, std::uint32_t length) { block_.push_back({Kind::Repeat, index, length}); }
    // Symbol 257.
    void RepeatLast() { block_.push_back({Kind::RepeatLast}); }
    // Symbol 256 with its description; type 0 (delta) carries `channels`.
    void Filter(std::uint32_t start, std::uint32_t length, std::uint32_t type, std::uint32_t channels = 1) {
        block_.push_back({Kind::Filter, start, length, type, channels});
    }

    // Ends the current block; `tables` false reuses the previous block's codes (which must then
    // cover every symbol of this block).
    void EndBlock(bool last = false, bool tables = true) {
        // The counts come from the pending symbols, so this must run before anything is written
        // and before the block is cleared. Without new tables, a symbol that has no code in the
        // old ones makes WriteSymbol throw.
        if (tables) BuildTables();
        // A fresh writer makes a block start on a byte boundary, as its header counts whole bytes.
        BitWriter data;
        if (tables) WriteTables(data);
        for (const auto& s : block_) WriteSymbol(data, s);
        block_.clear();
        WriteBlock(data, last, tables);
    }

    // Appends raw bytes to the stream (for damaged-stream tests).
    void AppendRaw(const std::vector<std::uint8_t>& bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

    std::vector<std::uint8_t> Finish() {
        // After Compress, which closes its own last block, this adds nothing. If the caller ended
        // the final block with `last` false, no end mark is added here.
        if (!block_.empty()) EndBlock(true);
        return out_;
    }

    // Overrides of the block header for damaged-stream tests.
    int ForceSizeBytes = 0;
    // Added to the computed check byte, modulo 256; any value that is not a multiple of 256 makes
    // the check wrong. A ForceSizeBytes of 0 keeps the computed width.
    int CheckByteDelta = 0;

    // Greedy matcher: literals and matches (with repeats of the last distance) that decode to
    // `data`; `windowSize` bounds the distances.
    void Compress(const std::vector<std::uint8_t>& data, std::uint64_t windowSize = 0x400000,
                  std::size_t blockSymbols = 0x10000) {
        constexpr std::uint32_t HashBits = 16;
        std::vector<std::int64_t> head(1u << HashBits, -1);
        // One link per input position, so unlike a ring it never loses old entries and can be
        // followed without a mask.
        std::vector<std::int64_t> prev(data.size(), -1);
        auto hash = [&](std::size_t i) {
            std::uint32_t v = data[i] | (data[i + 1] << 8) | (data[i + 2] << 16);
            return (v * 2654435761u) >> (32 - HashBits);
        };
        // No real distance is 0, so the first match always goes out with its full distance.
        std::uint64_t lastDistance = 0;
        std::size_t i = 0;
        std::size_t symbols = 0;
        while (i < data.size()) {
            std::uint32_t bestLength = 0;
            std::uint64_t bestDistance = 0;
            if (i + 3 <= data.size()) {
                auto h = hash(i);
                // At most 16 earlier places are tried, which bounds the time spent on repetitive
                // data.
                int chain = 16;
                for (std::int64_t j = head[h]; j >= 0 && chain-- > 0; j = prev[j]) {
                    std::uint64_t distance = i - j;
                    // A distance equal to the window is still accepted. Links lead to ever older
                    // positions, so the first one too far ends the search.
                    if (distance > windowSize) break;
                    std::uint32_t length = 0;
                    while (i + length < data.size() && length < 4097 && data[j + length] == data[i + length]) ++length;
                    if (length > bestLength) {
                        bestLength = length;
                        bestDistance = distance;
                    }
                }
            }
            const std::uint32_t bonus = Bonus(bestDistance);
            // The coded length is the match length less the bonus and must not fall below 2; this
            // keeps it at 3 or more. A distance of 0x3000 has bonus 2, so a match there needs 5
            // bytes, while near ones need 4.
            if (bestLength >= std::max<std::uint32_t>(4, bonus + 3)) {
                // A repeat sends no distance and its length carries no bonus, so the full match
                // length is passed on.
                if (bestDistance == lastDistance) {
                    bestLength = std::min<std::uint32_t>(bestLength, 4097);
                    Repeat(0, bestLength);
                } else {
                    bestLength = std::min<std::uint32_t>(bestLength, 4097 + bonus);
                    Match(bestLength, bestDistance);
                    lastDistance = bestDistance;
                }
            } else {
                bestLength = 1;
                Literal(data[i]);
            }
            // Enters the literal or all bytes of the match in the hash chains, and moves past
            // them.
            for (std::uint32_t k = 0; k < bestLength; ++k, ++i) {
                if (i + 3 <= data.size()) {
                    auto h = hash(i);
                    prev[i] = head[h];
                    head[h] = static_cast<std::int64_t>(i);
                }
            }
            // Splits after a fixed number of symbols, so blockSymbols must not be 0. When the data
            // ends exactly there, the block is left for the final call below, which marks it as
            // last. Empty input skips the loop and yields one last block with empty tables.
            if (++symbols % blockSymbols == 0 && i < data.size()) EndBlock(false);
        }
        EndBlock(true);
    }

private:
    // Index of the highest set bit: 18 gives 4. Both 0 and 1 give 0.
    static std::uint32_t HighBit(std::uint64_t v) {
        std::uint32_t bit = 0;
        while (v >>= 1) ++bit;
        return bit;
    }

    struct LengthCode {
        std::uint32_t slot, bits, extra;
    };
    // Lengths 2 to 9 have a slot each; above that, four slots share each number of extra bits.
    // Length 20 gives l = 18 and n = 2, hence slot 12 with extra value 2. The longest length,
    // 4097, lands in slot 43, the last of the 44.
    static LengthCode EncodeLength(std::uint32_t length) {
        if (length < 2) throw std::logic_error("match length below 2");
        if (length < 10) return {length - 2, 0, 0};
        std::uint32_t l = length - 2;
        std::uint32_t n = HighBit(l) - 2;
        return {4 * (n + 1) + ((l >> n) & 3), n, l & ((1u << n) - 1)};
    }

    struct DistanceCode {
        std::uint32_t slot, bits;
        std::uint64_t extra;
    };
    // Works on the distance less one, so a distance of 0 would wrap round and must not be passed.
    // Distance 100 gives d = 99 and n = 5, hence slot 13 with extra value 3, since 3 * 32 + 3 is
    // 99.
    static DistanceCode EncodeDistance(std::uint64_t distance) {
        std::uint64_t d = distance - 1;
        if (d < 4) return {static_cast<std::uint32_t>(d), 0, 0};
        std::uint32_t n = HighBit(d) - 1;
        return {2 * (n + 1) + static_cast<std::uint32_t>((d >> n) & 1), n, d & ((std::uint64_t{1} << n) - 1)};
    }

    // The decoder adds this to the length of a new match, so the encoder takes it off first: 10
    // bytes at distance 0x2001 are coded as length 8. A distance of exactly 0x100 has no bonus.
    static std::uint32_t Bonus(std::uint64_t distance) {
        return (distance > 0x100) + (distance > 0x2000) + (distance > 0x40000);
    }

    void BuildTables() {
        // The 306 main symbols are 256 literals, the filter, the repeat of the last match, four
        // repeat indexes and 44 length slots. Repeats take their length slots from a table of
        // their own.
        std::vector<std::uint64_t> main(306, 0), dist(64, 0), low(16, 0), rep(44, 0);
        for (const auto& s : block_) {
            switch (s.kind) {
                case Kind::Literal:
                    ++main[s.a];
                    break;
                case Kind::Match: {
                    auto lc = EncodeLength(s.a - Bonus(s.b));
                    ++main[262 + lc.slot];
                    auto dc = EncodeDistance(s.b);
                    ++dist[dc.slot];
                    // From four extra bits on, the lowest four are Huffman coded. The test must
                    // mirror the one in WriteSymbol, or a needed code is missing.
                    if (dc.bits >= 4) ++low[dc.extra & 15];
                    break;
                }
                case Kind::Repeat:
                    ++main[258 + s.a];
                    ++rep[EncodeLength(static_cast<std::uint32_t>(s.b)).slot];
                    break;
                case Kind::RepeatLast:
                    ++main[257];
                    break;
                case Kind::Filter:
                    ++main[256];
                    break;
            }
        }
        mainLengths_ = HuffmanLengths(main);
        distLengths_ = HuffmanLengths(dist);
        lowLengths_ = HuffmanLengths(low);
        repLengths_ = HuffmanLengths(rep);
        mainCodes_ = CanonicalCodes(mainLengths_);
        distCodes_ = CanonicalCodes(distLengths_);
        lowCodes_ = CanonicalCodes(lowLengths_);
        repCodes_ = CanonicalCodes(repLengths_);
    }

    void WriteTables(BitWriter& w) {
        std::vector<std::uint8_t> all;
        // The decoder tells the tables apart by position in one list of 430 lengths, so this order
        // is fixed. Runs may cross from one table into the next.
        for (auto* t : {&mainLengths_, &distLengths_, &lowLengths_, &repLengths_})
            all.insert(all.end(), t->begin(), t->end());
        WriteLengthTables(w, all);
    }

    void WriteSymbol(BitWriter& w, const Symbol& s) {
        auto put = [&](const std::vector<std::uint32_t>& codes, const std::vector<std::uint8_t>& lengths,
                       std::uint32_t symbol) {
            // Reached when a block reuses tables that lack this symbol. Writing it anyway would
            // add no bits and silently drop it from the stream.
            if (lengths[symbol] == 0) throw std::logic_error("symbol without a code");
            w.Put(codes[symbol], lengths[symbol]);
        };
        switch (s.kind) {
            case Kind::Literal:
                put(mainCodes_, mainLengths_, s.a);
                break;
            case Kind::Match: {
                auto lc = EncodeLength(s.a - Bonus(s.b));
                put(mainCodes_, mainLengths_, 262 + lc.slot);
                w.Put(lc.extra, lc.bits);
                auto dc = EncodeDistance(s.b);
                put(distCodes_, distLengths_, dc.slot);
                if (dc.bits < 4) {
                    w.Put(static_cast<std::uint32_t>(dc.extra), dc.bits);
                } else {
                    // The upper extra bits go out raw before the coded low four. For distance 100,
                    // with 5 extra bits of value 3, that is one 0 bit and then low symbol 3.
                    if (dc.bits > 4) w.Put(static_cast<std::uint32_t>(dc.extra >> 4), dc.bits - 4);
                    put(lowCodes_, lowLengths_, static_cast<std::uint32_t>(dc.extra & 15));
                }
                break;
            }
            case Kind::Repeat: {
                put(mainCodes_, mainLengths_, 258 + s.a);
                auto lc = EncodeLength(static_cast<std::uint32_t>(s.b));
                put(repCodes_, repLengths_, lc.slot);
                w.Put(lc.extra, lc.bits);
                break;
            }
            case Kind::RepeatLast:
                put(mainCodes_, mainLengths_, 257);
                break;
            case Kind::Filter: {
                put(mainCodes_, mainLengths_, 256);
                auto number = [&](std::uint64_t v) {
                    // A number is sent as its byte count less one in 2 bits, then its bytes,
                    // lowest first: 0x1234 becomes 1, 0x34, 0x12.
                    std::uint32_t bytes = v < 0x100 ? 1 : v < 0x10000 ? 2 : v < 0x1000000 ? 3 : 4;
                    w.Put(bytes - 1, 2);
                    for (std::uint32_t i = 0; i < bytes; ++i) w.Put(static_cast<std::uint32_t>(v >> (8 * i)) & 0xFF, 8);
                };
                number(s.a);
                number(s.b);
                w.Put(s.c, 3);
                // Five bits hold the channel count less one, so it must lie between 1 and 32.
                // Other filter types send no such field.
                if (s.c == 0) w.Put(s.d - 1, 5);
                break;
            }
        }
    }

    void WriteBlock(const BitWriter& data, bool last, bool tables) {
        std::uint64_t size = data.Bytes().size();
        // Bits in use in the last byte, from 1 to 8: 19 bits fill 3 bytes and leave 3. An empty
        // block is treated apart because size - 1 would wrap.
        std::uint32_t lastBits =
            data.BitCount() == 0 ? 8 : static_cast<std::uint32_t>(data.BitCount() - (size - 1) * 8);
        std::uint32_t sizeBytes = size < 0x100 ? 1 : size < 0x10000 ? 2 : 3;
        if (ForceSizeBytes) sizeBytes = static_cast<std::uint32_t>(ForceSizeBytes);
        // A last block of 19 bits with tables has lastBits 3 and a one-byte size, so the flags are
        // 2 | 0x40 | 0x80 = 0xC2, and the check below is 0x5A ^ 0xC2 ^ 3 = 0x9B.
        std::uint32_t flags = (lastBits - 1) | ((sizeBytes - 1) << 3) | (last ? 0x40 : 0) | (tables ? 0x80 : 0);
        // Takes in the three low bytes of the true size, even when a forced width writes fewer of
        // them.
        std::uint32_t check = (0x5A ^ flags ^ size ^ (size >> 8) ^ (size >> 16)) & 0xFF;
        out_.push_back(static_cast<std::uint8_t>(flags));
        out_.push_back(static_cast<std::uint8_t>(check + CheckByteDelta));
        for (std::uint32_t i = 0; i < sizeBytes; ++i) out_.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
        out_.insert(out_.end(), data.Bytes().begin(), data.Bytes().end());
    }

    std::vector<Symbol> block_;
    std::vector<std::uint8_t> out_;
    std::vector<std::uint8_t> mainLengths_, distLengths_, lowLengths_, repLengths_;
    std::vector<std::uint32_t> mainCodes_, distCodes_, lowCodes_, repCodes_;
};

}  // namespace tessaly::rar::test
