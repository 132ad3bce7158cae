/*
 * Decodes, encodes, measures, cuts and trims UTF-8 text held in byte strings. Next is the one
 * decoder: counting, cutting and trimming all walk the text through it, so they agree on where a
 * code point ends. It moves on by at least one byte per call, which is what ends their loops. The
 * cut and trimmed results are views into the caller's bytes and live no longer than those.
 */
#include "common/Utf8.h"

namespace tessaly::common::utf8 {

// The caller makes sure that `pos` is less than the text's size; the lead byte is read without a
// check.
char32_t Next(std::string_view text, std::size_t& pos) noexcept {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    int length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 0;
    if (length == 0 || pos + static_cast<std::size_t>(length) > text.size()) {
        ++pos;
        return Replacement;
    }
    // The shift leaves the payload bits of the lead byte. E2 82 AC has length 3 and mask 0x0F:
    // 0x2, then 0x82, then 0x20AC.
    char32_t value = lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        unsigned char next = byte(pos + static_cast<std::size_t>(i));
        if ((next & 0xC0) != 0x80) {
            // Only the lead is skipped, so the byte that broke the sequence is decoded on its own
            // next: C3 41 gives U+FFFD and then "A".
            ++pos;
            return Replacement;
        }
        value = (value << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed.
    if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
        (value >= 0xD800 && value <= 0xDFFF)) {
        ++pos;
        return Replacement;
    }
    pos += static_cast<std::size_t>(length);
    return value;
}

void Append(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = Replacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::size_t Length(std::string_view text) noexcept {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) Next(text, pos);
    return count;
}

std::string_view PrefixBytes(std::string_view text, std::size_t maxBytes) noexcept {
    if (text.size() <= maxBytes) return text;
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t before = pos;
        Next(text, pos);
        // The code point that crosses the limit is dropped whole: "aé" is three bytes, so a limit
        // of 2 gives "a".
        if (pos > maxBytes) return text.substr(0, before);
        end = pos;
    }
    return text.substr(0, end);
}

bool IsWhiteSpace(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view TrimWhiteSpace(std::string_view text) noexcept {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t pos = start;
        if (!IsWhiteSpace(Next(text, pos))) break;
        start = pos;
    }
    std::size_t end = start;
    // The scan runs forward because Next cannot step back. `end` moves only past visible
    // characters, so inner spaces stay; in all-white text it equals `start` and the result is
    // empty.
    for (std::size_t pos = start; pos < text.size();) {
        bool space = IsWhiteSpace(Next(text, pos));
        if (!space) end = pos;
    }
    return text.substr(start, end - start);
}

}  // namespace tessaly::common::utf8
