/*
 * Reads UTF-8 text one code point at a time, to test it for blankness or to escape it for XML, and
 * turns date values into text.
 */
#include "export/detail/WriterSupport.h"

#include "common/Format.h"
#include "common/Utf8.h"

namespace tessaly::exporting::detail {

// Empty text counts as blank; the first character that is not white space settles the answer.
bool IsBlank(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size())
        if (!common::utf8::IsWhiteSpace(common::utf8::Next(text, pos))) return false;
    return true;
}

std::string RoundTripText(const common::DateTime& value) {
    return common::FormatValue(value, "o");
}

void AppendXmlText(std::string& text, std::string_view value) {
    std::size_t pos = 0;
    while (pos < value.size()) {
        const char32_t c = common::utf8::Next(value, pos);
        switch (c) {
            case '&':
                text += "&amp;";
                break;
            case '<':
                text += "&lt;";
                break;
            case '>':
                text += "&gt;";
                break;
            case '"':
                text += "&quot;";
                break;
            default:
                // Tab, line feed and carriage return pass; a dropped character leaves no mark, so
                // U+0001 between "a" and "b" gives "ab".
                if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF ||
                    (c >= 0xD800 && c <= 0xDFFF))
                    break;
                common::utf8::Append(text, c);
        }
    }
}

}  // namespace tessaly::exporting::detail
