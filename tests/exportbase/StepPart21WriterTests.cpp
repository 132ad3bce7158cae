/*
 * Checks STEP Part 21 files as text, instance by instance. A StepPart21Writer gets a string
 * stream, calls such as Add, Vector, Faceted or Style write numbered instances and return their
 * ids, and Finish writes the collected styles and the closing lines. BodyLines then cuts out what
 * follows the nine fixed instances, so the test's own instances start at #10. Because ids count up
 * in writing order, the expected texts also pin the order in which helper instances are written.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "export/base/StepPart21Writer.h"
#include "platform/Exceptions.h"

namespace tessaly::exporting {
namespace {

// The creation time goes into the header, so it is fixed to keep the whole file comparable. The
// other fields stay unset and come out as empty strings.
MeshExportMetadata FixedTime() {
    MeshExportMetadata metadata;
    metadata.Created = common::DateTime(2026, 1, 2, 3, 4, 5);
    return metadata;
}

// These lines precede the instances a test adds, and later ones refer to them by number, such as
// #3 and #4 in products and #9 in representations. Adding or removing one here would shift the ids
// expected throughout the tests below.
const char* const FixedInstances =
    "#1=APPLICATION_CONTEXT('core data for automotive mechanical design processes');\r\n"
    "#2=APPLICATION_PROTOCOL_DEFINITION('international standard','automotive_design',2000,#1);\r\n"
    "#3=PRODUCT_CONTEXT('',#1,'mechanical');\r\n"
    "#4=PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design');\r\n"
    "#5=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));\r\n"
    "#6=(NAMED_UNIT(*)PLANE_ANGLE_UNIT()SI_UNIT($,.RADIAN.));\r\n"
    "#7=(NAMED_UNIT(*)SI_UNIT($,.STERADIAN.)SOLID_ANGLE_UNIT());\r\n"
    "#8=UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-06),#5,'distance_accuracy_value','confusion accuracy');\r\n"
    "#9=(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#8))"
    "GLOBAL_UNIT_ASSIGNED_CONTEXT((#5,#6,#7))REPRESENTATION_CONTEXT('','3D'));\r\n";

TEST(StepPart21Writer, EmptyFileIsTheHeaderTheFixedInstancesAndTheEnd) {
    std::ostringstream out;
    StepPart21Writer writer(out, "empty", FixedTime());
    writer.Finish();
    writer.Finish();  // a second call writes nothing
    EXPECT_EQ(out.str(), std::string("ISO-10303-21;\r\n"
                                     "HEADER;\r\n"
                                     "FILE_DESCRIPTION(('empty'),'2;1');\r\n"
                                     "FILE_NAME('empty','2026-01-02T03:04:05',(''),(''),'','','');\r\n"
                                     "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\r\n"
                                     "ENDSEC;\r\n"
                                     "DATA;\r\n") +
                             FixedInstances + "ENDSEC;\r\nEND-ISO-10303-21;\r\n");
}

TEST(StepPart21Writer, HeaderTakesDescriptionAuthorAndSystemsFromTheMetadata) {
    MeshExportMetadata metadata = FixedTime();
    metadata.Title = "Title";
    metadata.Subject = "";  // present though empty: it still wins over the title
    metadata.Author = "O'Neil";
    metadata.Producer = "Tessaly 1.0";
    // The writer lives in a block of its own so that its destructor has run before the text is
    // read.
    std::ostringstream out;
    { StepPart21Writer writer(out, "part", metadata, std::string("Kernel")); }
    const std::string text = out.str();
    EXPECT_NE(text.find("FILE_DESCRIPTION((''),'2;1');\r\n"), std::string::npos);
    EXPECT_NE(text.find("FILE_NAME('part','2026-01-02T03:04:05',('O''Neil'),(''),'Tessaly 1.0','Kernel','');\r\n"),
              std::string::npos);
    // Released without Finish, the writer still ends the file.
    EXPECT_TRUE(text.ends_with("ENDSEC;\r\nEND-ISO-10303-21;\r\n"));
}

TEST(StepPart21Writer, TextQuotesEscapesAndEncodes) {
    const struct {
        std::string value;
        const char* text;
    } cases[] = {
        {"", "''"},
        {"a'b", "'a''b'"},
        {"back\\slash", "'back\\\\slash'"},
        {"tab\there\nline", "'tabhereline'"},
        {"caf\xC3\xA9", "'caf\\X2\\00E9\\X0\\'"},
        {"90\xC2\xB0", "'90\\X2\\00B0\\X0\\'"},
        {"\xC2\x85next", "'next'"},                      // C1 control dropped
        {"\xF0\x9F\x98\x80", "'\\X4\\0001F600\\X0\\'"},  // beyond the BMP: one \X4\ group
        {"\xE4\xB8\xAD\xE6\x96\x87", "'\\X2\\4E2D\\X0\\\\X2\\6587\\X0\\'"},
    };
    for (const auto& c : cases) EXPECT_EQ(StepPart21Writer::Text(c.value), c.text) << c.value;
}

// The lists come without parentheses, which the caller has to add, so an empty list is an empty
// string. Reals follow the same number rule as single values, as in 1.E-07.
TEST(StepPart21Writer, ListTexts) {
    const std::int32_t refs[] = {3, 14, 15};
    const double reals[] = {1, -0.5, 1e-7};
    const std::int32_t ints[] = {2, -7};
    EXPECT_EQ(StepPart21Writer::Ref(12), "#12");
    EXPECT_EQ(StepPart21Writer::Refs(refs), "#3,#14,#15");
    EXPECT_EQ(StepPart21Writer::Refs({}), "");
    EXPECT_EQ(StepPart21Writer::Reals(reals), "1.,-0.5,1.E-07");
    EXPECT_EQ(StepPart21Writer::Integers(ints), "2,-7");
}

// The data lines after the fixed instances, without the closing lines.
std::vector<std::string> BodyLines(const std::string& text) {
    std::vector<std::string> lines;
    // The equals sign matters: it finds the definition of #10, not a reference to it. The header's
    // own ENDSEC; lies before this point, so the loop stops at the one closing the data. Finish
    // must therefore have run before the text is taken.
    std::size_t pos = text.find("#10=");
    if (pos == std::string::npos) return lines;
    while (pos < text.size()) {
        const std::size_t end = text.find("\r\n", pos);
        std::string line = text.substr(pos, end - pos);
        if (line == "ENDSEC;") break;
        lines.push_back(line);
        pos = end + 2;
    }
    return lines;
}

TEST(StepPart21Writer, NumbersInstancesInWritingOrder) {
    std::ostringstream out;
    StepPart21Writer writer(out, "n", FixedTime());
    EXPECT_EQ(writer.Add("DUMMY", "1"), 10);
    EXPECT_EQ(writer.AddComplex("A()B(2)"), 11);
    // A zero vector has no direction to normalise, so x is written with length 0. The direction
    // takes #12, and the id returned is that of the vector, #13.
    EXPECT_EQ(writer.Vector({0, 0, 0}), 13);
    EXPECT_EQ(writer.ParameterContext(), 14);
    // The parameter context is written once and its id reused, so this second call adds no line.
    EXPECT_EQ(writer.ParameterContext(), 14);
    // The point and two directions come first as #15 to #17; the returned id is the placement that
    // uses them.
    EXPECT_EQ(writer.Origin(), 18);
    // A product takes five instances, #19 to #23, and returns the last two, its definition and its
    // shape. The blank name is written as given, while the id field gets 1.
    const StepProduct product = writer.Product("  ");
    EXPECT_EQ(product, (StepProduct{22, 23}));
    EXPECT_EQ(writer.Point2D(0.25, 2), 24);
    writer.Finish();
    EXPECT_EQ(BodyLines(out.str()), (std::vector<std::string>{
                                        "#10=DUMMY(1);",
                                        "#11=(A()B(2));",
                                        "#12=DIRECTION('',(1.,0.,0.));",
                                        "#13=VECTOR('',#12,0.);",
                                        "#14=(GEOMETRIC_REPRESENTATION_CONTEXT(2)PARAMETRIC_REPRESENTATION_CONTEXT()"
                                        "REPRESENTATION_CONTEXT('2D SPACE',''));",
                                        "#15=CARTESIAN_POINT('',(0.,0.,0.));",
                                        "#16=DIRECTION('',(0.,0.,1.));",
                                        "#17=DIRECTION('',(1.,0.,0.));",
                                        "#18=AXIS2_PLACEMENT_3D('',#15,#16,#17);",
                                        "#19=PRODUCT('1','  ','',(#3));",
                                        "#20=PRODUCT_RELATED_PRODUCT_CATEGORY('part',$,(#19));",
                                        "#21=PRODUCT_DEFINITION_FORMATION('','',#19);",
                                        "#22=PRODUCT_DEFINITION('design','',#21,#4);",
                                        "#23=PRODUCT_DEFINITION_SHAPE('','',#22);",
                                        "#24=CARTESIAN_POINT('',(0.25,2.));",
                                    }));
    // Finish closes the writer for good; an instance added now would land behind the end of the
    // file.
    EXPECT_THROW(writer.Add("LATE", ""), ObjectDisposedError);
}

TEST(StepPart21Writer, VectorNormalisesItsDirection) {
    std::ostringstream out;
    StepPart21Writer writer(out, "v", FixedTime());
    // The length is 5, so the direction is (0, 3, 4) / 5 = (0, 0.6, 0.8) and the vector carries
    // the 5.
    writer.Vector({0, 3, 4});
    writer.Finish();
    EXPECT_EQ(BodyLines(out.str()),
              (std::vector<std::string>{"#10=DIRECTION('',(0.,0.6,0.8));", "#11=VECTOR('',#10,5.);"}));
}

TEST(StepPart21Writer, AssembleAndMappedWriteTheirChains) {
    std::ostringstream out;
    StepPart21Writer writer(out, "a", FixedTime());
    // Ids are written as plain numbers without a look at what they refer to, so small ones serve
    // here although those instances are of other kinds. Only the first id of each product, 1 and
    // 3, shows up in the chain.
    const StepProduct assembly{1, 2};
    const StepProduct component{3, 4};
    EXPECT_EQ(writer.Assemble(assembly, 5, component, 6, 7, 8, "wheel"), 14);
    // Seven instances, #15 to #21. The z axis is written after the origin, and the operator
    // likewise lists it last, behind the scale of 2.
    EXPECT_EQ(writer.Mapped(6, 7, {1, 2, 3}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 2), 21);
    writer.Finish();
    EXPECT_EQ(BodyLines(out.str()),
              (std::vector<std::string>{
                  "#10=NEXT_ASSEMBLY_USAGE_OCCURRENCE('NAUO1','wheel','',#1,#3,$);",
                  "#11=PRODUCT_DEFINITION_SHAPE('wheel','',#10);",
                  "#12=ITEM_DEFINED_TRANSFORMATION('','',#7,#8);",
                  "#13=(REPRESENTATION_RELATIONSHIP('','',#6,#5)REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#12)"
                  "SHAPE_REPRESENTATION_RELATIONSHIP());",
                  "#14=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#13,#11);",
                  "#15=REPRESENTATION_MAP(#7,#6);",
                  "#16=DIRECTION('',(1.,0.,0.));",
                  "#17=DIRECTION('',(0.,1.,0.));",
                  "#18=CARTESIAN_POINT('',(1.,2.,3.));",
                  "#19=DIRECTION('',(0.,0.,1.));",
                  "#20=CARTESIAN_TRANSFORMATION_OPERATOR_3D('','',#16,#17,#18,2.,#19);",
                  "#21=MAPPED_ITEM('',#15,#20);",
              }));
}

const std::vector<ExchangePoint> TetraPoints = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
// Each edge is used twice, once in each direction: 0 to 2 in the first triangle, 2 to 0 in the
// last. The tests below rely on this, as it is what makes the shell closed.
const std::vector<std::int32_t> TetraIndices = {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2};

TEST(StepPart21Writer, FacetedTetrahedronIsAClosedFacetedBrep) {
    std::ostringstream out;
    StepPart21Writer writer(out, "t", FixedTime());
    // All four points are written before the first loop. The first triangle is 0, 2, 1, so corner
    // 2 gets #11 and corner 1 gets #12.
    const StepItem item = writer.Faceted("tetra", TetraPoints, TetraIndices);
    // 4 points, 4 x (loop, bound, face), shell, body.
    EXPECT_EQ(item, (StepItem{10 + 4 + 12 + 1, StepItemKind::FacetedSolid}));
    writer.Finish();
    const auto lines = BodyLines(out.str());
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines[0], "#10=CARTESIAN_POINT('',(0.,0.,0.));");
    EXPECT_EQ(lines[1], "#11=CARTESIAN_POINT('',(0.,1.,0.));");  // order of first use
    EXPECT_EQ(lines[4], "#14=POLY_LOOP('',(#10,#11,#12));");
    EXPECT_EQ(lines[5], "#15=FACE_OUTER_BOUND('',#14,.T.);");
    EXPECT_EQ(lines[6], "#16=FACE('',(#15));");
    EXPECT_EQ(lines[16], "#26=CLOSED_SHELL('',(#16,#19,#22,#25));");
    EXPECT_EQ(lines[17], "#27=FACETED_BREP('tetra',#26);");
}

TEST(StepPart21Writer, FacetedShellsThatDoNotCloseAreSurfaceModels) {
    // Three ways to break the pairing of edges. Swapping two corners turns the first triangle into
    // 0, 1, 2, which runs from 0 to 1 just as the second does; leaving out the last triangle
    // leaves three edges with one user; repeating the first gives its edges a third.
    auto reversed = TetraIndices;
    std::swap(reversed[1], reversed[2]);
    const std::vector<std::int32_t> missing(TetraIndices.begin(), TetraIndices.end() - 3);
    auto doubled = TetraIndices;
    doubled.insert(doubled.end(), TetraIndices.begin(), TetraIndices.begin() + 3);
    for (const std::vector<std::int32_t>* indices :
         std::initializer_list<const std::vector<std::int32_t>*>{&reversed, &missing, &doubled}) {
        std::ostringstream out;
        StepPart21Writer writer(out, "t", FixedTime());
        EXPECT_EQ(writer.Faceted("open", TetraPoints, *indices).Kind, StepItemKind::FacetedSheet);
        writer.Finish();
        const std::string text = out.str();
        EXPECT_NE(text.find("=OPEN_SHELL('',("), std::string::npos);
        EXPECT_NE(text.find("=SHELL_BASED_SURFACE_MODEL('open',(#"), std::string::npos);
    }
}

TEST(StepPart21Writer, FacetedWeldsEqualPointsAndDropsDegenerateTriangles) {
    // Two copies of corner 0 weld into one point; the sliver (0, 4, 1) then has two equal
    // corners and is dropped, its points still written.
    std::vector<ExchangePoint> points = TetraPoints;
    points.push_back(points[0]);
    std::vector<std::int32_t> indices = TetraIndices;
    // The first triangle now reads 4, 2, 1. It closes the shell only if corner 4 counts as corner
    // 0; otherwise its edge from 4 to 2 would have no partner and the body would be a sheet.
    indices[0] = 4;
    indices.insert(indices.end(), {0, 4, 1, 0, 1, 99});  // plus one triple out of range
    std::ostringstream out;
    StepPart21Writer writer(out, "w", FixedTime());
    EXPECT_EQ(writer.Faceted("w", points, indices).Kind, StepItemKind::FacetedSolid);
    writer.Finish();
    const std::string text = out.str();
    std::size_t count = 0;
    for (std::size_t p = text.find("CARTESIAN_POINT"); p != std::string::npos; p = text.find("CARTESIAN_POINT", p + 1))
        ++count;
    EXPECT_EQ(count, 4u);
    // The point at the origin is used first and gets #10, so a sliver that was kept would begin
    // with #10 twice.
    EXPECT_EQ(text.find("POLY_LOOP('',(#10,#10"), std::string::npos);
}

TEST(StepPart21Writer, FacetedBodyWithoutTrianglesWritesNothing) {
    std::ostringstream out;
    StepPart21Writer writer(out, "e", FixedTime());
    // Two corners share an index, so the one triangle is dropped and, as with no triangles at all,
    // the id is 0.
    const std::vector<std::int32_t> degenerate = {0, 0, 1};
    EXPECT_EQ(writer.Faceted("none", TetraPoints, {}), (StepItem{0, StepItemKind::FacetedSheet}));
    EXPECT_EQ(writer.Faceted("flat", TetraPoints, degenerate).Id, 0);
    // The representation leaves such items out and names the empty shape plainly.
    const StepItem items[] = {{0, StepItemKind::FacetedSheet}};
    // Getting #10 here also proves that neither Faceted call above wrote an instance, not even its
    // points.
    EXPECT_EQ(writer.Representation("e", items, 9), 10);
    writer.Finish();
    EXPECT_EQ(BodyLines(out.str()), (std::vector<std::string>{"#10=SHAPE_REPRESENTATION('e',(#9),#9);"}));
}

// A special entity is used when all items are of one kind: solids, sheets or faceted solids.
// Faceted sheets, alone or mixed with faceted solids, fall back to the plain SHAPE_REPRESENTATION.
TEST(StepPart21Writer, RepresentationEntityFollowsTheItemKinds) {
    const struct {
        std::vector<StepItem> items;
        const char* entity;
    } cases[] = {
        {{{20, StepItemKind::Solid}, {21, StepItemKind::Solid}},
         "ADVANCED_BREP_SHAPE_REPRESENTATION('r',(#9,#20,#21),#9);"},
        {{{20, StepItemKind::Sheet}}, "MANIFOLD_SURFACE_SHAPE_REPRESENTATION('r',(#9,#20),#9);"},
        {{{20, StepItemKind::FacetedSolid}}, "FACETED_BREP_SHAPE_REPRESENTATION('r',(#9,#20),#9);"},
        {{{20, StepItemKind::FacetedSheet}}, "SHAPE_REPRESENTATION('r',(#9,#20),#9);"},
        {{{20, StepItemKind::FacetedSolid}, {21, StepItemKind::FacetedSheet}},
         "SHAPE_REPRESENTATION('r',(#9,#20,#21),#9);"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        StepPart21Writer writer(out, "r", FixedTime());
        writer.Representation("r", c.items, 9);
        writer.Finish();
        EXPECT_EQ(BodyLines(out.str()), (std::vector<std::string>{std::string("#10=") + c.entity}));
    }
}

// A new colour costs seven instances, from the colour to the style assignment, plus the styled
// item: #10 to #17. The same colour again adds just the item #18, and the other alpha starts a new
// chain at #19. The closing entity lists all styled items, so it can be written only in Finish.
TEST(StepPart21Writer, StylesShareOneChainPerColourAndArePresentedAtTheEnd) {
    std::ostringstream out;
    StepPart21Writer writer(out, "c", FixedTime());
    writer.Style(5, {0.8f, 0, 0, 1});
    writer.Style(6, {0.8f, 0, 0, 1});
    writer.Style(7, {0.8f, 0, 0, 0.5f});  // differs in alpha only: a chain of its own
    writer.Finish();
    const auto lines = BodyLines(out.str());
    ASSERT_EQ(lines.size(), 8u + 1u + 8u + 1u);
    EXPECT_EQ(lines[0], "#10=COLOUR_RGB('',0.800000011920929,0.,0.);");
    EXPECT_EQ(lines[6], "#16=PRESENTATION_STYLE_ASSIGNMENT((#15));");
    EXPECT_EQ(lines[7], "#17=STYLED_ITEM('color',(#16),#5);");
    EXPECT_EQ(lines[8], "#18=STYLED_ITEM('color',(#16),#6);");
    EXPECT_EQ(lines[16], "#26=STYLED_ITEM('color',(#25),#7);");
    EXPECT_EQ(lines[17], "#27=MECHANICAL_DESIGN_GEOMETRIC_PRESENTATION_REPRESENTATION('',(#17,#18,#26),#9);");
}

TEST(StepPart21Writer, AFileCutShortByAnErrorIsNotEnded) {
    std::ostringstream out;
    // The exception destroys the writer while the stack unwinds, and there its destructor must
    // leave out the closing lines it adds on a normal release. The stream is declared outside the
    // block so that the partial text can still be read.
    try {
        StepPart21Writer writer(out, "cut", FixedTime());
        writer.Point({1, 2, 3});
        throw std::runtime_error("disk gone");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(out.str().find("END-ISO-10303-21;"), std::string::npos);
}

TEST(StepPart21Writer, AStreamFailureIsAnErrorAndStopsTheWriter) {
    std::ostringstream out;
    StepPart21Writer writer(out, "bad", FixedTime());
    // The stream is broken after construction. By default it raises no exception of its own, so
    // the writer has to check its state and report the failure.
    out.setstate(std::ios::badbit);
    EXPECT_THROW(writer.Finish(), IoError);
    // After a failure further writing is refused with a different error than after a normal
    // Finish, which gives ObjectDisposedError.
    EXPECT_THROW(writer.Point({0, 0, 0}), InvalidOperationError);
}

}  // namespace
}  // namespace tessaly::exporting
