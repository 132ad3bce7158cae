// Scene metadata and load problems that a STEP file contributes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene/loading/LoadReport.h"
#include "scene/model/SceneMetadata.h"
#include "step/StepModel.h"

namespace tessaly::step {
namespace {

std::shared_ptr<StepFile> LoadHeader(const std::string& header, const std::string& data = "") {
    // The text is kept on one line with nothing between the sections, because tests below expect
    // exact byte offsets into it.
    const std::string text = "ISO-10303-21;HEADER;" + header + "ENDSEC;DATA;" + data + "ENDSEC;END-ISO-10303-21;";
    return StepFile::Load(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Tells a key that was not written from one written with an empty text.
std::string Get(const scene::SceneMetadata& metadata, const std::string& key) {
    return metadata.TryGet(key).value_or("<absent>");
}

TEST(StepModelTest, DescribesTheHeader) {
    // In FILE_NAME the fifth value is the preprocessor and the sixth the originating system, so
    // 'pre' and 'sys' must not change places in the metadata. The '2;1' of the description is not
    // part of the comment.
    StepModel model(
        LoadHeader("FILE_DESCRIPTION(('one','two'),'2;1');"
                   "FILE_NAME('part','2026-01-02',('A','B'),('Org'),'pre','sys','auth');"
                   "FILE_SCHEMA(('AUTOMOTIVE_DESIGN_CC2'));"));
    scene::SceneMetadata metadata;
    model.Describe(metadata);
    EXPECT_EQ(Get(metadata, "Title"), "part");
    EXPECT_EQ(Get(metadata, "Generator"), "sys");
    EXPECT_EQ(Get(metadata, "Author"), "A; B");
    EXPECT_EQ(Get(metadata, "Organization"), "Org");
    EXPECT_EQ(Get(metadata, "Created"), "2026-01-02");
    EXPECT_EQ(Get(metadata, "Comment"), "one; two");
    EXPECT_EQ(Get(metadata, "Authorization"), "auth");
    // The schema is recognised although its name goes on with _CC2.
    EXPECT_EQ(Get(metadata, "Schema"), "AP214");
    EXPECT_EQ(Get(metadata, "Preprocessor"), "pre");
    // Counts of zero write no key at all, so a file without products does not show "0".
    EXPECT_EQ(Get(metadata, "Products"), "<absent>");
    EXPECT_EQ(Get(metadata, "Annotations"), "<absent>");

    // The second call writes into the same metadata. The first product name has to replace the
    // title "part" that came from the header.
    model.ProductNames = {"Wheel", "Axle"};
    model.AnnotationCount = 3;
    model.Describe(metadata);
    EXPECT_EQ(Get(metadata, "Title"), "Wheel");
    EXPECT_EQ(Get(metadata, "Products"), "2");
    EXPECT_EQ(Get(metadata, "Annotations"), "3");
}

// The header fields may be empty, unset or absent, and these do not all mean the same.
TEST(StepModelTest, GeneratorAndSchemaFallbacks) {
    struct Case {
        std::string Header;
        std::string Generator, Preprocessor, Schema;
    };
    // An empty system '' leaves the generator out, while an unset one, $, lets the preprocessor
    // stand in. A known schema is found in lower case and also behind an unknown one, as AP203 is
    // after 'X'; with none known, the names are joined as they are.
    const Case cases[] = {
        {"FILE_NAME('n','t',(''),(''),'pre','','');FILE_SCHEMA(('ap242_managed_model'));", "<absent>", "pre", "AP242"},
        {"FILE_NAME('n','t',(''),(''),'pre',$,'');FILE_SCHEMA(('IFC2X3','OTHER'));", "pre", "pre", "IFC2X3; OTHER"},
        {"FILE_SCHEMA(('X','CONFIG_CONTROL_DESIGN'));", "<absent>", "<absent>", "AP203"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Header);
        StepModel model(LoadHeader(c.Header));
        scene::SceneMetadata metadata;
        model.Describe(metadata);
        EXPECT_EQ(Get(metadata, "Generator"), c.Generator);
        EXPECT_EQ(Get(metadata, "Preprocessor"), c.Preprocessor);
        EXPECT_EQ(Get(metadata, "Schema"), c.Schema);
    }
}

TEST(StepModelTest, ReportsUnreadableRecords) {
    StepModel model(LoadHeader("", "#1=A(1);#x=B();#y=C();"));
    // The report has to be open before Report is called, as it collects what is told while it is
    // active.
    auto report = scene::LoadReport::Begin();
    model.Report();
    // A model without placements also tells that it holds no shape.
    ASSERT_EQ(report->Problems().size(), 2u);
    EXPECT_EQ(report->Problems()[0].Code, scene::LoadProblemCode::Warning);
    // Both #x and #y are counted, but only the first is quoted. The sections before the data take
    // 32 bytes and "#1=A(1);" takes 8, so '#' is at 40 and the bad 'x' at 41.
    EXPECT_EQ(report->Problems()[0].Detail,
              "2 records of the file could not be read, the first: bad instance name at offset 41");
    EXPECT_EQ(report->Problems()[1].Code, scene::LoadProblemCode::NotReadable);

    StepModel clean(LoadHeader("", "#1=A(1);"));
    // The first report is still alive here; the new one holds only what the second model tells.
    auto second = scene::LoadReport::Begin();
    clean.Report();
    ASSERT_EQ(second->Problems().size(), 1u);
    EXPECT_EQ(second->Problems()[0].Detail, "the file holds no shape a product is defined by");
}

TEST(StepModelTest, ReportsCountsMostFrequentFirst) {
    StepModel model(LoadHeader("", "#1=A(1);"));
    // Given out of order on purpose: 5 must move ahead of both threes, and HYPERBOLA stays before
    // PARABOLA on equal counts.
    model.UnsupportedGeometry = {{"HYPERBOLA", 3}, {"B_SPLINE_CURVE_WITH_KNOTS knots", 5}, {"PARABOLA", 3}};
    model.FacesWithoutSurface = 2;
    model.EdgesWithoutCurve = 4;
    model.PlacementLimitReached = true;
    model.ComponentsLeftOut = 7;
    // An empty part is enough to count as a placement. Without it the report would also say that
    // the file holds no shape.
    model.Model->Placements.push_back({std::make_shared<brep::BrepPart>(), std::nullopt, {}});
    auto report = scene::LoadReport::Begin();
    model.Report();
    std::vector<std::string> details;
    for (const auto& problem : report->Problems()) {
        EXPECT_EQ(problem.Code, scene::LoadProblemCode::Warning);
        details.push_back(problem.Detail);
    }
    // The order is fixed: unsupported items by count, then faces, edges and components left out.
    EXPECT_EQ(details, (std::vector<std::string>{
                           "5 B_SPLINE_CURVE_WITH_KNOTS knots geometry items are not supported",
                           "3 HYPERBOLA geometry items are not supported",
                           "3 PARABOLA geometry items are not supported",
                           "2 faces have no readable surface and are not drawn",
                           "4 edges have no readable curve and are drawn straight",
                           "7 assembly components were left out: the assembly holds more occurrences than the "
                           "triangle limit can draw",
                       }));
}

// One of a kind is said in the singular, and large counts are grouped.
TEST(StepModelTest, ReportsOneInTheSingularAndManyGrouped) {
    // One bad record behind the same 40 bytes as before, so the offset is 41 again.
    StepModel model(LoadHeader("", "#1=A(1);#x=B();"));
    model.UnsupportedGeometry = {{"HYPERBOLA", 1}};
    model.FacesWithoutSurface = 1;
    // Large enough to need a separator; the text must read 12,345.
    model.EdgesWithoutCurve = 12345;
    model.PlacementLimitReached = true;
    model.ComponentsLeftOut = 1;
    model.Model->Placements.push_back({std::make_shared<brep::BrepPart>(), std::nullopt, {}});
    auto report = scene::LoadReport::Begin();
    model.Report();
    std::vector<std::string> details;
    for (const auto& problem : report->Problems()) details.push_back(problem.Detail);
    // Noun and verb both change with the count: "1 face has" but "12,345 edges have".
    EXPECT_EQ(details, (std::vector<std::string>{
                           "1 record of the file could not be read, the first: bad instance name at offset 41",
                           "1 HYPERBOLA geometry item is not supported",
                           "1 face has no readable surface and is not drawn",
                           "12,345 edges have no readable curve and are drawn straight",
                           "1 assembly component was left out: the assembly holds more occurrences than the "
                           "triangle limit can draw",
                       }));
}

}  // namespace
}  // namespace tessaly::step
