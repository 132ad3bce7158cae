#pragma once
// Text helpers for names the product compares ignoring case (extensions, metadata keys).
#include "platform/AsciiText.h"

#include <string>
#include <string_view>

namespace tessaly::scene::detail {

inline char ToLowerAscii(char c) {
    return platform::ascii::ToLower(c);
}
inline std::string ToLowerAscii(std::string_view text) {
    return platform::ascii::ToLower(text);
}
using platform::ascii::CompareIgnoreCase;
using platform::ascii::EqualsIgnoreCase;

inline bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && EqualsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

inline bool IsBlank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

// The part after the last '/' or '\\'.
inline std::string_view FileNamePart(std::string_view path) {
    auto slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace tessaly::scene::detail
