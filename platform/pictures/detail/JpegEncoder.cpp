// JPEG through libjpeg-turbo: alpha is dropped, the ICC profile goes into APP2 markers and the
// XMP packet into an APP1 marker.
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "platform/Exceptions.h"
#include "platform/pictures/detail/Encoders.h"

namespace tessaly::platform::detail {

namespace {

struct JpegError {
    // Must stay the first member: libjpeg knows only this part, and OnError casts its address back
    // to the whole struct.
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
    // Outlives the jump because the struct belongs to the caller of WriteJpeg.
    char message[JMSG_LENGTH_MAX] = {};
};

// Replaces libjpeg's default handler, which ends the process. libjpeg does not expect error_exit
// to return, so it stores the text and jumps back to the setjmp in WriteJpeg.
void OnError(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    info->err->format_message(info, error->message);
    std::longjmp(error->jump, 1);
}

// Discards warnings and trace messages, which would otherwise go to stderr.
void OnMessage(j_common_ptr, int) {}

// The terminating zero is part of the marker's signature, so sizeof, which counts it, is the right
// length: 29 bytes, leaving 65504 for the packet.
constexpr char XmpNamespace[] = "http://ns.adobe.com/xap/1.0/";

// Only plain data lives in this frame, so the long jump of an error skips no destructor.
bool WriteJpeg(jpeg_compress_struct* info, JpegError* error, const PixelView& pixels, int quality,
               const EncodeOptions& options, const std::uint8_t* xmpMarker, unsigned xmpLength, unsigned char** buffer,
               unsigned long* size) {
    // Set before the first library call, since creating the compressor can already fail.
    if (setjmp(error->jump)) return false;
    jpeg_create_compress(info);
    // Given a null buffer and size 0, libjpeg allocates the output itself and enlarges it as
    // needed.
    jpeg_mem_dest(info, buffer, size);
    info->image_width = static_cast<JDIMENSION>(pixels.Width);
    info->image_height = static_cast<JDIMENSION>(pixels.Height);
    info->input_components = 4;
    // libjpeg-turbo's extended colour spaces read both byte orders directly, so no row is copied
    // or swapped; the fourth byte is ignored.
    info->in_color_space = pixels.Order == PixelOrder::Rgba ? JCS_EXT_RGBA : JCS_EXT_BGRA;
    // Needs the input colour space set above, and resets the quality and coding options, so those
    // follow it.
    jpeg_set_defaults(info);
    // TRUE keeps the quantisation values within the 8-bit range of baseline JPEG.
    jpeg_set_quality(info, quality, TRUE);
    info->optimize_coding = TRUE;
    jpeg_start_compress(info, TRUE);
    // Markers have to be written after compression starts and before the first row. A long profile
    // is split over several of them.
    if (!options.ColorProfile.empty()) {
        jpeg_write_icc_profile(info, options.ColorProfile.data(), static_cast<unsigned>(options.ColorProfile.size()));
    }
    if (xmpLength > 0) jpeg_write_marker(info, JPEG_APP0 + 1, xmpMarker, xmpLength);
    // The library advances next_scanline itself as it takes rows.
    while (info->next_scanline < info->image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.Row(static_cast<int>(info->next_scanline)));
        jpeg_write_scanlines(info, &row, 1);
    }
    jpeg_finish_compress(info);
    return true;
}

class JpegEncoder final : public PictureEncoder {
public:
    JpegEncoder()
        : PictureEncoder(PictureFormatInfo{.Name = "JPEG",
                                           .Extensions = {".jpg", ".jpeg"},
                                           .SupportsMetadata = true,
                                           .SupportsColorProfile = true,
                                           .IsLossy = true}) {}

    std::vector<std::uint8_t> Encode(const PixelView& pixels, const EncodeOptions& options) const override {
        Validate(pixels);
        CheckMaximumSize(pixels, JPEG_MAX_DIMENSION, "JPEG");
        int quality = static_cast<int>(std::lround(std::clamp(options.Quality, 0.0, 1.0) * 100.0));
        // Keeps the value within 1..100; a Quality of 0.004 rounds to 0 and is raised to 1.
        quality = std::max(quality, 1);

        std::vector<std::uint8_t> xmp;
        if (!options.Xmp.empty()) {
            // One APP1 segment holds at most 65533 bytes of namespace and packet.
            if (options.Xmp.size() + sizeof XmpNamespace > 65533) {
                throw ArgumentError("The XMP packet is too long for a JPEG file.", "options");
            }
            xmp.assign(XmpNamespace, XmpNamespace + sizeof XmpNamespace);
            xmp.insert(xmp.end(), options.Xmp.begin(), options.Xmp.end());
        }

        jpeg_compress_struct info{};
        JpegError error;
        // Fills in the default handlers, so the two replacements must come after it.
        info.err = jpeg_std_error(&error.manager);
        error.manager.error_exit = OnError;
        error.manager.emit_message = OnMessage;
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        bool ok = WriteJpeg(&info, &error, pixels, quality, options, xmp.data(), static_cast<unsigned>(xmp.size()),
                            &buffer, &size);
        // Runs after success and failure alike; the message is kept in error, not in info.
        jpeg_destroy_compress(&info);
        std::vector<std::uint8_t> output;
        if (ok && buffer != nullptr) output.assign(buffer, buffer + size);
        std::free(buffer);
        if (!ok) throw Exception(std::string("JPEG encoding failed: ") + error.message);
        return output;
    }
};

}  // namespace

std::unique_ptr<PictureEncoder> MakeJpegEncoder() {
    return std::make_unique<JpegEncoder>();
}

}  // namespace tessaly::platform::detail
