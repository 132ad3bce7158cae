/*
 * Checks the host's width and colour conversions, then the background and preview defaults it
 * takes from the settings. The first two tests use static helpers and touch no shared state. The
 * last two write to the current settings, which outlive a single test, so they end by setting the
 * values they wrote again.
 */
#include <gtest/gtest.h>
#include <cmath>

#include "app/Pages/Mesh3DAppHost.h"
#include "common/CommandLine.h"
#include "product/Settings.h"

namespace tessaly::app {
namespace {

TEST(Mesh3DAppHost, OutlineWidthIsRoundedAndHeld) {
    // The lower end is a float widened to double, about 0.1000000015, so an exact comparison with
    // the double 0.1 would fail.
    EXPECT_EQ(Mesh3DAppHost::OutlineWidthOf(0.05), static_cast<double>(0.1f));
    // 0.25 lies exactly between two tenths and goes down to 0.2; rounding halves up would give
    // 0.3.
    EXPECT_DOUBLE_EQ(*Mesh3DAppHost::OutlineWidthOf(0.25), 0.2);
    EXPECT_DOUBLE_EQ(*Mesh3DAppHost::OutlineWidthOf(1.26), 1.3);
    EXPECT_EQ(Mesh3DAppHost::OutlineWidthOf(35), 20.0);
    // Not-a-number gives an empty optional, not a number at one of the limits.
    EXPECT_FALSE(Mesh3DAppHost::OutlineWidthOf(std::nan("")));
}

TEST(Mesh3DAppHost, ReadsColourTexts) {
    struct Case {
        const char* Text;
        common::Color Expected;
    };
    // Expected colours list alpha first, as the eight-digit text does.
    const Case cases[] = {
        // Six digits are opaque, as everywhere else in the settings.
        {"#102030", {255, 0x10, 0x20, 0x30}},
        {"#80FF0000", {0x80, 255, 0, 0}},
        {"red", {255, 255, 0, 0}},
        {"not a colour", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(Mesh3DAppHost::Read(std::string(c.Text)), c.Expected) << c.Text;
    EXPECT_EQ(Mesh3DAppHost::Read(std::nullopt), common::Color{});
    EXPECT_EQ(Mesh3DAppHost::Write({0x80, 0x0A, 0xB0, 0xFF}), "#800AB0FF");
}

TEST(Mesh3DAppHost, EffectiveBackgroundFollowsTheThemeUnlessStored) {
    auto& host = Mesh3DAppHost::Required();
    auto& settings = product::Settings::Current();
    const auto theme = settings.Theme();
    const auto background = settings.BackgroundColor();
    // A stored colour wins over the theme, so it is cleared before the theme can show.
    settings.SetBackgroundColor(std::nullopt);
    settings.SetTheme("Dark");
    EXPECT_EQ(host.EffectiveViewBackground(), Mesh3DAppHost::DarkBackground);
    settings.SetTheme("Light");
    EXPECT_EQ(host.EffectiveViewBackground(), Mesh3DAppHost::LightBackground);
    settings.SetBackgroundColor("#336699");
    EXPECT_EQ(host.EffectiveViewBackground(), (common::Color{255, 0x33, 0x66, 0x99}));
    // Unreadable text counts as nothing stored: the Light theme set above decides again.
    settings.SetBackgroundColor("garbage");
    EXPECT_EQ(host.EffectiveViewBackground(), Mesh3DAppHost::LightBackground);
    settings.SetTheme(theme);
    settings.SetBackgroundColor(background);
}

TEST(Mesh3DAppHost, PreviewDefaultsNeedTheirSwitch) {
    auto& host = Mesh3DAppHost::Required();
    auto& settings = product::Settings::Current();
    // Starting from false, a later true can only come from the call with both switches.
    settings.SetExplorerWireframe(false);
    const std::vector<std::string> without{"/previewwireframe:True"};
    const auto plain = common::CommandLine::FromArguments(without, common::CommandLine::ApplicationSwitches());
    EXPECT_FALSE(host.ApplyPreviewDefaults(&plain));
    EXPECT_FALSE(settings.ExplorerWireframe());
    const std::vector<std::string> with{"/previewdefaults", "/previewwireframe:True"};
    const auto marked = common::CommandLine::FromArguments(with, common::CommandLine::ApplicationSwitches());
    EXPECT_TRUE(host.ApplyPreviewDefaults(&marked));
    EXPECT_TRUE(settings.ExplorerWireframe());
    settings.SetExplorerWireframe(false);
}

}  // namespace
}  // namespace tessaly::app
