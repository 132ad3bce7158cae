#pragma once
// Number texts of the mesh writers: shortest round-trip decimal forms with "." as the decimal
// point and "E+05"-style exponents, written straight into a string.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tessaly::exporting::detail {

inline constexpr std::size_t NumberTextCapacity = 40;

// The shortest text that reads back to the same single-precision value: plain up to seven
// integer digits (more when the digits need them), else exponent form; 1E-05 below 0.0001.
std::size_t FormatSingle(float value, char* out) noexcept;
// The same for a double, plain up to fifteen integer digits.
std::size_t FormatDouble(double value, char* out) noexcept;

inline void AppendSingle(std::string& text, float value) {
    char buffer[NumberTextCapacity];
    text.append(buffer, FormatSingle(value, buffer));
}
inline void AppendDouble(std::string& text, double value) {
    char buffer[NumberTextCapacity];
    text.append(buffer, FormatDouble(value, buffer));
}

// A single widened to double and, below 1E+16 in magnitude, rounded to six decimals (halves
// to even).
inline double RoundSix(float value) noexcept {
    double d = value;
    if (std::fabs(d) < 1e16) d = std::nearbyint(d * 1e6) / 1e6;
    return d;
}
inline void AppendRoundedSix(std::string& text, float value) {
    AppendDouble(text, RoundSix(value));
}

inline void AppendInteger(std::string& text, std::int64_t value) {
    char buffer[24];
    char* end = buffer + sizeof buffer;
    char* p = end;
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--p = '-';
    // By pointer and length: the iterator form goes through replace, where GCC 12 warns of an
    // overlap that cannot happen.
    text.append(p, static_cast<std::size_t>(end - p));
}

// A colour component (0 to 1) scaled to 0..maximum, rounded halves to even and clamped; NaN
// gives 0.
inline int ColorLevel(float component, int maximum) noexcept {
    if (!(component == component)) return 0;
    const double scaled = std::nearbyint(static_cast<double>(component) * maximum);
    if (scaled <= 0) return 0;
    if (scaled >= maximum) return maximum;
    return static_cast<int>(scaled);
}

}  // namespace tessaly::exporting::detail
