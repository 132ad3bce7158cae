#include "export/detail/DrawingText.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "export/MeshProjection.h"
#include "platform/AtomicFileStream.h"

namespace tessaly::exporting::detail {

namespace {
void AppendShortestFixed(std::string& text, double value) {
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
    if (std::isnan(value)) value = 1;
    value = std::clamp(value, 0.0, 1.0);
    AppendShortestFixed(text, std::nearbyint(value * 1000) / 1000);
}

void AppendPdfNumber(std::string& text, double value) {
    if (!std::isfinite(value)) {
        text.push_back('0');
        return;
    }
    // The shortest decimal digits of the value, rounded as decimal text.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::fixed);
    std::string digits(buffer, result.ptr);
    const auto point = digits.find('.');
    std::string whole = point == std::string::npos ? digits : digits.substr(0, point);
    std::string fraction = point == std::string::npos ? std::string() : digits.substr(point + 1);
    if (fraction.size() > 2) {
        const bool up = fraction[2] >= '5';
        fraction.resize(2);
        if (up) {
            std::string all = whole + fraction;
            int i = static_cast<int>(all.size()) - 1;
            while (i >= 0 && all[i] == '9') all[i--] = '0';
            if (i < 0) all.insert(all.begin(), '1');
            else ++all[i];
            whole = all.substr(0, all.size() - 2);
            fraction = all.substr(all.size() - 2);
        }
    }
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    const bool zero = whole.find_first_not_of('0') == std::string::npos && fraction.empty();
    if (value < 0 && !zero) text.push_back('-');
    text += whole;
    if (!fraction.empty()) {
        text.push_back('.');
        text += fraction;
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
    text.reserve(text.size() + (bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        text.push_back(Alphabet[v >> 18]);
        text.push_back(Alphabet[v >> 12 & 63]);
        text.push_back(Alphabet[v >> 6 & 63]);
        text.push_back(Alphabet[v & 63]);
    }
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const std::uint32_t v = bytes[i] << 16 | (two ? bytes[i + 1] << 8 : 0);
        text.push_back(Alphabet[v >> 18]);
        text.push_back(Alphabet[v >> 12 & 63]);
        text.push_back(two ? Alphabet[v >> 6 & 63] : '=');
        text.push_back('=');
    }
}

void WriteFileAtomically(const std::filesystem::path& path, const std::function<void(std::ostream&)>& write) {
    platform::AtomicFileStream file(path);
    write(file.Stream());
    file.Commit();
}

}  // namespace tessaly::exporting::detail
