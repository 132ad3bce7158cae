/*
 * Maps C++ types onto a small set of stored alternatives, choosing the branch at compile time from
 * T. ToPropertyValue widens a typed value into its stored form, FromPropertyValue converts it back
 * and answers none on a mismatch, and ReadJsonAs builds the stored form from a settings token but
 * throws instead. Integers and enumerations share one 64-bit alternative and floating-point types
 * share double, so the exact type is not kept and narrowing needs a range check. Types without an
 * alternative of their own travel as Json.
 */
#pragma once
// The dynamically typed value of a settings property, its conversions to and from typed values,
// and its JSON forms (the settings-file conventions: colours as "#AARRGGBB", points and
// rectangles as objects, enumerations as numbers).
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/ColorExtensions.h"
#include "common/ValueTypes.h"
#include "platform/AsciiText.h"
#include "platform/Exceptions.h"

namespace tessaly::common {

using Json = nlohmann::ordered_json;

// Null (monostate), a scalar, one of the value types, or any other structure as JSON.
using PropertyValue =
    std::variant<std::monostate, bool, std::int64_t, double, std::string, D3DCOLORVALUE, POINT, RECT, D2D_RECT_F, Json>;

// A JSON token that does not fit the property it is read into.
class JsonReadError : public FormatError {
public:
    explicit JsonReadError(std::string message) : FormatError(std::move(message)) {}
    const char* TypeName() const noexcept override { return "System.Text.Json.JsonException"; }
};

namespace detail {

// bool is left out because it has its own alternative; character types do count as integers.
template <class T>
inline constexpr bool IsIntegerLike = (std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>;

// std::underlying_type_t is valid for enumerations only, so the second parameter selects the
// specialization that names it; other types stand for themselves.
template <class T, bool = std::is_enum_v<T>>
struct IntegerOfImpl {
    using type = T;
};
template <class T>
struct IntegerOfImpl<T, true> {
    using type = std::underlying_type_t<T>;
};
template <class T>
using IntegerOf = typename IntegerOfImpl<T>::type;

// Narrows with a range check: 300 as std::uint8_t gives none because 300 > 255. For an enumeration
// the range is that of its underlying type, so a number with no matching enumerator still
// converts.
template <class T>
std::optional<T> IntegerFrom(std::int64_t value) {
    using I = IntegerOf<T>;
    if constexpr (std::is_unsigned_v<I>) {
        // The sign is tested before the cast: for a 64-bit unsigned type, -1 would become the
        // largest value and pass the comparison.
        if (value < 0 || static_cast<std::uint64_t>(value) > std::numeric_limits<I>::max()) return std::nullopt;
    } else {
        if (value < std::numeric_limits<I>::min() || value > std::numeric_limits<I>::max()) return std::nullopt;
    }
    return static_cast<T>(static_cast<I>(value));
}

D3DCOLORVALUE ReadColor(const Json& token);
POINT ReadPoint(const Json& token);
RECT ReadRect(const Json& token);
D2D_RECT_F ReadRectF(const Json& token);
std::int64_t ReadInteger(const Json& token, std::string_view typeName);

}  // namespace detail

// The stored form of a typed value.
template <class T>
PropertyValue ToPropertyValue(const T& value) {
    if constexpr (std::is_same_v<T, PropertyValue>) {
        return value;
    } else if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::monostate>) {
        return std::monostate{};
    } else if constexpr (std::is_same_v<T, bool>) {
        return value;
    } else if constexpr (detail::IsIntegerLike<T>) {
        return static_cast<std::int64_t>(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        // Widening a float is exact but keeps its rounding: 0.1f is stored as about 0.1000000015.
        return static_cast<double>(value);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        // Literals and string views are copied into an owned std::string, so the source need not
        // outlive the stored value.
        return std::string(std::string_view(value));
    } else if constexpr (std::is_same_v<T, D3DCOLORVALUE> || std::is_same_v<T, POINT> || std::is_same_v<T, RECT> ||
                         std::is_same_v<T, D2D_RECT_F> || std::is_same_v<T, Json>) {
        return value;
    } else if constexpr (std::is_same_v<T, Color>) {
        // Color has no alternative of its own; it is kept as D3DCOLORVALUE, and FromPropertyValue
        // reverses this.
        return ColorExtensions::ToColorValue(value);
    } else {
        return Json(value);  // any type with a to_json
    }
}

// The value as T, or none when it does not convert.
template <class T>
std::optional<T> FromPropertyValue(const PropertyValue& value) {
    if constexpr (std::is_same_v<T, PropertyValue>) {
        return value;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (auto* b = std::get_if<bool>(&value)) return *b;
        if (auto* s = std::get_if<std::string>(&value)) {
            // Apart from letter case the text must match in full: "TRUE" converts, while " true"
            // and "1" give none.
            if (platform::ascii::EqualsIgnoreCase(*s, "true")) return true;
            if (platform::ascii::EqualsIgnoreCase(*s, "false")) return false;
        }
        return std::nullopt;
    } else if constexpr (detail::IsIntegerLike<T>) {
        if (auto* i = std::get_if<std::int64_t>(&value)) return detail::IntegerFrom<T>(*i);
        if (auto* d = std::get_if<double>(&value)) {
            if (*d == static_cast<double>(static_cast<std::int64_t>(*d)) && std::abs(*d) < 9.2e18) {
                return detail::IntegerFrom<T>(static_cast<std::int64_t>(*d));
            }
            return std::nullopt;
        }
        if (auto* s = std::get_if<std::string>(&value)) {
            std::int64_t parsed = 0;
            auto [end, error] = std::from_chars(s->data(), s->data() + s->size(), parsed);
            // The whole text must be consumed, so "42" converts while "42px", " 42" and "+42" give
            // none; std::from_chars skips no blanks and takes no plus sign.
            if (error == std::errc() && end == s->data() + s->size()) return detail::IntegerFrom<T>(parsed);
        }
        return std::nullopt;
    } else if constexpr (std::is_floating_point_v<T>) {
        if (auto* d = std::get_if<double>(&value)) return static_cast<T>(*d);
        if (auto* i = std::get_if<std::int64_t>(&value)) return static_cast<T>(*i);
        if (auto* s = std::get_if<std::string>(&value)) {
            double parsed = 0;
            auto [end, error] = std::from_chars(s->data(), s->data() + s->size(), parsed);
            // The same whole-text rule, with '.' as the decimal sign in every locale: "1.5"
            // converts, "1,5" gives none.
            if (error == std::errc() && end == s->data() + s->size()) return static_cast<T>(parsed);
        }
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, std::string>) {
        // Numbers are not turned into text here; ToInvariantText does that.
        if (auto* s = std::get_if<std::string>(&value)) return *s;
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, D3DCOLORVALUE>) {
        if (auto* c = std::get_if<D3DCOLORVALUE>(&value)) return *c;
        if (auto* s = std::get_if<std::string>(&value)) return ColorExtensions::ParseColor(*s);
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, Color>) {
        // Goes through the D3DCOLORVALUE branch, so a colour stored as text is tried here as well.
        if (auto c = FromPropertyValue<D3DCOLORVALUE>(value)) return ColorExtensions::ToColor(*c);
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, POINT> || std::is_same_v<T, RECT> || std::is_same_v<T, D2D_RECT_F>) {
        if (auto* v = std::get_if<T>(&value)) return *v;
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, Json>) {
        if (auto* j = std::get_if<Json>(&value)) return *j;
        return std::nullopt;
    } else {
        if (auto* j = std::get_if<Json>(&value)) {
            try {
                // get throws when the JSON does not fit T; the catch turns that into none, so
                // GetPropertyValue falls back to its default.
                return j->template get<T>();
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }
}

// The JSON form written to a settings file.
Json ToJson(const PropertyValue& value);

// Reads a JSON token into the stored form of T; throws JsonReadError (or a JSON library error)
// when the token does not fit.
template <class T>
PropertyValue ReadJsonAs(const Json& token) {
    if constexpr (std::is_same_v<T, bool>) {
        if (!token.is_boolean()) throw JsonReadError("Expected a boolean.");
        return token.get<bool>();
    } else if constexpr (detail::IsIntegerLike<T>) {
        // T's range applies although the stored form has 64 bits: 70000 for a 16-bit property
        // throws here instead of being stored and failing on each later read.
        auto value = detail::IntegerFrom<T>(detail::ReadInteger(token, "an integer"));
        if (!value) throw JsonReadError("The number is out of range.");
        return static_cast<std::int64_t>(*value);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!token.is_number()) throw JsonReadError("Expected a number.");
        return token.get<double>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        // A null string is stored as monostate, which does not convert to std::string, so
        // GetPropertyValue then returns its default.
        if (token.is_null()) return std::monostate{};
        if (!token.is_string()) throw JsonReadError("Expected a string.");
        return token.get<std::string>();
    } else if constexpr (std::is_same_v<T, D3DCOLORVALUE>) {
        return detail::ReadColor(token);
    } else if constexpr (std::is_same_v<T, POINT>) {
        return detail::ReadPoint(token);
    } else if constexpr (std::is_same_v<T, RECT>) {
        return detail::ReadRect(token);
    } else if constexpr (std::is_same_v<T, D2D_RECT_F>) {
        return detail::ReadRectF(token);
    } else if constexpr (std::is_same_v<T, Json>) {
        return token;
    } else {
        if (token.is_null()) return std::monostate{};
        // Reading into T and writing it out again rejects a token T cannot be built from and drops
        // members that T's to_json does not write.
        return Json(token.get<T>());  // normalised through the type
    }
}

// The value formatted as the invariant "{0}" would, or none for null.
std::optional<std::string> ToInvariantText(const PropertyValue& value);

}  // namespace tessaly::common
