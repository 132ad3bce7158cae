/*
 * Number, colour and Base64 text is appended to a string the caller owns, and finished output goes
 * to disk through an atomic stream. The number forms share no state and differ in where they
 * round: SVG numbers and opacities are rounded as doubles and then printed, while PDF numbers are
 * printed first and rounded on their decimal digits. Colours pass through the byte levels of
 * MeshProjection::Component, both when written and when compared.
 */
#include "export/detail/DrawingText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "export/MeshProjection.h"
#include "export/base/WriterPath.h"
#include "platform/AtomicFileStream.h"

namespace tessaly::exporting::detail {

namespace {
void AppendShortestFixed(std::string& text, double value) {
    // Fixed form has no exponent, so the buffer must hold the extremes: 309 digits for the largest
    // double, and over 320 characters for the tiniest ones. The error code of to_chars can go
    // unread because 400 covers both.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    text.append(buffer, result.ptr);
}
}  // namespace

void AppendSvgNumber(std::string& text, double value) {
    if (!std::isfinite(value)) {
        text.push_back('0');
        return;
    }
    if (std::fabs(value) < 1e16) value = std::nearbyint(value * 100) / 100;
    AppendShortestFixed(text, value);
}

void AppendSvgOpacity(std::string& text, double value) {
    // NaN must be replaced before the clamp, which would pass it through; it becomes fully opaque.
    // Infinities clamp to 0 or 1.
    if (std::isnan(value)) value = 1;
    value = std::clamp(value, 0.0, 1.0);
    AppendShortestFixed(text, std::nearbyint(value * 1000) / 1000);
}

void AppendPdfNumber(std::string& text, double value) {
    if (!std::isfinite(value)) {
        text.push_back('0');
        return;
    }
    // The shortest decimal digits of the value, rounded as decimal text (no allocation: this
    // runs for every coordinate of a drawing).
    char digits[400];
    // The sign is left off here and decided after rounding, so that -0.004 gives "0" and not "-0".
    const auto result = std::to_chars(digits, digits + sizeof digits, std::fabs(value), std::chars_format::fixed);
    const char* end = result.ptr;
    const char* point = std::find(static_cast<const char*>(digits), end, '.');
    const auto wholeLength = static_cast<std::size_t>(point - digits);
    const std::size_t fractionLength = point == end ? 0 : static_cast<std::size_t>(end - point - 1);
    // work = a spare leading digit for the carry, the whole digits and two decimals.
    char work[404];
    // For 9.996 the work text is "0999"; the third decimal 6 carries through all the nines to
    // "1000", which prints as "10".
    work[0] = '0';
    std::memcpy(work + 1, digits, wholeLength);
    std::size_t length = wholeLength + 3;
    work[length - 2] = fractionLength > 0 ? point[1] : '0';
    work[length - 1] = fractionLength > 1 ? point[2] : '0';
    // One digit decides, because the rounding is half away from zero on the text: 1.005 gives 1.01
    // although the double lies slightly below it.
    if (fractionLength > 2 && point[3] >= '5') {
        std::size_t i = length;
        // The carry stops at the spare zero at the latest, so the index never runs below the
        // buffer.
        while (i-- > 0) {
            if (work[i] == '9') {
                work[i] = '0';
                continue;
            }
            ++work[i];
            break;
        }
    }
    std::size_t first = work[0] == '0' ? 1 : 0;
    std::size_t fractionEnd = length;
    while (fractionEnd > length - 2 && work[fractionEnd - 1] == '0') --fractionEnd;
    bool zero = fractionEnd == length - 2;
    for (std::size_t i = first; zero && i < length - 2; ++i) zero = work[i] == '0';
    if (value < 0 && !zero) text.push_back('-');
    for (std::size_t i = first; i < length - 2; ++i) text.push_back(work[i]);
    if (fractionEnd > length - 2) {
        text.push_back('.');
        text.append(work + length - 2, fractionEnd - (length - 2));
    }
}

std::string PdfNumber(double value) {
    std::string text;
    AppendPdfNumber(text, value);
    return text;
}

void AppendHexColor(std::string& text, scene::Vector4 color) {
    static constexpr char Hex[] = "0123456789abcdef";
    text.push_back('#');
    for (float channel : {color.X, color.Y, color.Z}) {
        // The level must lie in 0..255, as its two halves index Hex directly. W is not written.
        const int b = MeshProjection::Component(channel);
        text.push_back(Hex[b >> 4]);
        text.push_back(Hex[b & 15]);
    }
}

bool SameBytes(scene::Vector4 a, scene::Vector4 b) {
    using P = MeshProjection;
    return P::Component(a.X) == P::Component(b.X) && P::Component(a.Y) == P::Component(b.Y) &&
           P::Component(a.Z) == P::Component(b.Z) && P::Component(a.W) == P::Component(b.W);
}

void AppendBase64(std::string& text, std::span<const std::uint8_t> bytes) {
    static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Four characters for each started group of three bytes: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
    text.reserve(text.size() + (bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 3 because size() - 3 would wrap around for inputs shorter than three bytes.
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        text.push_back(Alphabet[v >> 18]);
        text.push_back(Alphabet[v >> 12 & 63]);
        text.push_back(Alphabet[v >> 6 & 63]);
        text.push_back(Alphabet[v & 63]);
    }
    // One or two bytes remain, with the missing ones taken as zero bits: 77 alone gives "TQ==",
    // and 77, 97 give "TWE=".
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const std::uint32_t v = bytes[i] << 16 | (two ? bytes[i + 1] << 8 : 0);
        text.push_back(Alphabet[v >> 18]);
        text.push_back(Alphabet[v >> 12 & 63]);
        text.push_back(two ? Alphabet[v >> 6 & 63] : '=');
        text.push_back('=');
    }
}

void WriteFileAtomically(const std::string& filePath, const std::function<void(std::ostream&)>& write) {
    RequireFilePath(filePath);
    platform::AtomicFileStream file(filePath);
    // If the callback throws, Commit is not reached.
    write(file.Stream());
    file.Commit();
}

}  // namespace tessaly::exporting::detail
