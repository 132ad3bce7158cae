#pragma once
// Open-addressing tables for welding: integer cells to point indices, and point pairs to edge
// indices. Flat arrays, linear probing, power-of-two capacity; no per-entry allocation.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "scene/detail/PageArray.h"
#include "scene/model/MeshGeometry.h"

namespace tessaly::scene::detail {

inline std::uint64_t MixCell(MeshWeldCell c) {
    std::uint64_t h = static_cast<std::uint32_t>(c.X) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint32_t>(c.Y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    h ^= static_cast<std::uint32_t>(c.Z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
    // Final avalanche: the table indexes by the low bits, which the products above leave poorly
    // mixed for cells along a line or a plane.
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

// Cell -> value. keyOf(value) gives back the cell a stored value was registered for; slots hold a
// short fingerprint and the value.
class CellTable {
public:
    explicit CellTable(std::size_t expected = 16) { Reserve(expected); }

    void Reserve(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < expected * 2) capacity <<= 1;
        if (capacity > slots_.size()) Rehash(capacity);
    }

    // The value stored for the cell, or -1.
    template <typename KeyOf>
    std::int32_t Find(MeshWeldCell cell, KeyOf&& keyOf) const {
        std::uint64_t h = MixCell(cell);
        auto print = static_cast<std::uint32_t>(h >> 32);
        std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.value < 0) return -1;
            if (slot.print == print && keyOf(slot.value) == cell) return slot.value;
        }
    }

    // A hint that the cell is looked up soon.
    void Prefetch(MeshWeldCell cell) const { __builtin_prefetch(&slots_[MixCell(cell) & (slots_.size() - 1)]); }

    // The value already stored for the cell, or stores `value` and returns it.
    template <typename KeyOf>
    std::int32_t FindOrAdd(MeshWeldCell cell, std::int32_t value, KeyOf&& keyOf) {
        if ((count_ + 1) * 2 > slots_.size()) Rehash(slots_.size() * 2);
        std::uint64_t h = MixCell(cell);
        auto print = static_cast<std::uint32_t>(h >> 32);
        std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.value < 0) {
                slot = {print, value, static_cast<std::uint32_t>(h)};
                ++count_;
                return value;
            }
            if (slot.print == print && keyOf(slot.value) == cell) return slot.value;
        }
    }

    std::size_t Count() const { return count_; }

private:
    struct Slot {
        std::uint32_t print = 0;  // high half of the hash
        std::int32_t value = -1;
        std::uint32_t low = 0;  // low half, to rehash without the key
    };
    static_assert(sizeof(Slot) == 12);

    void Rehash(std::size_t capacity) {
        std::vector<Slot> old;
        ReserveLarge(old, capacity);
        old.resize(capacity);
        old.swap(slots_);
        std::size_t mask = capacity - 1;
        for (const Slot& s : old) {
            if (s.value < 0) continue;
            std::size_t i = s.low & mask;
            while (slots_[i].value >= 0) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

// (from, to) -> edge index, from <= to, indices given in order of insertion. Slots hold the whole
// key, so probes read nothing else. A key's first probes stay in a small window at a place that
// follows `from`, so meshes whose triangles come in index order probe memory in order; a full
// window continues at a hashed place, so one point with very many edges stays cheap.
class EdgeTable {
public:
    EdgeTable(std::size_t expectedEdges, std::size_t points) : points_(std::max<std::size_t>(points, 1)) {
        std::size_t capacity = 64;
        while (capacity * 3 < expectedEdges * 4) capacity <<= 1;  // load at most 3/4
        Allocate(capacity);
    }

    // The index of the edge, or `next` after adding it as a new edge.
    std::int32_t FindOrAdd(std::int32_t from, std::int32_t to, std::int32_t next) {
        Slot& slot = Probe(from, to);
        if (slot.index != 0) return slot.index - 1;
        slot = {from, to, next + 1};
        if (++count_ * 4 > capacity_ * 3) Grow();
        return next;
    }

    std::size_t Count() const { return count_; }

private:
    struct Slot {
        std::int32_t from;
        std::int32_t to;
        std::int32_t index;  // edge index + 1; 0 is empty
    };
    static constexpr std::size_t Window = 16;

    void Allocate(std::size_t capacity) {
        slots_ = PageArray<Slot>(capacity);
        capacity_ = capacity;
        spread_ = std::max<std::size_t>(capacity / points_, 1);
    }

    Slot& Probe(std::int32_t from, std::int32_t to) {
        const std::size_t mask = capacity_ - 1;
        Slot* slots = slots_.data();
        const std::size_t home = (static_cast<std::size_t>(from) * spread_) & mask;
        for (std::size_t k = 0; k < Window; ++k) {
            Slot& slot = slots[(home + k) & mask];
            if (slot.index == 0 || (slot.from == from && slot.to == to)) return slot;
        }
        for (std::size_t i = Hash(from, to) & mask;; i = (i + 1) & mask) {
            Slot& slot = slots[i];
            if (slot.index == 0 || (slot.from == from && slot.to == to)) return slot;
        }
    }

    void Grow() {
        PageArray<Slot> old = std::move(slots_);
        const std::size_t oldCapacity = capacity_;
        Allocate(oldCapacity * 2);
        for (std::size_t i = 0; i < oldCapacity; ++i) {
            if (old[i].index != 0) Probe(old[i].from, old[i].to) = old[i];
        }
    }

    static std::uint64_t Hash(std::int32_t from, std::int32_t to) {
        std::uint64_t h =
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(from)) << 32) | static_cast<std::uint32_t>(to);
        h *= 0x9E3779B97F4A7C15ull;
        return h ^ (h >> 31);
    }

    PageArray<Slot> slots_;
    std::size_t capacity_ = 0;
    std::size_t points_;
    std::size_t spread_ = 1;
    std::size_t count_ = 0;
};

}  // namespace tessaly::scene::detail
