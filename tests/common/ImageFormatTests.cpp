/*
 * Checks the list of picture formats: order and spelling, the capabilities reported for each
 * extension, and the probe that decides whether an encoder is offered. The first two tests read
 * lists built by the code under test, so the codecs for the extensions they name have to be
 * present where they run. Trace checks create the capture before the call they watch.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "TraceCapture.h"
#include "common/imaging/ImageFormat.h"
#include "platform/Exceptions.h"

namespace tessaly::common {
namespace {

TEST(ImageFormatTests, TheListIsSortedLowerCaseAndUnique) {
    testing::TraceCapture traces;
    auto formats = ImageFormat::Build(false);
    std::vector<std::string> extensions;
    for (const auto& format : formats) extensions.push_back(format.Extension());
    EXPECT_TRUE(std::is_sorted(extensions.begin(), extensions.end()));
    // This finds only equal neighbours, so it proves uniqueness because the list was shown to be
    // sorted just before.
    EXPECT_EQ(std::adjacent_find(extensions.begin(), extensions.end()), extensions.end());
    for (std::string expected : {".bmp", ".jpeg", ".jpg", ".jxl", ".png", ".tif", ".tiff", ".webp"}) {
        EXPECT_NE(std::find(extensions.begin(), extensions.end(), expected), extensions.end()) << expected;
    }
    EXPECT_EQ(std::find(extensions.begin(), extensions.end(), ".pdf"), extensions.end());
    for (const auto& format : formats) {
        // The name is the extension without its dot in upper case, so ".jpeg" gives "JPEG". The
        // cast to unsigned char is needed because toupper is undefined for negative char values.
        EXPECT_EQ(format.DisplayName(), [&] {
            std::string upper = format.Extension().substr(1);
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return upper;
        }());
        EXPECT_EQ(format.ToString(), format.DisplayName());
    }
    // Discovery of present libraries traces nothing.
    EXPECT_TRUE(traces.Lines().empty());
}

TEST(ImageFormatTests, CapabilitiesFollowTheEncoders) {
    const auto& all = ImageFormat::All();
    // Throwing on a missing extension ends the test with a readable message instead of
    // dereferencing the end iterator.
    auto find = [&](const std::string& extension) -> const ImageFormat& {
        auto it = std::find_if(all.begin(), all.end(), [&](const auto& f) { return f.Extension() == extension; });
        if (it == all.end()) throw std::runtime_error("missing " + extension);
        return *it;
    };
    EXPECT_TRUE(find(".bmp").SupportsTransparency());
    EXPECT_TRUE(find(".bmp").IsBmp());
    EXPECT_TRUE(find(".bmp").ConvertToBgra());
    EXPECT_FALSE(find(".bmp").SupportsMetadata());
    EXPECT_FALSE(find(".jpg").SupportsTransparency());
    EXPECT_TRUE(find(".jpg").SupportsColorProfile());
    EXPECT_TRUE(find(".png").SupportsTransparency());
    EXPECT_TRUE(find(".png").SupportsMetadata());
    EXPECT_FALSE(find(".png").ConvertToBgra());
    EXPECT_TRUE(find(".webp").SupportsTransparency());
    // Both spellings must share one encoder object, as the pointers themselves are compared.
    EXPECT_EQ(find(".jpeg").Encoder(), find(".jpg").Encoder());

    auto withPdf = ImageFormat::Build(true);
    auto pdf = std::find_if(withPdf.begin(), withPdf.end(), [](const auto& f) { return f.IsPdf(); });
    // An ASSERT, because the iterator is dereferenced below.
    ASSERT_NE(pdf, withPdf.end());
    EXPECT_EQ(pdf->DisplayName(), "PDF");
    EXPECT_TRUE(pdf->SupportsTransparency());
    EXPECT_EQ(pdf->Encoder(), nullptr);
}

TEST(ImageFormatTests, ComparisonAndProbing) {
    ImageFormat a(".BMP", "BMP", true, nullptr), b(".gif", "GIF", true, nullptr);
    EXPECT_LT(a.CompareTo(&b), 0);
    EXPECT_EQ(a.CompareTo(&a), 0);
    EXPECT_THROW(a.CompareTo(nullptr), ArgumentNullError);
    EXPECT_THROW(ImageFormat::CanEncode(nullptr, ".png"), ArgumentNullError);

    // An encoder whose library fails to create one is traced and not offered.
    struct Broken final : platform::PictureEncoder {
        Broken() : PictureEncoder(platform::PictureFormatInfo{.Name = "X", .Extensions = {".x"}}) {}
        // CanEncode has to turn this exception into a false result plus one trace line, without
        // letting it reach the caller.
        void Probe() const override { throw Exception("no encoder"); }
        std::vector<std::uint8_t> Encode(const platform::PixelView&, const platform::EncodeOptions&) const override {
            return {};
        }
    } broken;
    testing::TraceCapture traces;
    EXPECT_FALSE(ImageFormat::CanEncode(&broken, ".x"));
    EXPECT_EQ(traces.Count("The .x encoder cannot be created, the format is not offered: "), 1);
}

}  // namespace
}  // namespace tessaly::common
