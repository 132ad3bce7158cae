#pragma once
// The picture formats this machine can write, one per file extension, discovered once per
// process from the encoders whose libraries can encode here.
#include <string>
#include <string_view>
#include <vector>

#include "platform/pictures/PictureEncoder.h"

namespace tessaly::common {

// How the export page sizes a picture.
enum class ScaleBy : int { LongestSide = 0, SmallestSide = 1, Width = 2, Height = 3, None = 4 };

class ImageFormat {
public:
    ImageFormat(std::string extension, std::string displayName, bool supportsTransparency,
                const platform::PictureEncoder* encoder);

    // Lower case, with its dot (".png").
    const std::string& Extension() const noexcept { return extension_; }
    // Upper case, without the dot ("PNG").
    const std::string& DisplayName() const noexcept { return displayName_; }
    bool SupportsTransparency() const noexcept { return supportsTransparency_; }
    // The encoder behind the format; null for PDF, which the export page writes itself.
    const platform::PictureEncoder* Encoder() const noexcept { return encoder_; }

    bool IsBmp() const noexcept { return extension_ == ".bmp"; }
    bool IsIco() const noexcept { return extension_ == ".ico"; }
    bool IsPdf() const noexcept { return extension_ == ".pdf"; }
    bool SupportsMetadata() const noexcept;
    bool SupportsColorProfile() const noexcept;
    // Whether the pixels are best handed over in BGRA order.
    bool ConvertToBgra() const noexcept;

    const std::string& ToString() const noexcept { return displayName_; }

    // By extension, ordinally ignoring case; null other: argument-null error "other".
    int CompareTo(const ImageFormat* other) const;
    friend bool operator<(const ImageFormat& a, const ImageFormat& b) { return a.CompareTo(&b) < 0; }

    // Every writable format, sorted by extension; PDF added when asked.
    static std::vector<ImageFormat> Build(bool includePdf);
    // Build(false), computed once per process.
    static const std::vector<ImageFormat>& All();

    // Whether the encoder's library is present and its encoder can be created; null encoder:
    // argument-null error "codec". A library that is simply absent answers false silently.
    static bool CanEncode(const platform::PictureEncoder* encoder, std::string_view extension);
    // Creates and releases the encoder; a failure is traced as a warning and answers false.
    static bool CanCreateEncoder(const platform::PictureEncoder& encoder, std::string_view extension);

private:
    std::string extension_;
    std::string displayName_;
    bool supportsTransparency_;
    const platform::PictureEncoder* encoder_;
};

}  // namespace tessaly::common
