/*
 * Builds a file name by running the pattern through one case-insensitive replacement per token and
 * then cleaning the result. Each step works on the output of the one before, so the order decides
 * which inserted values are expanded in turn. Cleaning comes last so that it also covers
 * characters brought in by the values.
 */
#include "export/run/ExportName.h"

#include <cstdio>

#include "common/IOUtilities.h"
#include "platform/AsciiText.h"

namespace tessaly::exporting {

namespace {

// Zero-pads to at least width characters: (7, 2) gives "07", while a longer number keeps all its
// digits.
std::string Digits(int value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*d", width, value);
    return text;
}

bool IsTrimmed(char c) {
    return c == ' ' || c == '_' || c == '-';
}

}  // namespace

bool ExportName::ContainsIgnoringCase(std::string_view text, std::string_view token) {
    return platform::ascii::ToLower(text).find(platform::ascii::ToLower(token)) != std::string::npos;
}

std::string ExportName::ReplaceIgnoringCase(std::string_view text, std::string_view token, std::string_view value) {
    // An empty key would match at every position without moving start forward, so the loop below
    // would not end.
    if (token.empty()) return std::string(text);
    // Lowering ASCII letters keeps every byte in place, so positions carry over.
    const std::string lowered = platform::ascii::ToLower(text);
    const std::string key = platform::ascii::ToLower(token);
    std::string result;
    std::size_t start = 0;
    // The search resumes behind the matched token in the source text, so an inserted value is not
    // searched again within this call.
    for (std::size_t at = lowered.find(key); at != std::string::npos; at = lowered.find(key, start)) {
        result.append(text.substr(start, at - start));
        result.append(value);
        start = at + key.size();
    }
    result.append(text.substr(start));
    return result;
}

bool ExportName::NamesObject() const {
    return ContainsIgnoringCase(Pattern, "{object}");
}

std::string ExportName::Resolve(const std::optional<std::string>& objectName) const {
    std::string text = Pattern;
    text = ReplaceIgnoringCase(text, "{name}", Name);
    text = ReplaceIgnoringCase(text, "{view}", View);
    text = ReplaceIgnoringCase(text, "{size}", Size);
    text = ReplaceIgnoringCase(text, "{style}", Style);
    text = ReplaceIgnoringCase(text, "{wireframe}", Wireframe);
    text = ReplaceIgnoringCase(text, "{format}", Format);
    text = ReplaceIgnoringCase(text, "{folder}", Folder);
    // Without an object name the token simply disappears.
    text = ReplaceIgnoringCase(text, "{object}", objectName.value_or(std::string()));
    text = ReplaceIgnoringCase(text, "{date}",
                               Digits(Time.Year(), 4) + "-" + Digits(Time.Month(), 2) + "-" + Digits(Time.Day(), 2));
    text = ReplaceIgnoringCase(
        text, "{time}", Digits(Time.Hour(), 2) + "-" + Digits(Time.Minute(), 2) + "-" + Digits(Time.Second(), 2));
    return Clean(text);
}

std::string ExportName::Clean(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (common::IsInvalidFileNameCharacter(static_cast<unsigned char>(c))) c = '_';
    // One pass can leave the same pair behind, hence the repeat: "a----b" becomes "a--b", then
    // "a-b".
    for (std::string_view pair : {"__", "--", "  ", "_-", "-_"}) {
        while (result.find(pair) != std::string::npos) result = ReplaceIgnoringCase(result, pair, pair.substr(0, 1));
    }
    // When nothing but trimmed characters is left, first meets last and the result is empty.
    std::size_t first = 0, last = result.size();
    while (first < last && IsTrimmed(result[first])) ++first;
    while (last > first && IsTrimmed(result[last - 1])) --last;
    return result.substr(first, last - first);
}

}  // namespace tessaly::exporting
