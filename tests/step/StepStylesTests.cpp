// Colours of styled items, curve colours and invisibility.
#include <gtest/gtest.h>

#include <string>

#include "tests/step/StepReaders.h"

namespace tessaly::step {
namespace {

using testing::StepReaders;

// The full surface chain from a styled item #1 (of item #2) down to the colour record #9.
std::string SurfaceChain(const std::string& colour, const std::string& styledItem = "STYLED_ITEM") {
    // Only the keyword of #1 and the body of #9 vary, so the colour argument must be a complete
    // record body without its closing semicolon. The face's surface #50 is never defined, because
    // the colour lookup does not need it.
    return "#1=" + styledItem +
           "('',(#3),#2);\n"
           "#2=ADVANCED_FACE('',(),#50,.T.);\n"
           "#3=PRESENTATION_STYLE_ASSIGNMENT((#4));\n"
           "#4=SURFACE_STYLE_USAGE(.BOTH.,#5);\n"
           "#5=SURFACE_SIDE_STYLE('',(#6));\n"
           "#6=SURFACE_STYLE_FILL_AREA(#7);\n"
           "#7=FILL_AREA_STYLE('',(#8));\n"
           "#8=FILL_AREA_STYLE_COLOUR('',#9);\n"
           "#9=" +
           colour + ";\n";
}

TEST(StepStylesTest, SurfaceColoursThroughTheStyleChain) {
    struct Case {
        const char* Name;
        std::string Colour;
        brep::BrepColor Expected;
    };
    // The plain record has a name before its channels and the complex one has none, so the
    // channels cannot be read at fixed positions. The complex case also expects its own numbers to
    // win over the predefined 'red' beside them, and 'Yellow' shows that a capital letter does not
    // stop a match.
    const Case cases[] = {
        {"rgb", "COLOUR_RGB('',0.8,0.2,0.2)", scene::Vector4{0.8f, 0.2f, 0.2f, 1}},
        {"complex rgb", "(COLOUR()COLOUR_RGB(0.1,0.2,0.3)DRAUGHTING_PRE_DEFINED_COLOUR('red'))",
         scene::Vector4{0.1f, 0.2f, 0.3f, 1}},
        {"predefined", "DRAUGHTING_PRE_DEFINED_COLOUR('Yellow')", scene::Vector4{1, 1, 0, 1}},
        {"unknown predefined", "DRAUGHTING_PRE_DEFINED_COLOUR('grey')", std::nullopt},
        // Channels outside 0..1 are clamped; a missing or NaN channel gives no colour.
        {"out of range", "COLOUR_RGB('',1.5,-0.25,0.5)", scene::Vector4{1, 0, 0.5f, 1}},
        {"missing channel", "COLOUR_RGB('',0.5,$,0.5)", std::nullopt},
        {"text channel", "COLOUR_RGB('',0.5,'x',0.5)", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        StepReaders readers(SurfaceChain(c.Colour));
        // The question is put to the styled face #2, not to the styled item #1 that carries the
        // style.
        EXPECT_EQ(readers.Styles.ColorOf(2), c.Expected);
    }
}

TEST(StepStylesTest, OverridingAndLaterStyledItemsWin) {
    // Item #5 has an overriding style stored before a plain one, and #6 has two plain styles. The
    // rendering records are named directly by the styled items, without the assignment and usage
    // records between.
    StepReaders readers(
        "#1=OVER_RIDING_STYLED_ITEM('',(#10),#5,#2);\n"
        "#2=STYLED_ITEM('',(#11),#5);\n"
        "#3=STYLED_ITEM('',(#12),#6);\n"
        "#4=STYLED_ITEM('',(#13),#6);\n"
        "#5=CLOSED_SHELL('',());#6=CLOSED_SHELL('',());\n"
        "#10=SURFACE_STYLE_RENDERING(#20,.MATTE.);\n"
        "#11=SURFACE_STYLE_RENDERING(#21,.MATTE.);\n"
        "#12=SURFACE_STYLE_RENDERING(#20,.MATTE.);\n"
        "#13=SURFACE_STYLE_RENDERING(#21,.MATTE.);\n"
        "#20=COLOUR_RGB('',1.,0.,0.);#21=COLOUR_RGB('',0.,0.,1.);");
    // File order alone would give blue from #2, so red proves that overriding beats position.
    EXPECT_EQ(readers.Styles.ColorOf(5), (scene::Vector4{1, 0, 0, 1}));
    // Both styles of #6 are plain, so #4 replaces #3 and gives the blue of #21.
    EXPECT_EQ(readers.Styles.ColorOf(6), (scene::Vector4{0, 0, 1, 1}));
    EXPECT_EQ(readers.Styles.ColorOf(7), std::nullopt);
}

TEST(StepStylesTest, CurveStylesColourCurvesOnly) {
    StepReaders readers(
        "#1=STYLED_ITEM('',(#3),#2);\n#2=POLYLINE('',());\n"
        "#3=PRESENTATION_STYLE_ASSIGNMENT((#4));\n"
        "#4=CURVE_STYLE('',#5,POSITIVE_LENGTH_MEASURE(0.1),#6);\n"
        "#5=DRAUGHTING_PRE_DEFINED_CURVE_FONT('continuous');\n"
        "#6=COLOUR_RGB('',0.,1.,0.);");
    // The style chain does reach a colour, but one under a curve style must not tint the item as a
    // surface.
    EXPECT_EQ(readers.Styles.ColorOf(2), std::nullopt);
    EXPECT_EQ(readers.Styles.CurveColor(StepReaders::Ref(3)), (scene::Vector4{0, 1, 0, 1}));
    // A list is searched in order, and the undefined #99 is passed over instead of ending the
    // search before #4.
    EXPECT_EQ(readers.Styles.CurveColor(StepValue::MakeList({StepReaders::Ref(99), StepReaders::Ref(4)})),
              (scene::Vector4{0, 1, 0, 1}));
}

TEST(StepStylesTest, InvisibilityByLayerAndByStyledItem) {
    // The list mixes a layer, a styled item and the undefined #9, and the layer holds a text among
    // its references. Neither the missing record nor the text may stop the rest from being hidden.
    StepReaders readers(
        "#1=INVISIBILITY((#2,#3,#9));\n"
        "#2=PRESENTATION_LAYER_ASSIGNMENT('hidden','',(#10,#11,'x'));\n"
        "#3=STYLED_ITEM('',(),#12);\n"
        "#10=CLOSED_SHELL('',());");
    EXPECT_TRUE(readers.Styles.IsInvisible(10));
    EXPECT_TRUE(readers.Styles.IsInvisible(11));
    EXPECT_TRUE(readers.Styles.IsInvisible(12));
    // Hiding a styled item hides the item it styles, here #12, and not the styled item's own
    // number.
    EXPECT_FALSE(readers.Styles.IsInvisible(3));
    // The three are #10, #11 and #12; #11 and #12 count although no record defines them.
    EXPECT_EQ(readers.Styles.InvisibleCount(), 3u);
}

TEST(StepStylesTest, DeepAndCyclicStyleChainsGiveNoColour) {
    // Eleven nested presentation styles before the colour: deeper than the limit.
    std::string deep = "#1=STYLED_ITEM('',(#100),#2);\n#2=CLOSED_SHELL('',());\n";
    // Each record points at the next, from #100 to #110, and the last one points at the colour
    // #111.
    for (int i = 100; i < 111; ++i)
        deep += "#" + std::to_string(i) + "=PRESENTATION_STYLE_ASSIGNMENT((#" + std::to_string(i + 1) + "));\n";
    deep += "#111=COLOUR_RGB('',1.,1.,1.);";
    EXPECT_EQ(StepReaders(deep).Styles.ColorOf(2), std::nullopt);

    // #3 and #4 point at each other with no colour on the way, so the lookup has to end by itself
    // and report none.
    StepReaders cyclic(
        "#1=STYLED_ITEM('',(#3),#2);\n#2=CLOSED_SHELL('',());\n"
        "#3=PRESENTATION_STYLE_ASSIGNMENT((#4));\n#4=SURFACE_STYLE_USAGE(.BOTH.,#3);");
    EXPECT_EQ(cyclic.Styles.ColorOf(2), std::nullopt);
}

}  // namespace
}  // namespace tessaly::step
