// The export run without the page: naming and the run's own rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/Localization.h"
#include "export/run/ExportRun.h"
#include "platform/Exceptions.h"
#include "tests/TestSupport.h"
#include "tests/render/RendererTestSupport.h"

namespace tessaly::exporting {
namespace {

namespace fs = std::filesystem;

TEST(ExportName, ResolvesTokensIgnoringCaseAndCleansTheResult) {
    struct Case {
        std::string Pattern;
        std::optional<std::string> Object;
        std::string Expected;
    };
    ExportName name;
    name.Name = "bracket";
    name.View = "Current view";
    name.Size = "512";
    name.Style = "outline";
    name.Format = "PNG";
    name.Folder = "parts";
    name.Time = common::DateTime(2024, 3, 5, 7, 8, 9);
    const Case cases[] = {
        {"{NAME}_{Size}", std::nullopt, "bracket_512"},
        {"{name}_{view}_{size}", std::nullopt, "bracket_Current view_512"},
        {"{folder}/{name}.{format}", std::nullopt, "parts_bracket.PNG"},
        {"{date} {time}", std::nullopt, "2024-03-05 07-08-09"},
        {"{name}_{object}", std::string("lid:top"), "bracket_lid_top"},
        {"{name}_{object}", std::nullopt, "bracket"},
        {"{nam}{style}{wireframe}", std::nullopt, "{nam}outline"},
    };
    for (const Case& c : cases) {
        name.Pattern = c.Pattern;
        EXPECT_EQ(name.Resolve(c.Object), c.Expected) << c.Pattern;
    }
    // A value that looks like a later token is replaced by that token's step.
    name.Pattern = "{name}";
    name.Name = "{size}";
    EXPECT_EQ(name.Resolve(), "512");
    name.Pattern = "a{OBJECT}";
    EXPECT_TRUE(name.NamesObject());
    name.Pattern = "{name}";
    EXPECT_FALSE(name.NamesObject());
}

TEST(ExportName, CleanTable) {
    const std::pair<std::string, std::string> cases[] = {
        {"lid:top", "lid_top"},         {"-lid--2-", "lid-2"},  {"a_-_b", "a__b"},
        {"  two  spaces ", "two spaces"}, {"a\x01<b>|c*?\"d", "a_b_c_d"}, {"/\\", ""},
        {"Größe 東京", "Größe 東京"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ExportName::Clean(text), expected) << text;
}

TEST(ExportRunValues, SizesKeepWholeNumbersFrom1To16384InOrder) {
    const std::pair<std::string, std::vector<int>> cases[] = {
        {"0, 256, abc, 20000, 256", {256, 256}},
        {" +12 ,, -5, 16384, 16385, 1.5", {12, 16384}},
        {"", {}},
        {"99999999999999999999", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ExportRun::ParseSizes(text), expected) << text;
}

TEST(ExportRunValues, CompanionsListFourAndCountTheRest) {
    EXPECT_EQ(ExportRun::Companions({}), std::nullopt);
    EXPECT_EQ(ExportRun::Companions({"a.bin", "A.BIN"}), "a.bin");
    EXPECT_EQ(ExportRun::Companions({"a", "b", "c", "d"}), "a, b, c, d");
    EXPECT_EQ(ExportRun::Companions({"a", "b", "c", "d", "e"}),
              common::Localization::GetString("ExportMoreFilesFormat", std::string("a, b, c, d"), std::int64_t{1}));
}

TEST(ExportRunValues, ObjectFilesGetUniqueNamesAndExistingOnesAreLeftAlone) {
    const fs::path folder = tessaly::testing::TestOutputDir() / "exportrun" / "export-objects";
    fs::remove_all(folder);
    fs::create_directories(folder);
    ExportRequest request;
    request.Folder = folder.string();
    request.Extension = ".dxf";
    request.Names = {"bracket"};
    request.FirstName.Pattern = "{name}";
    request.FirstName.Name = "bracket";
    request.Overwrite = true;
    std::vector<std::string> taken;
    const std::string names[] = {"lid", "lid", "LID", " ", "base/plate"};
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i) paths.push_back(fs::path(ExportRun::ObjectPath(request, names[i], i, taken)).filename());
    EXPECT_EQ(paths, (std::vector<std::string>{"bracket_lid.dxf", "bracket_lid_2.dxf", "bracket_LID_3.dxf",
                                               "bracket_3.dxf", "bracket_base_plate.dxf"}));

    request.FirstName.Pattern = "{object}-{name}";
    taken.clear();
    EXPECT_EQ(fs::path(ExportRun::ObjectPath(request, "lid", 0, taken)).filename(), "lid-bracket.dxf");
    std::ofstream(folder / "lid-bracket.dxf") << "old";
    request.Overwrite = false;
    taken.clear();
    EXPECT_EQ(ExportRun::ObjectPath(request, "lid", 0, taken), "");
}

TEST(ExportRunValues, AModelKindWithoutAWriterFailsWithItsText) {
    ExportRequest request;
    request.Mode = ExportPageMode::Model;
    request.NoWriterText = "no writer here";
    request.Names = {"bracket"};
    try {
        ExportRun::Write(render::testing::MakeScene({{{0, 0, 0}, 1}}), request);
        ADD_FAILURE() << "no exception";
    } catch (const InvalidOperationError& e) {
        EXPECT_EQ(std::string(e.what()), "no writer here");
    }
}

}  // namespace
}  // namespace tessaly::exporting
