/*
 * Turns group code and value pairs into bytes in a string buffer and passes them to the stream in
 * pieces of about 1 MiB. A value member writes the code through Code, then its payload in text or
 * binary form, and ends with MaybeFlush, so a pair is not split between two writes. Nothing
 * flushes on destruction: the caller has to call Flush after its last value, or the buffered tail
 * is lost.
 */
#include "export/cad/detail/DxfTagWriter.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/Utf8.h"
#include "platform/AsciiText.h"

namespace tessaly::exporting::cad::detail {
namespace {

// A threshold, not a cap: a long string may take the buffer past it before the next check.
constexpr std::size_t kFlushSize = 1 << 20;
constexpr char kSentinel[] = "AutoCAD Binary DXF\r\n\x1a";  // the terminating NUL is part of it

// Bytes of an integer value in the binary form, by group code.
int IntWidth(int code) {
    if (code >= 290 && code <= 299) return 1;
    if ((code >= 90 && code <= 99) || (code >= 420 && code <= 429) || (code >= 440 && code <= 459) || code == 1071)
        return 4;
    if (code >= 160 && code <= 169) return 8;
    // Other codes, such as 62, 70 or 1070, take two bytes.
    return 2;
}

template <class T>
void AppendLittleEndian(std::string& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));  // the build targets little-endian machines only
    out.append(bytes, sizeof(T));
}

// Plain printable ASCII needs no escaping (most values: names, markers, handles).
bool IsPlain(std::string_view value) {
    // Where char is signed, UTF-8 bytes are negative and fail the first test; where it is unsigned
    // they fail the second. The caret is excluded because Encode has to write it as a pair.
    for (char c : value)
        if (c < 0x20 || c > 0x7E || c == '^') return false;
    return true;
}

// Shortest round-trip text with a point or exponent; "0.0" for zeros and non-finite values.
void AppendNumber(std::string& out, double value) {
    // The zero test also matches -0.0, so its sign is dropped.
    if (!std::isfinite(value) || value == 0) {
        out += "0.0";
        return;
    }
    char text[64];
    char* end = std::to_chars(text, text + sizeof text, value).ptr;
    std::string_view number(text, static_cast<std::size_t>(end - text));
    out.append(number);
    // 5 comes out of to_chars as "5" and becomes "5.0"; "1e+30" has its exponent and stays as it
    // is.
    if (number.find_first_of(".e") == std::string_view::npos) out += ".0";
}

// The Windows-1252 byte of a character, or 0 when the code page has none. Files before AC1021
// are in that code page ($DWGCODEPAGE ANSI_1252).
unsigned char CodePageByte(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
    // Entry i stands for byte 0x80 + i, with 0 for bytes that have no character. The bullet,
    // 0x2022, is entry 21 and gives 0x95.
    static constexpr char16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                           0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    for (unsigned i = 0; i < 32; ++i)
        if (kHigh[i] != 0 && kHigh[i] == c) return static_cast<unsigned char>(0x80 + i);
    return 0;
}

}  // namespace

DxfTagWriter::DxfTagWriter(std::ostream& stream, bool binary, CadVersion version)
    : stream_(stream), binary_(binary), version_(version) {
    buffer_.reserve(kFlushSize + 4096);
    if (binary_) buffer_.append(kSentinel, sizeof kSentinel);
}

std::string DxfTagWriter::Encode(std::string_view value, CadVersion version) {
    std::string out;
    out.reserve(value.size());
    const bool unicode = AtLeast(version, CadVersion::AC1021);
    std::size_t pos = 0;
    while (pos < value.size()) {
        char32_t c = common::utf8::Next(value, pos);
        // Adding 0x40 maps a line feed, 0x0A, to "^J" and NUL to "^@", so the result holds no line
        // break or NUL that could end a value early.
        if (c < 0x20 || c == 0x7F) {
            out += '^';
            out += c == 0x7F ? '?' : static_cast<char>(c + 0x40);
        } else if (c == '^') {
            // A literal caret gets a space after it, or "^J" in the source text would read back as
            // a line feed.
            out += "^ ";
        } else if (c < 0x80 || unicode) {
            common::utf8::Append(out, c);
        } else if (auto byte = CodePageByte(c)) {
            out += static_cast<char>(byte);
        } else {
            auto escape = [&out](unsigned unit) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "%04X", unit);
                out += "\\U+";
                out += hex;
            };
            // Characters beyond 16 bits become two escapes, a surrogate pair: U+1F600 less 0x10000
            // is 0xF600, which gives D83D and DE00.
            if (c > 0xFFFF) {
                c -= 0x10000;
                escape(0xD800 + (static_cast<unsigned>(c) >> 10));
                escape(0xDC00 + (static_cast<unsigned>(c) & 0x3FF));
            } else {
                escape(static_cast<unsigned>(c));
            }
        }
    }
    return out;
}

std::string DxfTagWriter::Number(double value) {
    std::string out;
    AppendNumber(out, value);
    return out;
}

void DxfTagWriter::Code(int code) {
    if (binary_) {
        // From AC1015 on a code takes 16 bits. Before that it takes one byte, and 255 announces a
        // 16-bit code: 1071 is written as FF 2F 04.
        if (AtLeast(version_, CadVersion::AC1015)) {
            AppendLittleEndian(buffer_, static_cast<std::uint16_t>(code));
        } else if (code < 255) {
            buffer_ += static_cast<char>(code);
        } else {
            buffer_ += static_cast<char>(255);
            AppendLittleEndian(buffer_, static_cast<std::uint16_t>(code));
        }
        return;
    }
    char text[8] = {' ', ' ', ' '};
    char* end = std::to_chars(text + 3, text + sizeof text, code).ptr;
    std::size_t digits = static_cast<std::size_t>(end - (text + 3));
    // Right-aligned in three columns, as group codes are usually written.
    std::size_t skip = digits >= 3 ? 3 : digits;
    Line(std::string_view(text + skip, 3 - skip + digits));
}

void DxfTagWriter::Line(std::string_view text) {
    buffer_.append(text);
    buffer_ += "\r\n";
}

void DxfTagWriter::String(int code, std::string_view value) {
    Code(code);
    if (IsPlain(value))
        buffer_.append(value);
    else
        buffer_.append(Encode(value, version_));
    if (binary_)
        buffer_ += '\0';
    else
        buffer_ += "\r\n";
    MaybeFlush();
}

void DxfTagWriter::Int(int code, std::int64_t value) {
    Code(code);
    if (binary_) {
        switch (IntWidth(code)) {
            case 1:
                buffer_ += static_cast<char>(value != 0 ? 1 : 0);
                break;
            case 4:
                AppendLittleEndian(buffer_, static_cast<std::int32_t>(value));
                break;
            case 8:
                AppendLittleEndian(buffer_, value);
                break;
            default:
                // The conversion keeps the low 16 bits, so callers have to stay within the width
                // of the code; the text form writes the full value.
                AppendLittleEndian(buffer_, static_cast<std::int16_t>(value));
                break;
        }
    } else {
        char text[24];
        auto result = std::to_chars(text, text + sizeof text, value);
        Line(std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
    }
    MaybeFlush();
}

void DxfTagWriter::Double(int code, double value) {
    Code(code);
    if (binary_) {
        // Infinities and NaN become 0.0, as in the text form.
        AppendLittleEndian(buffer_, std::isfinite(value) ? value : 0.0);
    } else {
        AppendNumber(buffer_, value);
        buffer_ += "\r\n";
    }
    MaybeFlush();
}

// Hexadecimal digits without prefix or leading zeros, sent as a string in both forms: 0x1f becomes
// "1F".
void DxfTagWriter::Handle(int code, std::uint64_t handle) {
    char text[24];
    char* end = std::to_chars(text, text + sizeof text, handle, 16).ptr;
    for (char* c = text; c != end; ++c) *c = platform::ascii::ToUpper(*c);
    String(code, std::string_view(text, static_cast<std::size_t>(end - text)));
}

void DxfTagWriter::Point(int code, const CadPoint3& point) {
    Double(code, point.X);
    Double(code + 10, point.Y);
    Double(code + 20, point.Z);
}

void DxfTagWriter::Point(int code, const CadPoint2& point) {
    Double(code, point.X);
    Double(code + 10, point.Y);
}

void DxfTagWriter::Binary(int code, std::span<const std::uint8_t> data) {
    constexpr std::size_t kChunk = 127;  // 254 hexadecimal digits a line
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The code is repeated for each piece: 300 bytes give pieces of 127, 127 and 46. Empty data
    // writes nothing, not even the code.
    for (std::size_t start = 0; start < data.size(); start += kChunk) {
        auto piece = data.subspan(start, std::min(kChunk, data.size() - start));
        Code(code);
        if (binary_) {
            // The binary form puts the length in a single byte ahead of the raw bytes, which the
            // chunk limit keeps in range.
            buffer_ += static_cast<char>(piece.size());
            buffer_.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        } else {
            std::string hex;
            hex.reserve(piece.size() * 2);
            for (auto b : piece) {
                hex += kHex[b >> 4];
                hex += kHex[b & 15];
            }
            Line(hex);
        }
        MaybeFlush();
    }
}

void DxfTagWriter::MaybeFlush() {
    if (buffer_.size() >= kFlushSize) Flush();
}

void DxfTagWriter::Flush() {
    stream_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
}

}  // namespace tessaly::exporting::cad::detail
