// WebP through libwebp, lossy or lossless, with alpha; ICC profile and XMP through the mux.
#include <algorithm>
#include <limits>
#include <memory>

#include <webp/encode.h>
#include <webp/mux.h>

#include "platform/Exceptions.h"
#include "platform/pictures/detail/Encoders.h"

namespace tessaly::platform::detail {

namespace {

// Two steps: WebPPictureFree releases the pixel planes the structure points to, and delete
// releases the structure itself.
struct PictureDeleter {
    void operator()(WebPPicture* picture) const {
        WebPPictureFree(picture);
        delete picture;
    }
};
struct MuxDeleter {
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};

class WebpEncoder final : public PictureEncoder {
public:
    WebpEncoder()
        : PictureEncoder(PictureFormatInfo{.Name = "WEBP",
                                           .Extensions = {".webp"},
                                           .SupportsAlpha = true,
                                           .SupportsMetadata = true,
                                           .SupportsColorProfile = true,
                                           .IsLossy = true}) {}

    std::vector<std::uint8_t> Encode(const PixelView& pixels, const EncodeOptions& options) const override {
        Validate(pixels);
        CheckMaximumSize(pixels, WEBP_MAX_DIMENSION, "WebP");
        WebPConfig config;
        // libwebp counts quality from 0 to 100, so 0.75 becomes 75; values outside 0 to 1 are
        // clamped first.
        float quality = static_cast<float>(std::clamp(options.Quality, 0.0, 1.0) * 100.0);
        if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, quality)) {
            throw Exception("Cannot create the WebP encoder.");
        }
        if (options.Lossless) {
            // Comes after the general preset because it replaces the quality and method set there;
            // options.Quality therefore has no effect on lossless output. The 6 is an effort level
            // on a scale from 0 to 9.
            WebPConfigLosslessPreset(&config, 6);
            config.exact = 1;  // keep the colour under fully transparent pixels
        }
        std::unique_ptr<WebPPicture, PictureDeleter> picture(new WebPPicture);
        if (!WebPPictureInit(picture.get())) throw Exception("Cannot create the WebP encoder.");
        // Makes the import keep full ARGB samples instead of converting to YUV, which lossless
        // coding needs. Like the width and height, it must be set before the import, which
        // allocates the planes from them.
        picture->use_argb = 1;
        picture->width = pixels.Width;
        picture->height = pixels.Height;
        // The import functions take an int stride; pack rows spaced further apart.
        std::vector<std::uint8_t> packed;
        const std::uint8_t* data = pixels.Data;
        int rowBytes = 0;
        if (pixels.Stride <= std::numeric_limits<int>::max()) {
            rowBytes = static_cast<int>(pixels.Stride);
        } else {
            packed = PackPixels(pixels, pixels.Order);
            // The packed vector is declared outside this branch, so the pointer remains valid for
            // the import. The import copies the pixels, and nothing needs them afterwards.
            data = packed.data();
            rowBytes = pixels.Width * 4;
        }
        int imported = pixels.Order == PixelOrder::Rgba ? WebPPictureImportRGBA(picture.get(), data, rowBytes)
                                                        : WebPPictureImportBGRA(picture.get(), data, rowBytes);
        if (!imported) throw std::bad_alloc();

        WebPMemoryWriter writer;
        WebPMemoryWriterInit(&writer);
        picture->writer = WebPMemoryWrite;
        // The picture just points to the writer, which therefore has to exist until WebPEncode
        // returns.
        picture->custom_ptr = &writer;
        int encoded = WebPEncode(&config, picture.get());
        // Copied before the clear below frees the writer's memory. Both happen before the result
        // is tested, so a failed encoding releases its partial output too.
        std::vector<std::uint8_t> output(writer.mem, writer.mem + writer.size);
        WebPMemoryWriterClear(&writer);
        if (!encoded) {
            throw Exception("WebP encoding failed: error " + std::to_string(picture->error_code));
        }
        // Without a profile or XMP the encoder's output is already a complete WebP file, and the
        // detour through the mux is spared.
        if (options.ColorProfile.empty() && options.Xmp.empty()) return output;
        return AddChunks(output, options);
    }

private:
    static std::vector<std::uint8_t> AddChunks(const std::vector<std::uint8_t>& image, const EncodeOptions& options) {
        WebPData bitstream{image.data(), image.size()};
        // The 0 means that the mux refers to the image bytes without copying them, and the chunks
        // below do the same with the options. Both must outlive the mux; the small WebPData
        // structures need not.
        std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxCreate(&bitstream, 0));
        if (!mux) throw Exception("Cannot create the WebP container.");
        if (!options.ColorProfile.empty()) {
            WebPData chunk{options.ColorProfile.data(), options.ColorProfile.size()};
            if (WebPMuxSetChunk(mux.get(), "ICCP", &chunk, 0) != WEBP_MUX_OK) {
                throw Exception("Cannot add the colour profile to the WebP file.");
            }
        }
        if (!options.Xmp.empty()) {
            WebPData chunk{reinterpret_cast<const std::uint8_t*>(options.Xmp.data()), options.Xmp.size()};
            // Chunk names have exactly four characters, hence the trailing space.
            if (WebPMuxSetChunk(mux.get(), "XMP ", &chunk, 0) != WEBP_MUX_OK) {
                throw Exception("Cannot add the metadata to the WebP file.");
            }
        }
        WebPData assembled;
        WebPDataInit(&assembled);
        // Assembling allocates a new buffer for the whole file. It is copied into the vector and
        // then has to be released with WebPDataClear.
        if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) {
            throw Exception("Cannot assemble the WebP file.");
        }
        std::vector<std::uint8_t> output(assembled.bytes, assembled.bytes + assembled.size);
        WebPDataClear(&assembled);
        return output;
    }
};

}  // namespace

std::unique_ptr<PictureEncoder> MakeWebpEncoder() {
    return std::make_unique<WebpEncoder>();
}

}  // namespace tessaly::platform::detail
