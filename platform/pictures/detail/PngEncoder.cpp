// PNG through libpng: 8-bit RGBA, straight alpha, ICC profile as iCCP, named texts as tEXt or
// iTXt, XMP as iTXt.
#include <png.h>
#include <csetjmp>

#include "platform/Exceptions.h"
#include "platform/pictures/detail/Encoders.h"

namespace tessaly::platform::detail {

namespace {

// State shared with the libpng callbacks, which reach it through the error pointer and the I/O
// pointer. It has to outlive the write struct.
struct PngSession {
    std::vector<std::uint8_t>* output = nullptr;
    char message[256] = {};
    bool writeFailed = false;
};

// libpng requires that an error handler does not return. The text is copied first, cut to 255
// characters if longer, and the jump then lands at the setjmp in WritePng.
void OnError(png_structp png, png_const_charp text) {
    auto* session = static_cast<PngSession*>(png_get_error_ptr(png));
    std::snprintf(session->message, sizeof session->message, "%s", text ? text : "unknown error");
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void OnWrite(png_structp png, png_bytep data, png_size_t size) {
    auto* session = static_cast<PngSession*>(png_get_io_ptr(png));
    try {
        session->output->insert(session->output->end(), data, data + size);
    } catch (...) {
        session->writeFailed = true;
        png_error(png, "out of memory");
    }
}

void OnFlush(png_structp) {}

// The cast matters where char is signed: the byte 0xC3, the first of a UTF-8 "é", would otherwise
// be -61 and pass as ASCII.
bool IsAscii(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The text chunks: plain ASCII as tEXt, other text as UTF-8 iTXt, the XMP packet as its iTXt.
std::vector<png_text> TextChunks(const EncodeOptions& options) {
    std::vector<png_text> texts;
    for (const auto& [key, value] : options.Text) {
        png_text text{};
        // The entries borrow the strings of the options, so these must live until png_set_text has
        // copied them. The cast satisfies libpng's non-const fields.
        text.key = const_cast<png_charp>(key.c_str());
        text.text = const_cast<png_charp>(value.c_str());
        // Readers take tEXt as Latin-1, where the two UTF-8 bytes of "é" would show as two
        // characters; iTXt is defined as UTF-8. For ASCII both readings agree.
        if (IsAscii(value)) {
            text.compression = PNG_TEXT_COMPRESSION_NONE;
            text.text_length = value.size();
        } else {
            text.compression = PNG_ITXT_COMPRESSION_NONE;
            text.itxt_length = value.size();
        }
        texts.push_back(text);
    }
    if (!options.Xmp.empty()) {
        png_text text{};
        text.compression = PNG_ITXT_COMPRESSION_NONE;
        // The fixed keyword by which readers recognise an XMP packet among the iTXt chunks.
        text.key = const_cast<png_charp>("XML:com.adobe.xmp");
        text.text = const_cast<png_charp>(options.Xmp.c_str());
        text.itxt_length = options.Xmp.size();
        texts.push_back(text);
    }
    return texts;
}

// Only plain data lives in this frame, so the long jump of an error skips no destructor.
bool WritePng(png_structp png, png_infop info, const PixelView& pixels, png_bytepp rows, const EncodeOptions& options,
              png_textp texts, int count) {
    // Set before the first call that can fail. An error in any libpng call below comes back here
    // with a non-zero value, and the function returns false; the calls must therefore stay inside
    // this function while its frame is alive.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, static_cast<png_uint_32>(pixels.Width), static_cast<png_uint_32>(pixels.Height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // A picture carries either the profile or the sRGB description, since two colour descriptions
    // could contradict each other.
    if (!options.ColorProfile.empty()) {
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, options.ColorProfile.data(),
                     static_cast<png_uint_32>(options.ColorProfile.size()));
    } else {
        png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    }
    if (texts != nullptr) png_set_text(png, info, texts, count);
    // Writes the header chunks, so the colour description and the texts have to be set by now to
    // come before the image data.
    png_write_info(png, info);
    // A transformation, to be set between the header and the rows. libpng reorders the bytes in
    // its own row buffer, which leaves the caller's pixels as they were.
    if (pixels.Order == PixelOrder::Bgra) png_set_bgr(png);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

class PngEncoder final : public PictureEncoder {
public:
    PngEncoder()
        : PictureEncoder(PictureFormatInfo{.Name = "PNG",
                                           .Extensions = {".png"},
                                           .SupportsAlpha = true,
                                           .SupportsMetadata = true,
                                           .SupportsColorProfile = true}) {}

    std::vector<std::uint8_t> Encode(const PixelView& pixels, const EncodeOptions& options) const override {
        Validate(pixels);
        CheckMaximumSize(pixels, 1 << 20, "PNG");
        std::vector<std::uint8_t> output;
        PngSession session;
        session.output = &output;
        // Pointers into the caller's pixels, one for each row, so no pixel is copied and padding
        // between rows does no harm.
        std::vector<png_bytep> rows(static_cast<std::size_t>(pixels.Height));
        for (int y = 0; y < pixels.Height; ++y)
            rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(pixels.Row(y));

        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &session, OnError, OnWarning);
        if (png == nullptr) throw Exception("Cannot create the PNG encoder.");
        png_infop info = png_create_info_struct(png);
        if (info == nullptr) {
            png_destroy_write_struct(&png, nullptr);
            throw Exception("Cannot create the PNG encoder.");
        }
        png_set_write_fn(png, &session, OnWrite, OnFlush);
        std::vector<png_text> texts = TextChunks(options);
        // The vectors live in this frame and not in WritePng, so they are still intact after a
        // jump and are destroyed in the normal way.
        bool ok = WritePng(png, info, pixels, rows.data(), options, texts.empty() ? nullptr : texts.data(),
                           static_cast<int>(texts.size()));
        // Runs after success and after failure alike, ahead of the throws below, because the write
        // struct has no owner that would release it.
        png_destroy_write_struct(&png, &info);
        if (!ok) {
            // The callback can pass on no C++ exception through libpng; the flag lets a failed
            // growth of the output surface as bad_alloc instead of a message.
            if (session.writeFailed) throw std::bad_alloc();
            throw Exception(std::string("PNG encoding failed: ") + session.message);
        }
        return output;
    }
};

}  // namespace

std::unique_ptr<PictureEncoder> MakePngEncoder() {
    return std::make_unique<PngEncoder>();
}

}  // namespace tessaly::platform::detail
