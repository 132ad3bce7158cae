// The export page's rules on plain choices, without a control: which options apply to each kind,
// the file names, and the first problem that stops an export.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Pages/ExportChoices.h"
#include "app/Utilities/ExportStrings.h"
#include "common/Localization.h"

namespace tessaly::app {
namespace {

using exporting::ExportPageMode;

// Owns the formats and views that the choices under test reach through pointers, so both must
// outlive them.
class ExportChoicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ExportStrings::Register();
        views_.push_back(std::make_unique<ExportViewItem>(scene::MeshViewKind::Perspective, "Current view", true));
        views_.push_back(std::make_unique<ExportViewItem>(scene::MeshViewKind::Front, "Front", false));
        views_.push_back(std::make_unique<ExportViewItem>(scene::MeshViewKind::Side, "Side", false));
        views_.front()->SetIsChecked(true);
    }

    // Returns choices that pass the checks as they stand, so a test changes just the field it is
    // about. The views are shared by pointer: checking a view later also changes what an existing
    // ExportChoices reports, which the naming test relies on.
    ExportChoices Choices(ExportPageMode mode) const {
        ExportChoices choices;
        choices.Formats = &formats_;
        choices.Views = &views_;
        choices.Kind = static_cast<int>(mode);
        // Index 1 means PNG and Wavefront OBJ in formats_. Taking the second model format keeps a
        // chosen one apart from the fallback, which is the first, ".glb".
        choices.ImageFormat = 1;
        choices.ModelFormat = 1;
        choices.Folder = "/tmp/out";
        choices.Pattern = "{name}_{view}_{size}";
        choices.SizesText = "512, 1024";
        return choices;
    }

    ExportFormatLists formats_{{{".jpg", "JPEG"}, {".png", "PNG"}},
                               {{".glb", "glTF binary"}, {".obj", "Wavefront OBJ"}}};
    std::vector<std::unique_ptr<ExportViewItem>> views_;
};

TEST_F(ExportChoicesTest, EachKindAppliesItsOptions) {
    struct Case {
        ExportPageMode Mode;
        int CadContent;
        bool Picture, Vector, Cad, Views;
        const char* Extension;
        const char* Format;
    };
    // Dxf appears twice because the CAD content, not the kind alone, decides whether views apply:
    // 0 hides them, 1 shows them.
    const Case cases[] = {
        {ExportPageMode::Images, 0, true, false, false, true, ".png", "PNG"},
        {ExportPageMode::Pdf, 0, true, true, false, true, ".pdf", "PDF"},
        {ExportPageMode::Svg, 0, true, true, false, true, ".svg", "SVG"},
        {ExportPageMode::Model, 0, false, false, false, false, ".obj", "Wavefront OBJ"},
        {ExportPageMode::Dxf, 0, false, false, true, false, ".dxf", "DXF"},
        {ExportPageMode::Dxf, 1, false, false, true, true, ".dxf", "DXF"},  // a flat drawing of a view
        {ExportPageMode::Dwg, 1, false, false, true, true, ".dwg", "DWG"},
    };
    for (const Case& c : cases) {
        ExportChoices choices = Choices(c.Mode);
        choices.CadContentIndex = c.CadContent;
        // The content index is part of the trace so that the two ".dxf" rows read ".dxf0" and
        // ".dxf1" in a failure.
        SCOPED_TRACE(c.Extension + std::to_string(c.CadContent));
        EXPECT_EQ(choices.IsPictureExport(), c.Picture);
        EXPECT_EQ(choices.IsVectorExport(), c.Vector);
        EXPECT_EQ(choices.IsVectorLimitVisible(), c.Vector);
        EXPECT_EQ(choices.IsCadExport(), c.Cad);
        EXPECT_EQ(choices.IsViewChoiceVisible(), c.Views);
        EXPECT_EQ(choices.Extension(), c.Extension);
        EXPECT_EQ(choices.FormatName(), c.Format);
        // Style and wireframe name only the pictures of a view.
        EXPECT_EQ(choices.PictureStyle().has_value(), c.Views);
        EXPECT_EQ(choices.StyleName().empty(), !c.Views);
    }

    // No chosen format: a PNG picture, the first model format, neither named.
    ExportChoices none = Choices(ExportPageMode::Images);
    none.ImageFormat = -1;
    EXPECT_EQ(none.Extension(), ".png");
    EXPECT_EQ(none.FormatName(), "");
    none.Kind = static_cast<int>(ExportPageMode::Model);
    // Index 7 lies past the two model formats, so an index out of range must count as no choice
    // and must not be used to read the list.
    none.ModelFormat = 7;
    EXPECT_EQ(none.Extension(), ".glb");
    EXPECT_EQ(none.FormatName(), "");
}

// Wireframe or points replace the drawing style, so no outline is drawn.
TEST_F(ExportChoicesTest, PrimitivesReplaceTheStyle) {
    ExportChoices choices = Choices(ExportPageMode::Images);
    // Style 2 draws outlines on its own, so when the loop below sees no outline, it is wireframe
    // or points that took it away.
    choices.StyleIndex = 2;
    EXPECT_TRUE(choices.IsOutlineExport());
    EXPECT_EQ(choices.PictureStyle(), render::MeshDrawingStyle::OutlineOverSurfaces);
    for (const bool points : {false, true}) {
        choices.Wireframe = !points;
        choices.Points = points;
        EXPECT_TRUE(choices.IsStyleReplaced());
        EXPECT_FALSE(choices.IsStyleChoiceEnabled());
        EXPECT_FALSE(choices.IsOutlineExport());
        EXPECT_EQ(choices.PictureStyle(), render::MeshDrawingStyle::Shaded);
        EXPECT_EQ(choices.WireframeName(),
                  common::Localization::GetString(points ? "ExportPointsToken" : "ExportWireframeTokenOn"));
    }
}

TEST_F(ExportChoicesTest, TheFirstProblemStopsTheExport) {
    struct Case {
        const char* Folder;
        const char* Pattern;
        const char* Sizes;
        std::vector<bool> Checked;
        const char* Key;  // null: no problem
    };
    // The rows walk down the order of the checks: folder, pattern, views, sizes, then tokens. The
    // first row breaks the first four at once, and each later row mends what the row before
    // reported. Two views need {view} and two sizes need {size}, since the files would otherwise
    // share a name; one view or one size needs no token. The {VIEW} row shows that upper or lower
    // case in a token does not matter.
    const Case cases[] = {
        {" ", "", "", {}, "ExportErrorNoFolder"},
        {"/out", " ", "", {}, "ExportErrorNoPattern"},
        {"/out", "{name}", "", {false, false, false}, "ExportErrorNoView"},
        {"/out", "{name}", "0, x", {true, false, false}, "ExportErrorNoSize"},
        {"/out", "{name}_{size}", "64", {true, true, false}, "ExportErrorViewToken"},
        {"/out", "{name}_{VIEW}", "64, 128", {true, true, false}, "ExportErrorSizeToken"},
        {"/out", "{name}_{View}_{Size}", "64, 128", {true, true, true}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Key ? c.Key : "none");
        // A list shorter than views_ leaves the rest unchecked; the size test must come first so
        // that an empty list is never indexed.
        for (std::size_t i = 0; i < views_.size(); ++i) views_[i]->SetIsChecked(i < c.Checked.size() && c.Checked[i]);
        ExportChoices choices = Choices(ExportPageMode::Images);
        choices.Folder = c.Folder;
        choices.Pattern = c.Pattern;
        choices.SizesText = c.Sizes;
        const char* key = choices.ErrorKey();
        // ErrorKey returns null when nothing is wrong. A std::string cannot be built from null,
        // and EXPECT_EQ on two char pointers would compare addresses, so both sides become strings
        // first.
        EXPECT_EQ(key ? std::string(key) : std::string(), c.Key ? std::string(c.Key) : std::string());
    }
    // A model file has neither views nor sizes to choose.
    for (const auto& view : views_) view->SetIsChecked(false);
    ExportChoices model = Choices(ExportPageMode::Model);
    model.SizesText.clear();
    EXPECT_EQ(model.ErrorKey(), nullptr);
}

TEST_F(ExportChoicesTest, NamesEachChosenViewAndSizeInOrder) {
    views_[2]->SetIsChecked(true);
    ExportChoices choices = Choices(ExportPageMode::Images);
    choices.SizesText = "512, 0, 1024";
    // Views form the outer loop and sizes the inner one, and the 0 is dropped: two views by two
    // sizes give four names, with both sizes of a view side by side.
    EXPECT_EQ(choices.Names("bracket", "models"),
              (std::vector<std::string>{"bracket_Current view_512", "bracket_Current view_1024", "bracket_Side_512",
                                        "bracket_Side_1024"}));
    // No view checked names the first; no size names 256.
    for (const auto& view : views_) view->SetIsChecked(false);
    choices.SizesText.clear();
    EXPECT_EQ(choices.Names("bracket", "models"), std::vector<std::string>{"bracket_Current view_256"});
    // A pattern that resolves to nothing falls back to the kind's default pattern.
    choices.Pattern = "{folder}";
    // With an empty folder argument "{folder}" resolves to nothing, so the default pattern yields
    // the same name as the case above.
    EXPECT_EQ(choices.Names("bracket", ""), std::vector<std::string>{"bracket_Current view_256"});
    choices.Pattern = "{format}_{folder}";
    EXPECT_EQ(choices.Names("bracket", "models"), std::vector<std::string>{"PNG_models"});
    // A model file's name carries no view or size.
    choices.Kind = static_cast<int>(ExportPageMode::Model);
    choices.Pattern.clear();
    // An empty pattern takes the default as well, and for a model that is just the name.
    EXPECT_EQ(choices.Names("bracket", "models"), std::vector<std::string>{"bracket"});
}

}  // namespace
}  // namespace tessaly::app
