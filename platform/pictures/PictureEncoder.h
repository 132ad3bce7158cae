#pragma once
// Picture encoders over the codec libraries, chosen by file extension. Each encoder is
// probed at run time; one whose library cannot encode on this machine is not offered.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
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
    // Named texts (keyword, UTF-8 value) written by the formats that have text fields of their
    // own: PNG keeps each as a text chunk.
    std::vector<std::pair<std::string, std::string>> Text;
};

// What a format can hold.
struct PictureFormatInfo {
    // Upper-case name of the format ("PNG").
    std::string_view Name;
    // Lower-case extensions with their dot, the preferred one first.
    std::vector<std::string_view> Extensions;
    bool SupportsAlpha = false;
    bool SupportsMetadata = false;
    bool SupportsColorProfile = false;
    // Whether encoding loses detail with the default options.
    bool IsLossy = false;
    // The pixel order the format stores; other orders are converted while encoding.
    PixelOrder NativeOrder = PixelOrder::Rgba;
};

class PictureEncoder {
public:
    explicit PictureEncoder(PictureFormatInfo info) : info_(std::move(info)) {}
    virtual ~PictureEncoder() = default;
    PictureEncoder(const PictureEncoder&) = delete;
    PictureEncoder& operator=(const PictureEncoder&) = delete;

    std::string_view Name() const noexcept { return info_.Name; }
    const std::vector<std::string_view>& Extensions() const noexcept { return info_.Extensions; }
    bool SupportsAlpha() const noexcept { return info_.SupportsAlpha; }
    bool SupportsMetadata() const noexcept { return info_.SupportsMetadata; }
    bool SupportsColorProfile() const noexcept { return info_.SupportsColorProfile; }
    PixelOrder NativeOrder() const noexcept { return info_.NativeOrder; }
    bool IsLossy() const noexcept { return info_.IsLossy; }

    // Whether the library is present with an encoder at all (the optional-package test);
    // answers without side effects.
    virtual bool IsAvailable() const { return true; }
    // Creates and releases the library's encoder; throws with the library's reason on failure.
    virtual void Probe() const {}

    // Encodes the pixels; throws an Exception on failure.
    virtual std::vector<std::uint8_t> Encode(const PixelView& pixels, const EncodeOptions& options) const = 0;

    // Encodes into a file, replacing it only once the whole picture is written.
    void EncodeToFile(const PixelView& pixels, const EncodeOptions& options, const std::filesystem::path& path) const;

    // Every encoder this build knows, in a fixed order (availability not tested).
    static const std::vector<const PictureEncoder*>& All();
    // The encoder declaring the extension (with dot, any letter case), or null.
    static const PictureEncoder* ForExtension(std::string_view extension);

protected:
    // Checks the view and throws an argument error naming "pixels" when it is unusable.
    static void Validate(const PixelView& pixels);

private:
    PictureFormatInfo info_;
};

}  // namespace tessaly::platform
