/*
 * Turns byte runs into upper-cased names with dense ids. A short run that misses the front cache
 * goes through Remember to Lookup, which upper-cases it, whole words at a time if it is short
 * ASCII and byte by byte otherwise, and then searches one open-addressed table. Both paths must
 * hash the same text alike, or a name would get two ids. Lookups change the cache and the table
 * without a lock, so a table serves one thread at a time.
 */
#include "step/StepNames.h"

#include <bit>
#include <cstring>
#include <random>

namespace tessaly::step {

namespace {

// Randomised per process so that a hostile file cannot aim at one probe chain.
std::uint64_t ProcessSeed() {
    static const std::uint64_t seed = [] {
        std::random_device random;
        return (static_cast<std::uint64_t>(random()) << 32) ^ random() ^ 0x9E3779B97F4A7C15ull;
    }();
    return seed;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;

// Upper-cases the ASCII letters of eight bytes that are all below 128.
inline std::uint64_t UpperAscii(std::uint64_t word) {
    // Adding 0x1F sets a byte's high bit from 'a' on, and adding 5 sets it only past 'z', so the
    // mark is left on letters alone and, shifted by two, is the case bit. For 'b', 0x62 gives 0x81
    // and 0x67, the mark 0x80 becomes 0x20, and the result is 0x42. A byte of 128 or more could
    // carry into its neighbour.
    const std::uint64_t aboveA = word + kOnes * (0x80 - 'a');
    const std::uint64_t aboveZ = word + kOnes * (0x80 - 'z' - 1);
    const std::uint64_t lower = aboveA & ~aboveZ & kHigh;
    return word ^ (lower >> 2);
}

constexpr std::size_t kStackRun = 256;

}  // namespace

// The slot count must stay a power of two because probes mask the hash; 256 raw entries match the
// eight bits GetId keeps after shifting by 56.
StepNames::StepNames() : seed_(ProcessSeed()), slots_(64), raw_(256) {
    std::uint64_t state = seed_;
    for (std::uint64_t& key : keys_) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        key = (state ^ (state >> 29)) | 1;
    }
}

// Multilinear over the first words (independent multiplies), chained over longer names.
std::uint64_t StepNames::HashWords(const std::uint64_t* words, std::size_t length) const noexcept {
    const std::size_t count = (length + 7) / 8;
    std::uint64_t h = seed_ + length * keys_[kWords];
    for (std::size_t i = 0; i < count && i < kWords; ++i) h += (words[i] + keys_[i]) * keys_[(i + 1) % kWords];
    for (std::size_t i = kWords; i < count; ++i) h = std::rotl((h ^ words[i]) * 0xC2B2AE3D27D4EB4Full, 31);
    h ^= h >> 32;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
    return h;
}

// Zero padding yields the same words that InternWords is given for this text, so Intern probes the
// chain InternWords has just searched.
std::uint64_t StepNames::Hash(const char* p, std::size_t n) const noexcept {
    if (n <= kWords * 8) {
        std::uint64_t words[kWords] = {};
        std::memcpy(words, p, n);
        return HashWords(words, n);
    }
    std::vector<std::uint64_t> words((n + 7) / 8, 0);
    std::memcpy(words.data(), p, n);
    return HashWords(words.data(), n);
}

// GetId passes only runs of 1 to 48 bytes, which fit the entry's buffer. The entry is written
// after Lookup returns, so an exception leaves the old one whole.
std::uint32_t StepNames::Remember(std::span<const std::uint8_t> bytes, std::size_t readable, RawEntry& entry,
                                  std::uint64_t first, std::uint64_t last) {
    const std::uint32_t id = Lookup(bytes, readable);
    entry.First = first;
    entry.Last = last;
    entry.Length = static_cast<std::uint32_t>(bytes.size());
    entry.Id = id;
    std::memcpy(entry.Bytes, bytes.data(), bytes.size());
    return id;
}

std::uint32_t StepNames::Lookup(std::span<const std::uint8_t> bytes, std::size_t readable) {
    const std::size_t n = bytes.size();
    if (n <= kWords * 8) {
        // Eight bytes at a time; names are ASCII but for odd enumerations.
        std::uint64_t words[kWords];
        std::uint64_t high = 0;
        const std::size_t count = (n + 7) / 8;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t left = n - i * 8;
            if (left >= 8) {
                std::memcpy(&words[i], bytes.data() + i * 8, 8);
            } else if (readable - i * 8 >= 8) {
                // This load may pass the end of the run but not the readable bytes, and the mask
                // clears the excess: with 3 bytes left it is 0xFFFFFF.
                std::memcpy(&words[i], bytes.data() + i * 8, 8);
                words[i] &= (std::uint64_t{1} << (left * 8)) - 1;
            } else {
                words[i] = 0;
                std::memcpy(&words[i], bytes.data() + i * 8, left);
            }
            high |= words[i];
        }
        if ((high & kHigh) == 0) {
            std::uint64_t upper[kWords] = {};
            for (std::size_t i = 0; i < count; ++i) upper[i] = UpperAscii(words[i]);
            return InternWords(upper, n);
        }
    }
    // A byte of 128 or more becomes two UTF-8 bytes, 0xE9 giving 0xC3 0xA9, so the output may need
    // twice the room.
    char stackBuffer[kStackRun * 2];
    std::string heapBuffer;
    char* out = stackBuffer;
    if (n > kStackRun) {
        heapBuffer.resize(n * 2);
        out = heapBuffer.data();
    }
    std::size_t length = 0;
    for (std::uint8_t b : bytes) {
        if (b >= 'a' && b <= 'z') {
            out[length++] = static_cast<char>(b - 32);
        } else if (b < 0x80) {
            out[length++] = static_cast<char>(b);
        } else {
            out[length++] = static_cast<char>(0xC0 | (b >> 6));
            out[length++] = static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return Intern(out, length);
}

std::uint32_t StepNames::InternWords(const std::uint64_t* words, std::size_t length) {
    const std::uint64_t hash = HashWords(words, length);
    const std::size_t count = (length + 7) / 8;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        // Names are never removed and at least half the slots are empty, so an empty slot ends the
        // chain.
        if (slot.Id == 0) break;
        if (slot.Hash != hash || slot.Length != length) continue;
        const char* stored = views_[slot.Id - 1].data();
        bool same = true;
        for (std::size_t k = 0; k < count && same; ++k) {
            std::uint64_t word;
            std::memcpy(&word, stored + k * 8, 8);  // padded with zero bytes
            same = word == words[k];
        }
        if (same) return slot.Id - 1;
    }
    return Intern(reinterpret_cast<const char*>(words), length);
}

std::uint32_t StepNames::Intern(const char* text, std::size_t length) {
    const std::uint64_t hash = Hash(text, length);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    for (;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.Id == 0) break;
        if (slot.Hash == hash && slot.Length == length && std::memcmp(views_[slot.Id - 1].data(), text, length) == 0) {
            return slot.Id - 1;
        }
    }
    const auto id = static_cast<std::uint32_t>(views_.size());
    std::string& stored = texts_.emplace_back(text, length);
    // The padding goes in before the view is taken, because appending can move the text.
    stored.append(8, '\0');
    views_.emplace_back(stored.data(), length);
    textBytes_ += length + 8 > 15 ? length + 9 : 0;
    slots_[i] = Slot{hash, id + 1, static_cast<std::uint32_t>(length)};
    // With 64 slots the 33rd name triggers this, since 66 exceeds 64.
    if (views_.size() * 2 > slots_.size()) Grow();
    return id;
}

void StepNames::Grow() {
    std::vector<Slot> slots(slots_.size() * 2);
    const std::size_t mask = slots.size() - 1;
    // The names are distinct and their hashes stored, so no text is compared; ids do not change.
    for (const Slot& slot : slots_) {
        if (slot.Id == 0) continue;
        std::size_t i = slot.Hash & mask;
        while (slots[i].Id != 0) i = (i + 1) & mask;
        slots[i] = slot;
    }
    slots_.swap(slots);
}

std::optional<std::uint32_t> StepNames::Find(std::string_view text) const {
    // The text is not upper-cased here, so it must already have the stored form.
    const std::uint64_t hash = Hash(text.data(), text.size());
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.Id == 0) return std::nullopt;
        if (slot.Hash == hash && views_[slot.Id - 1] == text) return slot.Id - 1;
    }
}

std::size_t StepNames::MemoryBytes() const {
    return raw_.capacity() * sizeof(RawEntry) + texts_.size() * sizeof(std::string) + textBytes_ +
           views_.capacity() * sizeof(std::string_view) + slots_.capacity() * sizeof(Slot);
}

}  // namespace tessaly::step
