/*
 * Turns JSON tokens into the stored value types, and stored values back into JSON or plain text.
 * The readers are strict about token kind and throw JsonReadError, while a missing member of a
 * point or rectangle counts as 0. ToJson and ToInvariantText both visit the variant, and the text
 * form relies on ToJson for structures.
 */
#include "common/PropertyValue.h"

#include <cmath>

namespace tessaly::common {

namespace detail {

// Takes integer tokens only: 3.0 is a floating-point token and throws. `typeName` serves just the
// error message.
std::int64_t ReadInteger(const Json& token, std::string_view typeName) {
    if (token.is_number_integer()) {
        // nlohmann keeps parsed non-negative integers as unsigned, so 9223372036854775808 would
        // turn negative when read as signed; it is refused here first.
        if (token.is_number_unsigned() && token.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            throw JsonReadError("The number is out of range.");
        }
        return token.get<std::int64_t>();
    }
    throw JsonReadError("Expected " + std::string(typeName) + ".");
}

D3DCOLORVALUE ReadColor(const Json& token) {
    if (!token.is_string()) throw JsonReadError("Expected a string for D3DCOLORVALUE.");
    return ColorExtensions::FromHexText(token.get_ref<const std::string&>());
}

namespace {

const Json& ExpectObject(const Json& token, const char* typeName) {
    if (!token.is_object()) throw JsonReadError(std::string("Expected start of object for ") + typeName + ".");
    return token;
}

// A missing member is 0, so {"x": 5} reads as POINT{5, 0}; a member that is null or 2147483648
// throws.
std::int32_t Int32Member(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) return 0;
    std::int64_t value = ReadInteger(*it, "an integer");
    if (value < INT32_MIN || value > INT32_MAX) throw JsonReadError("The number is out of range.");
    return static_cast<std::int32_t>(value);
}

float FloatMember(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) return 0;
    if (!it->is_number()) throw JsonReadError("Expected a number.");
    return it->get<float>();
}

}  // namespace

POINT ReadPoint(const Json& token) {
    const Json& object = ExpectObject(token, "POINT");
    return POINT{Int32Member(object, "x"), Int32Member(object, "y")};
}

RECT ReadRect(const Json& token) {
    const Json& object = ExpectObject(token, "RECT");
    return RECT{Int32Member(object, "left"), Int32Member(object, "top"), Int32Member(object, "right"),
                Int32Member(object, "bottom")};
}

D2D_RECT_F ReadRectF(const Json& token) {
    const Json& object = ExpectObject(token, "D2D_RECT_F");
    return D2D_RECT_F{FloatMember(object, "left"), FloatMember(object, "top"), FloatMember(object, "right"),
                      FloatMember(object, "bottom")};
}

}  // namespace detail

Json ToJson(const PropertyValue& value) {
    return std::visit(
        [](const auto& v) -> Json {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                return nullptr;
            } else if constexpr (std::is_same_v<V, D3DCOLORVALUE>) {
                return ColorExtensions::ToHexText(v);
            } else if constexpr (std::is_same_v<V, POINT>) {
                Json j = Json::object();
                // Json is the ordered variety, so members are written in the order they are
                // assigned.
                j["x"] = v.x;
                j["y"] = v.y;
                return j;
            } else if constexpr (std::is_same_v<V, RECT> || std::is_same_v<V, D2D_RECT_F>) {
                Json j = Json::object();
                j["left"] = v.left;
                j["top"] = v.top;
                j["right"] = v.right;
                j["bottom"] = v.bottom;
                return j;
            } else {
                return Json(v);
            }
        },
        value);
}

std::optional<std::string> ToInvariantText(const PropertyValue& value) {
    return std::visit(
        [](const auto& v) -> std::optional<std::string> {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<V, bool>) {
                return std::string(v ? "True" : "False");
            } else if constexpr (std::is_same_v<V, std::int64_t>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<V, double>) {
                // Handled before to_chars, which would write "nan" and "inf" instead of these
                // spellings.
                if (std::isnan(v)) return std::string("NaN");
                if (std::isinf(v)) return std::string(v > 0 ? "Infinity" : "-Infinity");
                char buffer[32];
                // Gives the shortest text that reads back as the same double, with '.' in every
                // locale: 0.5 becomes "0.5" and 3.0 becomes "3". That form takes at most 24
                // characters, so it fits the buffer.
                auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, v);
                return std::string(buffer, end);
            } else if constexpr (std::is_same_v<V, std::string>) {
                return v;
            } else if constexpr (std::is_same_v<V, D3DCOLORVALUE>) {
                return ColorExtensions::ToHexText(v);
            } else {
                // Points, rectangles and JSON become compact JSON, so POINT{3, 4} gives
                // {"x":3,"y":4}.
                return ToJson(PropertyValue(v)).dump();
            }
        },
        value);
}

}  // namespace tessaly::common
