/*
 * Fills a template in successive passes over the text. Doubled opening braces are first swapped
 * for a marker character, plain tokens are filled, marked tokens are filled with their marker
 * kept, and last the markers become single braces. Values come from a lookup callback, which the
 * property-bag overload builds from the bag.
 */
#include "common/StringFormatter.h"

#include "common/Cultures.h"
#include "common/Utf8.h"

namespace tessaly::common {

namespace {

// U+E000, a private-use character that stands for an escaped opening brace while tokens are read.
constexpr std::string_view Escape = "\xEE\x80\x80";

// Scans left to right without rescanning inserted text, so "{{{" becomes one marker and one brace.
// `from` must not be empty, or the loop would never advance.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string result;
    std::size_t pos = 0;
    for (;;) {
        std::size_t found = text.find(from, pos);
        if (found == std::string_view::npos) break;
        result.append(text, pos, found - pos).append(to);
        pos = found + from.size();
    }
    return result.append(text.substr(pos));
}

std::string ReplaceToken(std::string_view name, std::string_view match, const StringFormatter::Lookup& lookup,
                         const CultureInfo& culture) {
    // Blanks around the name are ignored, so "{ Width }" finds Width. An unknown name leaves the
    // token as written; a null value fills in nothing.
    auto value = lookup(utf8::TrimWhiteSpace(name));
    if (!value) return std::string(match);
    if (value->IsNull()) return {};
    return FormatValue(*value, {}, culture);
}

// Replaces every `prefix` + name + "}" where the name holds no brace.
std::string ReplaceTokens(std::string_view text, std::string_view prefix, const StringFormatter::Lookup& lookup,
                          const CultureInfo& culture, bool keepPrefix) {
    std::string result;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = text.find(prefix, pos);
        if (start == std::string_view::npos) break;
        std::size_t nameStart = start + prefix.size();
        std::size_t end = text.find_first_of("{}", nameStart);
        // An unclosed, empty or interrupted name makes the prefix plain text, and scanning resumes
        // right after it: in "{a{b}" the "{a" stays and {b} is still filled.
        if (end == std::string_view::npos || text[end] != '}' || end == nameStart) {
            result.append(text, pos, nameStart - pos);
            pos = nameStart;
            continue;
        }
        result.append(text, pos, start - pos);
        if (keepPrefix) result.append(prefix);
        result +=
            ReplaceToken(text.substr(nameStart, end - nameStart), text.substr(start, end + 1 - start), lookup, culture);
        pos = end + 1;
    }
    return result.append(text.substr(pos));
}

}  // namespace

std::optional<std::string> StringFormatter::FormatWith(std::string_view format, const Lookup& lookup,
                                                       const CultureInfo* provider) {
    std::string_view trimmed = utf8::TrimWhiteSpace(format);
    if (trimmed.empty()) return std::nullopt;
    if (!lookup) return std::string(trimmed);
    const CultureInfo& culture = provider ? *provider : Cultures::Current();
    // With Width = 5, "{{Width}}" becomes the marker and "Width}}" here; the plain pass finds no
    // "{", the next gives the marker and "5}", and the result is "{5}".
    std::string text = ReplaceAll(trimmed, "{{", Escape);
    text = ReplaceTokens(text, "{", lookup, culture, false);
    text = ReplaceTokens(text, Escape, lookup, culture, true);
    return ReplaceAll(text, Escape, "{");
}

std::optional<std::string> StringFormatter::FormatWith(std::string_view format, const PropertiesObject* object,
                                                       const CultureInfo* provider) {
    // The empty Lookup makes the other overload return the trimmed template unfilled.
    if (object == nullptr) return FormatWith(format, Lookup{}, provider);
    return FormatWith(
        format,
        [object](std::string_view name) -> std::optional<FormatArg> {
            PropertyValue value;
            // Each token takes the bag's lock on its own, so a write from another thread can fall
            // between two tokens of one template.
            if (!object->TryGetPropertyValue(name, value)) return std::nullopt;
            return std::visit(
                [](const auto& v) -> FormatArg {
                    using V = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<V, std::monostate>) {
                        return FormatArg();
                    } else if constexpr (std::is_same_v<V, bool> || std::is_same_v<V, std::int64_t> ||
                                         std::is_same_v<V, double> || std::is_same_v<V, std::string>) {
                        return FormatArg(v);
                    } else {
                        // Colours, points, rectangles and JSON enter as ready invariant text; the
                        // scalars above stay typed, so FormatValue gets the value itself along
                        // with the culture.
                        return FormatArg(ToInvariantText(PropertyValue(v)).value_or(std::string()));
                    }
                },
                value);
        },
        provider);
}

}  // namespace tessaly::common
