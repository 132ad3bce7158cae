#pragma once
// Reading back the pictures that the host programs write.
#include <png.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace tessaly::testing {

struct Png {
    int Width = 0, Height = 0;
    std::vector<std::uint8_t> Rgba;
    const std::uint8_t* At(int x, int y) const { return Rgba.data() + (static_cast<std::size_t>(y) * Width + x) * 4; }
};

// The picture as RGBA; none when it cannot be read, or (with requireRgba) when the file itself is
// not RGBA.
inline std::optional<Png> ReadPng(const std::filesystem::path& path, bool requireRgba = true) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
    if (requireRgba && image.format != PNG_FORMAT_RGBA) {
        png_image_free(&image);
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    Png png{static_cast<int>(image.width), static_cast<int>(image.height),
            std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, png.Rgba.data(), 0, nullptr)) return std::nullopt;
    return png;
}

}  // namespace tessaly::testing
