// TIFF through libtiff: RGBA with unassociated (straight) alpha, deflate compression, ICC
// profile and XMP packet as their tags. Written to memory through client procedures.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include <tiffio.h>

#include "platform/Exceptions.h"
#include "platform/pictures/detail/Encoders.h"

namespace tessaly::platform::detail {

namespace {

// Stands in for a file: a growing byte vector with a read and write position, which may lie beyond
// the end. It belongs to Encode and must outlive the TIFF handle.
struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    std::uint64_t position = 0;
    std::string error;
};

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (size < 0 || file->position >= file->bytes.size()) return 0;
    // Reads stop at the end of the data: with 100 bytes and the position at 90, a request for 20
    // gives 10.
    std::uint64_t count =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(size), file->bytes.size() - file->position);
    std::memcpy(buffer, file->bytes.data() + file->position, count);
    file->position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (size < 0) return -1;
    try {
        // Overwrites in place and grows only past the end. With 100 bytes stored, 4 bytes written
        // at position 4 end at 8 and the size stays 100, which is how libtiff patches offsets it
        // wrote earlier. A gap left by a seek is filled with zeros.
        std::uint64_t end = file->position + static_cast<std::uint64_t>(size);
        if (end > file->bytes.size()) file->bytes.resize(end);
    } catch (...) {
        // libtiff is C code and expects a failed write as a return value, so the exception of a
        // failed growth ends here.
        return -1;
    }
    std::memcpy(file->bytes.data() + file->position, buffer, static_cast<std::size_t>(size));
    file->position += static_cast<std::uint64_t>(size);
    return size;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    std::uint64_t base = whence == SEEK_CUR ? file->position : whence == SEEK_END ? file->bytes.size() : 0;
    // The offset is unsigned, and a backward seek arrives as a wrapped value: 100 plus 2^64 - 10
    // wraps to 90.
    file->position = base + offset;
    return file->position;
}

// Nothing to close: Encode still takes the bytes after TIFFClose has called this.
int CloseProc(thandle_t) {
    return 0;
}
toff_t SizeProc(thandle_t handle) {
    return static_cast<MemoryFile*>(handle)->bytes.size();
}
// Zero tells libtiff that the data cannot be mapped, so it falls back to ReadProc.
int MapProc(thandle_t, void**, toff_t*) {
    return 0;
}
void UnmapProc(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* file = static_cast<MemoryFile*>(user);
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    // Keeps the first message, as later ones are often just consequences of it. Returning 1 marks
    // the error as handled, so libtiff's process-wide handler is not called as well.
    if (file->error.empty()) file->error = text;
    return 1;
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct OptionsDeleter {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

class TiffEncoder final : public PictureEncoder {
public:
    TiffEncoder()
        : PictureEncoder(PictureFormatInfo{.Name = "TIFF",
                                           .Extensions = {".tif", ".tiff"},
                                           .SupportsAlpha = true,
                                           .SupportsMetadata = true,
                                           .SupportsColorProfile = true}) {}

    std::vector<std::uint8_t> Encode(const PixelView& pixels, const EncodeOptions& options) const override {
        Validate(pixels);
        CheckMaximumSize(pixels, 1 << 20, "TIFF");
        MemoryFile file;
        std::unique_ptr<TIFFOpenOptions, OptionsDeleter> openOptions(TIFFOpenOptionsAlloc());
        if (!openOptions) throw std::bad_alloc();
        // The handlers are tied to this one handle rather than to the process, so encodings on
        // different threads keep their messages apart.
        TIFFOpenOptionsSetErrorHandlerExtR(openOptions.get(), OnError, &file);
        TIFFOpenOptionsSetWarningHandlerExtR(openOptions.get(), OnWarning, &file);
        {
            // The enclosing block makes TIFFClose run before the error check and the move of the
            // bytes that follow it.
            std::unique_ptr<TIFF, TiffCloser> tiff(TIFFClientOpenExt("memory", "w", &file, ReadProc, WriteProc,
                                                                     SeekProc, CloseProc, SizeProc, MapProc, UnmapProc,
                                                                     openOptions.get()));
            if (!tiff) throw Exception("Cannot create the TIFF encoder: " + file.error);
            TIFF* t = tiff.get();
            const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(pixels.Width));
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(pixels.Height));
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
            // Takes a count and an array. The fourth sample is declared as straight alpha; the
            // samples per pixel have to be set first, since libtiff checks the count against them.
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
            // This tag exists only once the deflate codec has been chosen. It stores differences
            // to the pixel on the left, so the values 10, 12, 15 of one channel become 10, 2, 3
            // and compress better.
            TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
            // The default is derived from the size of a row, so width, bits and samples must be
            // set before.
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
            if (!options.ColorProfile.empty()) {
                TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(options.ColorProfile.size()),
                             options.ColorProfile.data());
            }
            if (!options.Xmp.empty()) {
                TIFFSetField(t, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(options.Xmp.size()), options.Xmp.data());
            }
            std::vector<std::uint8_t> row(static_cast<std::size_t>(pixels.Width) * 4);
            for (int y = 0; y < pixels.Height; ++y) {
                // Works on a copy, since the swap below and libtiff's in-place differencing would
                // both change the caller's pixels. Copying Width * 4 bytes also drops any padding
                // of the row.
                std::memcpy(row.data(), pixels.Row(y), row.size());
                if (pixels.Order == PixelOrder::Bgra) {
                    for (std::size_t x = 0; x < row.size(); x += 4) std::swap(row[x], row[x + 2]);
                }
                if (TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0) < 0) {
                    throw Exception("TIFF encoding failed: " + file.error);
                }
            }
            // Writes the pending data and the directory while a failure can still be returned;
            // TIFFClose has no result.
            if (!TIFFFlush(t)) throw Exception("TIFF encoding failed: " + file.error);
        }
        // Catches what was reported without a tested result, such as a refused tag or an error
        // while closing.
        if (!file.error.empty()) throw Exception("TIFF encoding failed: " + file.error);
        // The explicit move is needed because a member of a local object is not moved implicitly
        // on return.
        return std::move(file.bytes);
    }
};

}  // namespace

std::unique_ptr<PictureEncoder> MakeTiffEncoder() {
    return std::make_unique<TiffEncoder>();
}

}  // namespace tessaly::platform::detail
