#pragma once
// Letter case of ASCII text: names the product defines (extensions, property and culture names)
// compare ignoring case this way; file names never do.
#include <algorithm>
#include <string>
#include <string_view>

namespace tessaly::platform::ascii {

constexpr char ToLower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
constexpr char ToUpper(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

inline std::string ToLower(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = ToLower(c);
    return result;
}

inline std::string ToUpper(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = ToUpper(c);
    return result;
}

// Ordinal comparison after lowering ASCII letters: negative, zero or positive.
constexpr int CompareIgnoreCase(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(ToLower(a[i]));
        unsigned char y = static_cast<unsigned char>(ToLower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && CompareIgnoreCase(a, b) == 0;
}

}  // namespace tessaly::platform::ascii
