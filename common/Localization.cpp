/*
 * Looks texts up through one process-wide provider and answers a missing or badly formatted text
 * with visible text and a trace. GetString trims the key, asks Find for the text and passes it to
 * Fill for formatting; GetPluralString first chooses the key by the count and then takes the same
 * path. The provider sits in an atomic shared pointer, so it can be replaced while other threads
 * are looking texts up.
 */
#include "common/Localization.h"

#include <atomic>
#include <memory>

#include "common/Cultures.h"
#include "common/Diagnostics.h"
#include "common/Utf8.h"
#include "platform/Exceptions.h"

namespace tessaly::common {

namespace {

std::atomic<std::shared_ptr<const Localization::ProviderFunction>>& ProviderSlot() {
    static std::atomic<std::shared_ptr<const Localization::ProviderFunction>> slot;
    return slot;
}

}  // namespace

void Localization::SetProvider(ProviderFunction provider) {
    // An empty function is stored as null, so the null test in Find also covers a provider that
    // was removed.
    ProviderSlot().store(provider ? std::make_shared<const ProviderFunction>(std::move(provider)) : nullptr);
}

Localization::ProviderFunction Localization::Provider() {
    auto provider = ProviderSlot().load();
    return provider ? *provider : ProviderFunction{};
}

namespace {

// The provider's text of a trimmed key; none when it has none or fails (traced).
std::optional<std::string> Find(const std::string& key) {
    // The local copy keeps the function alive through the call even if SetProvider replaces it
    // meanwhile.
    auto provider = ProviderSlot().load();
    if (!provider) return std::nullopt;
    try {
        auto text = (*provider)(key);
        if (text && !text->empty()) return text;
    } catch (const std::exception& e) {
        TESSALY_TRACE_ERROR("Failed to load resource '" + key + "': " + DescribeException(e));
    }
    return std::nullopt;
}

// The text composite-formatted in the current culture; the text as it is when its format is broken.
std::string Fill(const std::string& key, const std::string& text, std::span<const FormatArg> args) {
    // Without arguments the text skips formatting, so braces in it come out as written.
    if (args.empty()) return text;
    try {
        return FormatArgs(Cultures::Current(), text, args);
    } catch (const std::exception& e) {
        TESSALY_TRACE_ERROR("Resource '" + key + "' has an invalid format: " + DescribeException(e));
        return text;
    }
}

}  // namespace

std::string Localization::GetString(std::string_view key, std::span<const FormatArg> args) {
    const std::string trimmed(utf8::TrimWhiteSpace(key));
    if (trimmed.empty()) return std::string(WarningSign);
    const auto text = Find(trimmed);
    if (!text) return Missing(trimmed);
    return Fill(trimmed, *text, args);
}

std::string Localization::PluralKey(std::string_view key, std::int64_t count) {
    std::string trimmed(utf8::TrimWhiteSpace(key));
    if (!trimmed.empty() && Cultures::Current().Plural(count) == PluralCategory::One) {
        // With key "Files" and a count in the One category this tries "Files.One"; when the
        // provider has no such text, the key stays "Files".
        std::string singular = trimmed + ".One";
        if (Find(singular)) return singular;
    }
    return trimmed;
}

std::string Localization::GetPluralString(std::string_view key, std::int64_t count, std::span<const FormatArg> args) {
    return GetString(PluralKey(key, count), args);
}

std::string Localization::Missing(std::string_view key) {
    TESSALY_TRACE_ERROR("Error missing resource '" + std::string(key) + "'.");
    return std::string(WarningSign) + std::string(key);
}

const CultureInfo* Localization::ToCulture(std::string_view name) {
    std::string_view trimmed = utf8::TrimWhiteSpace(name);
    if (trimmed.empty()) return nullptr;
    if (const CultureInfo* culture = Cultures::Find(trimmed)) return culture;
    // The error is built only for its message in the trace; it is not thrown.
    ArgumentError error(std::string(trimmed) + " is an invalid culture identifier.", "name");
    TESSALY_TRACE_ERROR("Unknown language '" + std::string(trimmed) + "': " + error.ToString());
    return nullptr;
}

LocalizedCategoryAttribute::LocalizedCategoryAttribute(std::string_view name)
    : category_(Localization::GetString(std::string(name) + "Category")) {}

std::optional<std::string> TextExtensions::Clamp(std::optional<std::string_view> text, std::size_t maximum) {
    if (!text) return std::nullopt;
    std::string result;
    result.reserve(text->size());
    for (std::size_t i = 0; i < text->size(); ++i) {
        // Only the pair is replaced, and by two characters, so the text keeps its length; a lone
        // CR or LF stays.
        if ((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n') {
            result += ". ";
            ++i;
        } else {
            result += (*text)[i];
        }
    }
    if (utf8::Length(result) <= maximum) return result;
    // Steps by whole characters, so no UTF-8 sequence is split: "ab", CR LF, "cd" with a maximum
    // of 4 is first "ab. cd" and then "ab. ...".
    std::size_t pos = 0;
    for (std::size_t count = 0; count < maximum && pos < result.size(); ++count) utf8::Next(result, pos);
    return result.substr(0, pos) + "...";
}

}  // namespace tessaly::common
