#pragma once
// Open-addressing tables for welding: integer cells to point indices, and point pairs to edge
// indices. Flat arrays, linear probing, power-of-two capacity; no per-entry allocation.
#include <cstdint>
#include <vector>

#include "scene/MeshGeometry.h"

namespace tessaly::scene::detail {

inline std::uint64_t MixCell(std::int32_t x, std::int32_t y, std::int32_t z) {
    std::uint64_t h = static_cast<std::uint32_t>(x) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint32_t>(y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    h ^= static_cast<std::uint32_t>(z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
    h ^= h >> 29;
    return h;
}

// Cell -> value (a point index). Keys are stored beside the values.
class CellTable {
public:
    explicit CellTable(std::size_t expected = 16) { Reserve(expected); }

    void Reserve(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < expected * 2) capacity <<= 1;
        if (capacity > keys_.size()) Rehash(capacity);
    }

    // The value stored for the cell, or -1.
    std::int32_t Find(MeshWeldCell cell) const {
        std::size_t mask = keys_.size() - 1;
        for (std::size_t i = MixCell(cell.X, cell.Y, cell.Z) & mask;; i = (i + 1) & mask) {
            if (values_[i] < 0) return -1;
            if (keys_[i] == cell) return values_[i];
        }
    }

    // The value already stored for the cell, or stores `value` and returns it.
    std::int32_t FindOrAdd(MeshWeldCell cell, std::int32_t value) {
        if ((count_ + 1) * 2 > keys_.size()) Rehash(keys_.size() * 2);
        std::size_t mask = keys_.size() - 1;
        for (std::size_t i = MixCell(cell.X, cell.Y, cell.Z) & mask;; i = (i + 1) & mask) {
            if (values_[i] < 0) {
                keys_[i] = cell;
                values_[i] = value;
                ++count_;
                return value;
            }
            if (keys_[i] == cell) return values_[i];
        }
    }

    std::size_t Count() const { return count_; }

    template <typename F>
    void ForEach(F&& f) const {
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            if (values_[i] >= 0) f(keys_[i], values_[i]);
        }
    }

private:
    void Rehash(std::size_t capacity) {
        std::vector<MeshWeldCell> oldKeys(capacity);
        std::vector<std::int32_t> oldValues(capacity, -1);
        oldKeys.swap(keys_);
        oldValues.swap(values_);
        std::size_t mask = capacity - 1;
        for (std::size_t j = 0; j < oldKeys.size(); ++j) {
            if (oldValues[j] < 0) continue;
            const auto& c = oldKeys[j];
            std::size_t i = MixCell(c.X, c.Y, c.Z) & mask;
            while (values_[i] >= 0) i = (i + 1) & mask;
            keys_[i] = c;
            values_[i] = oldValues[j];
        }
    }

    std::vector<MeshWeldCell> keys_;
    std::vector<std::int32_t> values_;
    std::size_t count_ = 0;
};

// (from, to) -> edge index; the key is read back from the caller's edge list, so a slot holds
// only the index.
class EdgeTable {
public:
    explicit EdgeTable(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity * 7 < expected * 10) capacity <<= 1;
        slots_.assign(capacity, -1);
    }

    static std::uint64_t Hash(std::int32_t from, std::int32_t to) {
        std::uint64_t h = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(from)) << 32) |
                          static_cast<std::uint32_t>(to);
        h *= 0x9E3779B97F4A7C15ull;
        return h ^ (h >> 31);
    }

    // The slot for the key: holding its edge index, or empty (-1) where it goes.
    // keyOf(index) returns the (from, to) pair of a stored edge.
    template <typename KeyOf>
    std::int32_t& Slot(std::int32_t from, std::int32_t to, KeyOf&& keyOf) {
        std::size_t mask = slots_.size() - 1;
        for (std::size_t i = Hash(from, to) & mask;; i = (i + 1) & mask) {
            std::int32_t index = slots_[i];
            if (index < 0) return slots_[i];
            auto key = keyOf(index);
            if (key.first == from && key.second == to) return slots_[i];
        }
    }

    // Call after storing into an empty slot; grows when the table gets too full.
    template <typename KeyOf>
    void Added(KeyOf&& keyOf) {
        if (++count_ * 10 <= slots_.size() * 7) return;
        std::vector<std::int32_t> old(slots_.size() * 2, -1);
        old.swap(slots_);
        std::size_t mask = slots_.size() - 1;
        for (std::int32_t index : old) {
            if (index < 0) continue;
            auto key = keyOf(index);
            std::size_t i = Hash(key.first, key.second) & mask;
            while (slots_[i] >= 0) i = (i + 1) & mask;
            slots_[i] = index;
        }
    }

private:
    std::vector<std::int32_t> slots_;
    std::size_t count_ = 0;
};

}  // namespace tessaly::scene::detail
