#pragma once
// Picture encoders over the codec libraries, chosen by file extension. Each encoder is
// probed at run time; one whose library cannot encode on this machine is not offered.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::platform {

// Byte order of one 32-bit pixel.
enum class PixelOrder { Rgba, Bgra };

// 8-bit pixels with straight (not premultiplied) alpha, rows top-down.
struct PixelView {
    const std::uint8_t* Data = nullptr;
    int Width = 0;
    int Height = 0;
    std::ptrdiff_t Stride = 0;  // bytes from one row to the next
    PixelOrder Order = PixelOrder::Rgba;

    const std::uint8_t* Row(int y) const { return Data + static_cast<std::ptrdiff_t>(y) * Stride; }
};

struct EncodeOptions {
    // 0..1 for lossy encoders; ignored by lossless ones.
    double Quality = 0.9;
    // Asks the encoders that have a lossless mode (WebP, HEIF, JPEG XL) to use it.
    bool Lossless = false;
    // ICC profile bytes written when the format can carry one.
    std::vector<std::uint8_t> ColorProfile;
    // XMP packet written when the format can carry metadata.
    std::string Xmp;
};

class PictureEncoder {
public:
    virtual ~PictureEncoder() = default;

    // Upper-case name of the format ("PNG").
    virtual std::string_view Name() const = 0;
    // Lower-case extensions with their dot, the preferred one first.
    virtual std::vector<std::string_view> Extensions() const = 0;
    virtual bool SupportsAlpha() const = 0;
    virtual bool SupportsMetadata() const = 0;
    virtual bool SupportsColorProfile() const = 0;
    // The pixel order the format stores; other orders are converted while encoding.
    virtual PixelOrder NativeOrder() const { return PixelOrder::Rgba; }
    // Whether encoding loses detail with the default options.
    virtual bool IsLossy() const = 0;

    // Whether the library is present with an encoder at all (the optional-package test);
    // answers without side effects.
    virtual bool IsAvailable() const { return true; }
    // Creates and releases the library's encoder; throws with the library's reason on failure.
    virtual void Probe() const {}

    // Encodes the pixels; throws an Exception on failure.
    virtual std::vector<std::uint8_t> Encode(const PixelView& pixels, const EncodeOptions& options) const = 0;

    // Encodes into a file, replacing it only once the whole picture is written.
    void EncodeToFile(const PixelView& pixels, const EncodeOptions& options,
                      const std::filesystem::path& path) const;

    // Every encoder this build knows, in a fixed order (availability not tested).
    static const std::vector<const PictureEncoder*>& All();
    // The encoder declaring the extension (with dot, any letter case), or null.
    static const PictureEncoder* ForExtension(std::string_view extension);

protected:
    // Checks the view and throws an argument error naming "pixels" when it is unusable.
    static void Validate(const PixelView& pixels);
};

}  // namespace tessaly::platform
