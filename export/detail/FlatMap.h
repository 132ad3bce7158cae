/*
 * Two hash tables with linear probing, one from 64-bit keys to values and one that hands out
 * running numbers to weld cells. Both keep a power-of-two slot count, so that a mask replaces the
 * modulo, and grow before they fill up, so that a probe always meets a free slot and ends. Neither
 * removes single entries, which is why a lookup may stop at the first free slot.
 */
#pragma once
// A small open-addressing hash map from 64-bit keys to values, for the hot loops of the
// projection (welded edges and vertices). Keys are any 64-bit value; growth doubles.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "scene/model/MeshGeometry.h"

namespace tessaly::exporting::detail {

template <class V>
class FlatMap {
public:
    explicit FlatMap(std::size_t expected = 16) { Rehash(Capacity(expected)); }

    std::size_t size() const noexcept { return count_; }

    // Empties the map for about `expected` keys, keeping its storage when that is large enough.
    void Reset(std::size_t expected) {
        const std::size_t capacity = Capacity(expected);
        // The upper bound keeps a small job from clearing a huge table each time. For 10 keys the
        // capacity is 16, so a table of 64 slots is reused and one of 128 is replaced.
        if (slots_.size() >= capacity && slots_.size() <= capacity * 4) {
            std::fill(slots_.begin(), slots_.end(), Slot{});
            count_ = 0;
        } else {
            // Emptied first, or Rehash would carry the old entries over.
            slots_.clear();
            Rehash(capacity);
        }
    }

    // The value of the key, inserting `initial` when the key is new; `added` tells which.
    V& FindOrAdd(std::uint64_t key, const V& initial, bool& added) {
        // Load stays at three quarters or less: 16 slots take 12 keys, and the 13th doubles them.
        // The test comes before the search, so even a lookup of a present key can move the slots;
        // references and pointers from earlier calls last only until the next FindOrAdd, Set or
        // Reset.
        if ((count_ + 1) * 4 > slots_.size() * 3) Rehash(slots_.size() * 2);
        std::size_t i = Hash(key) & mask_;
        while (slots_[i].Used) {
            if (slots_[i].Key == key) {
                added = false;
                return slots_[i].Item;
            }
            i = (i + 1) & mask_;
        }
        slots_[i] = Slot{key, initial, true};
        ++count_;
        added = true;
        return slots_[i].Item;
    }
    // The value of the key, inserted or replaced.
    void Set(std::uint64_t key, const V& value) {
        bool added = false;
        // The assignment matters for a key already present, where FindOrAdd ignores the value
        // passed in.
        FindOrAdd(key, value, added) = value;
    }
    V* FindMutable(std::uint64_t key) noexcept { return const_cast<V*>(static_cast<const FlatMap*>(this)->Find(key)); }
    const V* Find(std::uint64_t key) const noexcept {
        std::size_t i = Hash(key) & mask_;
        while (slots_[i].Used) {
            if (slots_[i].Key == key) return &slots_[i].Item;
            i = (i + 1) & mask_;
        }
        return nullptr;
    }

private:
    struct Slot {
        std::uint64_t Key = 0;
        V Item{};
        bool Used = false;
    };

    static std::size_t Capacity(std::size_t expected) {
        // Sized so that the expected keys fit without growing: 100 gives 134, rounded up to 256.
        // The mask needs the power of two.
        return std::bit_ceil(std::max<std::size_t>(16, expected * 4 / 3 + 1));
    }
    // The mask keeps only the low bits, so the shifts and multiplications bring the high half of
    // the key down into them; otherwise keys that differ only there would collide.
    static std::size_t Hash(std::uint64_t key) noexcept {
        key ^= key >> 33;
        key *= 0xff51afd7ed558ccdULL;
        key ^= key >> 33;
        key *= 0xc4ceb9fe1a85ec53ULL;
        key ^= key >> 33;
        return static_cast<std::size_t>(key);
    }
    void Rehash(std::size_t capacity) {
        // The capacity must be a power of two with room for all entries. Keys in the old table are
        // distinct, so each goes to the first free slot without a key comparison.
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
        count_ = 0;
        for (const Slot& s : old) {
            if (!s.Used) continue;
            std::size_t i = Hash(s.Key) & mask_;
            while (slots_[i].Used) i = (i + 1) & mask_;
            slots_[i] = s;
            ++count_;
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};

// Numbers for weld cells in order of first lookup.
class CellNumbers {
public:
    explicit CellNumbers(std::size_t expected) { Rehash(std::bit_ceil(std::max<std::size_t>(16, expected * 2))); }

    std::int32_t FindOrAdd(const scene::MeshWeldCell& cell) {
        // At most half full: 16 slots take 8 cells, and the ninth doubles them.
        if ((count_ + 1) * 2 > slots_.size()) Rehash(slots_.size() * 2);
        std::size_t i = Hash(cell) & mask_;
        while (slots_[i].Number >= 0) {
            if (slots_[i].Cell == cell) return slots_[i].Number;
            i = (i + 1) & mask_;
        }
        // Numbers run from 0 without gaps, the count being the next one. The count must stay
        // within a 32-bit signed integer, since a negative number means a free slot.
        slots_[i] = {cell, static_cast<std::int32_t>(count_++)};
        return slots_[i].Number;
    }

private:
    struct Slot {
        scene::MeshWeldCell Cell;
        std::int32_t Number = -1;
    };
    static std::size_t Hash(const scene::MeshWeldCell& c) noexcept {
        std::uint64_t h = static_cast<std::uint32_t>(c.X) * 0x9E3779B97F4A7C15ULL;
        h ^= static_cast<std::uint32_t>(c.Y) * 0xC2B2AE3D27D4EB4FULL;
        h ^= static_cast<std::uint32_t>(c.Z) * 0x165667B19E3779F9ULL;
        // Folds high bits into the low ones that the mask keeps.
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
    void Rehash(std::size_t capacity) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
        // Cells keep their numbers when they move, so the count stays as it is.
        for (const Slot& s : old) {
            if (s.Number < 0) continue;
            std::size_t i = Hash(s.Cell) & mask_;
            while (slots_[i].Number >= 0) i = (i + 1) & mask_;
            slots_[i] = s;
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};

}  // namespace tessaly::exporting::detail
