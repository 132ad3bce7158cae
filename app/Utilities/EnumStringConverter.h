#pragma once
// Shows an enumeration value as a localized text (the key "Enum" and the member's name) and
// turns a member name or number back into the value.
#include <any>
#include <array>
#include <charconv>
#include <string>
#include <string_view>

#include "brep/CoincidentFaces.h"
#include "common/Localization.h"
#include "common/imaging/ImageFormat.h"
#include "platform/AsciiText.h"
#include "scene/model/SceneEnums.h"

namespace tessaly::app {

// The member names of an enumeration whose values run from 0.
template <class E>
struct EnumNames;

template <>
struct EnumNames<brep::UncoloredFaceMode> {
    static constexpr std::array<std::string_view, 3> Names{"ModelColor", "ColorBeneath", "Hide"};
};

template <>
struct EnumNames<common::ScaleBy> {
    static constexpr std::array<std::string_view, 5> Names{"LongestSide", "SmallestSide", "Width", "Height", "None"};
};

template <>
struct EnumNames<scene::SceneUnit> {
    static constexpr std::array<std::string_view, 7> Names{"Unknown", "Micron", "Millimeter", "Centimeter",
                                                           "Meter",   "Inch",   "Foot"};
};

template <>
struct EnumNames<scene::UpAxis> {
    static constexpr std::array<std::string_view, 3> Names{"Unknown", "YUp", "ZUp"};
};

template <class E>
class EnumStringConverter {
public:
    // The member's name; the number for a value without a name.
    static std::string Name(E value) {
        const auto number = static_cast<long long>(value);
        const auto& names = EnumNames<E>::Names;
        if (number >= 0 && number < static_cast<long long>(names.size())) return std::string(names[number]);
        return std::to_string(number);
    }

    // The text of "Enum<Name>"; empty for anything that is not an E (none included).
    static std::string Convert(const std::any& value) {
        const E* typed = std::any_cast<E>(&value);
        return typed ? common::Localization::GetString("Enum" + Name(*typed)) : std::string();
    }

    // A text holding a member name (ignoring case) or a number; anything else gives the zero value.
    static E ConvertBack(const std::any& value) {
        std::string_view text;
        if (const auto* s = std::any_cast<std::string>(&value))
            text = *s;
        else if (const auto* v = std::any_cast<std::string_view>(&value))
            text = *v;
        else if (const auto* c = std::any_cast<const char*>(&value); c && *c)
            text = *c;
        else
            return static_cast<E>(0);
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        const auto& names = EnumNames<E>::Names;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (platform::ascii::EqualsIgnoreCase(text, names[i])) return static_cast<E>(i);
        }
        if (!text.empty() && text.front() == '+') text.remove_prefix(1);
        int number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (!text.empty() && error == std::errc() && end == text.data() + text.size()) return static_cast<E>(number);
        return static_cast<E>(0);
    }
};

}  // namespace tessaly::app
