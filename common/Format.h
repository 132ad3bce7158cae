#pragma once
// Composite formatting: "{index[,alignment][:format]}" items filled from a list of values, with
// "{{" and "}}" for literal braces. Numbers take the standard formats D, E, F, G, N, P, R, X (with
// an optional precision: N0, X8, F2) and custom patterns ("0.##", "#,##0.0", "0%"); dates take the
// standard letters (d, D, g, G, o, s, t, T, u, ...) and custom patterns ("yyyyMMdd-HHmmss").
// Rounding is to the nearest, halves to even, on the exact value. The conventions come from a
// CultureInfo; Format uses the invariant culture.
#include "common/CultureInfo.h"
#include "common/DateTime.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace tessaly::common {

// One value to format. Integers keep their width so that X of a negative value shows its two's
// complement in that width (an int HRESULT gives eight digits).
class FormatArg {
public:
    enum class Kind : unsigned char { Null, Bool, Signed, Unsigned, Double, Single, Char, String, DateTime };

    FormatArg() noexcept = default;
    FormatArg(std::nullptr_t) noexcept {}
    FormatArg(bool value) noexcept : kind_(Kind::Bool) { scalar_.boolean = value; }
    FormatArg(char value) noexcept : kind_(Kind::Char) { scalar_.character = value; }
    template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) FormatArg(T value)
    noexcept : bits_(static_cast<unsigned char>(sizeof(T) * 8)) {
        if constexpr (std::is_signed_v<T>) {
            kind_ = Kind::Signed;
            scalar_.signedValue = value;
        } else {
            kind_ = Kind::Unsigned;
            scalar_.unsignedValue = value;
        }
    }
    FormatArg(double value) noexcept : kind_(Kind::Double) { scalar_.real = value; }
    FormatArg(float value) noexcept : kind_(Kind::Single) { scalar_.real = value; }
    FormatArg(const char* text) : kind_(text ? Kind::String : Kind::Null), text_(text ? text : "") {}
    FormatArg(std::string_view text) : kind_(Kind::String), text_(text) {}
    FormatArg(const std::string& text) : kind_(Kind::String), text_(text) {}
    FormatArg(std::string&& text) noexcept : kind_(Kind::String), text_(std::move(text)) {}
    FormatArg(const DateTime& value) noexcept : kind_(Kind::DateTime), date_(value) {}
    template <typename T>
    FormatArg(const std::optional<T>& value) : FormatArg(value ? FormatArg(*value) : FormatArg()) {}

    Kind GetKind() const noexcept { return kind_; }
    bool IsNull() const noexcept { return kind_ == Kind::Null; }
    bool Boolean() const noexcept { return scalar_.boolean; }
    char Character() const noexcept { return scalar_.character; }
    std::int64_t SignedValue() const noexcept { return scalar_.signedValue; }
    std::uint64_t UnsignedValue() const noexcept { return scalar_.unsignedValue; }
    // Width in bits of an integer value.
    int Bits() const noexcept { return bits_; }
    // Double and single values (a single widened exactly).
    double Real() const noexcept { return scalar_.real; }
    const std::string& Text() const noexcept { return text_; }
    const DateTime& Date() const noexcept { return date_; }

private:
    Kind kind_ = Kind::Null;
    unsigned char bits_ = 64;
    union {
        bool boolean;
        char character;
        std::int64_t signedValue;
        std::uint64_t unsignedValue;
        double real;
    } scalar_{};
    std::string text_;
    DateTime date_;
};

// Fills the format's items from the arguments. Throws FormatError for a malformed format, an
// index past the arguments or a format string that does not suit its value.
std::string FormatArgs(const CultureInfo& culture, std::string_view format, std::span<const FormatArg> args);

// One value with one format string ("N2", "0.##", "yyyy-MM-dd"; empty: the general form).
// Null gives "", booleans "True"/"False", texts and characters stand as they are.
std::string FormatValue(const FormatArg& value, std::string_view format = {},
                        const CultureInfo& culture = CultureInfo::Invariant());

// A count and its noun: "1 record", "12,345 records". The number is grouped by the culture and
// the noun takes the form the culture's plural rules choose for it.
std::string FormatCountIn(const CultureInfo& culture, std::int64_t count, std::string_view one, std::string_view other);
// The same in the invariant culture, whose rules are English ones.
inline std::string FormatCount(std::int64_t count, std::string_view one, std::string_view other) {
    return FormatCountIn(CultureInfo::Invariant(), count, one, other);
}

// Invariant-culture composite formatting: Format("{0:N0} of {1}", 1234, 5678) gives "1,234 of 5678".
template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
    const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
    return FormatArgs(CultureInfo::Invariant(), format, list);
}

// The same in the given culture.
template <typename... Args>
std::string FormatIn(const CultureInfo& culture, std::string_view format, const Args&... args) {
    const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
    return FormatArgs(culture, format, list);
}

}  // namespace tessaly::common
