// BMP written by hand: 32 bits per pixel with a BITMAPV5 header whose masks carry the alpha
// channel, rows bottom-up. No metadata and no embedded profile.
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/pictures/detail/Encoders.h"

namespace tessaly::platform::detail {

namespace {

// Writes the low byte first, as BMP requires on any host. The caller makes sure that the bytes at
// this position exist.
void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// For example, 3780 (0x0EC4) becomes C4 0E 00 00.
void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

constexpr std::size_t FileHeaderSize = 14;
constexpr std::size_t InfoHeaderSize = 124;  // BITMAPV5HEADER

class BmpEncoder final : public PictureEncoder {
public:
    BmpEncoder()
        : PictureEncoder(PictureFormatInfo{
              .Name = "BMP", .Extensions = {".bmp"}, .SupportsAlpha = true, .NativeOrder = PixelOrder::Bgra}) {}

    std::vector<std::uint8_t> Encode(const PixelView& pixels, const EncodeOptions&) const override {
        Validate(pixels);
        CheckMaximumSize(pixels, 1 << 15, "BMP");
        // BMP rows must fill a multiple of four bytes; at four bytes per pixel they always do, so
        // no padding is added.
        const std::size_t rowBytes = static_cast<std::size_t>(pixels.Width) * 4;
        const std::size_t imageBytes = rowBytes * static_cast<std::size_t>(pixels.Height);
        // 14 + 124 = 138, where the pixel data begins.
        const std::size_t offset = FileHeaderSize + InfoHeaderSize;
        // Zero filling matters: the header fields not set below, among them the reserved words,
        // the palette counts and the profile position and size, must read as 0.
        std::vector<std::uint8_t> out(offset + imageBytes, 0);
        out[0] = 'B';
        out[1] = 'M';
        Put32(out, 2, static_cast<std::uint32_t>(out.size()));
        Put32(out, 10, static_cast<std::uint32_t>(offset));
        std::size_t h = FileHeaderSize;
        Put32(out, h + 0, InfoHeaderSize);
        Put32(out, h + 4, static_cast<std::uint32_t>(pixels.Width));
        Put32(out, h + 8, static_cast<std::uint32_t>(pixels.Height));  // positive: bottom-up
        Put16(out, h + 12, 1);                                         // planes
        Put16(out, h + 14, 32);                                        // bits per pixel
        Put32(out, h + 16, 3);                                         // BI_BITFIELDS
        Put32(out, h + 20, static_cast<std::uint32_t>(imageBytes));
        // 96 / 0.0254 is about 3779.5, rounded up.
        Put32(out, h + 24, 3780);  // 96 dpi in pixels per metre
        Put32(out, h + 28, 3780);
        // Read as a little-endian number, this mask selects the third byte of a pixel, so the
        // bytes run blue, green, red, alpha.
        Put32(out, h + 40, 0x00FF0000u);  // red mask
        Put32(out, h + 44, 0x0000FF00u);  // green mask
        Put32(out, h + 48, 0x000000FFu);  // blue mask
        Put32(out, h + 52, 0xFF000000u);  // alpha mask
        Put32(out, h + 56, 0x73524742u);  // 'sRGB' colour space
        // The 48 bytes skipped before this field are colour endpoints and gamma, which readers
        // ignore when the colour space is sRGB.
        Put32(out, h + 108, 4);           // LCS_GM_IMAGES rendering intent
        for (int y = 0; y < pixels.Height; ++y) {
            // Turns the top-down view over: with a height of 3, row 0 goes to file row 2 and row 2
            // to file row 0.
            std::uint8_t* target = out.data() + offset + rowBytes * static_cast<std::size_t>(pixels.Height - 1 - y);
            std::memcpy(target, pixels.Row(y), rowBytes);
            // The swap is done on the copy, so the caller's pixels stay unchanged.
            if (pixels.Order == PixelOrder::Rgba) {
                for (std::size_t x = 0; x < rowBytes; x += 4) std::swap(target[x], target[x + 2]);
            }
        }
        return out;
    }
};

}  // namespace

// The class is local to this source, so this factory is the way for the registry to get one.
std::unique_ptr<PictureEncoder> MakeBmpEncoder() {
    return std::make_unique<BmpEncoder>();
}

}  // namespace tessaly::platform::detail
