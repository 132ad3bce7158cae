/*
 * Rebuilds a name from two-bit codes, packed four to a flag byte and taken from the top. A code
 * emits a low byte alone, a low byte with the shared high byte, a full 16-bit unit, or a run
 * borrowed from the plain name. The collected units are converted to the result string at the end.
 */
#include "rar/headers/FileNameDecoder.h"

#include <vector>

#include "rar/archive/ArchiveEncoding.h"
#include "rar/archive/RarExceptions.h"

namespace tessaly::rar {

std::string FileNameDecoder::Decode(std::span<const std::uint8_t> name, std::size_t start) {
    const std::size_t length = name.size();
    auto at = [&](std::size_t i) -> std::uint32_t {
        if (i >= length) throw InvalidFormatException("Index was outside the bounds of the array.");
        return name[i];
    };
    std::size_t p = start;
    const std::uint32_t high = at(p++);
    // Counts the units written and also indexes the plain name, so it has to advance with every
    // unit: a run copies from the position it is writing.
    std::size_t d = 0;
    std::uint32_t flags = 0;
    int flagBits = 0;
    std::vector<std::uint16_t> chars;
    chars.reserve(length);
    while (p < length) {
        if (flagBits == 0) {
            flags = at(p++);
            flagBits = 8;
        }
        switch (flags >> 6) {
            case 0:
                chars.push_back(static_cast<std::uint16_t>(at(p++)));
                ++d;
                break;
            case 1:
                chars.push_back(static_cast<std::uint16_t>(at(p++) + (high << 8)));
                ++d;
                break;
            case 2:
                chars.push_back(static_cast<std::uint16_t>(at(p) + (at(p + 1) << 8)));
                p += 2;
                ++d;
                break;
            default: {
                std::uint32_t n = at(p++);
                if ((n & 0x80) != 0) {
                    const std::uint32_t correction = at(p++);
                    // A length byte of 0x81 gives a run of 1 + 2 = 3. The correction is added
                    // modulo 256 before the shared high byte is applied; the bound on d keeps the
                    // run inside the name.
                    for (n = (n & 0x7F) + 2; n > 0 && d < length; --n, ++d) {
                        chars.push_back(static_cast<std::uint16_t>(((name[d] + correction) & 0xFF) + (high << 8)));
                    }
                } else {
                    for (n += 2; n > 0 && d < length; --n, ++d) chars.push_back(name[d]);
                }
                break;
            }
        }
        flags = (flags << 2) & 0xFF;
        flagBits -= 2;
    }
    return ArchiveEncoding::FromUtf16(chars);
}

}  // namespace tessaly::rar
