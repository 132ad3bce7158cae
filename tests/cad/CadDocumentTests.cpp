/*
 * Checks what a CAD document guarantees before a writer sees it. A new document already has a
 * layer and a viewport, layer names resolve to indices that entities then carry, and Add validates
 * an entity before storing it. The colour tests cover the mapping from RGB to palette numbers and
 * the packed form of true colours.
 */
#include <gtest/gtest.h>

#include "export/cad/CadDocument.h"
#include "platform/Exceptions.h"

namespace tessaly::exporting::cad {
namespace {

TEST(CadDocumentTests, NewDocumentHoldsLayerZeroAndTheActiveViewport) {
    CadDocument document(CadVersion::AC1015);
    EXPECT_EQ(document.Header.Version, CadVersion::AC1015);
    ASSERT_EQ(document.Layers().size(), 1u);
    EXPECT_EQ(document.Layers()[0].Name, "0");
    EXPECT_EQ(document.Layers()[0].Color.Index, 7);
    ASSERT_NE(document.ActiveViewport(), nullptr);
    EXPECT_EQ(document.ActiveViewport()->Name, "*Active");
    EXPECT_TRUE(document.Entities().empty());
}

TEST(CadDocumentTests, LayerNamesAreFoundIgnoringCase) {
    CadDocument document;
    auto bracket = document.AddLayer("Bracket", CadColor::FromIndex(1));
    // Index 0 belongs to the built-in layer "0", so the first added layer gets 1.
    EXPECT_EQ(bracket, 1);
    EXPECT_EQ(document.AddLayer("BRACKET", CadColor::FromIndex(2)), bracket);
    EXPECT_EQ(document.Layers()[1].Color.Index, 1);  // the first definition stays
    EXPECT_EQ(document.FindLayer("bracket"), bracket);
    EXPECT_EQ(document.FindLayer("other"), -1);
    // A name of blanks alone counts as empty.
    EXPECT_THROW(document.AddLayer("  ", CadColor{}), ArgumentError);
}

CadViewport Named(const char* name) {
    CadViewport viewport;
    viewport.Name = name;
    return viewport;
}

TEST(CadDocumentTests, ActiveViewportIsFoundByNameOrFirst) {
    CadDocument document;
    // The name match ignores case and wins over position; the first viewport is taken only when no
    // name matches, and an empty list gives null.
    document.Viewports = {Named("Left"), Named("*ACTIVE")};
    EXPECT_EQ(document.ActiveViewport()->Name, "*ACTIVE");
    document.Viewports = {Named("Left"), Named("Right")};
    EXPECT_EQ(document.ActiveViewport()->Name, "Left");
    document.Viewports.clear();
    EXPECT_EQ(document.ActiveViewport(), nullptr);
}

TEST(CadDocumentTests, EntitiesTheFormatCannotHoldAreRefused) {
    CadDocument document;
    CadPolyfaceMesh triangle;
    triangle.Vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // Corners count from 1, so 3 is the last valid number for three vertices.
    triangle.Faces = {{1, 2, -3}};
    document.Add(triangle);  // a negative number only hides an edge

    CadPolyfaceMesh outside = triangle;
    // The rejected entities break one rule each: corner 4 of three vertices, corner 0, one vertex
    // over the limit, layer 5 where only layer 0 exists, and a hatch loop of two points, which
    // encloses no area.
    outside.Faces = {{1, 2, 4}};
    CadPolyfaceMesh zeroCorner = triangle;
    zeroCorner.Faces = {{1, 0, 3}};
    CadPolyfaceMesh tooMany;
    tooMany.Vertices.resize(CadPolyfaceMesh::MaxVertices + 1);
    CadLine wrongLayer;
    wrongLayer.Layer = 5;
    CadHatch thinLoop;
    thinLoop.Loops = {{{0, 0}, {1, 1}}};
    for (const CadEntity& entity :
         {CadEntity(outside), CadEntity(zeroCorner), CadEntity(tooMany), CadEntity(wrongLayer), CadEntity(thinLoop)})
        EXPECT_THROW(document.Add(entity), ArgumentError) << entity.index();
    // A refused entity leaves the list unchanged, so just the first triangle remains.
    EXPECT_EQ(document.Entities().size(), 1u);
}

TEST(CadColorTests, NearestPaletteIndex) {
    struct Case {
        CadRgb Rgb;
        std::int16_t Index;
    };
    // Black and white both map to 7, the one palette entry that stands for either.
    for (auto c : {Case{{255, 0, 0}, 1}, Case{{255, 255, 0}, 2}, Case{{0, 0, 255}, 5}, Case{{255, 255, 255}, 7},
                   Case{{0, 0, 0}, 7}, Case{{128, 128, 128}, 8}, Case{{127, 0, 0}, 14}, Case{{255, 127, 127}, 11},
                   Case{{51, 51, 51}, 250}, Case{{0, 128, 255}, 150}})
        EXPECT_EQ(CadColor::NearestIndex(c.Rgb), c.Index) << int(c.Rgb.R) << "," << int(c.Rgb.G) << "," << int(c.Rgb.B);
    auto color = CadColor::FromRgb({10, 20, 30});
    ASSERT_TRUE(color.TrueColor);
    // Red takes the highest byte: 10, 20, 30 become 0A, 14, 1E.
    EXPECT_EQ(CadColor::Packed(*color.TrueColor), 0x0A141E);
    EXPECT_THROW(CadColor::FromIndex(257), ArgumentOutOfRangeError);
    EXPECT_THROW(CadColor::FromIndex(-1), ArgumentOutOfRangeError);
}

}  // namespace
}  // namespace tessaly::exporting::cad
