#pragma once
// Finds the end of a record 64 bytes at a time: bit masks of the quotes and of the bytes that end
// or interrupt a record skip (";", "/", "="), with the quote parity telling which of them lie
// inside strings. A block stays loaded while the scan stays in it, so consecutive records of one
// block share one classification.
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace tessaly::step::detail {

struct StepBlockMasks {
    std::uint64_t Stops = 0;   // ";", "/", "="
    std::uint64_t Quotes = 0;  // quote
};

inline StepBlockMasks ClassifyPortable(const std::uint8_t* p) noexcept {
    StepBlockMasks masks;
    for (unsigned i = 0; i < 64; ++i) {
        const std::uint8_t c = p[i];
        const bool quote = c == '\'';
        const bool stop = c == ';' || c == '/' || c == '=';
        masks.Stops |= static_cast<std::uint64_t>(stop) << i;
        masks.Quotes |= static_cast<std::uint64_t>(quote) << i;
    }
    return masks;
}

#if defined(__SSE2__)
inline StepBlockMasks ClassifySse2(const std::uint8_t* p) noexcept {
    const __m128i semicolon = _mm_set1_epi8(';');
    const __m128i quote = _mm_set1_epi8('\'');
    const __m128i slash = _mm_set1_epi8('/');
    const __m128i equals = _mm_set1_epi8('=');
    StepBlockMasks masks;
    for (unsigned k = 0; k < 4; ++k) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const __m128i q = _mm_cmpeq_epi8(chunk, quote);
        const __m128i s = _mm_or_si128(_mm_cmpeq_epi8(chunk, semicolon),
                                       _mm_or_si128(_mm_cmpeq_epi8(chunk, slash), _mm_cmpeq_epi8(chunk, equals)));
        masks.Stops |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(s))) << (16 * k);
        masks.Quotes |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(q))) << (16 * k);
    }
    return masks;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) inline StepBlockMasks ClassifyAvx2(const std::uint8_t* p) noexcept {
    const __m256i semicolon = _mm256_set1_epi8(';');
    const __m256i quote = _mm256_set1_epi8('\'');
    const __m256i slash = _mm256_set1_epi8('/');
    const __m256i equals = _mm256_set1_epi8('=');
    StepBlockMasks masks;
    for (unsigned k = 0; k < 2; ++k) {
        const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
        const __m256i q = _mm256_cmpeq_epi8(chunk, quote);
        const __m256i s =
            _mm256_or_si256(_mm256_cmpeq_epi8(chunk, semicolon),
                            _mm256_or_si256(_mm256_cmpeq_epi8(chunk, slash), _mm256_cmpeq_epi8(chunk, equals)));
        masks.Stops |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(s))) << (32 * k);
        masks.Quotes |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(q))) << (32 * k);
    }
    return masks;
}

inline bool HasAvx2() noexcept {
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}
#endif

// Bit i set when an odd number of quotes lies in bits 0 to i.
inline std::uint64_t PrefixParity(std::uint64_t quotes) noexcept {
    quotes ^= quotes << 1;
    quotes ^= quotes << 2;
    quotes ^= quotes << 4;
    quotes ^= quotes << 8;
    quotes ^= quotes << 16;
    quotes ^= quotes << 32;
    return quotes;
}

class StepBlockScan {
public:
    StepBlockScan(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {
#if defined(__x86_64__) && defined(__GNUC__)
        avx2_ = HasAvx2();
#endif
    }

    // The first ";", "/" or "=" at or after pos that lies outside strings, or the size. Pos must
    // lie outside a string; a quote at pos opens one. Doubled quotes inside a string flip the
    // parity twice, so they need no care.
    std::size_t NextStop(std::size_t pos) noexcept {
        if (pos >= size_) return size_;
        std::size_t base = pos & ~std::size_t{63};
        if (base != base_) Load(base);
        const unsigned offset = static_cast<unsigned>(pos & 63);
        // Parity of the quotes before pos in this block: flips the meaning of the block's parity.
        const std::uint64_t before = offset == 0 ? 0 : (parity_ >> (offset - 1)) & 1;
        std::uint64_t inside = parity_ ^ (std::uint64_t{0} - before);
        std::uint64_t hits = stops_ & ~inside & (~std::uint64_t{0} << offset);
        for (;;) {
            if (hits != 0) return base + static_cast<std::size_t>(__builtin_ctzll(hits));
            base += 64;
            if (base >= size_) return size_;
            const std::uint64_t open = inside >> 63;
            Load(base);
            inside = parity_ ^ (std::uint64_t{0} - open);
            hits = stops_ & ~inside;
        }
    }

private:
    void Load(std::size_t base) noexcept {
        base_ = base;
        const std::uint8_t* p = data_ + base;
        std::uint8_t tail[64];
        if (size_ - base < 64) {
            // Zero bytes past the end match nothing.
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, p, size_ - base);
            p = tail;
        }
        StepBlockMasks masks;
#if defined(__x86_64__) && defined(__GNUC__)
        if (avx2_) {
            masks = ClassifyAvx2(p);
        } else {
            masks = ClassifySse2(p);
        }
#elif defined(__SSE2__)
        masks = ClassifySse2(p);
#else
        masks = ClassifyPortable(p);
#endif
        stops_ = masks.Stops;
        parity_ = PrefixParity(masks.Quotes);
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t base_ = 1;  // never a block start: nothing loaded
    std::uint64_t stops_ = 0;
    std::uint64_t parity_ = 0;
    bool avx2_ = false;
};

}  // namespace tessaly::step::detail
