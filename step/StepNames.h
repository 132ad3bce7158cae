#pragma once
// The per-file table of names: every entity, enumeration and header name of a file exists once.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::step {

class StepNames {
public:
    StepNames();

    // The shared text of a byte run: "a" to "z" upper-cased, every other byte the character of
    // the same code (bytes above 127 as ISO 8859-1). Stays valid as long as the table lives.
    std::string_view Get(std::span<const std::uint8_t> bytes) { return views_[GetId(bytes)]; }
    // The same as a dense id (0, 1, 2 ... in first-seen order).
    std::uint32_t GetId(std::span<const std::uint8_t> bytes) { return GetId(bytes, bytes.size()); }
    // The same, told that `readable` bytes (at least the run) may be read from its start, so
    // that short runs load in whole words.
    std::uint32_t GetId(std::span<const std::uint8_t> bytes, std::size_t readable) {
        const std::size_t n = bytes.size();
        if (n - 1 >= kRawBytes) return Lookup(bytes, readable);
        // The first and the last eight bytes pick the slot and settle names of up to 16 bytes.
        const std::uint8_t* p = bytes.data();
        std::uint64_t first = 0, last = 0;
        if (n >= 8) {
            std::memcpy(&first, p, 8);
            std::memcpy(&last, p + n - 8, 8);
        } else {
            if (readable >= 8) {
                std::memcpy(&first, p, 8);
                first &= (std::uint64_t{1} << (n * 8)) - 1;
            } else {
                std::memcpy(&first, p, n);
            }
            last = first;
        }
        RawEntry& entry = raw_[(first * keys_[0] + last * keys_[1] + n * keys_[2]) >> 56];
        if (entry.Length == n && entry.First == first && entry.Last == last &&
            (n <= 16 || std::memcmp(entry.Bytes + 8, p + 8, n - 16) == 0)) {
            return entry.Id;
        }
        return Remember(bytes, readable, entry, first, last);
    }

    // The id of an exact text, or none when the table does not hold it; adds nothing.
    std::optional<std::uint32_t> Find(std::string_view text) const;

    std::string_view Text(std::uint32_t id) const { return views_[id]; }
    std::size_t Count() const { return views_.size(); }
    // Heap bytes held by the table (for the index memory figure).
    std::size_t MemoryBytes() const;

private:
    struct Slot {
        std::uint64_t Hash = 0;
        std::uint32_t Id = 0;  // id + 1; 0 = empty
        std::uint32_t Length = 0;
    };

    // Names of up to this many bytes are hashed and compared as zero-padded words.
    static constexpr std::size_t kWords = 8;

    struct RawEntry;
    // Looks a run up without the front cache and keeps it in the entry.
    std::uint32_t Remember(std::span<const std::uint8_t> bytes, std::size_t readable, RawEntry& entry,
                           std::uint64_t first, std::uint64_t last);
    // The id of a run without the front cache.
    std::uint32_t Lookup(std::span<const std::uint8_t> bytes, std::size_t readable);
    std::uint32_t InternWords(const std::uint64_t* words, std::size_t length);
    std::uint32_t Intern(const char* text, std::size_t length);
    std::uint64_t HashWords(const std::uint64_t* words, std::size_t length) const noexcept;
    std::uint64_t Hash(const char* text, std::size_t length) const noexcept;
    void Grow();

    std::uint64_t seed_;
    std::uint64_t keys_[kWords + 1];
    std::deque<std::string> texts_;  // stable storage for the views, with 8 zero bytes after each
    std::vector<std::string_view> views_;
    std::vector<Slot> slots_;  // open addressing, linear probing, at most half full

    // Direct-mapped front cache keyed by the raw bytes of short runs, before upper-casing:
    // the same few entity names repeat through a whole file.
    static constexpr std::size_t kRawBytes = 48;
    struct RawEntry {
        std::uint64_t First = 0;  // the first eight bytes (zero-padded)
        std::uint64_t Last = 0;   // the last eight bytes (the first for shorter runs)
        std::uint32_t Length = 0xFFFFFFFFu;
        std::uint32_t Id = 0;
        std::uint8_t Bytes[kRawBytes] = {};
    };
    std::vector<RawEntry> raw_;
    std::size_t textBytes_ = 0;
};

}  // namespace tessaly::step
