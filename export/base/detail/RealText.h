#pragma once
// Allocation-free form of ExchangeWriter::Real for the writers' hot paths.
#include <cstddef>
#include <string>

namespace tessaly::exporting::detail {

inline constexpr std::size_t RealTextCapacity = 32;

// Writes the text into `out` (at least RealTextCapacity bytes) and returns its length.
std::size_t FormatReal(double value, char* out) noexcept;

inline void AppendReal(std::string& text, double value) {
    char buffer[RealTextCapacity];
    text.append(buffer, FormatReal(value, buffer));
}

}  // namespace tessaly::exporting::detail
