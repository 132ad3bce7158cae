/*
 * Writes named values as "/name:value" tokens and reads them back from a command line. The typed
 * Add overloads turn their value into text and end in the text overload, which checks it and
 * appends the token. The typed readers go through Value and give none for text they cannot read,
 * so an unreadable value looks the same as an absent one.
 */
#include "common/PreviewDefaultsArguments.h"

#include "platform/AsciiText.h"
#include "platform/Exceptions.h"

#include <charconv>
#include <cmath>

namespace tessaly::common {

void PreviewDefaultsArguments::Add(std::string_view name, std::string_view text) {
    if (name.empty()) throw ArgumentError("The argument needs a name.", "name");
    if (text.empty()) throw ArgumentError("The argument needs a value.", "value");
    // Name "opacity" with text "0.5" becomes "/opacity:0.5".
    std::string token = "/";
    token.append(name).append(":").append(text);
    tokens_.push_back(std::move(token));
}

void PreviewDefaultsArguments::Add(std::string_view name, bool value) {
    // The literals reach the const char* overload. Without that overload a pointer would convert
    // to bool before it converts to string_view, and this method would call itself without end.
    Add(name, value ? "True" : "False");
}

void PreviewDefaultsArguments::Add(std::string_view name, float value) {
    // The shortest form of a float fits well within 32 characters, and to_chars writes '.'
    // whatever the locale.
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    if (error != std::errc()) throw ArgumentError("The number cannot be written.", "value");
    Add(name, std::string_view(text, static_cast<std::size_t>(end - text)));
}

std::string PreviewDefaultsArguments::ToString() const {
    std::string text;
    for (const auto& token : tokens_) {
        if (!text.empty()) text += ' ';
        text += token;
    }
    return text;
}

std::optional<std::string> PreviewDefaultsArguments::Value(const CommandLine* commandLine, std::string_view name) {
    if (commandLine == nullptr) throw ArgumentNullError("commandLine");
    return commandLine->GetNullifiedValue(name);
}

bool PreviewDefaultsArguments::IsPresent(const CommandLine* commandLine) {
    if (commandLine == nullptr) throw ArgumentNullError("commandLine");
    return commandLine->HasArgument(Marker);
}

std::optional<bool> PreviewDefaultsArguments::GetBoolean(const CommandLine* commandLine, std::string_view name) {
    auto text = Value(commandLine, name);
    if (!text) return std::nullopt;
    if (platform::ascii::EqualsIgnoreCase(*text, "true")) return true;
    if (platform::ascii::EqualsIgnoreCase(*text, "false")) return false;
    // Other words, "1" included, give none rather than false.
    return std::nullopt;
}

std::optional<float> PreviewDefaultsArguments::GetSingle(const CommandLine* commandLine, std::string_view name) {
    auto text = Value(commandLine, name);
    if (!text) return std::nullopt;
    std::string_view digits = *text;
    bool negative = false;
    // from_chars takes no leading '+', so the sign is split off here; a second sign then fails the
    // digit test below.
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    // from_chars would also take "inf" and "nan", which are not numbers here.
    if (digits.empty() || !(std::isdigit(static_cast<unsigned char>(digits[0])) || digits[0] == '.'))
        return std::nullopt;
    float value = 0;
    auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
    // The whole text must be one finite number: "0.5x" and "0,5" leave characters over and "1e99"
    // overflows a float, so each gives none.
    if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

std::optional<std::size_t> PreviewDefaultsArguments::FindMember(
    std::string_view text, std::span<const std::pair<std::string_view, long long>> members) {
    // Names go before numbers. With members Left = 0 and Right = 2, "right" and "2" both give
    // index 1, while "1" gives none.
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (platform::ascii::EqualsIgnoreCase(members[i].first, text)) return i;
    }
    std::string_view digits = text;
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    long long number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // Only a defined member: a stray number would become a value no code handles.
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].second == number) return i;
    }
    return std::nullopt;
}

}  // namespace tessaly::common
