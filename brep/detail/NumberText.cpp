/*
 * Turns doubles into text, either with fixed decimals or in the shortest exact form. Both routes
 * handle NaN and infinities first.
 */
#include "brep/detail/NumberText.h"

#include <charconv>
#include <cstdio>

namespace tessaly::brep::detail {

namespace {
const char* SpecialText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    return nullptr;
}
}  // namespace

std::string FixedText(double value) {
    if (const char* special = SpecialText(value)) return special;
    // The largest double has 309 integer digits, so sign, point and six decimals still fit.
    char buffer[400];
    int length = std::snprintf(buffer, sizeof buffer, "%.6f", value);
    std::string text(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
    if (auto dot = text.find('.'); dot != std::string::npos) {
        auto last = text.find_last_not_of('0');
        // "2.500000" becomes "2.5", and "3.000000" loses its point too.
        text.erase(last == dot ? dot : last + 1);
    }
    // Tiny negatives such as -0.0000001 round to "-0".
    if (text == "-0") text = "0";
    return text;
}

std::string ShortestText(double value) {
    if (const char* special = SpecialText(value)) return special;
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (auto e = text.find('e'); e != std::string::npos) text[e] = 'E';
    return text;
}

}  // namespace tessaly::brep::detail
