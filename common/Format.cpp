/*
 * Formats numbers, dates and simple values as text for a culture. FormatArgs reads a composite
 * string and passes each item to FormatValue, which chooses the number or the date path by the
 * argument's kind. Numbers become decimal digit strings, are rounded there by ShiftAndRound, and
 * are then laid out by a standard letter or a custom pattern. Dates turn a one-letter format into
 * a pattern that CustomDate walks. Malformed formats throw FormatError, and no state is kept
 * between calls.
 */
#include "common/Format.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace tessaly::common {

namespace {

// The largest precision a standard format may ask for, which bounds the zero padding: "F1000" is
// accepted and "F1001" is refused.
constexpr int MaxPrecision = 1000;

[[noreturn]] void ThrowBadFormat() {
    throw FormatError("Input string was not in a correct format.");
}
[[noreturn]] void ThrowBadSpecifier() {
    throw FormatError("Format specifier was invalid.");
}

// A number reduced to what the formatting rules need.
struct Number {
    bool isInteger = false;
    bool negative = false;
    std::string digits;  // integers: the magnitude in decimal, no leading zeros ("" for zero)
    double value = 0;    // floating values
    bool single = false;
    std::uint64_t raw = 0;  // integers: the bits for X
    int bits = 64;
};

// Zero gives an empty string, so callers test for zero with empty() and put in the "0" themselves
// where it has to be shown.
std::string UnsignedDigits(std::uint64_t value) {
    if (value == 0) return {};
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

std::optional<Number> AsNumber(const FormatArg& arg) {
    Number n;
    switch (arg.GetKind()) {
        case FormatArg::Kind::Signed: {
            std::int64_t value = arg.SignedValue();
            n.isInteger = true;
            n.negative = value < 0;
            // The subtraction is done unsigned because the smallest 64-bit value has no positive
            // counterpart in the signed type.
            n.digits =
                UnsignedDigits(n.negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value));
            n.raw = static_cast<std::uint64_t>(value);
            n.bits = arg.Bits();
            return n;
        }
        case FormatArg::Kind::Unsigned:
            n.isInteger = true;
            n.digits = UnsignedDigits(arg.UnsignedValue());
            n.raw = arg.UnsignedValue();
            n.bits = arg.Bits();
            return n;
        case FormatArg::Kind::Double:
        case FormatArg::Kind::Single:
            n.value = arg.Real();
            n.single = arg.GetKind() == FormatArg::Kind::Single;
            // signbit also reports negative zero, which a comparison with 0 would miss; the
            // general form needs it.
            n.negative = std::signbit(n.value);
            return n;
        default:
            return std::nullopt;
    }
}

// A non-negative decimal as text: integer digits without leading zeros and fraction digits.
struct Decimal {
    std::string integer;
    std::string fraction;
    // Empty parts count as zero too. Callers use this after rounding to leave the sign off a value
    // whose shown digits are all zero.
    bool IsZero() const {
        return std::all_of(integer.begin(), integer.end(), [](char c) { return c == '0'; }) &&
               std::all_of(fraction.begin(), fraction.end(), [](char c) { return c == '0'; });
    }
};

void StripLeadingZeros(std::string& digits) {
    std::size_t first = digits.find_first_not_of('0');
    digits.erase(0, first == std::string::npos ? digits.size() : first);
}

// Moves the decimal point of the exact value integer.fraction by `shift` places to the right and
// rounds to `decimals` places, halves to even.
Decimal ShiftAndRound(std::string integer, std::string fraction, int decimals, int shift) {
    // The digits are joined and the point is kept as an index. "1" and "2345" moved by 2 become
    // "12345" with the point at 3, that is 123.45.
    std::string all = integer + fraction;
    long point = static_cast<long>(integer.size()) + shift;
    if (point < 0) {
        // The point lies left of the first digit, so zeros fill the gap: "5" moved by -3 has its
        // point at -2, becomes "005" and reads as .005.
        all.insert(0, static_cast<std::size_t>(-point), '0');
        point = 0;
    }
    // The point lies beyond the last digit: "5" moved by 2 needs three integer digits and becomes
    // "500".
    if (point > static_cast<long>(all.size())) all.append(static_cast<std::size_t>(point) - all.size(), '0');
    Decimal result{all.substr(0, static_cast<std::size_t>(point)), all.substr(static_cast<std::size_t>(point))};
    auto keep = static_cast<std::size_t>(decimals);
    if (result.fraction.size() <= keep) {
        // Nothing is lost here, so zeros fill the fraction up to the requested length and no
        // rounding is needed.
        result.fraction.append(keep - result.fraction.size(), '0');
    } else {
        char next = result.fraction[keep];
        bool restNonZero = result.fraction.find_first_not_of('0', keep + 1) != std::string::npos;
        result.fraction.resize(keep);
        // With no decimals kept, the digit before the cut is the last integer digit; a missing one
        // counts as 0 and is therefore even.
        char last = keep > 0 ? result.fraction.back() : (result.integer.empty() ? '0' : result.integer.back());
        // An exact half goes up only from an odd digit: at no decimals 2.5 gives 2 and 3.5 gives
        // 4, while 2.51 gives 3 because of the rest after the 5.
        bool up = next > '5' || (next == '5' && (restNonZero || (last - '0') % 2 == 1));
        if (up) {
            // Both parts are joined so that a carry can cross the point: 1.96 at one place keeps
            // "19", which becomes "20" and is split again as 2.0.
            std::string digits = result.integer + result.fraction;
            int i = static_cast<int>(digits.size()) - 1;
            while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') digits[static_cast<std::size_t>(i--)] = '0';
            if (i >= 0) {
                ++digits[static_cast<std::size_t>(i)];
            } else {
                // All digits were nines and are zeros now, so the carry needs a new first digit:
                // "99" becomes "100".
                digits.insert(digits.begin(), '1');
            }
            // Split by counting from the right, since the carry may have added a digit on the
            // left.
            result.integer = digits.substr(0, digits.size() - keep);
            result.fraction = digits.substr(digits.size() - keep);
        }
    }
    StripLeadingZeros(result.integer);
    return result;
}

// Significant digits and the decimal exponent of the first one.
struct Scientific {
    std::string digits;
    int exponent = 0;
};

// Drops the point and keeps the digits: "1.2345e+02" gives "12345" with exponent 2.
Scientific FromScientificText(std::string_view text) {
    Scientific s;
    auto e = text.find_first_of("eE");
    for (char c : text.substr(0, e)) {
        if (c >= '0' && c <= '9') s.digits.push_back(c);
    }
    if (e != std::string_view::npos) {
        auto exponent = text.substr(e + 1);
        // from_chars accepts a minus sign but no plus sign.
        if (!exponent.empty() && exponent.front() == '+') exponent.remove_prefix(1);
        std::from_chars(exponent.data(), exponent.data() + exponent.size(), s.exponent);
    }
    return s;
}

// The shortest digits that read back as the same value: the decimal a person sees, and the one
// that every rounding works on (so 2.675 rounds like the decimal 2.675, not like 2.67499999...).
Scientific ShortestDigits(const Number& n) {
    double magnitude = std::fabs(n.value);
    if (magnitude == 0) return {"0", 0};
    char buffer[64];
    // A single value is converted at its own width. As a double, 0.1f would show digits such as
    // 0.10000000149 that the float never distinguished.
    char* end = n.single ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(magnitude),
                                         std::chars_format::scientific)
                               .ptr
                         : std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific).ptr;
    return FromScientificText(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

// The number times 10^shift, rounded to `decimals` places.
Decimal Rounded(const Number& n, int decimals, int shift) {
    if (n.isInteger) return ShiftAndRound(n.digits, {}, decimals, shift);
    // For 1234.5 this gives "12345" with exponent 3. A percent format adds a shift of 2, so the
    // point moves by 5 in all and the value reads 123450.
    Scientific s = ShortestDigits(n);
    // digits d1 d2 d3 ... with the point after d1, moved by the exponent.
    return ShiftAndRound(s.digits.substr(0, 1), s.digits.substr(1), decimals, shift + s.exponent);
}

// Rounds digits to `count` significant digits, halves to even.
Scientific RoundSignificant(Scientific s, int count) {
    // Shorter digit strings come back unpadded; a caller that needs a fixed length adds the zeros.
    if (static_cast<int>(s.digits.size()) <= count) return s;
    // One digit stands before the point, so count - 1 decimals leave count significant digits.
    Decimal d = ShiftAndRound(s.digits.substr(0, 1), s.digits.substr(1), count - 1, 0);
    std::string all = d.integer + d.fraction;
    if (d.integer.size() > 1) ++s.exponent;  // 9.99 rounded up to 10.0
    // A carry leaves one digit too many, always a zero: 9.99 at two digits gives "100", cut to
    // "10" with the exponent raised by one.
    all.resize(static_cast<std::size_t>(count));
    s.digits = all;
    return s;
}

// A count of zero or less means all digits. An integer's exponent is its length less one, so 12345
// has exponent 4.
Scientific SignificantDigits(const Number& n, int count) {
    if (n.isInteger) {
        if (n.digits.empty()) return {"0", 0};
        Scientific s{n.digits, static_cast<int>(n.digits.size()) - 1};
        return count > 0 ? RoundSignificant(s, count) : s;
    }
    Scientific s = ShortestDigits(n);
    return count > 0 ? RoundSignificant(s, count) : s;
}

// For each of `count` integer digits, whether a group separator follows it.
std::vector<bool> GroupCuts(std::size_t count, const NumberFormatInfo& info) {
    std::vector<bool> after(count, false);
    std::size_t position = 0;  // digits counted from the right
    std::size_t index = 0;
    int size = info.GroupSizes.empty() ? 0 : info.GroupSizes[0];
    // A size of 0 ends the grouping: sizes 3 and 0 turn 1234567 into 1234,567. An empty list gives
    // no cuts at all.
    while (size > 0) {
        position += static_cast<std::size_t>(size);
        // Stops before a cut would fall in front of the first digit, so 123 stays whole.
        if (position >= count) break;
        after[count - position - 1] = true;
        // The last size repeats for the remaining digits. Sizes 3 and 2 turn 1234567 into
        // 12,34,567.
        if (index + 1 < info.GroupSizes.size()) size = info.GroupSizes[++index];
    }
    return after;
}

std::string Grouped(const std::string& digits, const NumberFormatInfo& info) {
    std::vector<bool> after = GroupCuts(digits.size(), info);
    std::string result;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        result.push_back(digits[i]);
        if (after[i]) result += info.GroupSeparator;
    }
    return result;
}

std::string FixedText(const Decimal& d, const NumberFormatInfo& info, bool group) {
    // Zero's integer part is empty after rounding, so the "0" before the point is supplied here.
    // Without fraction digits the separator is left out as well.
    std::string integer = d.integer.empty() ? "0" : d.integer;
    std::string text = group ? Grouped(integer, info) : integer;
    if (!d.fraction.empty()) text += info.DecimalSeparator + d.fraction;
    return text;
}

// Takes the text without its sign. Pattern 1 and unlisted numbers put the sign directly in front.
std::string NegativeNumber(const std::string& n, const NumberFormatInfo& info) {
    switch (info.NumberNegativePattern) {
        case 0:
            return "(" + n + ")";
        case 2:
            return info.NegativeSign + " " + n;
        case 3:
            return n + info.NegativeSign;
        case 4:
            return n + " " + info.NegativeSign;
        default:
            return info.NegativeSign + n;
    }
}

// Takes the number without its sign and places number, symbol and sign by the culture's pattern.
// Positive and negative values have separate pattern numbers, and unlisted ones use the form of
// pattern 0, with a space before the symbol.
std::string PercentText(const std::string& n, bool negative, const NumberFormatInfo& info) {
    const std::string& p = info.PercentSymbol;
    const std::string& s = info.NegativeSign;
    if (!negative) {
        switch (info.PercentPositivePattern) {
            case 1:
                return n + p;
            case 2:
                return p + n;
            case 3:
                return p + " " + n;
            default:
                return n + " " + p;
        }
    }
    switch (info.PercentNegativePattern) {
        case 1:
            return s + n + p;
        case 2:
            return s + p + n;
        case 3:
            return p + s + n;
        case 4:
            return p + n + s;
        case 5:
            return n + s + p;
        case 6:
            return n + p + s;
        case 7:
            return s + p + " " + n;
        case 8:
            return n + " " + p + s;
        case 9:
            return p + " " + n + s;
        case 10:
            return p + " " + s + n;
        case 11:
            return n + s + " " + p;
        default:
            return s + n + " " + p;
    }
}

// Pads the exponent to a minimum length but never shortens it. Exponent 3 becomes "E+003" at three
// digits and "E+03" at two; exponent 0 starts as an empty string and consists of padding only.
std::string ExponentText(int exponent, char letter, int minDigits, bool plusSign, const NumberFormatInfo& info) {
    std::string digits = UnsignedDigits(static_cast<std::uint64_t>(std::abs(exponent)));
    if (digits.size() < static_cast<std::size_t>(minDigits))
        digits.insert(0, static_cast<std::size_t>(minDigits) - digits.size(), '0');
    std::string text(1, letter);
    if (exponent < 0) {
        text += info.NegativeSign;
    } else if (plusSign) {
        text += info.PositiveSign;
    }
    return text + digits;
}

// Digits in general form: fixed unless the exponent is at least `limit` or below -4.
std::string GeneralText(Scientific s, int limit, char letter, const NumberFormatInfo& info) {
    while (s.digits.size() > 1 && s.digits.back() == '0') s.digits.pop_back();
    if (s.digits == "0") return "0";
    // Small values stay fixed down to 0.0001, whose exponent is -4; 0.00001 becomes "1E-05".
    if (s.exponent >= limit || s.exponent < -4) {
        std::string text = s.digits.substr(0, 1);
        if (s.digits.size() > 1) text += info.DecimalSeparator + s.digits.substr(1);
        return text + ExponentText(s.exponent, letter, 2, true, info);
    }
    if (s.exponent < 0) {
        // The zeros after the point number one less than the exponent's size: "25" with exponent
        // -3 gives 0.0025.
        return "0" + info.DecimalSeparator + std::string(static_cast<std::size_t>(-s.exponent - 1), '0') + s.digits;
    }
    auto integerCount = static_cast<std::size_t>(s.exponent) + 1;
    // Digits that end before the point are filled up with zeros: "12" with exponent 3 gives 1200.
    if (s.digits.size() <= integerCount) return s.digits + std::string(integerCount - s.digits.size(), '0');
    return s.digits.substr(0, integerCount) + info.DecimalSeparator + s.digits.substr(integerCount);
}

std::string WithSign(std::string text, bool negative, const NumberFormatInfo& info) {
    return negative ? info.NegativeSign + text : text;
}

std::string StandardNumber(const Number& n, char letter, std::optional<int> precision, const NumberFormatInfo& info) {
    // Clearing this bit turns an ASCII letter into upper case. The original letter is kept, since
    // it decides the case of hexadecimal digits and of the exponent sign.
    char upper = static_cast<char>(letter & ~0x20);
    // Has to come before the digit work, because infinities and NaN have no digits to round. It
    // also means that the format letter has no effect on them.
    if (!n.isInteger && !std::isfinite(n.value)) {
        if (std::isnan(n.value)) return info.NaNSymbol;
        return n.value > 0 ? info.PositiveInfinitySymbol : info.NegativeInfinitySymbol;
    }
    switch (upper) {
        case 'D': {
            if (!n.isInteger) ThrowBadSpecifier();
            std::string digits = n.digits.empty() ? "0" : n.digits;
            // Precision is a minimum digit count here and the sign is added afterwards: -5 with
            // "D3" gives "-005".
            if (precision && digits.size() < static_cast<std::size_t>(*precision)) {
                digits.insert(0, static_cast<std::size_t>(*precision) - digits.size(), '0');
            }
            return WithSign(digits, n.negative, info);
        }
        case 'X': {
            if (!n.isInteger) ThrowBadSpecifier();
            // Cuts the sign-extended value back to the argument's own width, so a 32-bit -1 gives
            // FFFFFFFF and not sixteen digits. The full width is handled apart because shifting by
            // 64 is undefined.
            std::uint64_t bits = n.bits >= 64 ? n.raw : n.raw & ((std::uint64_t{1} << n.bits) - 1);
            char buffer[24];
            auto end = std::to_chars(buffer, buffer + sizeof buffer, bits, 16).ptr;
            std::string digits(buffer, end);
            // to_chars writes lower-case digits, so only a capital X needs the conversion.
            if (letter == 'X')
                std::transform(digits.begin(), digits.end(), digits.begin(),
                               [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
            if (precision && digits.size() < static_cast<std::size_t>(*precision)) {
                digits.insert(0, static_cast<std::size_t>(*precision) - digits.size(), '0');
            }
            return digits;
        }
        case 'F':
        case 'N': {
            Decimal d = Rounded(n, precision.value_or(info.NumberDecimalDigits), 0);
            std::string text = FixedText(d, info, upper == 'N');
            // The sign depends on the rounded digits: -0.004 with "F2" gives "0.00".
            if (!n.negative || d.IsZero()) return text;
            // Only N follows the culture's negative pattern; F puts the sign in front.
            return upper == 'N' ? NegativeNumber(text, info) : info.NegativeSign + text;
        }
        case 'P': {
            // The shift of 2 multiplies by 100 in the digits, before rounding: 0.1234 with "P1"
            // has the digits 12.3.
            Decimal d = Rounded(n, precision.value_or(info.PercentDecimalDigits), 2);
            return PercentText(FixedText(d, info, true), n.negative && !d.IsZero(), info);
        }
        case 'E': {
            int decimals = precision.value_or(6);
            // One digit stands before the point, so the significant digits are one more than the
            // decimals.
            Scientific s = SignificantDigits(n, decimals + 1);
            // Short values need trailing zeros: 1.5 with six decimals becomes "1500000", shown as
            // 1.500000E+000.
            s.digits.resize(static_cast<std::size_t>(decimals) + 1, '0');
            std::string text = s.digits.substr(0, 1);
            if (decimals > 0) text += info.DecimalSeparator + s.digits.substr(1);
            text += ExponentText(s.exponent, letter, 3, true, info);
            bool zero = s.digits.find_first_not_of('0') == std::string::npos;
            return WithSign(text, n.negative && !zero, info);
        }
        case 'G':
        case 'R': {
            // R ignores a precision, which keeps all digits that are needed to read the value
            // back.
            int count = upper == 'G' ? precision.value_or(0) : 0;
            char e = letter == 'g' ? 'e' : 'E';
            // An integer without a precision is written in full, however long, and does not switch
            // to an exponent.
            if (n.isInteger && count == 0) return WithSign(n.digits.empty() ? "0" : n.digits, n.negative, info);
            Scientific s = SignificantDigits(n, count);
            // With a precision, that is also the switch point: 123456 with "G3" gives 1.23E+05.
            // Without one, a double changes to an exponent from 1E+15 on and a single from 1E+07
            // on.
            int limit = count > 0 ? count : (n.isInteger ? 1 << 30 : (n.single ? 7 : 15));
            std::string text = GeneralText(s, limit, e, info);
            // Negative zero keeps its sign in the general form, as the round-trip text must.
            return WithSign(text, n.negative && (text != "0" || !n.isInteger), info);
        }
        default:
            ThrowBadSpecifier();
    }
}

// Standard numeric format: one letter and an optional precision of digits.
bool IsStandard(std::string_view format) {
    // "N2" is a standard format, while "0.00" and "N2x" are custom patterns.
    if (format.empty() || !std::isalpha(static_cast<unsigned char>(format[0]))) return false;
    return std::all_of(format.begin() + 1, format.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<int> ParsePrecision(std::string_view digits) {
    // No digits is different from a precision of 0: each letter then uses its own default.
    if (digits.empty()) return std::nullopt;
    int value = 0;
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars reports a digit run too long for an int through its error code, so that is
    // refused along with values above the limit.
    if (result.ec != std::errc() || value > MaxPrecision) ThrowBadSpecifier();
    return value;
}

// The sign takes three bytes in UTF-8, so patterns are compared with it by substring and the scan
// then steps over all three.
constexpr std::string_view PerMille = "\xE2\x80\xB0";

// Splits a custom pattern at ';' outside quotes and escapes.
std::vector<std::string_view> Sections(std::string_view format) {
    std::vector<std::string_view> sections;
    std::size_t start = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c == '\\') {
            // Steps over the escaped character, so an escaped semicolon does not split the
            // pattern.
            ++i;
        } else if (c == '\'' || c == '"') {
            auto close = format.find(c, i + 1);
            // A quote that is not closed extends to the end of the pattern.
            i = close == std::string_view::npos ? format.size() : close;
        } else if (c == ';') {
            sections.push_back(format.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last section is added even when empty, so callers can read the first entry without a
    // check.
    sections.push_back(format.substr(std::min(start, format.size())));
    return sections;
}

// The digit placeholders of a custom number section and what its other characters ask for.
struct Placeholders {
    int integerSlots = 0;
    int minimumInteger = 0;  // integer digits always shown ('0' slots from the first on)
    int fractionSlots = 0;
    int lastFractionZero = 0;  // fraction digits always shown
    int shift = 0;             // decimal places the value moves: '%', per mille, scaling commas
    bool grouping = false;
};

Placeholders ReadPlaceholders(std::string_view section) {
    Placeholders p;
    // The index of the first '0' slot stays -1 while none was seen. Commas are pending until the
    // next character tells whether they group or scale.
    int firstIntegerZero = -1, pendingCommas = 0, scalingCommas = 0;
    bool seenPoint = false;
    for (std::size_t i = 0; i < section.size(); ++i) {
        char c = section[i];
        if (c == '\\') {
            ++i;
        } else if (c == '\'' || c == '"') {
            auto close = section.find(c, i + 1);
            i = close == std::string_view::npos ? section.size() : close;
        } else if (c == '0' || c == '#') {
            if (seenPoint) {
                ++p.fractionSlots;
                // Remembers the position of the last '0', not their number: "0.0#0#" has four
                // fraction slots and always shows three digits.
                if (c == '0') p.lastFractionZero = p.fractionSlots;
            } else {
                // A comma between two integer slots asks for grouping, as in "#,##0". Clearing the
                // pending count keeps it from scaling the value as well.
                if (pendingCommas > 0 && p.integerSlots > 0) p.grouping = true;
                pendingCommas = 0;
                if (c == '0' && firstIntegerZero < 0) firstIntegerZero = p.integerSlots;
                ++p.integerSlots;
            }
        } else if (c == ',' && !seenPoint) {
            // Commas in front of the first slot have no effect.
            if (p.integerSlots > 0) ++pendingCommas;
        } else if (c == '.' && !seenPoint) {
            seenPoint = true;
            // Commas directly before the point scale the value. Those at the end of the integer
            // slots do the same in a pattern without a point, which is settled after the loop.
            scalingCommas = pendingCommas;
            pendingCommas = 0;
        } else if (c == '%') {
            p.shift += 2;
        } else if (section.substr(i, PerMille.size()) == PerMille) {
            p.shift += 3;
            i += PerMille.size() - 1;
        }
    }
    if (!seenPoint) scalingCommas = pendingCommas;
    // Each scaling comma divides by 1000: 1234567 with "0,,.0" moves by -6 places and gives 1.2.
    p.shift -= 3 * scalingCommas;
    // From the first '0' on, each integer slot shows a digit, even a '#': "#00" always shows two
    // digits and "0##" three.
    p.minimumInteger = firstIntegerZero < 0 ? 0 : p.integerSlots - firstIntegerZero;
    return p;
}

// Writes the pattern: the integer digits go right-aligned into the integer slots, extra ones at
// the first slot; a '#' slot without a digit shows nothing.
std::string WritePattern(std::string_view section, int integerSlots, const std::string& integer,
                         const std::vector<bool>& cutAfter, const std::string& fraction, const NumberFormatInfo& info) {
    std::string out;
    const long digitCount = static_cast<long>(integer.size());
    long slot = 0;
    std::size_t fractionIndex = 0;
    bool inFraction = false;
    // Writes the digits from one index up to another. Slots that lie left of the first digit give
    // negative indices, which the lower bound and the loop condition turn into no output.
    auto emitIntegerDigits = [&](long from, long to) {
        for (long k = std::max(from, 0L); k < to; ++k) {
            out.push_back(integer[static_cast<std::size_t>(k)]);
            if (cutAfter[static_cast<std::size_t>(k)]) out += info.GroupSeparator;
        }
    };
    for (std::size_t i = 0; i < section.size(); ++i) {
        char c = section[i];
        if (c == '\\') {
            // A backslash at the very end has nothing to escape and shows nothing.
            if (i + 1 < section.size()) out.push_back(section[++i]);
        } else if (c == '\'' || c == '"') {
            auto close = section.find(c, i + 1);
            std::size_t end = close == std::string_view::npos ? section.size() : close;
            out.append(section.substr(i + 1, end - i - 1));
            i = end;
        } else if (c == '0' || c == '#') {
            if (inFraction) {
                if (fractionIndex < fraction.size()) out.push_back(fraction[fractionIndex]);
                // Counts the slot even when its digit was trimmed, so later slots keep their
                // places.
                ++fractionIndex;
            } else {
                // Slots are matched from the right. With 1234 and the pattern "0-00", the first
                // slot ends at digit index 1 and takes "12", and the others take "3" and "4",
                // which gives 12-34.
                long last = digitCount - integerSlots + slot;  // the digit this slot shows
                emitIntegerDigits(slot == 0 ? 0 : last, last + 1);
                ++slot;
            }
        } else if (c == '.' && !inFraction) {
            inFraction = true;
            // A pattern such as ".00" has no integer slot, so the integer digits go just before
            // the point: 12.5 gives "12.50", while 0.5 gives ".50".
            if (integerSlots == 0) emitIntegerDigits(0, digitCount);
            // The separator depends on the digits left after trimming: 5 with "0.##" gives "5"
            // without a point.
            if (!fraction.empty()) out += info.DecimalSeparator;
        } else if (c == ',') {
            // a grouping or scaling marker, not shown
        } else if (c == '%') {
            out += info.PercentSymbol;
        } else if (section.substr(i, PerMille.size()) == PerMille) {
            out += info.PerMilleSymbol;
            i += PerMille.size() - 1;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string CustomNumber(const Number& n, std::string_view format, const NumberFormatInfo& info) {
    // Infinities and NaN cannot fill slots, so their culture symbols are returned and the
    // pattern's literal text is dropped.
    if (!n.isInteger && !std::isfinite(n.value)) return StandardNumber(n, 'G', std::nullopt, info);
    auto sections = Sections(format);
    // Tests the value before rounding, so a small value that merely rounds to zero does not select
    // the zero section.
    bool isZero = n.isInteger ? n.digits.empty() : n.value == 0;
    std::string_view section = sections[0];
    bool signInPattern = false;
    // A section for negative values supplies its own sign: -5 with "0;(0)" gives "(5)". If that
    // section is empty, the first one is used and the sign is added.
    if (n.negative && !isZero && sections.size() >= 2 && !sections[1].empty()) {
        section = sections[1];
        signInPattern = true;
    } else if (isZero && sections.size() >= 3 && !sections[2].empty()) {
        section = sections[2];
    }

    Placeholders p = ReadPlaceholders(section);
    // The section has to be chosen first, since its slots, percent signs and commas set the
    // rounding and the shift.
    Decimal d = Rounded(n, p.fractionSlots, p.shift);
    std::string integer = d.integer;
    // Zeros fill the always-shown integer slots: 7 with "000" becomes "007".
    if (integer.size() < static_cast<std::size_t>(p.minimumInteger)) {
        integer.insert(0, static_cast<std::size_t>(p.minimumInteger) - integer.size(), '0');
    }
    std::string fraction = d.fraction;
    // Rounding filled all fraction slots; zeros beyond the last '0' slot go again. 1.5 with
    // "0.0##" is rounded to 1.500 and shown as 1.5.
    while (fraction.size() > static_cast<std::size_t>(p.lastFractionZero) && fraction.back() == '0')
        fraction.pop_back();
    bool shownZero = d.IsZero();
    // Computed after the zero padding, so added zeros are grouped too: 7 with "0,000" gives
    // "0,007". There has to be one entry per integer digit, as WritePattern reads it by digit
    // index.
    std::vector<bool> cutAfter = p.grouping ? GroupCuts(integer.size(), info) : std::vector<bool>(integer.size());

    std::string out = WritePattern(section, p.integerSlots, integer, cutAfter, fraction, info);
    // The sign goes before the whole output, literal text included: -5 with "$0" gives "-$5". It
    // is left out when the rounded digits are all zero.
    if (n.negative && !signInPattern && !shownZero) out.insert(0, info.NegativeSign);
    return out;
}

std::string FormatNumber(const Number& n, std::string_view format, const CultureInfo& culture) {
    const NumberFormatInfo& info = culture.NumberFormat;
    // An empty format means the general form. Otherwise the standard test comes first, so a single
    // letter is never taken as literal text of a custom pattern.
    if (format.empty()) return StandardNumber(n, 'G', std::nullopt, info);
    if (IsStandard(format)) return StandardNumber(n, format[0], ParsePrecision(format.substr(1)), info);
    return CustomNumber(n, format, info);
}

// Dates.

void AppendPadded(std::string& out, long value, int width) {
    // The width counts digits only and is a minimum: 5 at width 2 gives "05", and a longer value
    // is written whole.
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (digits.size() < static_cast<std::size_t>(width))
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    if (value < 0) out.push_back('-');
    out += digits;
}

// Returns at least 1 for a valid index, which guarantees that CustomDate moves forward.
int RepeatCount(std::string_view format, std::size_t i) {
    std::size_t j = i;
    while (j < format.size() && format[j] == format[i]) ++j;
    return static_cast<int>(j - i);
}

void AppendOffset(std::string& out, int offsetMinutes, int count) {
    out.push_back(offsetMinutes < 0 ? '-' : '+');
    // The sign is written on its own because dividing loses it: -30 minutes has the hour part 0
    // but has to read "-00:30".
    int magnitude = std::abs(offsetMinutes);
    // The count selects the form: -330 minutes gives "-5" for one letter, "-05" for two and
    // "-05:30" for three.
    if (count == 1) {
        out += std::to_string(magnitude / 60);
    } else {
        AppendPadded(out, magnitude / 60, 2);
        if (count >= 3) {
            out.push_back(':');
            AppendPadded(out, magnitude % 60, 2);
        }
    }
}

std::string CustomDate(const DateTime& value, std::string_view format, const DateTimeFormatInfo& info) {
    std::string out;
    for (std::size_t i = 0; i < format.size();) {
        char c = format[i];
        // Both the length of the letter run and the step to the next position. Cases that take a
        // different number of characters overwrite it.
        int count = RepeatCount(format, i);
        switch (c) {
            case 'y': {
                int year = value.Year();
                // One or two letters show the year within its century: 2005 gives "5" or "05".
                // From three letters on the full year is written, padded to the count.
                if (count <= 2) {
                    AppendPadded(out, year % 100, count);
                } else {
                    AppendPadded(out, year, count);
                }
                break;
            }
            case 'M': {
                int month = value.Month();
                if (count <= 2) {
                    AppendPadded(out, month, count);
                } else if (count == 3) {
                    // Months count from 1 and the name table from 0.
                    out += info.AbbreviatedMonthNames[static_cast<std::size_t>(month - 1)];
                } else {
                    out += info.MonthNames[static_cast<std::size_t>(month - 1)];
                }
                break;
            }
            case 'd':
                if (count <= 2) {
                    AppendPadded(out, value.Day(), count);
                } else if (count == 3) {
                    out += info.AbbreviatedDayNames[static_cast<std::size_t>(value.DayOfWeek())];
                } else {
                    out += info.DayNames[static_cast<std::size_t>(value.DayOfWeek())];
                }
                break;
            case 'H':
                // Longer runs act like two letters: "HHHH" gives the same as "HH".
                AppendPadded(out, value.Hour(), std::min(count, 2));
                break;
            case 'h': {
                int hour = value.Hour() % 12;
                // Midnight and noon both leave 0 and are shown as 12; 13 leaves 1.
                AppendPadded(out, hour == 0 ? 12 : hour, std::min(count, 2));
                break;
            }
            case 'm':
                AppendPadded(out, value.Minute(), std::min(count, 2));
                break;
            case 's':
                AppendPadded(out, value.Second(), std::min(count, 2));
                break;
            case 'f':
            case 'F': {
                // A tick is the seventh decimal of a second, so there are no further digits to
                // show.
                if (count > 7) ThrowBadFormat();
                std::string digits;
                // Padded to seven digits first so that leading zeros count, then cut without
                // rounding: 1239999 ticks with "fff" gives "123".
                AppendPadded(digits, value.FractionTicks(), 7);
                digits.resize(static_cast<std::size_t>(count));
                if (c == 'F') {
                    while (!digits.empty() && digits.back() == '0') digits.pop_back();
                    // When no digit is left, a point just written goes as well, so "ss.FFF" on a
                    // whole second ends after the seconds.
                    if (digits.empty() && !out.empty() && out.back() == '.') out.pop_back();
                }
                out += digits;
                break;
            }
            case 't': {
                const std::string& designator = value.Hour() < 12 ? info.AMDesignator : info.PMDesignator;
                out += count == 1 ? designator.substr(0, 1) : designator;
                break;
            }
            case 'z':
                AppendOffset(out, value.OffsetMinutes(), std::min(count, 3));
                break;
            case 'K':
                // Each K is handled alone. UTC gives "Z", local time its offset, and other times
                // an offset only when it is not zero.
                count = 1;
                if (value.Kind() == DateTimeKind::Utc) {
                    out.push_back('Z');
                } else if (value.Kind() == DateTimeKind::Local || value.OffsetMinutes() != 0) {
                    AppendOffset(out, value.OffsetMinutes(), 3);
                }
                break;
            case 'g':
                out += "A.D.";
                break;
            case ':':
                count = 1;
                // An unquoted colon or slash becomes the culture's separator. That is why the
                // fixed patterns in FormatDate quote theirs.
                out += info.TimeSeparator;
                break;
            case '/':
                count = 1;
                out += info.DateSeparator;
                break;
            case '\'':
            case '"': {
                auto close = format.find(c, i + 1);
                // Unlike in number patterns, a quote that is not closed is an error here.
                if (close == std::string_view::npos) ThrowBadFormat();
                out.append(format.substr(i + 1, close - i - 1));
                // Covers the text and both quotes, so the closing one does not open a new literal.
                count = static_cast<int>(close - i + 1);
                break;
            }
            case '\\':
                if (i + 1 >= format.size()) ThrowBadFormat();
                out.push_back(format[i + 1]);
                count = 2;
                break;
            case '%':
                // "%d": a one-letter custom pattern.
                count = 1;
                break;
            default:
                count = 1;
                out.push_back(c);
                break;
        }
        i += static_cast<std::size_t>(count);
    }
    return out;
}

std::string FormatDate(const DateTime& value, std::string_view format, const CultureInfo& culture) {
    const DateTimeFormatInfo& info = culture.DateTimeFormat;
    if (format.empty()) format = "G";
    // A single character is always a standard format, and an unknown one throws. A custom pattern
    // of one letter therefore needs a '%' in front.
    if (format.size() == 1) {
        switch (format[0]) {
            case 'd':
                return CustomDate(value, info.ShortDatePattern, info);
            case 'D':
                return CustomDate(value, info.LongDatePattern, info);
            case 'f':
                return CustomDate(value, info.LongDatePattern + " " + info.ShortTimePattern, info);
            case 'F':
                return CustomDate(value, info.LongDatePattern + " " + info.LongTimePattern, info);
            case 'g':
                return CustomDate(value, info.ShortDatePattern + " " + info.ShortTimePattern, info);
            case 'G':
                return CustomDate(value, info.ShortDatePattern + " " + info.LongTimePattern, info);
            case 'm':
            case 'M':
                return CustomDate(value, info.MonthDayPattern, info);
            case 'o':
            case 'O':
                // The invariant culture keeps the round-trip text the same in every culture, and K
                // keeps the kind or offset with it.
                return CustomDate(value, "yyyy'-'MM'-'dd'T'HH':'mm':'ss'.'fffffffK",
                                  CultureInfo::Invariant().DateTimeFormat);
            case 'r':
            case 'R':
                // Converted to UTC first because "GMT" is literal text in the pattern and would
                // otherwise label a local time.
                return CustomDate(value.ToUniversalTime(), "ddd, dd MMM yyyy HH':'mm':'ss 'GMT'",
                                  CultureInfo::Invariant().DateTimeFormat);
            case 's':
                return CustomDate(value, "yyyy'-'MM'-'dd'T'HH':'mm':'ss", info);
            case 't':
                return CustomDate(value, info.ShortTimePattern, info);
            case 'T':
                return CustomDate(value, info.LongTimePattern, info);
            case 'u':
                // The 'Z' is a quoted literal as well, so the time has to be in UTC before it is
                // written.
                return CustomDate(value.ToUniversalTime(), "yyyy'-'MM'-'dd HH':'mm':'ss'Z'", info);
            case 'U':
                return CustomDate(value.ToUniversalTime(), info.LongDatePattern + " " + info.LongTimePattern, info);
            case 'y':
            case 'Y':
                return CustomDate(value, info.YearMonthPattern, info);
            default:
                ThrowBadSpecifier();
        }
    }
    return CustomDate(value, format, info);
}

}  // namespace

// Numbers are tried first, dates next. Strings, booleans and characters ignore the format, and a
// kind not listed gives an empty text.
std::string FormatValue(const FormatArg& arg, std::string_view format, const CultureInfo& culture) {
    if (auto number = AsNumber(arg)) return FormatNumber(*number, format, culture);
    switch (arg.GetKind()) {
        case FormatArg::Kind::DateTime:
            return FormatDate(arg.Date(), format, culture);
        case FormatArg::Kind::String:
            return arg.Text();
        case FormatArg::Kind::Bool:
            return arg.Boolean() ? "True" : "False";
        case FormatArg::Kind::Char:
            return std::string(1, arg.Character());
        default:
            return {};
    }
}

std::string FormatArgs(const CultureInfo& culture, std::string_view format, std::span<const FormatArg> args) {
    std::string out;
    out.reserve(format.size() + 16 * args.size());
    std::size_t i = 0;
    const std::size_t n = format.size();
    while (i < n) {
        char c = format[i];
        // A closing brace outside an item has to be doubled: "}}" writes one, a single one is an
        // error.
        if (c == '}') {
            if (i + 1 < n && format[i + 1] == '}') {
                out.push_back('}');
                i += 2;
                continue;
            }
            ThrowBadFormat();
        }
        if (c != '{') {
            out.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 < n && format[i + 1] == '{') {
            out.push_back('{');
            i += 2;
            continue;
        }
        // An item: index, optional alignment, optional format.
        ++i;
        std::size_t index = 0;
        bool anyDigit = false;
        while (i < n && format[i] >= '0' && format[i] <= '9') {
            index = index * 10 + static_cast<std::size_t>(format[i] - '0');
            // Checked after each digit, so a long digit run cannot overflow the index.
            if (index > 1'000'000) ThrowBadFormat();
            anyDigit = true;
            ++i;
        }
        // An item without an index, such as "{}", is refused.
        if (!anyDigit) ThrowBadFormat();
        while (i < n && format[i] == ' ') ++i;
        long alignment = 0;
        if (i < n && format[i] == ',') {
            ++i;
            while (i < n && format[i] == ' ') ++i;
            // A minus sign asks for left alignment; the value is made negative after its digits
            // are read.
            bool left = i < n && format[i] == '-';
            if (left) ++i;
            bool alignDigit = false;
            while (i < n && format[i] >= '0' && format[i] <= '9') {
                alignment = alignment * 10 + (format[i] - '0');
                // The limit prevents overflow and also caps the padding one item can add.
                if (alignment > 1'000'000) ThrowBadFormat();
                alignDigit = true;
                ++i;
            }
            if (!alignDigit) ThrowBadFormat();
            if (left) alignment = -alignment;
            while (i < n && format[i] == ' ') ++i;
        }
        std::string_view spec;
        if (i < n && format[i] == ':') {
            std::size_t start = ++i;
            while (i < n && format[i] != '}') {
                // The format part ends at the first closing brace, so it cannot contain braces of
                // its own.
                if (format[i] == '{') ThrowBadFormat();
                ++i;
            }
            spec = format.substr(start, i - start);
        }
        // Also catches a string that ends inside an item.
        if (i >= n || format[i] != '}') ThrowBadFormat();
        ++i;
        // Checked once the item is complete, so a malformed item is reported before a missing
        // argument.
        if (index >= args.size()) {
            throw FormatError(
                "Index (zero based) must be greater than or equal to zero and less than the size of the argument "
                "list.");
        }
        std::string text = FormatValue(args[index], spec, culture);
        // The width is a minimum, counted in bytes: 42 with "{0,5}" gets three spaces in front,
        // with "{0,-5}" three behind, and longer text is not cut.
        auto width = static_cast<std::size_t>(std::labs(alignment));
        if (alignment > 0 && text.size() < width) out.append(width - text.size(), ' ');
        out += text;
        if (alignment < 0 && text.size() < width) out.append(width - text.size(), ' ');
    }
    return out;
}

std::string FormatCountIn(const CultureInfo& culture, std::int64_t count, std::string_view one,
                          std::string_view other) {
    // N0 groups the digits and shows no decimals, so 1234 reads "1,234" where the culture groups
    // by threes with a comma.
    const std::string number = FormatValue(FormatArg(count), "N0", culture);
    // The culture decides what counts as one. Every other plural category shares the second word.
    return number + " " + std::string(culture.Plural(count) == PluralCategory::One ? one : other);
}

}  // namespace tessaly::common
