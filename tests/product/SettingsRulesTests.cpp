// The derived reads of the settings: colour rules, modes, limits copied into the process-wide
// values, budgets, reset and the export store.
#include <gtest/gtest.h>

#include <cmath>

#include "brep/BrepTessellator.h"
#include "common/CommandLine.h"
#include "platform/Exceptions.h"
#include "platform/XdgPaths.h"
#include "product/Settings.h"
#include "scene/loading/Mesh3DLimits.h"
#include "scene/presentation/Mesh3DAppearance.h"

namespace tessaly::product {
namespace {

using common::D3DCOLORVALUE;

// Sets raw values on a Settings object and checks what its derived reads make of them. Many tests
// are tables of cases, each run on its own Settings object so that no case sees the values of
// another. Colours are compared channel by channel in the range 0 to 1, and Byte brings a value of
// 0 to 255 into that range: 0x80 is 128/255, about 0.502. ApplyLimits copies into process-wide
// values, so its test holds a ProcessValues that puts them back. The last tests reach the same
// settings through the export store and through command-line arguments.
constexpr float Byte(int value) {
    return static_cast<float>(value) / 255.0f;
}

// The tolerance absorbs rounding in float arithmetic and still tells neighbouring byte values
// apart, since one step is 1/255, about 0.0039.
void ExpectColor(const D3DCOLORVALUE& actual, const D3DCOLORVALUE& expected) {
    EXPECT_NEAR(actual.r, expected.r, 1e-6);
    EXPECT_NEAR(actual.g, expected.g, 1e-6);
    EXPECT_NEAR(actual.b, expected.b, 1e-6);
    EXPECT_NEAR(actual.a, expected.a, 1e-6);
}

// Restores the process-wide values that ApplyLimits writes.
class ProcessValues {
public:
    // As a destructor it also runs when a failed ASSERT leaves the test early.
    ~ProcessValues() {
        scene::Mesh3DAppearance::Set(appearance_);
        scene::Mesh3DLimits::Set(limits_);
        brep::BrepTessellator::SetUncoloredFaceMode(mode_);
    }

private:
    // The initializers take the snapshot at construction, so the object must be declared before
    // the first call to ApplyLimits.
    scene::Mesh3DAppearanceValues appearance_ = scene::Mesh3DAppearance::Current();
    scene::Mesh3DLimitValues limits_ = scene::Mesh3DLimits::Current();
    brep::UncoloredFaceMode mode_ = brep::BrepTessellator::GetUncoloredFaceMode();
};

// The plain rule of ModelColor, EdgeColor and WireframeColor: six digits are opaque.
TEST(SettingsRules, PlainColourRule) {
    // The fallback for text this rule cannot read.
    const D3DCOLORVALUE model = Settings::Rules::DefaultModelColor;
    struct Case {
        const char* Text;
        D3DCOLORVALUE Expected;
    };
    // Number signs are dropped at both ends and the digits are read as one number. "#123" is
    // therefore 0x000123, with red 0, green 0x01 and blue 0x23, and not a shorthand for #112233.
    // Eight digits carry alpha first, and nine are too many, which gives the default.
    const Case cases[] = {
        {"#80FF0000", {1, 0, 0, Byte(0x80)}},
        {"#FF0000", {1, 0, 0, 1}},
        {"FF0000", {1, 0, 0, 1}},
        {"#00FF00#", {0, 1, 0, 1}},
        {"##0000FF", {0, 0, 1, 1}},
        {"#123", {0, Byte(0x01), Byte(0x23), 1}},
        {"#C7C7CC", {Byte(199), Byte(199), Byte(204), 1}},
        {"not a colour", model},
        {"#GG0000", model},
        {"", model},
        {"#", model},
        {"#123456789", model},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        Settings settings;
        settings.SetModelColor(std::string(c.Text));
        ExpectColor(settings.CreateModelColor(), c.Expected);
    }
    // Without any stored text the default "#C7C7CC" goes through the same rule and gives the same
    // colour.
    Settings fresh;
    ExpectColor(fresh.CreateModelColor(), {Byte(199), Byte(199), Byte(204), 1});
}

// The named-colour rule of BackgroundColor and ThumbnailsBackgroundColor.
TEST(SettingsRules, NamedColourRule) {
    // The result for missing or unreadable text, and for the name Transparent as well, so the
    // caller cannot tell these apart.
    const D3DCOLORVALUE transparentWhite{1, 1, 1, 0};
    struct Case {
        std::optional<std::string> Text;
        D3DCOLORVALUE Expected;
    };
    // Names are tried first, without regard to case or outer spaces, then hexadecimal digits. The
    // digits fill a 32-bit number from the right: "Bad" is 0x00000BAD, so alpha and red are 0,
    // green is 0x0B and blue is 0xAD. Six digits therefore give alpha 0, where the plain rule
    // makes them opaque.
    const Case cases[] = {
        {"#FF202020", {Byte(0x20), Byte(0x20), Byte(0x20), 1}},
        {"#202020", {Byte(0x20), Byte(0x20), Byte(0x20), 0}},  // high bytes zero: alpha 0
        {"#80FF0000", {1, 0, 0, Byte(0x80)}},
        {"White", {1, 1, 1, 1}},
        {"black", {0, 0, 0, 1}},
        {"CORNFLOWERBLUE", {Byte(0x64), Byte(0x95), Byte(0xED), 1}},
        {"Transparent", transparentWhite},
        {"Beige", {Byte(0xF5), Byte(0xF5), Byte(0xDC), 1}},  // a name first, though it begins with a hex digit
        {"Bad", {0, Byte(0x0B), Byte(0xAD), 0}},             // no name: hexadecimal digits
        {"FF00FF00", {0, 1, 0, 1}},
        {" Red ", {1, 0, 0, 1}},
        {"#xyz", transparentWhite},
        {"#", transparentWhite},
        {"#1FFFFFFFF", transparentWhite},  // more than 32 bits
        {"Nonsense", transparentWhite},
        {"", transparentWhite},
        {std::nullopt, transparentWhite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text.value_or("(none)"));
        // The rule is checked directly and once more through a stored background, so that both
        // ways in stay the same.
        ExpectColor(Settings::Parse(c.Text), c.Expected);
        Settings settings;
        settings.SetBackgroundColor(c.Text);
        ExpectColor(settings.PreviewBackground(), c.Expected);
    }
}

TEST(SettingsRules, WebColourNames) {
    struct Case {
        const char* Name;
        std::uint32_t Argb;
    };
    // An Argb of 0 means that the name must not be found. It cannot be mistaken for an expected
    // colour, because the other rows all have 0xFF in the high byte.
    const Case cases[] = {{"AliceBlue", 0xFFF0F8FF},   {"DarkSeaGreen", 0xFF8FBC8F},
                          {"RebeccaPurple", 0},        {"LightGoldenrodYellow", 0xFFFAFAD2},
                          {"YellowGreen", 0xFF9ACD32}, {"Aqua", 0xFF00FFFF},
                          {"Cyan", 0xFF00FFFF},        {"Fuchsia", 0xFFFF00FF},
                          {"Gray", 0xFF808080},        {"lightslategrey", 0xFF778899}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto colour = Settings::Rules::WebColor(c.Name);
        if (c.Argb == 0) {
            EXPECT_FALSE(colour);
            continue;
        }
        ASSERT_TRUE(colour);
        // Takes the bytes apart from the top: 0xFF9ACD32 gives red 0x9A, green 0xCD and blue 0x32.
        // Alpha is expected to be 1 for every name that is found.
        ExpectColor(*colour, {Byte((c.Argb >> 16) & 0xFF), Byte((c.Argb >> 8) & 0xFF), Byte(c.Argb & 0xFF), 1});
    }
}

TEST(SettingsRules, ThumbnailBackgroundModeAndColour) {
    // ExpectedMode is a plain number so that a row can state 7, which has no name.
    struct Case {
        std::optional<std::string> Mode;
        std::optional<std::string> Colour;
        std::int32_t ExpectedMode;
        D3DCOLORVALUE ExpectedBackground;
    };
    const D3DCOLORVALUE grey{Byte(0x20), Byte(0x20), Byte(0x20), 1};
    // A mode that can be read as a name or a number decides alone. Otherwise the colour does: mode
    // 1 if one is stored, 0 if none is. So "transparent" with "#FF202020" gives 1, while "color"
    // without a colour gives 0.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 0, {0, 0, 0, 0}},
        {std::nullopt, "#FF202020", 1, grey},
        {std::nullopt, "#202020", 1, {Byte(0x20), Byte(0x20), Byte(0x20), 0}},
        {"Transparent", "#FF202020", 0, {0, 0, 0, 0}},
        {"Color", "#FF202020", 1, grey},
        {"transparent", "#FF202020", 1, grey},  // names compare with case: no name, so the colour decides
        {"color", std::nullopt, 0, {0, 0, 0, 0}},
        {"1", std::nullopt, 1, {1, 1, 1, 0}},  // unreadable colour: transparent white
        {"0", "#FF202020", 0, {0, 0, 0, 0}},
        {"7", "#FF202020", 7, {0, 0, 0, 0}},  // a number stays even when it names no member
        {"   ", "#FF202020", 1, grey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Mode.value_or("(none)") + " / " + c.Colour.value_or("(none)"));
        Settings settings;
        settings.SetThumbnailsBackground(c.Mode);
        settings.SetThumbnailsBackgroundColor(c.Colour);
        EXPECT_EQ(static_cast<std::int32_t>(settings.ThumbnailBackgroundMode()), c.ExpectedMode);
        // The stored colour is used only in mode 1; modes 0 and 7 give all zeros even though a
        // colour is stored.
        ExpectColor(settings.ThumbnailBackground(), c.ExpectedBackground);
    }
}

TEST(SettingsRules, WireframeAndEdgeColours) {
    const D3DCOLORVALUE darkBlue{Byte(0x0B), Byte(0x6F), Byte(0xA4), 1};
    const D3DCOLORVALUE lightBlue{Byte(0x4F), Byte(0xC3), Byte(0xF7), 1};
    Settings settings;
    EXPECT_FALSE(settings.CreateWireframeColor({0, 0, 0, 1}));  // one colour is off
    // Storing a colour does not switch the single colour on; only the flag set below does.
    settings.SetWireframeColor(std::string("#112233"));
    EXPECT_FALSE(settings.CreateWireframeColor({0, 0, 0, 1}));
    settings.SetWireframeOneColor(true);
    ExpectColor(*settings.CreateWireframeColor({0, 0, 0, 1}), {Byte(0x11), Byte(0x22), Byte(0x33), 1});
    // With no colour of its own the wireframe takes one from the background: dark blue on a
    // transparent or light one, light blue on a dark opaque one.
    settings.SetWireframeColor(std::nullopt);
    ExpectColor(settings.GetWireframeColor({0, 0, 0, 0}), darkBlue);  // transparent background
    ExpectColor(settings.GetWireframeColor({1, 1, 1, 1}), darkBlue);  // light background
    ExpectColor(settings.GetWireframeColor({0.1f, 0.1f, 0.1f, 1}), lightBlue);
    // Unreadable text is not treated like missing text: it gives the fixed default, whatever the
    // background.
    settings.SetWireframeColor(std::string("junk"));
    ExpectColor(settings.GetWireframeColor({0, 0, 0, 1}), Settings::Rules::DefaultWireframeColor);

    // No edge colour: the automatic one that contrasts with the model colour.
    Settings edges;
    // The expected value comes from the same function the getter must agree with, so this checks
    // that the model colour is its input, not which colour results. The helpers convert between
    // the colour type of the settings and the vector type of the scene.
    auto automatic = scene::Mesh3DAppearance::AutomaticEdgeColor(Settings::Rules::ToVector(edges.CreateModelColor()));
    ExpectColor(edges.GetEdgeColor(), Settings::Rules::ToColor(automatic));
    edges.SetEdgeColor(std::string("#FFFF0000"));
    ExpectColor(edges.GetEdgeColor(), {1, 0, 0, 1});
}

TEST(SettingsRules, ApplyLimitsClampsAndCopies) {
    // Must come before any ApplyLimits, since it remembers the values found now.
    ProcessValues restore;
    Settings settings;
    // The setters accept values outside the range; the bounds are applied only on the way out.
    // Here 0 and -5 both become 1, and 3 stays 3.
    settings.SetMaximumTriangles(0);
    settings.SetMaximumSceneDepth(-5);
    settings.SetMaximumArchiveModels(3);
    // Above the upper end, so the copy is 1.0; the explode reach below is under its lower end and
    // becomes 0.
    settings.SetTransparency(3);
    settings.SetExplodeReach(-1);
    // A width of 0 is not clamped to some smallest width but passed on as no width at all.
    settings.SetOutlineWidth(0.0);
    settings.SetModelColor(std::string("#FF0000"));
    settings.SetEdgeColor(std::string("#00FF00"));
    settings.SetGroundShadow(false);
    settings.SetPartColors(scene::MeshPartColors::Parts);
    settings.SetUncoloredFaces(std::string("Hide"));
    settings.ApplyLimits();
    auto limits = scene::Mesh3DLimits::Current();
    EXPECT_EQ(limits.MaximumTriangles, 1);
    EXPECT_EQ(limits.MaximumSceneDepth, 1);
    EXPECT_EQ(limits.MaximumArchiveModels, 3);
    // A limit that was not set is copied too, with its default.
    EXPECT_EQ(limits.MaximumToolpathMoves, 400000);
    EXPECT_EQ(settings.MaximumTriangles(), 0);  // the stored value stays as written
    auto appearance = scene::Mesh3DAppearance::Current();
    EXPECT_EQ(appearance.Transparency, 1.0f);
    EXPECT_EQ(appearance.ExplodeReach, 0.0f);
    EXPECT_FALSE(appearance.OutlineWidth);
    // The extra parentheses are needed because the commas inside the braces would otherwise split
    // the macro's arguments.
    EXPECT_EQ(appearance.SurfaceColor, (scene::Vector4{1, 0, 0, 1}));
    EXPECT_EQ(appearance.EdgeColor, (scene::Vector4{0, 1, 0, 1}));
    EXPECT_FALSE(appearance.GroundShadow);
    EXPECT_EQ(appearance.PartColors, scene::MeshPartColors::Parts);
    EXPECT_EQ(brep::BrepTessellator::GetUncoloredFaceMode(), brep::UncoloredFaceMode::Hide);

    // The second pass tries the opposite ends on the same object: -1 becomes 0 and 25 becomes 20.
    // It also shows that a cleared edge colour removes the one copied before.
    settings.SetTransparency(-1);
    settings.SetExplodeReach(25);
    settings.SetOutlineWidth(2.5);
    settings.SetEdgeColor(std::nullopt);
    settings.ApplyLimits();
    appearance = scene::Mesh3DAppearance::Current();
    EXPECT_EQ(appearance.Transparency, 0.0f);
    EXPECT_EQ(appearance.ExplodeReach, 20.0f);
    EXPECT_EQ(appearance.OutlineWidth, 2.5f);
    EXPECT_FALSE(appearance.EdgeColor);  // automatic

    // A fresh object must overwrite everything set above. This also ties the defaults of Settings
    // to those of Mesh3DLimitValues: if one side changes alone, the comparison fails.
    Settings fresh;
    fresh.ApplyLimits();
    EXPECT_EQ(scene::Mesh3DLimits::Current(), scene::Mesh3DLimitValues{});
    EXPECT_EQ(scene::Mesh3DAppearance::Current().Transparency, 0.62f);
    EXPECT_EQ(brep::BrepTessellator::GetUncoloredFaceMode(), brep::UncoloredFaceMode::ColorBeneath);
}

TEST(SettingsRules, UncoloredFaceMode) {
    struct Case {
        std::optional<std::string> Text;
        brep::UncoloredFaceMode Expected;
    };
    // Names count only in their exact case, and numbers only when they name a mode: "2" is Hide,
    // but "5" and "-1" fall back to ColorBeneath. The thumbnail mode differs here, since it keeps
    // a number such as 7.
    const Case cases[] = {
        {"Hide", brep::UncoloredFaceMode::Hide},
        {"hide", brep::UncoloredFaceMode::ColorBeneath},
        {"ModelColor", brep::UncoloredFaceMode::ModelColor},
        {"0", brep::UncoloredFaceMode::ModelColor},
        {"2", brep::UncoloredFaceMode::Hide},
        {"5", brep::UncoloredFaceMode::ColorBeneath},
        {"-1", brep::UncoloredFaceMode::ColorBeneath},
        {std::nullopt, brep::UncoloredFaceMode::ColorBeneath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text.value_or("(none)"));
        Settings settings;
        settings.SetUncoloredFaces(c.Text);
        EXPECT_EQ(settings.GetUncoloredFaceMode(), c.Expected);
    }
}

// The shell handlers' budgets and time limit: at least 1, at most a ceiling, the limit in 64-bit
// ticks.
TEST(SettingsRules, HandlerBudgetsAndTimeLimitAreBounded) {
    Settings settings;
    EXPECT_EQ(settings.ThumbnailTriangleBudget(), 250000);
    EXPECT_EQ(settings.PreviewTriangleBudget(), 2000000);
    // A tick is 100 nanoseconds, so the default of 10 seconds is 10 times 10,000,000.
    EXPECT_EQ(settings.HandlerLoadLimitTicks(), 100'000'000);
    settings.SetMaximumHandlerLoadSeconds(2'000'000'000);
    // The largest 32-bit integer, so any value the setting can hold ends at the ceiling.
    settings.SetMaximumThumbnailTriangles(2'147'483'647);
    settings.SetMaximumPreviewTriangles(-3);
    EXPECT_EQ(settings.HandlerLoadSeconds(), Settings::Rules::MaximumHandlerSeconds);
    // The constant is widened before it is multiplied, so the expected value is itself computed in
    // 64 bits.
    EXPECT_EQ(settings.HandlerLoadLimitTicks(), std::int64_t{Settings::Rules::MaximumHandlerSeconds} * 10'000'000);
    EXPECT_EQ(settings.ThumbnailTriangleBudget(), Settings::Rules::MaximumHandlerTriangles);
    EXPECT_EQ(settings.PreviewTriangleBudget(), 1);
    // Zero does not mean unlimited: it is raised to 1 second, which is 10,000,000 ticks.
    settings.SetMaximumHandlerLoadSeconds(0);
    EXPECT_EQ(settings.HandlerLoadLimitTicks(), 10'000'000);
    // 300 seconds make 3,000,000,000 ticks, more than the 2,147,483,647 that 32 bits can hold.
    settings.SetMaximumHandlerLoadSeconds(300);
    EXPECT_GT(settings.HandlerLoadLimitTicks(), std::int64_t{INT32_MAX});  // would wrap in 32 bits
}

TEST(SettingsRules, OrbitOptions) {
    Settings settings;
    EXPECT_EQ(settings.GetOrbit(), (scene::MeshOrbitOptions{false, false, 1.0f}));
    settings.SetOrbitTurnsCamera(true);
    settings.SetOrbitSpeed(2.5);
    // Only the two options that were set differ from the defaults; the middle flag stays false.
    EXPECT_EQ(settings.GetOrbit(), (scene::MeshOrbitOptions{true, false, 2.5f}));
}

TEST(SettingsRules, ResetKeepsPositionThemeAndLanguage) {
    Settings settings;
    common::WindowPosition position;
    position.DipsWidth = 900;
    settings.SetMainPosition(position);
    settings.SetTheme(std::string("Dark"));
    // The position, the theme and this language are the three values a reset keeps; the ones set
    // below must go.
    settings.SetLanguageOverride(std::string("de"));
    settings.SetAntiAliasing(false);
    settings.SetMaximumVirtualSize(4000);
    // Written through the export view, yet Reset clears it, because the view stores into the same
    // object.
    settings.Export().SetExportOverwrite(false);
    settings.Export().SetValue(std::string("/tmp/out"), "ExportFolder");
    settings.Reset();
    EXPECT_EQ(settings.MainPosition(), position);
    EXPECT_EQ(settings.Theme(), "Dark");
    EXPECT_EQ(settings.LanguageOverride(), "de");
    EXPECT_TRUE(settings.AntiAliasing());
    EXPECT_EQ(settings.MaximumVirtualSize(), std::nullopt);
    EXPECT_EQ(settings.ExportOverwrite(), std::nullopt);
    EXPECT_EQ(settings.Export().GetText("ExportFolder"), std::nullopt);
    // Counts the three kept values, so a reset that stored defaults instead of removing entries
    // would fail here.
    EXPECT_EQ(settings.Count(), 3u);
}

TEST(SettingsRules, ExportStoreIsAViewOfTheSettings) {
    Settings settings;
    auto& store = settings.Export();
    EXPECT_EQ(&store, &settings.Export());  // one view per object
    // Settings itself answers nullopt for this key; the view fills in true.
    EXPECT_TRUE(store.ExportOverwrite());   // the caller's default
    EXPECT_EQ(store.GetText("ExportFolder"), std::nullopt);
    EXPECT_EQ(store.DefaultFolderName(), "Tessaly");
    // With no folder stored the view builds one from the pictures folder and the default folder
    // name.
    EXPECT_EQ(store.GetExportFolder(), (platform::PicturesDir() / "Tessaly").string());

    // Blank text reads back as no value, but setting it still marks the settings as changed.
    store.SetValue(std::string("   "), "ExportFolder");
    EXPECT_EQ(store.GetText("ExportFolder"), std::nullopt);
    EXPECT_TRUE(settings.HasChanged());
    store.SetExportFormatIndex(4);
    store.SetExportCadMonochrome(true);
    // The index picks the key: pattern 3 is stored as exportPatternModel, and size 1 below as
    // exportSizesPdf. Reordering either list would send values to another key.
    store.SetExportPattern(3, "{name}-model");
    store.SetExportSizes(1, "800");
    EXPECT_EQ(settings.ExportFormatIndex(), 4);
    EXPECT_EQ(settings.ExportCadMonochrome(), true);
    EXPECT_EQ(settings.ExportPatternModel(), "{name}-model");
    EXPECT_EQ(settings.ExportSizesPdf(), "800");
    // The other direction: a value set on the settings shows in the view at once, so the view
    // holds no copy.
    settings.SetExportOverwrite(false);
    EXPECT_FALSE(store.ExportOverwrite());
}

// Parses with the switches of the application. The predicate answers false for every text it is
// asked about, so the result rests on the arguments alone.
common::CommandLine Arguments(std::vector<std::string> arguments) {
    return common::CommandLine::FromArguments(arguments, common::CommandLine::ApplicationSwitches(),
                                              [](const std::string&) { return false; });
}

TEST(SettingsRules, PreviewDefaultsArguments) {
    {
        Settings settings;
        // The mixed spellings of true and false show that case does not matter in these values.
        auto line = Arguments({"/previewdefaults", "/previewwireframe:True", "/previewannotations:false",
                               "/previewgroundshadow:FALSE", "/previewmatte:true", "/previeworientationcube:False",
                               "/previewhoverhighlight:False", "/previewtransparency:0.3", "/previewpartcolors:Parts"});
        EXPECT_TRUE(settings.ApplyPreviewDefaultsArguments(&line));
        EXPECT_TRUE(settings.ExplorerWireframe());
        EXPECT_FALSE(settings.ExplorerAnnotations());
        EXPECT_FALSE(settings.ExplorerGroundShadow());
        EXPECT_TRUE(settings.ExplorerMatteSurfaces());
        EXPECT_FALSE(settings.OrientationCube());  // no Explorer twin: the application's key
        EXPECT_FALSE(settings.HoverHighlight());
        // One argument does two things: an amount above zero switches transparency on for Explorer
        // and stores the amount.
        EXPECT_TRUE(settings.ExplorerTransparent());
        // The amount is read in single precision, and 0.3f widened to double is not equal to 0.3.
        EXPECT_EQ(settings.Transparency(), static_cast<double>(0.3f));
        EXPECT_EQ(settings.ExplorerPartColors(), scene::MeshPartColors::Parts);
        // The part colours do have an Explorer twin, so the application's own key stays as it was.
        EXPECT_EQ(settings.PartColors(), scene::MeshPartColors::None);
    }
    {
        // Zero switches transparency off and keeps the amount; unreadable values change nothing.
        Settings settings;
        // Differs from the default 0.62, so the check below can tell a kept amount from one that
        // was reset.
        settings.SetTransparency(0.5);
        settings.SetExplorerTransparent(true);
        auto line = Arguments(
            {"/previewdefaults", "/previewtransparency:0", "/previewwireframe:maybe", "/previewpartcolors:2"});
        EXPECT_TRUE(settings.ApplyPreviewDefaultsArguments(&line));
        EXPECT_FALSE(settings.ExplorerTransparent());
        EXPECT_EQ(settings.Transparency(), 0.5);
        EXPECT_FALSE(settings.ExplorerWireframe());
        // The argument was the number 2, which is accepted like the name Parts.
        EXPECT_EQ(settings.ExplorerPartColors(), scene::MeshPartColors::Parts);
        // An amount above the range is limited before it is stored, unlike SetTransparency, which
        // keeps what it is given.
        auto clamped = Arguments({"/previewdefaults", "/previewtransparency:7"});
        settings.ApplyPreviewDefaultsArguments(&clamped);
        EXPECT_EQ(settings.Transparency(), 1.0);
    }
    {
        // Without the marker nothing changes, whatever else the command line carries.
        Settings settings;
        auto line = Arguments({"/previewwireframe:True", "/previewtransparency:0.3", "/previewpartcolors:Parts"});
        EXPECT_FALSE(settings.ApplyPreviewDefaultsArguments(&line));
        EXPECT_FALSE(settings.ExplorerWireframe());
        EXPECT_FALSE(settings.ExplorerTransparent());
        // Nothing was stored, not even a value equal to its default.
        EXPECT_EQ(settings.Count(), 0u);
        EXPECT_FALSE(settings.HasChanged());
        // A null command line is an error of the caller and is not treated like one without the
        // marker.
        EXPECT_THROW(settings.ApplyPreviewDefaultsArguments(nullptr), ArgumentNullError);
    }
}

}  // namespace
}  // namespace tessaly::product
