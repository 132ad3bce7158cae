// settings.json: every member with its name, order and default; reading and writing each kind of
// value; what a member of the wrong type does to the rest of the file.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "common/ProductInfo.h"
#include "product/Settings.h"
#include "scene/loading/Mesh3DLimits.h"
#include "tests/TestSupport.h"

namespace tessaly::product {
namespace {

using common::Json;

// Compares the JSON a Settings object writes with the text it was loaded from. LoadText puts a
// text into a temporary folder and loads it, Dump and DumpJson give back what the object would
// save, and the typed getters show what reached the object itself. The Members table is the
// reference for a fresh object, and the round-trip test derives its input from such an object, so
// a new key shows up in both. The later tests cover files that are partly readable, malformed,
// missing or changed between two loads.
std::string Dump(Settings& settings) {
    std::ostringstream out;
    settings.Serialize(out, &Settings::Contract(), true);
    return out.str();
}

// Parsing drops the exact spelling of a number, so a test that cares about the written digits
// searches the text from Dump instead.
Json DumpJson(Settings& settings) {
    return Json::parse(Dump(settings));
}

// The folder belongs to the caller, so it outlives this call and a test can look beside
// settings.json for other files or overwrite it and reload.
std::unique_ptr<Settings> LoadText(const testing::TempDir& dir, const std::string& text) {
    auto path = dir / "settings.json";
    testing::WriteFile(path, text);
    return Settings::Load(path);
}

// Default is JSON text rather than a value so that it also states the type: "1.0" parses to a
// floating-point number, "100" to an integer and "null" to a key without a value. The one
// exception is the word "position", which is a marker and not JSON.
struct Member {
    const char* Name;
    const char* Default;  // JSON text
};

// Stands in for the "position" marker in Members, because this object is too long for a table row.
const Json MainPositionDefault =
    Json::parse(R"({"dipsOffsetX":0,"dipsOffsetY":0,"dipsWidth":0,"dipsHeight":0,)"
                R"("monitorBounds":{"left":0.0,"top":0.0,"right":0.0,"bottom":0.0},"maximized":false})");

// Every member of the file, in file order, with the value a fresh object writes.
const Member Members[] = {
    {"productName", R"("Tessaly")"},
    {"maximumVirtualSize", "null"},
    {"backupsMaxDays", "null"},
    {"uncoloredFaces", "null"},
    {"theme", "null"},
    {"languageOverride", "null"},
    {"backgroundColor", "null"},
    {"thumbnailsBackground", "null"},
    {"thumbnailsBackgroundColor", "null"},
    {"mainPosition", "position"},
    {"disableRecentFiles", "false"},
    {"maximumHistoryEntries", "100"},
    {"modelColor", R"("#C7C7CC")"},
    {"antiAliasing", "true"},
    {"groundShadow", "true"},
    {"matteSurfaces", "false"},
    {"showAnnotations", "true"},
    {"hoverHighlight", "true"},
    {"orbitTurnsCamera", "false"},
    {"orbitAroundPointer", "false"},
    {"orbitSpeed", "1.0"},
    {"explorerAnnotations", "false"},
    {"explorerGroundShadow", "true"},
    {"explorerMatteSurfaces", "false"},
    {"explorerWireframe", "false"},
    {"explorerTransparent", "false"},
    {"transparency", "0.6200000047683716"},
    {"explodeReach", "1.5"},
    {"orientationCube", "true"},
    {"partColors", "0"},
    {"explorerPartColors", "0"},
    {"wireframeOneColor", "false"},
    {"wireframeColor", "null"},
    {"edgeColor", "null"},
    {"outlineWidth", "null"},
    {"outlineWeighting", "true"},
    {"maximumThumbnailTriangles", "250000"},
    {"maximumPreviewTriangles", "2000000"},
    {"maximumHandlerLoadSeconds", "10"},
    {"maximumTriangles", "4000000"},
    {"maximumToolpathMoves", "400000"},
    {"maximumSceneDepth", "32"},
    {"maximumArchiveModels", "16"},
    {"maximumArchiveEntryMegabytes", "512"},
    {"maximumLinkedSearchFiles", "20000"},
    {"exportFormatIndex", "null"},
    {"exportFolder", "null"},
    {"exportSizesImages", "null"},
    {"exportSizesPdf", "null"},
    {"exportSizesSvg", "null"},
    {"exportPatternImages", "null"},
    {"exportPatternPdf", "null"},
    {"exportPatternSvg", "null"},
    {"exportPatternModel", "null"},
    {"exportPatternDxf", "null"},
    {"exportPatternDwg", "null"},
    {"exportViews", "null"},
    {"exportImageFormat", "null"},
    {"exportModelFormat", "null"},
    {"exportOverwrite", "null"},
    {"exportTransparent", "null"},
    {"exportIncludeMetadata", "null"},
    {"exportWireframe", "null"},
    {"exportPoints", "null"},
    {"exportVectorContent", "null"},
    {"exportBinary", "null"},
    {"exportVectorTriangles", "null"},
    {"exportStyleIndex", "null"},
    {"exportOutlineCrease", "null"},
    {"exportOutlineColor", "null"},
    {"exportCadContentIndex", "null"},
    {"exportCadUnitsIndex", "null"},
    {"exportCadVersionIndex", "null"},
    {"exportCadBinary", "null"},
    {"exportCadMonochrome", "null"},
    {"exportCadSeparateFiles", "null"},
    {"thumbnailBackgroundMode", "0"},
    {"thumbnailBackground", R"("#00000000")"},
    {"previewBackground", R"("#00FFFFFF")"},
};

TEST(SettingsFile, FreshObjectWritesEveryMemberInOrderWithItsDefault) {
    Settings settings;
    Json written = DumpJson(settings);
    // Must stop the test on a mismatch: the loop below indexes Members once for each written key
    // and would run past its end if the object wrote more keys than the table has.
    ASSERT_EQ(written.size(), std::size(Members));
    // Pins the table itself, so a key dropped from both the object and the table is still noticed.
    ASSERT_EQ(std::size(Members), 79u);
    std::size_t i = 0;
    for (const auto& [name, value] : written.items()) {
        const Member& expected = Members[i++];
        SCOPED_TRACE(expected.Name);
        EXPECT_EQ(name, expected.Name);
        // The marker has to be replaced before parsing, since a bare word is not valid JSON and
        // Json::parse would throw on it.
        Json expectedValue =
            std::string(expected.Default) == "position" ? MainPositionDefault : Json::parse(expected.Default);
        EXPECT_EQ(value, expectedValue);
        // Numbers keep their kind: 1.0 stays a floating-point number, 100 an integer.
        EXPECT_EQ(value.type(), expectedValue.type());
    }
    // The single-precision default written in its shortest round-trip form.
    EXPECT_NE(Dump(settings).find("\"transparency\": 0.6200000047683716"), std::string::npos);
}

TEST(SettingsFile, FreshObjectReadsEveryDefault) {
    Settings s;
    EXPECT_EQ(s.Theme(), std::nullopt);
    EXPECT_EQ(s.ModelColor(), "#C7C7CC");
    EXPECT_EQ(s.MainPosition(), common::WindowPosition{});
    EXPECT_EQ(s.MaximumHistoryEntries(), 100);
    EXPECT_TRUE(s.AntiAliasing());
    EXPECT_DOUBLE_EQ(s.OrbitSpeed(), 1.0);
    // 0.62f widened to double is 0.6200000047683716 and not 0.62, so an exact comparison needs the
    // same cast.
    EXPECT_EQ(s.Transparency(), static_cast<double>(0.62f));
    EXPECT_EQ(s.ExplodeReach(), 1.5);
    EXPECT_EQ(s.PartColors(), scene::MeshPartColors::None);
    EXPECT_EQ(s.OutlineWidth(), std::nullopt);
    EXPECT_EQ(s.MaximumThumbnailTriangles(), 250000);
    EXPECT_EQ(s.MaximumPreviewTriangles(), 2000000);
    EXPECT_EQ(s.MaximumHandlerLoadSeconds(), 10);
    EXPECT_EQ(s.MaximumLinkedSearchFiles(), 20000);
    EXPECT_EQ(s.ExportFormatIndex(), std::nullopt);
    EXPECT_EQ(s.ExportOverwrite(), std::nullopt);
    EXPECT_EQ(s.ExportFolder(), std::nullopt);
    EXPECT_EQ(s.MaximumVirtualSize(), std::nullopt);
    EXPECT_EQ(s.UncoloredFaces(), std::nullopt);
    // Checked last so that it covers the getters above too: asking for a default must not store
    // it.
    EXPECT_EQ(s.Count(), 0u);  // defaults are not stored
}

// A value of every key that differs from its default; written, read back and written again, it
// stays the same.
TEST(SettingsFile, EveryMemberRoundTrips) {
    Json values = Json::object();
    Settings fresh;
    // The defaults supply both the list of keys and the type each one expects, so a key added to
    // Settings joins this test without being named here.
    Json defaults = DumpJson(fresh);
    for (const auto& [name, value] : defaults.items()) {
        // These four are written but not taken from the file: a different value put here would not
        // come back, and the comparison below would fail.
        if (name == "productName" || name == "thumbnailBackgroundMode" || name == "thumbnailBackground" ||
            name == "previewBackground") {
            continue;
        }
        if (name == "mainPosition") {
            // The negative offset and the non-zero monitor bounds differ from the default, so a
            // field lost in either direction shows.
            values[name] = Json::parse(R"({"dipsOffsetX":-12,"dipsOffsetY":40,"dipsWidth":900,"dipsHeight":800,)"
                                       R"("monitorBounds":{"left":0.0,"top":0.0,"right":2560.0,"bottom":1440.0},)"
                                       R"("maximized":true})");
        } else if (value.is_boolean()) {
            // The integer test must come before the general number test, because is_number also
            // holds for integers and would give them a fraction.
            values[name] = !value.get<bool>();
        } else if (value.is_number_integer()) {
            // Adding 7 differs from any default: maximumSceneDepth goes from 32 to 39, and
            // partColors from 0 to 7.
            values[name] = value.get<std::int64_t>() + 7;
        } else if (value.is_number()) {
            // A quarter is exact in binary, so 1.0 becomes 1.25 and 1.5 becomes 1.75 without
            // rounding.
            values[name] = value.get<double>() + 0.25;
        } else if (value.is_string()) {
            values[name] = "#123456";
        } else {
            // Keys without a default: pick the type from the name.
            static const std::set<std::string> integers = {
                "maximumVirtualSize",    "backupsMaxDays",       "exportFormatIndex",   "exportVectorContent",
                "exportVectorTriangles", "exportStyleIndex",     "exportOutlineCrease", "exportCadContentIndex",
                "exportCadUnitsIndex",   "exportCadVersionIndex"};
            static const std::set<std::string> booleans = {
                "exportOverwrite", "exportTransparent",   "exportIncludeMetadata",
                "exportWireframe", "exportPoints",        "exportBinary",
                "exportCadBinary", "exportCadMonochrome", "exportCadSeparateFiles"};
            // The only key without a default that takes a fraction, so it fits neither set above.
            if (name == "outlineWidth") {
                values[name] = 2.5;
            } else if (integers.contains(name)) {
                values[name] = 3;
            } else if (booleans.contains(name)) {
                // False is a real value here, distinct from the null of a key that was not set.
                values[name] = false;
            } else {
                // Whatever is in neither set must accept text. A new nullable number or flag has
                // to be added to the sets, or it would get a string and fail to load.
                values[name] = "text of " + name;
            }
        }
    }
    // 79 keys less the four skipped ones.
    ASSERT_EQ(values.size(), 75u);
    testing::TempDir dir;
    auto settings = LoadText(dir, values.dump(2));
    // Filling the object from its file must not count as a change.
    EXPECT_FALSE(settings->HasChanged());
    Json written = DumpJson(*settings);
    // Walks the input and not the output, because the output also holds the four skipped keys.
    for (const auto& [name, value] : values.items()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(written.at(name), value);
    }
    // The typed getters show that the values arrived in the right fields, which comparing text
    // with text cannot tell.
    EXPECT_EQ(settings->MainPosition().DipsWidth, 900);
    EXPECT_EQ(settings->MainPosition().MonitorBounds.right, 2560.0f);
    EXPECT_TRUE(settings->MainPosition().Maximized);
    EXPECT_EQ(settings->OutlineWidth(), 2.5);
    EXPECT_EQ(settings->ExportOverwrite(), false);
    EXPECT_EQ(static_cast<int>(settings->PartColors()), 7);  // a number that names no member stays
}

TEST(SettingsFile, NamesMatchIgnoringCaseAndCommentsAreSkipped) {
    testing::TempDir dir;
    auto settings = LoadText(dir,
                             "{\n  // chosen on the settings page\n  \"Theme\": \"Dark\",\n  \"ANTIALIASING\": false,\n"
                             "  \"unknownMember\": [1, 2],\n  \"productName\": \"Other\",\n"
                             "  \"thumbnailBackgroundMode\": 1\n}");
    EXPECT_EQ(settings->Theme(), "Dark");
    EXPECT_FALSE(settings->AntiAliasing());
    EXPECT_EQ(settings->ThumbnailBackgroundMode(),
              ThumbnailsBackgroundMode::Transparent);  // derived, not read
    // Only theme and antiAliasing are stored. The unknown key, productName and
    // thumbnailBackgroundMode leave no entry.
    EXPECT_EQ(settings->Count(), 2u);
    EXPECT_EQ(DumpJson(*settings).at("productName"), "Tessaly");
    // Unknown or ignored keys do not make the file unreadable, so no copy is set aside.
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.bad"));
}

// One member of the wrong type no longer costs the others: the readable members stay, the
// unreadable file is kept beside, and the member reads its default.
TEST(SettingsFile, MemberOfTheWrongTypeKeepsTheRest) {
    // Token is inserted into the file as it stands, so a string value must carry its own quotes.
    struct Case {
        const char* Member;
        const char* Token;
    };
    // The tokens cover null for keys that do not allow it, text in place of numbers and flags,
    // fractions for integers, a wrong type inside a nested object, and 5000000000, which does not
    // fit in 32 bits.
    const Case cases[] = {
        {"antiAliasing", "null"},
        {"antiAliasing", "\"true\""},
        {"maximumTriangles", "1.5"},
        {"maximumTriangles", "null"},
        {"maximumSceneDepth", "5000000000"},
        {"orbitSpeed", "\"fast\""},
        {"theme", "5"},
        {"modelColor", "true"},
        {"mainPosition", "null"},
        {"mainPosition", R"({"dipsWidth":"wide"})"},
        {"partColors", "\"Parts\""},
        {"exportOverwrite", "\"yes\""},
        {"exportFormatIndex", "2.5"},
        {"outlineWidth", "\"thin\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Member) + " = " + c.Token);
        testing::TempDir dir;
        // The bad member stands between two good ones, so the checks show that members both before
        // and after it are kept.
        std::string text =
            std::string("{\"theme\": \"Light\", \"") + c.Member + "\": " + c.Token + ", \"maximumArchiveModels\": 4}";
        // Without this the text would hold "theme" twice, once readable and once not, and the case
        // would be ambiguous.
        if (std::string(c.Member) == "theme") text = std::string("{\"theme\": 5, \"maximumArchiveModels\": 4}");
        auto settings = LoadText(dir, text);
        EXPECT_EQ(settings->MaximumArchiveModels(), 4);
        if (std::string(c.Member) != "theme") {
            EXPECT_EQ(settings->Theme(), "Light");
        }
        // The second object is made on the heap because DumpJson takes a non-const reference, to
        // which a temporary Settings could not bind.
        EXPECT_EQ(DumpJson(*settings).at(c.Member), DumpJson(*std::make_unique<Settings>()).at(c.Member));
        // Only a process that may write the product's files keeps the copy.
        auto product = common::ProductInfo::TryCurrent();
        // With no product installed the copy is expected as well; only an installed product that
        // refuses writing rules it out.
        if (!product || product->IsAllowedToWriteFiles()) {
            EXPECT_EQ(testing::ReadFile(dir / "settings.json.bad"), text);
        }
    }
}

TEST(SettingsFile, MissingOrMalformedFileGivesTheDefaults) {
    testing::TempDir dir;
    auto missing = Settings::Load(dir / "absent.json");
    EXPECT_EQ(missing->Count(), 0u);
    // The path is kept although nothing was read from it.
    EXPECT_EQ(missing->FilePath, dir / "absent.json");
    auto malformed = LoadText(dir, "not json at all");
    EXPECT_EQ(malformed->Count(), 0u);
    // Falling back to defaults is not a change either.
    EXPECT_FALSE(malformed->HasChanged());
}

TEST(SettingsFile, SerializeWritesNothingOutsideTheApplication) {
    // A precondition: in a process that may write, the file below could rightly appear.
    ASSERT_FALSE(Settings::IsAllowedToWriteFiles());  // the test program is not the application
    testing::TempDir dir;
    auto settings = Settings::Load(dir / "settings.json");
    // Gives the object an unsaved change, so the calls that follow have something they could
    // write.
    settings->SetTheme("Dark");
    settings->Serialize(true, 0);
    settings->Serialize(false, 10);
    settings->Dispose();
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
}

TEST(SettingsFile, ReloadSwapsValuesInAndKeepsThemWhenTheFileIsBad) {
    testing::TempDir dir;
    testing::WriteFile(dir / "settings.json", R"({"theme": "Dark", "maximumSceneDepth": 9})");
    auto settings = Settings::Load(dir / "settings.json");
    // Taken before the first Reload, because a successful one writes the process-wide limits that
    // other tests in this process also read.
    scene::ScopedMesh3DLimits keep(scene::Mesh3DLimits::Current());
    testing::WriteFile(dir / "settings.json", R"({"maximumSceneDepth": 12})");
    EXPECT_TRUE(settings->Reload());
    // The new file has no theme, so the old "Dark" is gone: a reload replaces the values and does
    // not merge them.
    EXPECT_EQ(settings->Theme(), std::nullopt);
    EXPECT_EQ(settings->MaximumSceneDepth(), 12);
    EXPECT_EQ(scene::Mesh3DLimits::MaximumSceneDepth(), 12);  // applied after the reload
    EXPECT_FALSE(settings->HasChanged());

    // Valid JSON, but an array where an object is needed.
    testing::WriteFile(dir / "settings.json", "[1, 2]");
    EXPECT_FALSE(settings->Reload());
    EXPECT_EQ(settings->MaximumSceneDepth(), 12);
    std::filesystem::remove(dir / "settings.json");
    // Unlike Load, which answers a missing file with defaults, Reload reports failure and leaves
    // the object as it was.
    EXPECT_FALSE(settings->Reload());
    EXPECT_EQ(settings->MaximumSceneDepth(), 12);
}

}  // namespace
}  // namespace tessaly::product
