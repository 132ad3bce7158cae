#pragma once
// Small helpers shared by the geometry and topology readers: logical flags and the cache key of
// an instance read under one length factor.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "step/StepValue.h"

namespace tessaly::step::detail {

// True only for the enumeration T.
inline bool IsTrue(const StepValue& value) {
    return value.Kind() == StepValueKind::Enumeration && value.String() == std::string_view("T");
}
// False only for an enumeration other than T.
inline bool IsNotFalse(const StepValue& value) {
    return value.Kind() != StepValueKind::Enumeration || value.String() == std::string_view("T");
}

// An instance read under one length factor.
struct ScaledKey {
    double Length;
    std::int32_t Number;
    friend bool operator==(const ScaledKey&, const ScaledKey&) = default;
};

struct ScaledKeyHash {
    std::size_t operator()(const ScaledKey& key) const noexcept {
        // The length factor is the same for almost every key; the number carries the spread.
        const std::uint64_t h =
            std::bit_cast<std::uint64_t>(key.Length) ^
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(key.Number)) * 0x9E3779B97F4A7C15ull);
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

}  // namespace tessaly::step::detail
