#pragma once
// Small UTF-8 helpers: decoding one code point at a time and appending one.
#include <cstddef>
#include <string>
#include <string_view>

namespace tessaly::common::utf8 {

inline constexpr char32_t Replacement = 0xFFFD;

// Decodes the code point at `pos` and advances past it; a malformed sequence gives U+FFFD and
// advances one byte.
char32_t Next(std::string_view text, std::size_t& pos) noexcept;
void Append(std::string& out, char32_t codePoint);
// The number of code points.
std::size_t Length(std::string_view text) noexcept;
// The longest prefix of at most `maxBytes` bytes that ends on a code-point boundary.
std::string_view PrefixBytes(std::string_view text, std::size_t maxBytes) noexcept;
// White space as Unicode defines it (tab, line ends, space, no-break and typographic spaces, ...).
bool IsWhiteSpace(char32_t c) noexcept;

// The text without white space (IsWhiteSpace) at either end.
std::string_view TrimWhiteSpace(std::string_view text) noexcept;

}  // namespace tessaly::common::utf8
