#pragma once
// A colour as a cache key: all four components compared exactly, a NaN equal to a NaN.
#include <cstddef>

#include "export/base/ExchangeMesh.h"

namespace tessaly::exporting::detail {

struct ColorKey {
    ExchangeColor Value;

    friend bool operator==(const ColorKey& a, const ColorKey& b) noexcept {
        auto same = [](float x, float y) { return x == y || (x != x && y != y); };
        return same(a.Value.X, b.Value.X) && same(a.Value.Y, b.Value.Y) && same(a.Value.Z, b.Value.Z) &&
               same(a.Value.W, b.Value.W);
    }
};

struct ColorKeyHash {
    std::size_t operator()(const ColorKey& key) const noexcept {
        return ExchangePoint{key.Value.X, key.Value.Y, key.Value.Z}.Hash() ^
               (ExchangePoint{key.Value.W, 0, 0}.Hash() << 1);
    }
};

}  // namespace tessaly::exporting::detail
