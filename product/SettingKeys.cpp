/*
 * Moves settings between a property bag, typed C++ values and JSON, with the kind of key choosing
 * the conversion. The JSON functions visit the SettingKey variant; inside the visitor, overload
 * resolution picks the ReadSetting that fits the concrete key. Writing JSON goes through those
 * typed reads, so the file shows the same defaults a caller would get. Reading JSON converts the
 * token first and then stores the result in the bag under the key's name.
 */
#include "product/SettingKeys.h"

namespace tessaly::product {

using common::Json;
using common::PropertiesObject;
using common::PropertyValue;

namespace {

template <class V>
std::optional<V> ReadOptional(const PropertiesObject& bag, std::string_view name) {
    PropertyValue value;
    // Absence is settled here, before any conversion, so the optional kinds can report none
    // instead of a made-up zero or false.
    if (!bag.TryGetPropertyValue(name, value)) return std::nullopt;
    return common::FromPropertyValue<V>(value);
}

template <class V>
Json OptionalJson(const std::optional<V>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

std::string_view NameOf(const SettingKey& key) {
    // The view is copied out of the key, so it depends on the characters the name was built from
    // and not on the key object's lifetime.
    return std::visit([](const auto& k) { return k.Name; }, key);
}

std::optional<std::string> ReadSetting(const PropertiesObject& bag, const TextKey& key) {
    if (auto text = bag.GetNullifiedValue(key.Name)) return text;
    // The null test has to come first, because building a std::string from a null pointer is
    // undefined behaviour.
    if (key.Default != nullptr) return std::string(key.Default);
    return std::nullopt;
}

bool ReadSetting(const PropertiesObject& bag, const BoolKey& key) {
    return bag.GetPropertyValue(key.Name, key.Default);
}

std::int32_t ReadSetting(const PropertiesObject& bag, const IntKey& key) {
    return bag.GetPropertyValue(key.Name, key.Default);
}

double ReadSetting(const PropertiesObject& bag, const DoubleKey& key) {
    return bag.GetPropertyValue(key.Name, key.Default);
}

std::optional<std::int32_t> ReadSetting(const PropertiesObject& bag, const OptionalIntKey& key) {
    return ReadOptional<std::int32_t>(bag, key.Name);
}

std::optional<bool> ReadSetting(const PropertiesObject& bag, const OptionalBoolKey& key) {
    return ReadOptional<bool>(bag, key.Name);
}

std::optional<double> ReadSetting(const PropertiesObject& bag, const OptionalDoubleKey& key) {
    return ReadOptional<double>(bag, key.Name);
}

scene::MeshPartColors ReadSetting(const PropertiesObject& bag, const PartColorsKey& key) {
    return bag.GetPropertyValue(key.Name, key.Default);
}

common::WindowPosition ReadSetting(const PropertiesObject& bag, const WindowPositionKey& key) {
    return bag.GetPropertyValue(key.Name, common::WindowPosition{});
}

Json SettingToJson(const PropertiesObject& bag, const SettingKey& key) {
    // The lambda names Json as its return type because std::visit needs one result type for all
    // alternatives, while the branches yield enum numbers, objects and plain values.
    return std::visit(
        [&](const auto& k) -> Json {
            using K = std::remove_cvref_t<decltype(k)>;
            auto value = ReadSetting(bag, k);
            if constexpr (std::is_same_v<K, TextKey> || std::is_same_v<K, OptionalIntKey> ||
                          std::is_same_v<K, OptionalBoolKey> || std::is_same_v<K, OptionalDoubleKey>) {
                // These four kinds read as std::optional, so none becomes null. A text key with a
                // default never gets that far: its read has already put the default in.
                return OptionalJson(value);
            } else if constexpr (std::is_same_v<K, PartColorsKey>) {
                return static_cast<std::int32_t>(value);
            } else if constexpr (std::is_same_v<K, WindowPositionKey>) {
                return value.ToJson();
            } else {
                return Json(value);
            }
        },
        key);
}

void SettingFromJson(PropertiesObject& bag, const SettingKey& key, const Json& token) {
    // Each conversion finishes before the bag is touched, so a token that throws leaves the value
    // stored under that name as it was.
    std::visit(
        [&](const auto& k) {
            using K = std::remove_cvref_t<decltype(k)>;
            if constexpr (std::is_same_v<K, TextKey>) {
                PropertyValue value = common::ReadJsonAs<std::string>(token);
                // A token that reads as monostate is skipped rather than stored, so a text already
                // in the bag survives a null in the file.
                if (!std::holds_alternative<std::monostate>(value)) bag.SetValue(std::move(value), k.Name);
            } else if constexpr (std::is_same_v<K, BoolKey>) {
                bag.SetValue(common::ReadJsonAs<bool>(token), k.Name);
            } else if constexpr (std::is_same_v<K, IntKey>) {
                bag.SetValue(common::ReadJsonAs<std::int32_t>(token), k.Name);
            } else if constexpr (std::is_same_v<K, DoubleKey>) {
                bag.SetValue(common::ReadJsonAs<double>(token), k.Name);
            } else if constexpr (std::is_same_v<K, OptionalIntKey>) {
                // Null is tested before the strict read, which would otherwise be asked for a
                // number. Skipping it keeps whatever the bag already holds.
                if (!token.is_null()) bag.SetValue(common::ReadJsonAs<std::int32_t>(token), k.Name);
            } else if constexpr (std::is_same_v<K, OptionalBoolKey>) {
                if (!token.is_null()) bag.SetValue(common::ReadJsonAs<bool>(token), k.Name);
            } else if constexpr (std::is_same_v<K, OptionalDoubleKey>) {
                if (!token.is_null()) bag.SetValue(common::ReadJsonAs<double>(token), k.Name);
            } else if constexpr (std::is_same_v<K, PartColorsKey>) {
                bag.SetValue(common::ReadJsonAs<scene::MeshPartColors>(token), k.Name);
            } else {
                bag.SetPropertyValue(common::WindowPosition::FromJson(token), k.Name);
            }
        },
        key);
}

}  // namespace tessaly::product
