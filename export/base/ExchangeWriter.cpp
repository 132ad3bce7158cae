/*
 * Settles the header identity once, at construction, and turns numbers into text. Real supplies a
 * local buffer to FormatReal, which lays out the digits from SplitShortest in plain or exponent
 * form.
 */
#include "export/base/ExchangeWriter.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "export/base/ShortestDigits.h"
#include "export/base/detail/RealText.h"

namespace tessaly::exporting {

namespace detail {

// Writes no terminating zero, so the caller must use the returned length, and out must have room
// for the longest text.
std::size_t FormatReal(double value, char* out) noexcept {
    if (!std::isfinite(value) || value == 0) {
        out[0] = '0';
        out[1] = '.';
        return 2;
    }
    const ShortestDigits split = SplitShortest(value);
    const char* digits = split.Digits;
    const int n = split.Count;
    const int s = split.Scale;
    const bool negative = split.Negative;

    std::size_t length = 0;
    auto put = [&](char c) { out[length++] = c; };
    if (negative) put('-');
    bool hasPoint = false;
    // The scale s is the number of digits before the decimal point. 1E14 has s = 15 and stays
    // plain, 1E15 has s = 16 and takes an exponent; 0.0001 with s = -3 is still plain.
    if (s > (n > 15 ? n : 15) || s < -3) {
        put(digits[0]);
        if (n > 1) {
            put('.');
            hasPoint = true;
            for (int i = 1; i < n; ++i) put(digits[i]);
        }
        if (!hasPoint) put('.');
        put('E');
        const int e = s - 1;
        put(e < 0 ? '-' : '+');
        const int magnitude = e < 0 ? -e : e;
        char exp[8];
        auto r = std::to_chars(exp, exp + sizeof exp, magnitude);
        // Pads the exponent to at least two digits, so 5 becomes 05 and 120 stays as it is.
        if (r.ptr - exp < 2) put('0');
        for (const char* q = exp; q < r.ptr; ++q) put(*q);
        return length;
    }
    if (s > 0) {
        // Digits 12 with s = 4 give "1200.", and 125 with s = 2 gives "12.5".
        for (int i = 0; i < s; ++i) put(i < n ? digits[i] : '0');
        put('.');
        for (int i = s; i < n; ++i) put(digits[i]);
    } else {
        put('0');
        put('.');
        // Digits 12 with s = -2 give "0.0012".
        for (int i = 0; i < -s; ++i) put('0');
        for (int i = 0; i < n; ++i) put(digits[i]);
    }
    return length;
}

}  // namespace detail

ExchangeWriter::ExchangeWriter(std::string name, const std::optional<MeshExportMetadata>& metadata,
                               const std::optional<std::string>& originatingSystem)
    : name_(std::move(name)) {
    if (metadata && metadata->Author) author_ = *metadata->Author;
    if (metadata && metadata->Producer)
        producer_ = *metadata->Producer;
    else if (metadata && metadata->Creator)
        producer_ = *metadata->Creator;
    // A text that is present but empty still counts as given. The last branch reads producer_, so
    // that must be set first.
    if (originatingSystem)
        originatingSystem_ = *originatingSystem;
    else if (metadata && metadata->Creator)
        originatingSystem_ = *metadata->Creator;
    else
        originatingSystem_ = producer_;
    timeStamp_ = metadata && metadata->Created ? *metadata->Created : common::DateTime::Now();
}

std::string ExchangeWriter::Real(double value) {
    char buffer[detail::RealTextCapacity];
    return std::string(buffer, detail::FormatReal(value, buffer));
}

}  // namespace tessaly::exporting
