/*
 * Turns encoded pictures back into plain RGBA bytes, so that tests can compare them with the
 * pixels given to an encoder. DecodePicture chooses a decoder by the exact format name, and that
 * decoder fills a DecodedPicture with the size, the alpha flag and four bytes per pixel without
 * row padding. Six formats go through their libraries, while BMP is parsed by hand. Failures that
 * the decoders detect are thrown as standard exceptions, including those that the C libraries
 * report by status or callback. Calls share no state.
 */
#include "PictureDecoders.h"

#include <csetjmp>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <jpeglib.h>
#include <jxl/decode.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

namespace tessaly::testing {

namespace {

DecodedPicture DecodePng(const std::vector<std::uint8_t>& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) throw std::runtime_error(image.message);
    DecodedPicture picture;
    // Must be read before the next line replaces the file's format with the requested one, which
    // has an alpha channel for every picture.
    picture.HasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = PNG_FORMAT_RGBA;
    picture.Width = static_cast<int>(image.width);
    picture.Height = static_cast<int>(image.height);
    // PNG_IMAGE_SIZE depends on the format set above: at four bytes per pixel, 64 x 48 gives
    // 12,288 bytes.
    picture.Rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.Rgba.data(), 0, nullptr))
        throw std::runtime_error(image.message);
    return picture;
}

// The manager has to stay the first member: libjpeg only knows a pointer to it, and the error
// handler casts that pointer back to JpegError to reach the jump buffer.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Returns false on a library error or when the picture does not fit the target. It is kept apart
// from DecodeJpeg so that longjmp lands in a frame that is still active and skips no C++
// destructors; the vector and the decompressor belong to the caller, which cleans up either way.
bool ReadJpeg(jpeg_decompress_struct* info, JpegError* error, const std::vector<std::uint8_t>& bytes,
              std::uint8_t* target, std::size_t capacity, int* width, int* height) {
    if (setjmp(error->jump)) return false;
    jpeg_create_decompress(info);
    jpeg_mem_src(info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(info, TRUE);
    // Has to come between reading the header, which sets a default, and starting the
    // decompression. This libjpeg-turbo colour space fills the fourth byte with 255, which agrees
    // with HasAlpha staying false.
    info->out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(info);
    *width = static_cast<int>(info->output_width);
    *height = static_cast<int>(info->output_height);
    if (static_cast<std::size_t>(*width) * static_cast<std::size_t>(*height) * 4 > capacity) return false;
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = target + static_cast<std::size_t>(info->output_scanline) * static_cast<std::size_t>(*width) * 4;
        jpeg_read_scanlines(info, &row, 1);
    }
    jpeg_finish_decompress(info);
    return true;
}

DecodedPicture DecodeJpeg(const std::vector<std::uint8_t>& bytes) {
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = [](j_common_ptr common) {
        std::longjmp(reinterpret_cast<JpegError*>(common->err)->jump, 1);
    };
    DecodedPicture picture;
    // The buffer is allocated before the size is known, since ReadJpeg must not allocate C++
    // objects across a jump. Its 4,194,304 bytes hold 1024 x 1024 pixels, or another shape with no
    // more pixels; larger pictures are reported as failures.
    picture.Rgba.resize(1024 * 1024 * 4);
    bool ok = ReadJpeg(&info, &error, bytes, picture.Rgba.data(), picture.Rgba.size(), &picture.Width, &picture.Height);
    // Runs after success and failure alike, before the throw. The zeroed struct lets it work even
    // if creation did not finish.
    jpeg_destroy_decompress(&info);
    if (!ok) throw std::runtime_error("JPEG decoding failed");
    picture.Rgba.resize(static_cast<std::size_t>(picture.Width) * static_cast<std::size_t>(picture.Height) * 4);
    return picture;
}

DecodedPicture DecodeWebp(const std::vector<std::uint8_t>& bytes) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) throw std::runtime_error("not WebP");
    DecodedPicture picture;
    picture.HasAlpha = features.has_alpha != 0;
    std::uint8_t* data = WebPDecodeRGBA(bytes.data(), bytes.size(), &picture.Width, &picture.Height);
    if (data == nullptr) throw std::runtime_error("WebP decoding failed");
    picture.Rgba.assign(data,
                        data + static_cast<std::size_t>(picture.Width) * static_cast<std::size_t>(picture.Height) * 4);
    // WebPDecodeRGBA allocates the buffer itself, so it is given back through the library once the
    // pixels are copied.
    WebPFree(data);
    return picture;
}

// The stream that libtiff's callbacks read from. It borrows the bytes and must outlive the TIFF
// handle, hence its declaration before that handle in DecodeTiff.
struct MemoryReader {
    const std::vector<std::uint8_t>* bytes;
    std::uint64_t position = 0;
};

DecodedPicture DecodeTiff(const std::vector<std::uint8_t>& bytes) {
    MemoryReader reader{&bytes};
    auto read = [](thandle_t h, void* buffer, tmsize_t size) -> tmsize_t {
        auto* r = static_cast<MemoryReader*>(h);
        // Clamps to zero once a seek has gone past the end. With 100 bytes, position 90 and a
        // request for 20, the read returns 10.
        std::uint64_t left = r->position < r->bytes->size() ? r->bytes->size() - r->position : 0;
        std::uint64_t count = std::min<std::uint64_t>(left, static_cast<std::uint64_t>(size));
        std::memcpy(buffer, r->bytes->data() + r->position, count);
        r->position += count;
        return static_cast<tmsize_t>(count);
    };
    auto write = [](thandle_t, void*, tmsize_t) -> tmsize_t { return -1; };
    auto seek = [](thandle_t h, toff_t offset, int whence) -> toff_t {
        auto* r = static_cast<MemoryReader*>(h);
        r->position = (whence == SEEK_CUR ? r->position : whence == SEEK_END ? r->bytes->size() : 0) + offset;
        return r->position;
    };
    auto close = [](thandle_t) { return 0; };
    auto size = [](thandle_t h) -> toff_t { return static_cast<MemoryReader*>(h)->bytes->size(); };
    // Returning 0 says that no mapping is available, so libtiff uses the read and seek callbacks.
    auto map = [](thandle_t, void**, toff_t*) { return 0; };
    auto unmap = [](thandle_t, void*, toff_t) {};
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(
        TIFFClientOpen("memory", "r", &reader, read, write, seek, close, size, map, unmap), TIFFClose);
    if (!tiff) throw std::runtime_error("not TIFF");
    std::uint32_t width = 0, height = 0;
    std::uint16_t samples = 0, bits = 0, extraCount = 0;
    std::uint16_t* extra = nullptr;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    // Only four 8-bit samples with unassociated (straight) alpha pass. That is already the layout
    // of DecodedPicture, so the scanlines below need no conversion.
    if (samples != 4 || bits != 8 || extraCount != 1 || extra[0] != EXTRASAMPLE_UNASSALPHA) {
        throw std::runtime_error("unexpected TIFF layout");
    }
    DecodedPicture picture;
    picture.Width = static_cast<int>(width);
    picture.Height = static_cast<int>(height);
    picture.HasAlpha = true;
    picture.Rgba.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tiff.get(), picture.Rgba.data() + static_cast<std::size_t>(y) * width * 4, y, 0) < 0) {
            throw std::runtime_error("TIFF decoding failed");
        }
    }
    return picture;
}

// The smart pointers are declared in the order context, handle, image, so they are released in
// reverse, each before the object it came from.
DecodedPicture DecodeHeif(const std::vector<std::uint8_t>& bytes) {
    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
    auto check = [](heif_error e) {
        if (e.code != heif_error_Ok) throw std::runtime_error(e.message);
    };
    // The context reads directly from the caller's vector, which must stay unchanged until the
    // context is freed at the end of this function.
    check(heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr));
    heif_image_handle* rawHandle = nullptr;
    check(heif_context_get_primary_image_handle(context.get(), &rawHandle));
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(rawHandle, heif_image_handle_release);
    DecodedPicture picture;
    picture.HasAlpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    heif_image* rawImage = nullptr;
    check(heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr));
    std::unique_ptr<heif_image, void (*)(const heif_image*)> image(rawImage, heif_image_release);
    picture.Width = heif_image_get_width(image.get(), heif_channel_interleaved);
    picture.Height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    // Rows are copied one by one because the stride may exceed Width * 4; the padding must not
    // reach Rgba.
    for (int y = 0; y < picture.Height; ++y) {
        picture.Rgba.insert(picture.Rgba.end(), plane + static_cast<std::ptrdiff_t>(y) * stride,
                            plane + static_cast<std::ptrdiff_t>(y) * stride + picture.Width * 4);
    }
    return picture;
}

DecodedPicture DecodeJxl(const std::vector<std::uint8_t>& bytes) {
    std::unique_ptr<JxlDecoder, void (*)(JxlDecoder*)> decoder(JxlDecoderCreate(nullptr), JxlDecoderDestroy);
    JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE);
    JxlDecoderSetInput(decoder.get(), bytes.data(), bytes.size());
    // Tells the decoder that no more bytes will follow, so a truncated file ends in the throwing
    // branch below instead of waiting for input.
    JxlDecoderCloseInput(decoder.get());
    JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    DecodedPicture picture;
    for (;;) {
        JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
        if (status == JXL_DEC_BASIC_INFO) {
            JxlBasicInfo info;
            JxlDecoderGetBasicInfo(decoder.get(), &info);
            picture.Width = static_cast<int>(info.xsize);
            picture.Height = static_cast<int>(info.ysize);
            picture.HasAlpha = info.alpha_bits > 0;
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            // The basic info event comes before this request, so the size is known here.
            picture.Rgba.resize(static_cast<std::size_t>(picture.Width) * static_cast<std::size_t>(picture.Height) * 4);
            JxlDecoderSetImageOutBuffer(decoder.get(), &format, picture.Rgba.data(), picture.Rgba.size());
        } else if (status == JXL_DEC_FULL_IMAGE) {
            // The picture is complete, but the loop goes on until the decoder reports success.
            continue;
        } else if (status == JXL_DEC_SUCCESS) {
            return picture;
        } else {
            throw std::runtime_error("JPEG XL decoding failed");
        }
    }
}

// Reads little-endian. at() turns an offset outside the file into an exception, and the top byte
// is widened first because shifting an int of 128 or more by 24 would reach the sign bit.
std::uint32_t Read32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) | (static_cast<std::uint32_t>(b.at(at + 3)) << 24);
}

// Reads the 32-bit BI_BITFIELDS form with a V4 or V5 header, the only form the encoder writes.
DecodedPicture DecodeBmp(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') throw std::runtime_error("not BMP");
    std::uint32_t offset = Read32(bytes, 10);
    std::uint32_t headerSize = Read32(bytes, 14);
    auto width = static_cast<std::int32_t>(Read32(bytes, 18));
    auto height = static_cast<std::int32_t>(Read32(bytes, 22));
    std::uint16_t bitCount = static_cast<std::uint16_t>(bytes[28] | (bytes[29] << 8));
    // Beyond the layout, this rejects a negative height, which in BMP marks top-down rows; the
    // loop below assumes bottom-up ones.
    if (headerSize < 108 || bitCount != 32 || Read32(bytes, 30) != 3 || width <= 0 || height <= 0) {
        throw std::runtime_error("unexpected BMP layout");
    }
    // The masks for red, green, blue and alpha start at 54, after the 14-byte file header and the
    // first 40 bytes of the info header.
    std::uint32_t masks[4] = {Read32(bytes, 54), Read32(bytes, 58), Read32(bytes, 62), Read32(bytes, 66)};
    DecodedPicture picture;
    picture.Width = width;
    picture.Height = height;
    picture.HasAlpha = masks[3] != 0;
    picture.Rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The last stored row is the top one: with a height of 48, y = 0 reads stored row 47.
            // Rows of 32-bit pixels need no padding.
            std::uint32_t value = Read32(bytes, offset + (static_cast<std::size_t>(height - 1 - y) * width + x) * 4);
            for (int c = 0; c < 4; ++c) {
                std::uint32_t mask = masks[c];
                // The lowest set bit of the mask gives the shift, so 0x00FF0000 moves down by 16.
                // The zero test is needed because __builtin_ctz(0) is undefined; a missing channel
                // becomes 255.
                int shift = mask ? __builtin_ctz(mask) : 0;
                picture.Rgba[(static_cast<std::size_t>(y) * width + x) * 4 + c] =
                    static_cast<std::uint8_t>(mask ? (value & mask) >> shift : 255);
            }
        }
    }
    return picture;
}

}  // namespace

// Names match exactly, in upper case, as the encoders' Name() values do in the tests; an unknown
// one throws.
DecodedPicture DecodePicture(std::string_view format, const std::vector<std::uint8_t>& bytes) {
    if (format == "PNG") return DecodePng(bytes);
    if (format == "JPEG") return DecodeJpeg(bytes);
    if (format == "WEBP") return DecodeWebp(bytes);
    if (format == "TIFF") return DecodeTiff(bytes);
    if (format == "HEIF") return DecodeHeif(bytes);
    if (format == "JXL") return DecodeJxl(bytes);
    if (format == "BMP") return DecodeBmp(bytes);
    throw std::runtime_error("no decoder for " + std::string(format));
}

}  // namespace tessaly::testing
