#pragma once
// UTF-8 helpers of the Part 21 text decoder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/Utf8.h"

namespace tessaly::step::detail {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most 0x10FFFF).
inline bool IsValidUtf8(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        std::uint8_t low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (n - i < length) return false;
        if (p[i + 1] < low || p[i + 1] > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

// Appends bytes as ISO 8859-1: each byte is the character of the same code.
inline void AppendLatin1(std::string& out, const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) common::utf8::Append(out, p[i]);
}

}  // namespace tessaly::step::detail
