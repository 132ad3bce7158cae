/*
 * Keeps one shared instance of each encoder and finds them by file extension, and holds the steps
 * common to the formats: checking a view, packing its rows and writing the result to disk. The
 * registry is built on first use and stays constant afterwards, so the pointers handed out are
 * borrowed and last until the process's statics are destroyed. Saving a file runs the format's own
 * Encode to the end before the target is touched.
 */
#include "platform/pictures/PictureEncoder.h"

#include <algorithm>
#include <cstring>

#include "platform/AsciiText.h"
#include "platform/AtomicFile.h"
#include "platform/Exceptions.h"
#include "platform/pictures/detail/Encoders.h"

namespace tessaly::platform {

namespace {

struct Registry {
    // Owns the encoders; view holds plain pointers to the same objects for callers. The objects
    // sit on the heap, so growth of this vector does not move them.
    std::vector<std::unique_ptr<PictureEncoder>> owned;
    std::vector<const PictureEncoder*> view;

    Registry() {
        owned.push_back(detail::MakeBmpEncoder());
        owned.push_back(detail::MakeHeifEncoder());
        owned.push_back(detail::MakeJpegEncoder());
        owned.push_back(detail::MakeJxlEncoder());
        owned.push_back(detail::MakePngEncoder());
        owned.push_back(detail::MakeTiffEncoder());
        owned.push_back(detail::MakeWebpEncoder());
        for (const auto& encoder : owned) view.push_back(encoder.get());
    }
};

const Registry& TheRegistry() {
    // A function-local static is built once even when several threads arrive together.
    static const Registry registry;
    return registry;
}

}  // namespace

const std::vector<const PictureEncoder*>& PictureEncoder::All() {
    return TheRegistry().view;
}

const PictureEncoder* PictureEncoder::ForExtension(std::string_view extension) {
    for (const PictureEncoder* encoder : All()) {
        for (std::string_view candidate : encoder->Extensions()) {
            // The first match in registry order wins.
            if (ascii::EqualsIgnoreCase(candidate, extension)) return encoder;
        }
    }
    return nullptr;
}

void PictureEncoder::Validate(const PixelView& pixels) {
    if (pixels.Data == nullptr) throw ArgumentNullError("pixels");
    if (pixels.Width <= 0 || pixels.Height <= 0) {
        throw ArgumentError("The picture has no pixels.", "pixels");
    }
    // Widened before the multiplication so that a large width cannot overflow int. A width of 100
    // needs a stride of at least 400; negative strides, as of bottom-up views, are refused too.
    if (pixels.Stride < static_cast<std::ptrdiff_t>(pixels.Width) * 4) {
        throw ArgumentError("The row stride is shorter than a row.", "pixels");
    }
}

void PictureEncoder::EncodeToFile(const PixelView& pixels, const EncodeOptions& options,
                                  const std::filesystem::path& path) const {
    // If encoding throws, an existing file at the path stays as it was.
    std::vector<std::uint8_t> bytes = Encode(pixels, options);
    ReplaceFileAtomically(path, bytes, TempPathFor(path));
}

namespace detail {

// Copies row by row, which leaves out any padding between the rows. Does not validate the view.
std::vector<std::uint8_t> PackPixels(const PixelView& pixels, PixelOrder order) {
    const std::size_t rowBytes = static_cast<std::size_t>(pixels.Width) * 4;
    std::vector<std::uint8_t> packed(rowBytes * static_cast<std::size_t>(pixels.Height));
    for (int y = 0; y < pixels.Height; ++y) {
        std::uint8_t* target = packed.data() + rowBytes * static_cast<std::size_t>(y);
        std::memcpy(target, pixels.Row(y), rowBytes);
        if (order != pixels.Order) {
            // Exchanging the first and third byte turns RGBA into BGRA and back, so one loop
            // serves both directions.
            for (std::size_t x = 0; x < rowBytes; x += 4) std::swap(target[x], target[x + 2]);
        }
    }
    return packed;
}

void CheckMaximumSize(const PixelView& pixels, int maximum, std::string_view format) {
    // The maximum itself is still allowed, for each side on its own.
    if (pixels.Width > maximum || pixels.Height > maximum) {
        throw ArgumentError(
            std::string(format) + " pictures are at most " + std::to_string(maximum) + " pixels wide and high.",
            "pixels");
    }
}

}  // namespace detail

}  // namespace tessaly::platform
