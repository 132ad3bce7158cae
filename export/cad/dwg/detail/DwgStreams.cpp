/*
 * Encodes text, handles and colours into the bit streams of one DWG record, choosing the form by
 * drawing version. Text is decoded from UTF-8 by one shared walker and becomes code-page bytes in
 * the data stream or, from R2007 on, UTF-16 in the string stream. Callers write fields in record
 * order, mixing Data() with the helpers here, and then take data and strings joined by
 * DataWithStrings. Handles kept apart stay in their own stream for the caller to append.
 */
#include "export/cad/dwg/detail/DwgStreams.h"

#include <array>

namespace tessaly::exporting::cad::detail {
namespace {

// Code points of bytes 0x80..0x9F in code page 1252 (0 where the byte is unassigned).
constexpr std::array<char16_t, 32> Cp1252High = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                                 0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Calls visit once per code point. A malformed sequence yields U+FFFD and skips one byte only, so
// decoding picks up again at the next valid lead: a truncated E2 82 gives two replacements.
template <typename Visit>
void ForEachCodePoint(std::string_view utf8, Visit visit) {
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        int extra = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : -1;
        char32_t cp = extra == 0 ? lead : extra == 1 ? (lead & 0x1Fu) : extra == 2 ? (lead & 0x0Fu) : (lead & 0x07u);
        // Checks that the whole sequence fits before the loop reads its continuation bytes; -1
        // marks a byte that cannot start a sequence.
        bool ok = extra >= 0 && i + static_cast<std::size_t>(extra) < utf8.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0u) != 0x80u) ok = false;
            cp = (cp << 6) | (next & 0x3Fu);
        }
        if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            visit(U'\uFFFD');
            ++i;
            continue;
        }
        visit(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
}

}  // namespace

// Tries a direct byte, then the 1252 table, then the escape: U+20AC becomes byte 0x80 and U+0416
// becomes \U+0416.
std::string DwgCodePageText(std::string_view utf8) {
    std::string out;
    ForEachCodePoint(utf8, [&](char32_t cp) {
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out.push_back(static_cast<char>(cp));
            return;
        }
        for (std::size_t k = 0; k < Cp1252High.size(); ++k) {
            if (Cp1252High[k] != 0 && Cp1252High[k] == cp) {
                out.push_back(static_cast<char>(0x80 + k));
                return;
            }
        }
        // The escape holds exactly four hex digits, so anything above U+FFFF cannot be expressed.
        if (cp > 0xFFFF) {
            out.push_back('?');
            return;
        }
        static constexpr char Hex[] = "0123456789ABCDEF";
        out += "\\U+";
        for (int shift = 12; shift >= 0; shift -= 4) out.push_back(Hex[(cp >> shift) & 0xF]);
    });
    return out;
}

std::u16string DwgUtf16(std::string_view utf8) {
    std::u16string out;
    ForEachCodePoint(utf8, [&](char32_t cp) {
        if (cp > 0xFFFF) {
            // Splits into a surrogate pair: U+1F600 leaves 0xF600, giving D83D and DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    });
    return out;
}

DwgStreams::DwgStreams(CadVersion version, bool separateHandles)
    : version_(version), separateHandles_(separateHandles) {}

// The length counts the terminator, in bytes or in UTF-16 units, so "AB" is written with length 3.
// Empty text is a bare 0 without a terminator.
void DwgStreams::T(std::string_view utf8) {
    if (!R2007Plus()) {
        const std::string bytes = DwgCodePageText(utf8);
        if (bytes.empty()) {
            data_.BS(0);
            return;
        }
        data_.BS(static_cast<std::int32_t>(bytes.size() + 1));
        data_.Raw(bytes);
        data_.RC(0);
        return;
    }
    const std::u16string units = DwgUtf16(utf8);
    if (units.empty()) {
        strings_.BS(0);
        return;
    }
    strings_.BS(static_cast<std::int32_t>(units.size() + 1));
    for (const char16_t unit : units) strings_.RS(static_cast<std::uint16_t>(unit));
    strings_.RS(0);
}

// A handle that must stay among the data in every version has to go through Data().H instead.
void DwgStreams::H(int code, std::uint64_t handle) {
    (separateHandles_ ? handles_ : data_).H(code, handle);
}

// True colour wins over the index, but before R2004 only the index is stored. Later the top byte
// tells the kind, so index 7 becomes 0xC3000007.
void DwgStreams::Cmc(const CadColor& color) {
    if (!R2004Plus()) {
        data_.BS(color.Index);
        return;
    }
    std::uint32_t value;
    if (color.TrueColor) {
        value = 0xC2000000u | static_cast<std::uint32_t>(CadColor::Packed(*color.TrueColor));
    } else if (color.Index == 256) {
        value = 0xC0000000u;
    } else if (color.Index == 0) {
        value = 0xC1000000u;
    } else {
        value = 0xC3000000u | static_cast<std::uint32_t>(color.Index & 0xFF);
    }
    data_.BS(0);
    data_.BL(static_cast<std::int32_t>(value));
    data_.RC(0);
}

void DwgStreams::EntityColor(const CadColor& color) {
    if (!R2004Plus()) {
        data_.BS(color.Index);
        return;
    }
    if (!color.TrueColor) {
        data_.BS(color.Index);
        return;
    }
    // Nine bits are kept so that 256, by layer, survives: it gives 0x8100.
    data_.BS(0x8000 | (color.Index & 0x1FF));
    data_.BL(static_cast<std::int32_t>(0xC2000000u | static_cast<std::uint32_t>(CadColor::Packed(*color.TrueColor))));
}

DwgBitWriter DwgStreams::DataWithStrings() const {
    DwgBitWriter out = data_;
    if (!R2007Plus()) return out;
    const std::size_t size = strings_.BitCount();
    if (size == 0) {
        out.B(false);
        return out;
    }
    out.Append(strings_);
    // The stream is found from the end of the record backwards: presence bit, size, strings. The
    // low word therefore comes last, its top bit announcing a high word before it: 40000 bits give
    // 1, then 0x9C40.
    if (size >= 0x8000) {
        out.RS(static_cast<std::uint16_t>(size >> 15));
        out.RS(static_cast<std::uint16_t>((size & 0x7FFF) | 0x8000));
    } else {
        out.RS(static_cast<std::uint16_t>(size));
    }
    out.B(true);
    return out;
}

}  // namespace tessaly::exporting::cad::detail
