#pragma once
// The shortest round-trip decimal digits of a finite, non-zero value, as the number writers lay
// them out in their own plain or exponent forms.
#include <charconv>

namespace tessaly::exporting::detail {

struct ShortestDigits {
    bool Negative = false;
    char Digits[24]{};
    int Count = 0;  // significant digits, trailing zeros removed
    int Scale = 0;  // |value| = 0.d1...dCount x 10^Scale
};

template <class T>
ShortestDigits SplitShortest(T value) noexcept {
    ShortestDigits d;
    char sci[40];
    const auto result = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    const char* p = sci;
    const char* end = result.ptr;
    if (*p == '-') {
        d.Negative = true;
        ++p;
    }
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.') d.Digits[d.Count++] = *p;
    int exponent = 0;
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
    while (d.Count > 1 && d.Digits[d.Count - 1] == '0') --d.Count;
    d.Scale = exponent + 1;
    return d;
}

}  // namespace tessaly::exporting::detail
