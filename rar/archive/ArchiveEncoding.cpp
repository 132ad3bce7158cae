/*
 * Turns raw name bytes and 16-bit units into UTF-8 strings. Both decoders work out one code point
 * at a time and pass it to AppendCodePoint, which writes it as one to four bytes. Malformed input
 * never fails: it becomes U+FFFD and decoding goes on. GetDecoder picks a caller's decoder when
 * one is set and falls back to DecodeUtf8.
 */
#include "rar/archive/ArchiveEncoding.h"

namespace tessaly::rar {

namespace {

// Does no checking of its own, so callers filter out surrogates and values above 0x10FFFF first.
// For example, 0xE9 takes the two-byte branch and gives C3 A9.
void AppendCodePoint(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr std::uint32_t Replacement = 0xFFFD;

}  // namespace

NameDecoderFunction ArchiveEncoding::GetDecoder() const {
    // NameDecoder outranks ForcedEncoding; the fallback ignores the encoding type, so legacy names
    // are read as UTF-8 too.
    if (NameDecoder) return NameDecoder;
    if (ForcedEncoding) return ForcedEncoding;
    return [](std::span<const std::uint8_t> bytes, EncodingType) { return DecodeUtf8(bytes); };
}

std::string ArchiveEncoding::DecodeUtf8(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const std::uint8_t b = bytes[i];
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        int length = 0;
        std::uint32_t cp = 0;
        // The smallest value that needs this many bytes; anything lower is an overlong form. C0 AF
        // decodes to 0x2F, below 0x80, and is replaced.
        std::uint32_t minimum = 0;
        if ((b & 0xE0) == 0xC0) {
            length = 2, cp = b & 0x1F, minimum = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3, cp = b & 0x0F, minimum = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4, cp = b & 0x07, minimum = 0x10000;
        } else {
            AppendCodePoint(out, Replacement);
            ++i;
            continue;
        }
        std::size_t j = 1;
        for (; j < static_cast<std::size_t>(length) && i + j < n; ++j) {
            if ((bytes[i + j] & 0xC0) != 0x80) break;
            cp = (cp << 6) | (bytes[i + j] & 0x3F);
        }
        if (j < static_cast<std::size_t>(length) || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            AppendCodePoint(out, Replacement);
            // Skips only the bytes accepted so far, so the byte that broke the sequence is
            // examined afresh: E2 82 41 gives one U+FFFD and then "A".
            i += j == 0 ? 1 : j;
            continue;
        }
        AppendCodePoint(out, cp);
        i += j;
    }
    return out;
}

std::string ArchiveEncoding::FromUtf16(std::span<const std::uint16_t> units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            AppendCodePoint(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            AppendCodePoint(out, Replacement);
        } else {
            AppendCodePoint(out, u);
        }
    }
    return out;
}

}  // namespace tessaly::rar
