/*
 * Checks that float colours, byte colours and their hex text convert into each other with fixed
 * rounding, clamping and fallback rules, and where a colour starts to count as light. Tables hold
 * an input beside its expected result. Parsed colours are turned back into bytes by ToColor before
 * they are compared, so its rounding, checked first, underlies the text tests too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/ColorExtensions.h"

namespace tessaly::common {
namespace {

// The exact product of 0.3f and 255 is about 76.500003 and gives 77; rounded to float first it
// would be 76.5, which goes to the even 76.
TEST(ColorExtensionsTests, ToColorClampsAndRounds) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float channel;
        std::uint8_t expected;
    } cases[] = {
        {0.0f, 0},  {1.0f, 255},  {1.004f, 255}, {-0.1f, 0}, {0.5f, 128},  // 127.5 rounds to even
        {0.3f, 77}, {2e10f, 255}, {-2e10f, 0},   {nan, 0},   {0.998f, 254}, {1.0f / 255.0f, 1},
    };
    for (const Case& c : cases) {
        Color color = ColorExtensions::ToColor(D3DCOLORVALUE{c.channel, c.channel, c.channel, c.channel});
        EXPECT_EQ(color, (Color{c.expected, c.expected, c.expected, c.expected})) << c.channel;
    }
}

TEST(ColorExtensionsTests, ParseColorForms) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> argb;
    } cases[] = {
        {"#FF0000", 0xFFFF0000u},  {"#80FF0000", 0x80FF0000u},   {"#FFF", 0xFF000FFFu},  // not a short form
        {"##00ff00", 0xFF00FF00u}, {"00000000", 0x00000000u},    {"#0000000001", 0x00000001u},
        {"zz", std::nullopt},      {"", std::nullopt},           {"#", std::nullopt},
        {"  ", std::nullopt},      {"#123456789", std::nullopt},
    };
    for (const Case& c : cases) {
        auto parsed = ColorExtensions::ParseColor(c.text);
        ASSERT_EQ(parsed.has_value(), c.argb.has_value()) << c.text;
        if (!parsed) continue;
        Color color = ColorExtensions::ToColor(*parsed);
        // The casts keep the shifts unsigned: a byte is promoted to int, where 255 << 24 does not
        // fit.
        std::uint32_t argb =
            std::uint32_t(color.A) << 24 | std::uint32_t(color.R) << 16 | std::uint32_t(color.G) << 8 | color.B;
        EXPECT_EQ(argb, *c.argb) << c.text;
    }
}

TEST(ColorExtensionsTests, SettingsTextRoundTripsAndClamps) {
    EXPECT_EQ(ColorExtensions::ToHexText({1, 0.5f, 0, 1}), "#FFFF8000");
    EXPECT_EQ(ColorExtensions::ToHexText({1.004f, -0.1f, 0.2f, 2}), "#FFFF0033");
    // Every 8-bit value survives the text form.
    for (int v = 0; v < 256; ++v) {
        // Red rises while blue falls and the two are never equal, so swapped channels would show
        // for every v.
        D3DCOLORVALUE colour = ColorExtensions::ToColorValue(Color{255, std::uint8_t(v), 0, std::uint8_t(255 - v)});
        EXPECT_EQ(ColorExtensions::ToColor(ColorExtensions::FromHexText(ColorExtensions::ToHexText(colour))),
                  (Color{255, std::uint8_t(v), 0, std::uint8_t(255 - v)}));
    }
    // Six digits read opaque, as ParseColor does.
    EXPECT_EQ(ColorExtensions::ToColor(ColorExtensions::FromHexText("#FF0000")), (Color{255, 255, 0, 0}));
    EXPECT_EQ(ColorExtensions::ToColor(ColorExtensions::FromHexText("CornflowerBlue")), (Color{255, 100, 149, 237}));
    // Text that is neither hex nor a known name gives the zero value, not an exception.
    EXPECT_EQ(ColorExtensions::FromHexText("not a colour"), D3DCOLORVALUE{});
}

TEST(ColorExtensionsTests, IsColorLight) {
    EXPECT_TRUE(ColorExtensions::IsColorLight({255, 255, 255, 255}));
    EXPECT_FALSE(ColorExtensions::IsColorLight({255, 0, 0, 0}));
    // 128 in all channels gives 1024, so the weights add up to 8 and the limit itself is not
    // light.
    EXPECT_FALSE(ColorExtensions::IsColorLight({255, 128, 128, 128}));  // exactly 1024
    EXPECT_TRUE(ColorExtensions::IsColorLight({255, 128, 128, 129}));
    EXPECT_TRUE(ColorExtensions::IsColorLight({255, 0, 205, 0}));  // green weighs most
}

}  // namespace
}  // namespace tessaly::common
