#pragma once
// Fills "{name}" tokens of a template from named values of an object (the export page's file
// name patterns). "{{name}" gives a literal opening brace before the value; unknown names stay.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/CultureInfo.h"
#include "common/Format.h"
#include "common/PropertiesObject.h"

namespace tessaly::common {

// The readable properties of a type by name (ignoring case; the first of equal names wins).
template <class T>
class FormatProperties {
public:
    using Getter = std::function<FormatArg(const T&)>;
    FormatProperties& Add(std::string name, Getter getter) {
        for (const auto& entry : entries_) {
            if (platform::ascii::EqualsIgnoreCase(entry.first, name)) return *this;
        }
        entries_.emplace_back(std::move(name), std::move(getter));
        return *this;
    }
    const Getter* Find(std::string_view name) const {
        for (const auto& entry : entries_) {
            if (platform::ascii::EqualsIgnoreCase(entry.first, name)) return &entry.second;
        }
        return nullptr;
    }

private:
    std::vector<std::pair<std::string, Getter>> entries_;
};

class StringFormatter {
public:
    // The value of a token name, or none when the object has no such property.
    using Lookup = std::function<std::optional<FormatArg>(std::string_view name)>;

    // None for a blank format; the trimmed format when there is no object (null lookup).
    // A null culture means the current one.
    static std::optional<std::string> FormatWith(std::string_view format, const Lookup& lookup,
                                                 const CultureInfo* provider = nullptr);

    template <class T>
    static std::optional<std::string> FormatWith(std::string_view format, const T* object,
                                                 const FormatProperties<T>& properties,
                                                 const CultureInfo* provider = nullptr) {
        if (object == nullptr) return FormatWith(format, Lookup{}, provider);
        return FormatWith(
            format,
            [&](std::string_view name) -> std::optional<FormatArg> {
                const auto* getter = properties.Find(name);
                if (getter == nullptr) return std::nullopt;
                return (*getter)(*object);
            },
            provider);
    }

    // Tokens filled from the values of a property bag.
    static std::optional<std::string> FormatWith(std::string_view format, const PropertiesObject* object,
                                                 const CultureInfo* provider = nullptr);
};

}  // namespace tessaly::common
