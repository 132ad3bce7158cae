/*
 * Frames bytes as a single literal run without compressing them, so the result is always a little
 * longer than the input.
 */
#include "export/cad/dwg/detail/DwgLiteralStream.h"

#include "platform/Exceptions.h"

namespace tessaly::exporting::cad::detail {

std::string DwgLiteralStream(std::string_view bytes) {
    if (bytes.size() < 4) throw ArgumentError("A literal run holds at least four bytes.");
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 255 + 4);
    if (bytes.size() <= 18) {
        out.push_back(static_cast<char>(bytes.size() - 3));
    } else {
        // 0x00, then zeros worth 255 each, then the rest: length = 0x0F + 255 * zeros + rest + 3.
        std::size_t rest = bytes.size() - 18;
        out.push_back('\0');
        // Stopping at 255 keeps the last length byte between 1 and 255, never a zero: 300 bytes
        // leave 282, giving 0x00, 0x00, 27.
        while (rest > 255) {
            out.push_back('\0');
            rest -= 255;
        }
        out.push_back(static_cast<char>(rest));
    }
    out.append(bytes);
    out.push_back('\x11');
    return out;
}

}  // namespace tessaly::exporting::cad::detail
