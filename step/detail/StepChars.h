#pragma once
// Byte classes and the fast scans of the Part 21 reader.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessaly::step::detail {

enum : std::uint8_t {
    kSpace = 1,         // NUL, 9 to 13, blank
    kKeywordStart = 2,  // "!", letters, "_"
    kKeywordPart = 4,   // keyword start, "-", digits
    kDigit = 8,
    kNumberRun = 16,  // digits, ".", "E", "e"
};

constexpr std::array<std::uint8_t, 256> MakeByteClasses() {
    std::array<std::uint8_t, 256> classes{};
    classes[0] = kSpace;
    for (int c = 9; c <= 13; ++c) classes[c] = kSpace;
    classes[' '] = kSpace;
    auto keyword = [&](int c) { classes[c] |= kKeywordStart | kKeywordPart; };
    keyword('!');
    keyword('_');
    for (int c = 'A'; c <= 'Z'; ++c) keyword(c);
    for (int c = 'a'; c <= 'z'; ++c) keyword(c);
    classes['-'] |= kKeywordPart;
    for (int c = '0'; c <= '9'; ++c) classes[c] |= kKeywordPart | kDigit | kNumberRun;
    classes['.'] |= kNumberRun;
    classes['E'] |= kNumberRun;
    classes['e'] |= kNumberRun;
    return classes;
}

inline constexpr std::array<std::uint8_t, 256> ByteClasses = MakeByteClasses();

inline bool IsSpace(std::uint8_t c) {
    return (ByteClasses[c] & kSpace) != 0;
}
inline bool IsKeywordStartByte(std::uint8_t c) {
    return (ByteClasses[c] & kKeywordStart) != 0;
}
inline bool IsKeywordPartByte(std::uint8_t c) {
    return (ByteClasses[c] & kKeywordPart) != 0;
}
inline bool IsDigit(std::uint8_t c) {
    return (ByteClasses[c] & kDigit) != 0;
}

// First position in [pos, end) holding one of the four bytes, or end.
inline std::size_t FindAny4(const std::uint8_t* data, std::size_t pos, std::size_t end, std::uint8_t a, std::uint8_t b,
                            std::uint8_t c, std::uint8_t d) {
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(static_cast<char>(a));
    const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
    const __m128i vc = _mm_set1_epi8(static_cast<char>(c));
    const __m128i vd = _mm_set1_epi8(static_cast<char>(d));
    while (pos + 16 <= end) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, va), _mm_cmpeq_epi8(chunk, vb)),
                                         _mm_or_si128(_mm_cmpeq_epi8(chunk, vc), _mm_cmpeq_epi8(chunk, vd)));
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0) return pos + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        pos += 16;
    }
#endif
    for (; pos < end; ++pos) {
        const std::uint8_t x = data[pos];
        if (x == a || x == b || x == c || x == d) return pos;
    }
    return end;
}

// First position in [pos, end) that does not continue a keyword (letters, digits, "_", "!",
// "-"), or end.
inline std::size_t KeywordEnd(const std::uint8_t* data, std::size_t pos, std::size_t end) {
#if defined(__SSE2__)
    // Signed compares after a bias turn each range test into one compare.
    const __m128i lowerBit = _mm_set1_epi8(0x20);
    const __m128i letterBias = _mm_set1_epi8(static_cast<char>(0x80 - 'a'));
    const __m128i letterLimit = _mm_set1_epi8(static_cast<char>(-128 + 26));
    const __m128i digitBias = _mm_set1_epi8(static_cast<char>(0x80 - '0'));
    const __m128i digitLimit = _mm_set1_epi8(static_cast<char>(-128 + 10));
    while (pos + 16 <= end) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
        const __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(chunk, lowerBit), letterBias), letterLimit);
        const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(chunk, digitBias), digitLimit);
        const __m128i other = _mm_or_si128(
            _mm_cmpeq_epi8(chunk, _mm_set1_epi8('_')),
            _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('-')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('!'))));
        const unsigned part =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), other)));
        if (part != 0xFFFFu) return pos + static_cast<std::size_t>(__builtin_ctz(~part));
        pos += 16;
    }
#endif
    while (pos < end && IsKeywordPartByte(data[pos])) ++pos;
    return pos;
}

// Reads the run of decimal digits at p onto value (value * 10^n + digits) and counts them.
// Runs of up to seven digits with eight bytes readable take one word and no loop; the count
// tells callers about runs too long for the value, which then wraps.
inline const std::uint8_t* AddDigits(const std::uint8_t* p, const std::uint8_t* end, std::uint64_t& value,
                                     int& count) noexcept {
    static constexpr std::uint64_t kScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
    if (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        const std::uint64_t digits = word ^ 0x3030303030303030ull;  // '0'..'9' become 0..9
        // High bit of each byte that is not a digit; a carry only runs past the first of them.
        const std::uint64_t other = ((digits + 0x7676767676767676ull) | digits) & 0x8080808080808080ull;
        if (other != 0) {
            const unsigned length = static_cast<unsigned>(__builtin_ctzll(other)) >> 3;
            if (length == 0) return p;
            // The digits move to the high bytes behind zeros, then fold pairwise.
            std::uint64_t v = digits << (64 - 8 * length);
            v = v * 10 + (v >> 8);
            v = (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
                 (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
                32;
            value = value * kScale[length] + v;
            count += static_cast<int>(length);
            return p + length;
        }
    }
    for (; p < end && static_cast<unsigned>(*p - '0') < 10; ++p) {
        value = value * 10 + static_cast<unsigned>(*p - '0');
        ++count;
    }
    return p;
}

// True when a string's bytes are its text: ASCII without a backslash or a quote.
inline bool IsPlainText(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i quote = _mm_set1_epi8('\'');
    for (; i + 16 <= n; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i odd =
            _mm_or_si128(chunk, _mm_or_si128(_mm_cmpeq_epi8(chunk, backslash), _mm_cmpeq_epi8(chunk, quote)));
        if (_mm_movemask_epi8(odd) != 0) return false;
    }
#endif
    for (; i < n; ++i) {
        if (p[i] >= 0x80 || p[i] == '\\' || p[i] == '\'') return false;
    }
    return true;
}

// The same for three bytes.
inline std::size_t FindAny3(const std::uint8_t* data, std::size_t pos, std::size_t end, std::uint8_t a, std::uint8_t b,
                            std::uint8_t c) {
    return FindAny4(data, pos, end, a, b, c, c);
}

inline std::size_t FindByte(const std::uint8_t* data, std::size_t pos, std::size_t end, std::uint8_t a) {
    if (pos >= end) return end;
#if defined(__SSE2__)
    // Runs are short (strings in records): an inline 16-byte probe before the library call.
    if (pos + 16 <= end) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(static_cast<char>(a))));
        if (mask != 0) return pos + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        pos += 16;
    }
#endif
    const void* hit = std::memchr(data + pos, a, end - pos);
    return hit != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data) : end;
}

}  // namespace tessaly::step::detail
