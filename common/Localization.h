#pragma once
// The one lookup of user-visible texts by resource key. The host installs a provider (usually
// StringTables::MakeProvider()); a missing text shows as the warning sign and the key.
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/CultureInfo.h"
#include "common/Format.h"

namespace tessaly::common {

class Localization {
public:
    // The text of a key, or none when the provider has none. May be called from any thread.
    using ProviderFunction = std::function<std::optional<std::string>(const std::string& key)>;

    // "⚠" (U+26A0), which marks every missing or failed text.
    static constexpr std::string_view WarningSign = "\xE2\x9A\xA0";

    static void SetProvider(ProviderFunction provider);
    static ProviderFunction Provider();

    // The text of the trimmed key; with arguments, composite-formatted in the current culture.
    static std::string GetString(std::string_view key, std::span<const FormatArg> args = {});
    template <class... Args>
    requires(sizeof...(Args) > 0) static std::string GetString(std::string_view key, const Args&... args) {
        const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
        return GetString(key, std::span<const FormatArg>(list));
    }

    // The key of the text in the form a count takes by the current culture's plural rules:
    // "<key>.One" for the singular when the tables hold it, else the key itself.
    static std::string PluralKey(std::string_view key, std::int64_t count);
    // The text of PluralKey, composite-formatted with the arguments as GetString does.
    static std::string GetPluralString(std::string_view key, std::int64_t count, std::span<const FormatArg> args);
    template <class... Args>
    static std::string GetPluralString(std::string_view key, std::int64_t count, const Args&... args) {
        const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
        return GetPluralString(key, count, std::span<const FormatArg>(list));
    }

    // Traces the missing key and returns the warning sign followed by the key.
    static std::string Missing(std::string_view key);

    // The culture of a name; none for a blank name, and none with a trace for an unknown one.
    static const CultureInfo* ToCulture(std::string_view name);
};

// The category of a property in a property sheet: the text of "<name>Category", fixed when
// the attribute is made.
class LocalizedCategoryAttribute {
public:
    explicit LocalizedCategoryAttribute(std::string_view name);
    const std::string& Category() const noexcept { return category_; }

private:
    std::string category_;
};

class TextExtensions {
public:
    // CR LF becomes ". "; a text longer than `maximum` characters is cut to that many followed by
    // "...". None stays none.
    static std::optional<std::string> Clamp(std::optional<std::string_view> text, std::size_t maximum);
};

}  // namespace tessaly::common
