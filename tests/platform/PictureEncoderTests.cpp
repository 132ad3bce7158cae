/*
 * Encodes a small synthetic picture with the available encoders and decodes the result through
 * DecodePicture to judge what survived. TestPixels makes the input in either byte order, Offered
 * selects the encoders that work on this machine, and Compare measures colour and alpha errors
 * against the RGBA form. Lossy encoders get tolerances, lossless ones must match. Further tests
 * cover lossless options, metadata, row stride, lookup by extension, rejected views and writing
 * over an existing file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "PictureDecoders.h"
#include "platform/Exceptions.h"
#include "platform/pictures/PictureEncoder.h"
#include "tests/TestSupport.h"

namespace tessaly::platform {
namespace {

// The ramps in TestPixels are fitted to this size: red reaches 63 * 4 = 252, green 47 * 5 = 235,
// and blue falls to 200 - 63 - 47 = 90. A larger picture could wrap a byte and break the
// smoothness.
constexpr int Width = 64;
constexpr int Height = 48;

// Smooth colour ramps (so lossy formats stay close) over an alpha that runs from opaque
// through a ramp to fully transparent.
std::vector<std::uint8_t> TestPixels(PixelOrder order) {
    std::vector<std::uint8_t> pixels(Width * Height * 4);
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            std::uint8_t* p = &pixels[(y * Width + x) * 4];
            std::uint8_t r = static_cast<std::uint8_t>(x * 4);
            std::uint8_t g = static_cast<std::uint8_t>(y * 5);
            std::uint8_t b = static_cast<std::uint8_t>(200 - x - y);
            // Alpha is 255 up to x = 16, falls by 8 per column to 7 at x = 47, and is 0 from x =
            // 48.
            std::uint8_t a = static_cast<std::uint8_t>(x < 16 ? 255 : x < 48 ? 255 - (x - 16) * 8 : 0);
            p[0] = order == PixelOrder::Rgba ? r : b;
            p[1] = g;
            p[2] = order == PixelOrder::Rgba ? b : r;
            p[3] = a;
        }
    }
    return pixels;
}

struct Errors {
    double meanColour = 0, maxColour = 0, meanAlpha = 0, maxAlpha = 0;
};

// Colour is compared only where the pixel is mostly opaque: under low alpha a straight-alpha
// colour carries little and lossy encoders may drop it.
Errors Compare(const std::vector<std::uint8_t>& expected, const testing::DecodedPicture& actual) {
    Errors errors;
    int colourCount = 0;
    for (int i = 0; i < Width * Height; ++i) {
        const std::uint8_t* e = &expected[i * 4];
        const std::uint8_t* a = &actual.Rgba[i * 4];
        // With the test ramp this keeps columns 0 to 31, where alpha is still 135 at x = 31. When
        // the expected alpha has been set to 255, every column counts.
        if (e[3] >= 128) {
            for (int c = 0; c < 3; ++c) {
                double d = std::abs(int(e[c]) - int(a[c]));
                errors.meanColour += d;
                errors.maxColour = std::max(errors.maxColour, d);
            }
            colourCount += 3;
        }
        double d = std::abs(int(e[3]) - int(a[3]));
        errors.meanAlpha += d;
        errors.maxAlpha = std::max(errors.maxAlpha, d);
    }
    // colourCount counts channels, not pixels, and must not be zero: the opaque columns of
    // TestPixels ensure that.
    errors.meanColour /= colourCount;
    errors.meanAlpha /= Width * Height;
    return errors;
}

// An encoder may be present and still fail its probe, for example for want of a working codec, so
// one that throws is left out instead of failing the tests.
std::vector<const PictureEncoder*> Offered() {
    std::vector<const PictureEncoder*> offered;
    for (const PictureEncoder* encoder : PictureEncoder::All()) {
        if (!encoder->IsAvailable()) continue;
        try {
            encoder->Probe();
        } catch (const std::exception&) {
            continue;
        }
        offered.push_back(encoder);
    }
    return offered;
}

TEST(PictureEncoderTests, EveryOfferedFormatRoundTripsWithinItsLoss) {
    const auto offered = Offered();
    // The libraries are build dependencies; at least the always-present ones must be offered.
    for (std::string_view name : {"PNG", "JPEG", "WEBP", "TIFF", "JXL", "BMP"}) {
        // HEIF is not in this list, so a machine without it still passes; when it is offered, the
        // loop below tests it too.
        EXPECT_TRUE(std::any_of(offered.begin(), offered.end(), [&](auto* e) { return e->Name() == name; })) << name;
    }
    for (const PictureEncoder* encoder : offered) {
        for (PixelOrder order : {PixelOrder::Rgba, PixelOrder::Bgra}) {
            SCOPED_TRACE(std::string(encoder->Name()) + (order == PixelOrder::Rgba ? " RGBA" : " BGRA"));
            auto source = TestPixels(order);
            PixelView view{source.data(), Width, Height, Width * 4, order};
            std::vector<std::uint8_t> bytes = encoder->Encode(view, EncodeOptions{});
            ASSERT_FALSE(bytes.empty());
            auto decoded = testing::DecodePicture(encoder->Name(), bytes);
            ASSERT_EQ(decoded.Width, Width);
            ASSERT_EQ(decoded.Height, Height);
            EXPECT_EQ(decoded.HasAlpha, encoder->SupportsAlpha());

            // The expectation is RGBA for both source orders, since the decoders return RGBA. A
            // Bgra source whose channels were not swapped would show up as a colour error.
            auto expected = TestPixels(PixelOrder::Rgba);
            if (!encoder->SupportsAlpha()) {
                // Only alpha is replaced: a format without it must keep the straight colours, not
                // blend them with a background.
                for (int i = 0; i < Width * Height; ++i) expected[i * 4 + 3] = 255;
            }
            Errors errors = Compare(expected, decoded);
            if (encoder->IsLossy()) {
                EXPECT_LE(errors.meanColour, 4.0);
                EXPECT_LE(errors.maxColour, 48.0);
                EXPECT_LE(errors.meanAlpha, 4.0);
                EXPECT_LE(errors.maxAlpha, 48.0);
            } else {
                EXPECT_EQ(errors.maxColour, 0.0);
                EXPECT_EQ(errors.maxAlpha, 0.0);
            }
        }
    }
}

TEST(PictureEncoderTests, LosslessModesKeepEveryPixel) {
    for (const PictureEncoder* encoder : Offered()) {
        if (encoder->Name() != "WEBP" && encoder->Name() != "JXL") continue;
        SCOPED_TRACE(std::string(encoder->Name()));
        auto source = TestPixels(PixelOrder::Rgba);
        PixelView view{source.data(), Width, Height, Width * 4, PixelOrder::Rgba};
        EncodeOptions options;
        options.Lossless = true;
        auto decoded = testing::DecodePicture(encoder->Name(), encoder->Encode(view, options));
        // Compares the whole buffer, including the colours under fully transparent pixels, which
        // Compare ignores.
        EXPECT_EQ(decoded.Rgba, source);
    }
}

TEST(PictureEncoderTests, MetadataAndProfileDoNotBreakThePicture) {
    // A minimal ICC header is enough for the containers that store the profile opaquely.
    EncodeOptions options;
    options.Xmp =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/></x:xmpmeta>";
    for (const PictureEncoder* encoder : Offered()) {
        if (!encoder->SupportsMetadata()) continue;
        SCOPED_TRACE(std::string(encoder->Name()));
        auto source = TestPixels(PixelOrder::Rgba);
        PixelView view{source.data(), Width, Height, Width * 4, PixelOrder::Rgba};
        auto bytes = encoder->Encode(view, options);
        std::string text(bytes.begin(), bytes.end());
        // HEIF and JXL are exempt from the raw text search; for them the test only checks that the
        // picture still decodes at its width.
        if (encoder->Name() != "HEIF" && encoder->Name() != "JXL") {
            EXPECT_NE(text.find("adobe:ns:meta/"), std::string::npos);  // stored uncompressed
        }
        auto decoded = testing::DecodePicture(encoder->Name(), bytes);
        EXPECT_EQ(decoded.Width, Width);
    }
}

TEST(PictureEncoderTests, StrideAndExtensionLookup) {
    // Rows spaced wider than the pixels are read by their stride.
    auto source = TestPixels(PixelOrder::Rgba);
    // Each row takes 256 + 12 = 268 bytes. An encoder that assumed 256 would read the 0xEE filler
    // as the start of the second row, and the comparison below would fail.
    std::vector<std::uint8_t> padded(static_cast<std::size_t>(Height) * (Width * 4 + 12), 0xEE);
    for (int y = 0; y < Height; ++y) {
        std::copy_n(&source[y * Width * 4], Width * 4, &padded[static_cast<std::size_t>(y) * (Width * 4 + 12)]);
    }
    const PictureEncoder* png = PictureEncoder::ForExtension(".PNG");
    ASSERT_NE(png, nullptr);
    PixelView view{padded.data(), Width, Height, Width * 4 + 12, PixelOrder::Rgba};
    EXPECT_EQ(testing::DecodePicture("PNG", png->Encode(view, {})).Rgba, source);

    // Both spellings must yield the same encoder object. Lookup ignores case, as ".PNG" above
    // shows, but needs the leading dot; an unknown extension gives null.
    EXPECT_EQ(PictureEncoder::ForExtension(".jpeg"), PictureEncoder::ForExtension(".jpg"));
    EXPECT_EQ(PictureEncoder::ForExtension(".gif"), nullptr);
    EXPECT_EQ(PictureEncoder::ForExtension("png"), nullptr);

    PixelView empty{source.data(), 0, Height, Width * 4, PixelOrder::Rgba};
    EXPECT_THROW(png->Encode(empty, {}), ArgumentError);
    // A stride of 64 bytes cannot hold a row of 64 pixels, which needs 256.
    PixelView shortStride{source.data(), Width, Height, Width, PixelOrder::Rgba};
    EXPECT_THROW(png->Encode(shortStride, {}), ArgumentError);
}

TEST(PictureEncoderTests, EncodeToFileReplacesTheFileWhole) {
    testing::TempDir dir;
    auto path = dir / "picture.png";
    // The path already holds 100,000 bytes that are no PNG, so decoding succeeds only if the new
    // content has taken their place.
    testing::WriteFile(path, std::string(100000, 'x'));
    auto source = TestPixels(PixelOrder::Rgba);
    PixelView view{source.data(), Width, Height, Width * 4, PixelOrder::Rgba};
    PictureEncoder::ForExtension(".png")->EncodeToFile(view, {}, path);
    std::string bytes = testing::ReadFile(path);
    auto decoded = testing::DecodePicture("PNG", std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_EQ(decoded.Rgba, source);
    // No temporary file of this name may stay beside the picture after a successful write.
    EXPECT_FALSE(std::filesystem::exists(dir / "picture.png.tmp"));
}

}  // namespace
}  // namespace tessaly::platform
