#pragma once
// The kinds of settings keys: a name (PascalCase, the key in the property bag; camelCase in the
// file), a value type and a default. Reading a key never fails: an absent or unconvertible value
// gives its default. The JSON form of each kind is strict: a token of the wrong type throws.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "common/PropertiesObject.h"
#include "common/PropertyValue.h"
#include "common/WindowPosition.h"
#include "scene/presentation/Mesh3DAppearance.h"

namespace tessaly::product {

// Text; reads none when absent or blank, unless the key has a default text.
struct TextKey {
    std::string_view Name;
    const char* Default = nullptr;
};
struct BoolKey {
    std::string_view Name;
    bool Default = false;
};
struct IntKey {
    std::string_view Name;
    std::int32_t Default = 0;
};
struct DoubleKey {
    std::string_view Name;
    double Default = 0;
};
// Optional values: none when absent; null in the file.
struct OptionalIntKey {
    std::string_view Name;
};
struct OptionalBoolKey {
    std::string_view Name;
};
struct OptionalDoubleKey {
    std::string_view Name;
};
// Stored and written as the member's number.
struct PartColorsKey {
    std::string_view Name;
    scene::MeshPartColors Default = scene::MeshPartColors::None;
};
// All zero when absent.
struct WindowPositionKey {
    std::string_view Name;
};

using SettingKey = std::variant<TextKey, BoolKey, IntKey, DoubleKey, OptionalIntKey, OptionalBoolKey, OptionalDoubleKey,
                                PartColorsKey, WindowPositionKey>;

namespace detail {
template <class K>
struct SettingValue;
template <>
struct SettingValue<TextKey> {
    using type = std::optional<std::string>;
};
template <>
struct SettingValue<BoolKey> {
    using type = bool;
};
template <>
struct SettingValue<IntKey> {
    using type = std::int32_t;
};
template <>
struct SettingValue<DoubleKey> {
    using type = double;
};
template <>
struct SettingValue<OptionalIntKey> {
    using type = std::optional<std::int32_t>;
};
template <>
struct SettingValue<OptionalBoolKey> {
    using type = std::optional<bool>;
};
template <>
struct SettingValue<OptionalDoubleKey> {
    using type = std::optional<double>;
};
template <>
struct SettingValue<PartColorsKey> {
    using type = scene::MeshPartColors;
};
template <>
struct SettingValue<WindowPositionKey> {
    using type = common::WindowPosition;
};
}  // namespace detail

// The value type a key reads as.
template <class K>
using SettingValueOf = typename detail::SettingValue<std::remove_cvref_t<K>>::type;

std::string_view NameOf(const SettingKey& key);

// Typed reads with the key's default.
std::optional<std::string> ReadSetting(const common::PropertiesObject& bag, const TextKey& key);
bool ReadSetting(const common::PropertiesObject& bag, const BoolKey& key);
std::int32_t ReadSetting(const common::PropertiesObject& bag, const IntKey& key);
double ReadSetting(const common::PropertiesObject& bag, const DoubleKey& key);
std::optional<std::int32_t> ReadSetting(const common::PropertiesObject& bag, const OptionalIntKey& key);
std::optional<bool> ReadSetting(const common::PropertiesObject& bag, const OptionalBoolKey& key);
std::optional<double> ReadSetting(const common::PropertiesObject& bag, const OptionalDoubleKey& key);
scene::MeshPartColors ReadSetting(const common::PropertiesObject& bag, const PartColorsKey& key);
common::WindowPosition ReadSetting(const common::PropertiesObject& bag, const WindowPositionKey& key);

// Stores a value as given (none stores null); returns whether the stored value changed.
template <class K>
bool WriteSetting(common::PropertiesObject& bag, const K& key, const SettingValueOf<K>& value) {
    if constexpr (std::is_same_v<SettingValueOf<K>, std::optional<std::string>> ||
                  std::is_same_v<SettingValueOf<K>, std::optional<std::int32_t>> ||
                  std::is_same_v<SettingValueOf<K>, std::optional<bool>> ||
                  std::is_same_v<SettingValueOf<K>, std::optional<double>>) {
        if (!value) return bag.SetValue(std::monostate{}, key.Name);
        return bag.SetPropertyValue(*value, key.Name);
    } else {
        return bag.SetPropertyValue(value, key.Name);
    }
}

// The member's file form: the value its typed read gives (so a default is written when nothing
// is stored, a key without one as null).
common::Json SettingToJson(const common::PropertiesObject& bag, const SettingKey& key);
// Stores a member read from the file; null leaves an optional or text key unset. Throws
// JsonReadError (or a JSON library error) when the token does not fit the key.
void SettingFromJson(common::PropertiesObject& bag, const SettingKey& key, const common::Json& token);

}  // namespace tessaly::product
