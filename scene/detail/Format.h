#pragma once
// Culture-independent number texts used by the scene's own messages.
#include <cstdint>
#include <string>

namespace tessaly::scene::detail {

// Whole number grouped by thousands with "," ({0:N0}).
inline std::string GroupedNumber(std::int64_t value) {
    std::string digits = std::to_string(value);
    std::size_t start = digits[0] == '-' ? 1 : 0;
    std::string out = digits.substr(0, start);
    std::size_t count = digits.size() - start;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0 && (count - i) % 3 == 0) out += ',';
        out += digits[start + i];
    }
    return out;
}

}  // namespace tessaly::scene::detail
