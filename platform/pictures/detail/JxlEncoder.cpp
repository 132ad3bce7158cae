// JPEG XL through libjxl: 8-bit RGBA with straight alpha, lossy (distance from the quality) or
// lossless; the ICC profile replaces the sRGB encoding and the XMP packet goes into an "xml " box.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <jxl/encode.h>

#include "platform/Exceptions.h"
#include "platform/pictures/detail/Encoders.h"

namespace tessaly::platform::detail {

namespace {

// unique_ptr skips the deleter for a null pointer, so the result of JxlEncoderCreate can go
// straight into an Encoder and be tested afterwards.
struct EncoderDeleter {
    void operator()(JxlEncoder* encoder) const { JxlEncoderDestroy(encoder); }
};
using Encoder = std::unique_ptr<JxlEncoder, EncoderDeleter>;

// The status decides whether to throw, while the number in the message is the encoder's own last
// error code. Wrap each call directly, because a later call on the encoder may replace that code.
void Check(JxlEncoderStatus status, JxlEncoder* encoder, const char* what) {
    if (status != JXL_ENC_SUCCESS) {
        throw Exception(std::string(what) + ": error " + std::to_string(static_cast<int>(JxlEncoderGetError(encoder))));
    }
}

// The quality scale of the reference encoder: 90 gives the visually lossless distance 1.
float DistanceFor(double quality) {
    double q = std::clamp(quality, 0.0, 1.0) * 100.0;
    // Quality 0.9 gives q = 90 and 0.1 + 10 * 0.09 = 1.0; q = 30 gives 6.4. Below 30 the distance
    // grows exponentially: q = 25 gives 6.4 + 2.5 / 6.25 = 6.8, and q = 0 about 45.5, which the
    // clamp cuts to 15.
    double distance = q >= 30 ? 0.1 + (100.0 - q) * 0.09 : 6.4 + std::pow(2.5, (30.0 - q) / 5.0) / 6.25;
    // The lower bound keeps quality 1 at distance 0.1, so it still takes the lossy path; lossless
    // output depends on the Lossless option alone.
    return static_cast<float>(std::clamp(distance, 0.1, 15.0));
}

class JxlPictureEncoder final : public PictureEncoder {
public:
    JxlPictureEncoder()
        : PictureEncoder(PictureFormatInfo{.Name = "JXL",
                                           .Extensions = {".jxl"},
                                           .SupportsAlpha = true,
                                           .SupportsMetadata = true,
                                           .SupportsColorProfile = true,
                                           .IsLossy = true}) {}

    void Probe() const override {
        Encoder encoder(JxlEncoderCreate(nullptr));
        if (!encoder) throw Exception("Cannot create the JPEG XL encoder.");
    }

    std::vector<std::uint8_t> Encode(const PixelView& pixels, const EncodeOptions& options) const override {
        Validate(pixels);
        CheckMaximumSize(pixels, 1 << 18, "JPEG XL");
        Encoder holder(JxlEncoderCreate(nullptr));
        if (!holder) throw Exception("Cannot create the JPEG XL encoder.");
        JxlEncoder* encoder = holder.get();
        // Boxes need the container format, which has to be chosen before the first output is
        // produced. Without XMP the encoder keeps its default.
        if (!options.Xmp.empty()) Check(JxlEncoderUseBoxes(encoder), encoder, "Cannot add metadata boxes");

        JxlBasicInfo info;
        JxlEncoderInitBasicInfo(&info);
        info.xsize = static_cast<std::uint32_t>(pixels.Width);
        info.ysize = static_cast<std::uint32_t>(pixels.Height);
        info.bits_per_sample = 8;
        info.num_color_channels = 3;
        // libjxl counts alpha as an extra channel rather than a colour: 3 colour channels plus 1
        // extra must match the 4 channels of the pixel format passed with the frame.
        info.num_extra_channels = 1;
        info.alpha_bits = 8;
        info.alpha_premultiplied = JXL_FALSE;
        // Lossless coding needs the original colour space, since the internal XYB conversion of
        // the lossy mode does not give the exact samples back. A supplied profile also keeps the
        // pixels in its own space.
        info.uses_original_profile = options.Lossless || !options.ColorProfile.empty() ? JXL_TRUE : JXL_FALSE;
        Check(JxlEncoderSetBasicInfo(encoder, &info), encoder, "Cannot describe the JPEG XL picture");
        // The profile or encoding is accepted after the basic info has been set, and has to be in
        // place before the frame is added.
        if (!options.ColorProfile.empty()) {
            Check(JxlEncoderSetICCProfile(encoder, options.ColorProfile.data(), options.ColorProfile.size()), encoder,
                  "Cannot add the colour profile");
        } else {
            JxlColorEncoding colour;
            JxlColorEncodingSetToSRGB(&colour, JXL_FALSE);
            Check(JxlEncoderSetColorEncoding(encoder, &colour), encoder, "Cannot set the colour encoding");
        }
        // The settings belong to the encoder and are released with it, so they get no deleter of
        // their own.
        JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder, nullptr);
        if (settings == nullptr) throw Exception("Cannot create the JPEG XL frame settings.");
        if (options.Lossless) {
            Check(JxlEncoderSetFrameLossless(settings, JXL_TRUE), encoder, "Cannot set lossless encoding");
        } else {
            Check(JxlEncoderSetFrameDistance(settings, DistanceFor(options.Quality)), encoder,
                  "Cannot set the JPEG XL quality");
        }
        std::vector<std::uint8_t> packed = PackPixels(pixels, PixelOrder::Rgba);
        // The last 0 means rows without padding, which fits the tightly packed buffer: a 3 x 2
        // picture is 3 * 2 * 4 = 24 bytes.
        JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
        Check(JxlEncoderAddImageFrame(settings, &format, packed.data(), packed.size()), encoder,
              "JPEG XL encoding failed");
        if (!options.Xmp.empty()) {
            Check(JxlEncoderAddBox(encoder, "xml ", reinterpret_cast<const std::uint8_t*>(options.Xmp.data()),
                                   options.Xmp.size(), JXL_FALSE),
                  encoder, "Cannot add the metadata");
        }
        // Neither frames nor boxes may follow. The encoder has to know this before the loop below
        // can bring the stream to its end.
        JxlEncoderCloseInput(encoder);

        std::vector<std::uint8_t> output(64 * 1024);
        std::size_t used = 0;
        for (;;) {
            // Both values are worked out anew in each round, because the resize at the end of the
            // loop may move the buffer. A stream of 150000 bytes makes it grow from 65536 to
            // 131072 to 262144 bytes, and the final resize trims it to 150000.
            std::uint8_t* next = output.data() + used;
            std::size_t available = output.size() - used;
            JxlEncoderStatus status = JxlEncoderProcessOutput(encoder, &next, &available);
            used = static_cast<std::size_t>(next - output.data());
            if (status == JXL_ENC_SUCCESS) break;
            if (status != JXL_ENC_NEED_MORE_OUTPUT) Check(status, encoder, "JPEG XL encoding failed");
            output.resize(output.size() * 2);
        }
        output.resize(used);
        return output;
    }
};

}  // namespace

std::unique_ptr<PictureEncoder> MakeJxlEncoder() {
    return std::make_unique<JxlPictureEncoder>();
}

}  // namespace tessaly::platform::detail
