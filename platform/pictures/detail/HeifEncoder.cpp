// HEIF (HEVC) through libheif, with an alpha plane, the ICC profile and an XMP block. Offered
// only when libheif has an HEVC encoder on this machine.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include <libheif/heif.h>

#include "platform/Exceptions.h"
#include "platform/pictures/detail/Encoders.h"

namespace tessaly::platform::detail {

namespace {

// The deleters tie each libheif object to a unique_ptr, so that a throw from Check part way
// through encoding still releases everything made so far.
struct ContextDeleter {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct EncoderDeleter {
    void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
};
struct ImageDeleter {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};

using Context = std::unique_ptr<heif_context, ContextDeleter>;
using Encoder = std::unique_ptr<heif_encoder, EncoderDeleter>;

// Turns libheif's returned error values into exceptions; what names the step that failed.
void Check(const heif_error& error, const char* what) {
    if (error.code != heif_error_Ok) {
        throw Exception(std::string(what) + ": " + (error.message ? error.message : "unknown error"));
    }
}

// The library counts its users; this process keeps one reference for its lifetime.
void InitializeLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

// Called by heif_context_write with the vector as user. It appends, so the data may arrive in
// several pieces.
heif_error WriteToVector(heif_context*, const void* data, size_t size, void* user) {
    auto* output = static_cast<std::vector<std::uint8_t>*>(user);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    try {
        output->insert(output->end(), bytes, bytes + size);
    } catch (...) {
        // An exception must not travel through the C library, so running out of memory is returned
        // as an error, which comes back from heif_context_write and is thrown by Check.
        return heif_error{heif_error_Memory_allocation_error, heif_suberror_Unspecified, "Out of memory"};
    }
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

Encoder CreateEncoder(heif_context* context) {
    heif_encoder* raw = nullptr;
    // Throws before raw is wrapped, so an Encoder returned from here always comes from a
    // successful call.
    Check(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &raw), "Cannot create the HEVC encoder");
    return Encoder(raw);
}

class HeifEncoder final : public PictureEncoder {
public:
    HeifEncoder()
        : PictureEncoder(PictureFormatInfo{.Name = "HEIF",
                                           .Extensions = {".heic", ".heif"},
                                           .SupportsAlpha = true,
                                           .SupportsMetadata = true,
                                           .SupportsColorProfile = true,
                                           .IsLossy = true}) {}

    bool IsAvailable() const override {
        // Initialisation comes first because it registers the codecs that the next call looks
        // through.
        InitializeLibrary();
        return heif_have_encoder_for_format(heif_compression_HEVC) != 0;
    }

    void Probe() const override {
        InitializeLibrary();
        Context context(heif_context_alloc());
        if (!context) throw std::bad_alloc();
        // The returned encoder is a temporary and is released at the end of this statement, before
        // the context.
        CreateEncoder(context.get());
    }

    std::vector<std::uint8_t> Encode(const PixelView& pixels, const EncodeOptions& options) const override {
        Validate(pixels);
        CheckMaximumSize(pixels, 16384, "HEIF");
        InitializeLibrary();
        Context context(heif_context_alloc());
        if (!context) throw std::bad_alloc();
        // Declared after the context and therefore destroyed before it; the image and the handle
        // below go earlier still.
        Encoder encoder = CreateEncoder(context.get());
        heif_encoder_set_logging_level(encoder.get(), 0);
        // Quality has no effect in lossless mode.
        if (options.Lossless) {
            Check(heif_encoder_set_lossless(encoder.get(), 1), "Cannot set lossless HEIF encoding");
        } else {
            // Maps 0..1 to 0..100 after clamping, so 0.9 gives 90 and 1.7 gives 100. Rounding is
            // needed because 0.29 * 100 falls just below 29 in floating point and a plain cast
            // would give 28.
            int quality = static_cast<int>(std::lround(std::clamp(options.Quality, 0.0, 1.0) * 100.0));
            Check(heif_encoder_set_lossy_quality(encoder.get(), quality), "Cannot set the HEIF quality");
        }

        heif_image* rawImage = nullptr;
        Check(heif_image_create(pixels.Width, pixels.Height, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                                &rawImage),
              "Cannot create the HEIF picture");
        std::unique_ptr<heif_image, ImageDeleter> image(rawImage);
        // Interleaved RGBA is a single plane with 8 bits for each channel, so one call covers
        // colour and alpha.
        Check(heif_image_add_plane(image.get(), heif_channel_interleaved, pixels.Width, pixels.Height, 8),
              "Cannot create the HEIF picture");
        // libheif picks its own row length, which may exceed rowBytes, so rows are copied one at a
        // time and stepped by this stride instead of in one block.
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
        if (plane == nullptr) throw Exception("Cannot create the HEIF picture.");
        const std::size_t rowBytes = static_cast<std::size_t>(pixels.Width) * 4;
        for (int y = 0; y < pixels.Height; ++y) {
            std::uint8_t* target = plane + static_cast<std::ptrdiff_t>(y) * stride;
            std::memcpy(target, pixels.Row(y), rowBytes);
            // The picture was created as RGBA, so BGRA input has red and blue exchanged in the
            // copied row.
            if (pixels.Order == PixelOrder::Bgra) {
                for (std::size_t x = 0; x < rowBytes; x += 4) std::swap(target[x], target[x + 2]);
            }
        }
        // The profile belongs to the image and has to be set before encoding, which carries it
        // into the file. "prof" is the type code of an ICC profile in HEIF.
        if (!options.ColorProfile.empty()) {
            Check(heif_image_set_raw_color_profile(image.get(), "prof", options.ColorProfile.data(),
                                                   options.ColorProfile.size()),
                  "Cannot add the colour profile");
        }
        heif_image_handle* rawHandle = nullptr;
        // Null options select the library's defaults. The handle that comes back names the encoded
        // picture inside the context.
        Check(heif_context_encode_image(context.get(), image.get(), encoder.get(), nullptr, &rawHandle),
              "HEIF encoding failed");
        std::unique_ptr<heif_image_handle, HandleDeleter> handle(rawHandle);
        // Metadata is attached to an encoded picture, so this must follow the encoding and precede
        // the write.
        if (!options.Xmp.empty()) {
            Check(heif_context_add_XMP_metadata(context.get(), handle.get(), options.Xmp.data(),
                                                static_cast<int>(options.Xmp.size())),
                  "Cannot add the metadata");
        }
        std::vector<std::uint8_t> output;
        heif_writer writer{};
        // Tells the library which layout of heif_writer this is; version 1 has just the write
        // callback.
        writer.writer_api_version = 1;
        writer.write = WriteToVector;
        // Until here the file exists only as structures in the context; this call serialises them
        // into output.
        Check(heif_context_write(context.get(), &writer, &output), "Cannot write the HEIF file");
        return output;
    }
};

}  // namespace

std::unique_ptr<PictureEncoder> MakeHeifEncoder() {
    return std::make_unique<HeifEncoder>();
}

}  // namespace tessaly::platform::detail
