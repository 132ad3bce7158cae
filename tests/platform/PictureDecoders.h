#pragma once
// Decoders of the codec libraries, used to read back what the encoders wrote.
#include <cstdint>
#include <string_view>
#include <vector>

namespace tessaly::testing {

struct DecodedPicture {
    int Width = 0;
    int Height = 0;
    bool HasAlpha = false;
    std::vector<std::uint8_t> Rgba;  // straight alpha, rows top-down; alpha 255 without an alpha channel
};

// Decodes with the library of the named format ("PNG", "JPEG", ...); throws on failure.
DecodedPicture DecodePicture(std::string_view format, const std::vector<std::uint8_t>& bytes);

}  // namespace tessaly::testing
