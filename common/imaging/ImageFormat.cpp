/*
 * Works out which picture formats can be written here and answers questions about each. Build
 * walks the extensions that the encoders list, asks for the encoder responsible for each, and
 * keeps those whose encoder is available and passes a probe. All holds one such list, without PDF,
 * for the whole process. A format only points at its encoder and doesn't own it; a null pointer,
 * as PDF has, makes the capability questions answer false.
 */
#include "common/imaging/ImageFormat.h"

#include <algorithm>

#include "common/Diagnostics.h"
#include "platform/AsciiText.h"
#include "platform/Exceptions.h"

namespace tessaly::common {

using platform::ascii::ToLower;
using platform::ascii::ToUpper;

ImageFormat::ImageFormat(std::string extension, std::string displayName, bool supportsTransparency,
                         const platform::PictureEncoder* encoder)
    : extension_(std::move(extension)),
      displayName_(std::move(displayName)),
      supportsTransparency_(supportsTransparency),
      encoder_(encoder) {}

bool ImageFormat::SupportsMetadata() const noexcept {
    return encoder_ != nullptr && encoder_->SupportsMetadata();
}

bool ImageFormat::SupportsColorProfile() const noexcept {
    return encoder_ != nullptr && encoder_->SupportsColorProfile();
}

bool ImageFormat::ConvertToBgra() const noexcept {
    return encoder_ != nullptr && encoder_->NativeOrder() == platform::PixelOrder::Bgra;
}

int ImageFormat::CompareTo(const ImageFormat* other) const {
    if (other == nullptr) throw ArgumentNullError("other");
    return platform::ascii::CompareIgnoreCase(extension_, other->extension_);
}

bool ImageFormat::CanEncode(const platform::PictureEncoder* encoder, std::string_view extension) {
    if (encoder == nullptr) throw ArgumentNullError("codec");
    // The optional codecs (HEIF, JPEG XL) stand in for the optional image packages: absent
    // without a word.
    if (!encoder->IsAvailable()) return false;
    return CanCreateEncoder(*encoder, extension);
}

bool ImageFormat::CanCreateEncoder(const platform::PictureEncoder& encoder, std::string_view extension) {
    try {
        encoder.Probe();
        return true;
    } catch (const std::exception& e) {
        TESSALY_TRACE_WARNING("The " + std::string(extension) +
                              " encoder cannot be created, the format is not offered: " + DescribeException(e));
        return false;
    }
}

std::vector<ImageFormat> ImageFormat::Build(bool includePdf) {
    std::vector<ImageFormat> formats;
    std::vector<std::string> seen;
    for (const platform::PictureEncoder* encoder : platform::PictureEncoder::All()) {
        for (std::string_view extension : encoder->Extensions()) {
            if (extension.size() <= 1 || extension.front() != '.') continue;
            std::string lower = ToLower(extension);
            if (std::find(seen.begin(), seen.end(), lower) != seen.end()) continue;
            // Recorded before the encoder is tried, so an extension that fails is not probed and
            // traced again when another encoder lists it too.
            seen.push_back(lower);
            // The encoder kept is the one found by extension, which need not be the one being
            // walked.
            const platform::PictureEncoder* declaring = platform::PictureEncoder::ForExtension(extension);
            if (declaring == nullptr || !CanEncode(declaring, extension)) continue;
            bool transparency = lower == ".bmp" || declaring->SupportsAlpha();
            // ".PNG" becomes extension ".png" and display name "PNG".
            formats.emplace_back(lower, ToUpper(extension.substr(1)), transparency, declaring);
        }
    }
    // Added before the sort, so that PDF takes its place by extension.
    if (includePdf) formats.emplace_back(".pdf", "PDF", true, nullptr);
    std::sort(formats.begin(), formats.end());
    return formats;
}

const std::vector<ImageFormat>& ImageFormat::All() {
    // Initialised on the first call, safely across threads. A codec that becomes available later
    // is not seen until the process restarts.
    static const std::vector<ImageFormat> all = Build(false);
    return all;
}

}  // namespace tessaly::common
