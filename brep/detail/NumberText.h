#pragma once
// Number texts and NaN-aware comparisons shared by the kernel's value types.
#include <cmath>
#include <cstddef>
#include <functional>
#include <string>

namespace tessaly::brep::detail {

// Equal as doubles, except that NaN equals NaN (+0 still equals -0).
inline bool SameDouble(double a, double b) noexcept {
    return a == b || (std::isnan(a) && std::isnan(b));
}

// A hash that agrees with SameDouble: all NaNs hash alike, and so do +0 and -0.
inline std::size_t HashDouble(double value) noexcept {
    if (std::isnan(value)) return 0x7ff8000000000000ull;
    if (value == 0) return 0;
    return std::hash<double>{}(value);
}

inline std::size_t HashCombine(std::size_t seed, std::size_t value) noexcept {
    return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

// At most six decimals without trailing zeros ("0.######"), culture-independent.
std::string FixedText(double value);

// The shortest text that reads back to the same double ("0.01", "1E-05", "Infinity").
std::string ShortestText(double value);

}  // namespace tessaly::brep::detail
