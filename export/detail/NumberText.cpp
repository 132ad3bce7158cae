/*
 * Turns floats and doubles into text through one shared template, which differs between them only
 * in how many integer digits stay plain. Special values are answered first; the rest are split
 * into digits and a scale that picks the layout. The caller supplies a large enough buffer and
 * must use the returned length, as no terminator is written.
 */
#include "export/detail/NumberText.h"

#include "export/base/ShortestDigits.h"

#include <charconv>

namespace tessaly::exporting::detail {

namespace {

// Lays out the shortest digits of a value in the plain or the exponent form; `plainDigits`
// is the number of integer digits up to which the plain form is kept.
template <class T>
std::size_t FormatShortest(T value, int plainDigits, char* out) noexcept {
    std::size_t length = 0;
    auto put = [&](char c) { out[length++] = c; };
    auto puts = [&](const char* s) {
        while (*s) put(*s++);
    };
    if (value != value) {
        puts("NaN");
        return length;
    }
    if (std::isinf(value)) {
        puts(value < 0 ? "-Infinity" : "Infinity");
        return length;
    }
    if (value == 0) {
        // Negative zero equals 0, so only the sign bit tells it apart; it gives "-0".
        if (std::signbit(value)) put('-');
        put('0');
        return length;
    }
    const ShortestDigits split = SplitShortest(value);
    if (split.Negative) put('-');
    const char* digits = split.Digits;
    const int n = split.Count;
    const int s = split.Scale;

    // The scale is where the point falls in the digits: 12.5 has digits 125 and scale 2. For a
    // float, 1e7 has scale 8 and one digit, giving "1E+07", while 16777216 needs all eight digits
    // and stays plain.
    if (s > (n > plainDigits ? n : plainDigits) || s < -3) {
        put(digits[0]);
        if (n > 1) {
            put('.');
            for (int i = 1; i < n; ++i) put(digits[i]);
        }
        put('E');
        // One less than the scale, because one digit stands before the point.
        const int e = s - 1;
        put(e < 0 ? '-' : '+');
        const int magnitude = e < 0 ? -e : e;
        if (magnitude < 10) put('0');
        char exp[8];
        auto r = std::to_chars(exp, exp + sizeof exp, magnitude);
        for (const char* q = exp; q < r.ptr; ++q) put(*q);
        return length;
    }
    if (s > 0) {
        // Zeros fill up to the point: digits 12 with scale 4 give "1200".
        for (int i = 0; i < s; ++i) put(i < n ? digits[i] : '0');
        if (n > s) {
            put('.');
            for (int i = s; i < n; ++i) put(digits[i]);
        }
    } else {
        put('0');
        put('.');
        // Digit 5 with scale -1 gives "0.05".
        for (int i = 0; i < -s; ++i) put('0');
        for (int i = 0; i < n; ++i) put(digits[i]);
    }
    return length;
}

}  // namespace

std::size_t FormatSingle(float value, char* out) noexcept {
    return FormatShortest(value, 7, out);
}

std::size_t FormatDouble(double value, char* out) noexcept {
    // A double needs at most 17 digits, so the longest text is 24 characters, such as
    // -1.7976931348623157E+308.
    return FormatShortest(value, 15, out);
}

}  // namespace tessaly::exporting::detail
