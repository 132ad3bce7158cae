/*
 * Writes small scenes as faceted STEP and IGES files and reads them back to check their contents.
 * The two readers handle only the layout these writers produce, not the formats in general. They
 * check numbering, references and line lengths as they go, and return entity counts and triangles
 * for the tests to compare. WriteBoth sends one scene through both writers, so the two results can
 * also be held against each other. Further tests cover refused input, failed writes and the lookup
 * of writers by file extension.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>

#include "export/MeshIgesWriter.h"
#include "export/MeshStepWriter.h"
#include "export/base/IgesFileWriter.h"
#include "platform/Exceptions.h"
#include "scene/loading/MeshFormatRegistry.h"
#include "scene/model/MeshScene.h"
#include "scene/presentation/Mesh3DAppearance.h"
#include "tests/TestSupport.h"
#include "tests/export/TestScenes.h"

namespace tessaly::exporting {
namespace {

using scene::MeshGeometry;
using scene::MeshNode;
using scene::MeshScene;
using scene::Vector3;
using Triangle = std::array<ExchangePoint, 3>;

using testscenes::Cube;
using testscenes::Mirror;
using testscenes::Tetrahedron;

// Sums the determinant of each triangle's corners, which is six times the signed volume of the
// tetrahedron it forms with the origin. For a closed surface the total is the enclosed volume,
// positive when the corners run counterclockwise seen from outside. For example, the corners
// (1,0,0), (0,1,0), (0,0,1) give 1, and so a volume of 1/6.
double SignedVolume(const std::vector<Triangle>& triangles) {
    double volume = 0;
    for (const auto& t : triangles) {
        const auto& [a, b, c] = t;
        volume += a.X * (b.Y * c.Z - b.Z * c.Y) - a.Y * (b.X * c.Z - b.Z * c.X) + a.Z * (b.X * c.Y - b.Y * c.X);
    }
    return volume / 6;
}

// What a faceted STEP file holds, read back from its text.
struct StepContent {
    std::map<std::string, int> Counts;  // entity name -> instances
    std::vector<Triangle> Triangles;    // from the poly loops
    // The face numbers of each CLOSED_SHELL. Open shells appear only in Counts, since the edge
    // check would not hold for them.
    std::vector<std::vector<int>> Shells;
    // Every line of the file, header included, without its line end.
    std::vector<std::string> Lines;
};

// Expects one instance per line and CRLF after each line. Instances are first collected by number;
// faces are resolved to coordinates once the whole file has been read.
StepContent ReadStep(const std::filesystem::path& path) {
    StepContent content;
    const std::string text = testing::ReadFile(path);
    EXPECT_TRUE(text.starts_with("ISO-10303-21;\r\n"));
    EXPECT_TRUE(text.ends_with("ENDSEC;\r\nEND-ISO-10303-21;\r\n"));
    std::map<int, ExchangePoint> points;
    std::map<int, std::array<int, 3>> loops;
    std::map<int, int> bounds, faces;  // bound -> loop, face -> bound
    std::size_t pos = 0;
    int expectedNumber = 1;
    while (pos < text.size()) {
        const std::size_t end = text.find("\r\n", pos);
        const std::string line = text.substr(pos, end - pos);
        pos = end + 2;
        content.Lines.push_back(line);
        if (!line.starts_with("#")) continue;
        const std::size_t equals = line.find('=');
        const int number = std::stoi(line.substr(1, equals - 1));
        // Instance numbers must start at 1 and leave no gap.
        EXPECT_EQ(number, expectedNumber++);
        EXPECT_TRUE(line.ends_with(");")) << line;
        // An instance made of several types has no single name to count, but it has taken its
        // number in the check above.
        if (line[equals + 1] == '(') continue;  // complex instance
        const std::size_t open = line.find('(', equals);
        const std::string type = line.substr(equals + 1, open - equals - 1);
        // Drops the closing bracket and semicolon: in "#7=F(#6);" the bracket opens at 4, the
        // length is 9, and 9 - 4 - 3 = 2 characters remain, "#6".
        const std::string args = line.substr(open + 1, line.size() - open - 3);
        ++content.Counts[type];
        std::vector<int> refs;
        // stoi stops at the first character that is no digit, so "#4,#5" yields 4 and then 5.
        // Quoted text is not recognised, so names used in these scenes must not contain the sign
        // '#'.
        for (std::size_t at = args.find('#'); at != std::string::npos; at = args.find('#', at + 1))
            refs.push_back(std::stoi(args.substr(at + 1)));
        if (type == "CARTESIAN_POINT") {
            double x, y, z;
            EXPECT_EQ(std::sscanf(args.c_str(), "'',(%lf,%lf,%lf)", &x, &y, &z), 3) << line;
            points[number] = {x, y, z};
        } else if (type == "POLY_LOOP") {
            // Loops are taken as triangles; at() throws if one has fewer than three corners.
            loops[number] = {refs.at(0), refs.at(1), refs.at(2)};
        } else if (type == "FACE_OUTER_BOUND") {
            bounds[number] = refs.at(0);
        } else if (type == "FACE") {
            faces[number] = refs.at(0);
        } else if (type == "CLOSED_SHELL") {
            content.Shells.push_back(refs);
        }
        // Every reference names an earlier instance.
        for (int r : refs) EXPECT_LT(r, number) << line;
    }
    // The map is ordered by instance number, so the triangles keep the order of the faces in the
    // file, and tests may rely on the first one.
    for (const auto& [face, bound] : faces) {
        const auto& loop = loops.at(bounds.at(bound));
        content.Triangles.push_back({points.at(loop[0]), points.at(loop[1]), points.at(loop[2])});
    }
    // A closed shell's faces pair every directed edge with its reverse.
    for (const auto& shell : content.Shells) {
        // Corners are compared by point number, so neighbouring faces must share their points.
        // Loops 1-2-3 and 2-1-4 meet in 1-2 and 2-1, which is right; if 1-2 occurred twice, one of
        // the faces would be turned the wrong way.
        std::map<std::pair<int, int>, int> edges;
        for (int face : shell) {
            const auto& loop = loops.at(bounds.at(faces.at(face)));
            for (int k = 0; k < 3; ++k) ++edges[{loop[k], loop[(k + 1) % 3]}];
        }
        for (const auto& [edge, count] : edges) {
            EXPECT_EQ(count, 1);
            EXPECT_EQ(edges.count({edge.second, edge.first}), 1u);
        }
    }
    return content;
}

// What a faceted IGES file holds: the entities' types and parameter lists.
struct IgesContent {
    std::vector<int> Types;
    // One list per entity, in the order of the directory pointers; the first item is the entity
    // type.
    std::vector<std::vector<std::string>> Parameters;
    std::vector<Triangle> Triangles;  // corners 00, 10, 01 of every patch
    int GlobalLines = 0;
};

// IGES lines are 80 columns wide. The section letter stands in column 73, index 72, and the line's
// number within the section follows it.
IgesContent ReadIges(const std::filesystem::path& path) {
    IgesContent content;
    const std::string text = testing::ReadFile(path);
    std::map<int, std::string> data;  // directory pointer -> parameter text
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find("\r\n", pos);
        const std::string line = text.substr(pos, end - pos);
        pos = end + 2;
        EXPECT_EQ(line.size(), 80u) << line;
        // A line of another length has been reported already and cannot be taken apart by columns.
        if (line.size() != 80) continue;
        if (line[72] == 'G') ++content.GlobalLines;
        // A directory entry takes two lines, and the odd one begins with the entity type in eight
        // columns.
        if (line[72] == 'D' && std::stoi(line.substr(73)) % 2 == 1)
            content.Types.push_back(std::stoi(line.substr(0, 8)));
        // Parameter text fills the first 64 columns, and the next eight name the directory entry
        // it belongs to. Lines with the same pointer are joined into one text.
        if (line[72] == 'P') data[std::stoi(line.substr(64, 8))] += line.substr(0, 64);
    }
    for (auto& [pointer, parameters] : data) {
        // The semicolon ends the parameters; only padding follows it.
        parameters = parameters.substr(0, parameters.find(';'));
        std::vector<std::string> items;
        std::size_t start = 0;
        for (std::size_t comma; (comma = parameters.find(',', start)) != std::string::npos; start = comma + 1)
            items.push_back(parameters.substr(start, comma - start));
        items.push_back(parameters.substr(start));
        if (items[0] == "128") {
            auto corner = [&](int k) {
                // The 21 values between the type and the first control point are 9 for sizes,
                // degrees and flags, 8 knots and 4 weights. Corner 2 therefore starts at item 1 +
                // 21 + 6 = 28.
                const std::size_t at =
                    1 + 21 + 3 * static_cast<std::size_t>(k);  // after the type, degrees, flags, knots, weights
                return ExchangePoint{std::stod(items[at]), std::stod(items[at + 1]), std::stod(items[at + 2])};
            };
            content.Triangles.push_back({corner(0), corner(1), corner(2)});
            // A triangle is stored as a four-cornered patch whose last two control points
            // coincide.
            EXPECT_EQ(corner(2), corner(3));
        }
        content.Parameters.push_back(std::move(items));
    }
    return content;
}

class FacetedWriters : public ::testing::Test {
protected:
    // Leaves the two paths in the fixture for the readers. Calling it again with the same stem
    // replaces the files, as happens for every row of the next test.
    void WriteBoth(const MeshScene& scene, const std::string& stem) {
        MeshWriteOptions options;
        stepPath = dir / (stem + ".step");
        igesPath = dir / (stem + ".igs");
        MeshStepWriter().Write(scene, stepPath.string(), options);
        MeshIgesWriter().Write(scene, igesPath.string(), options);
        EXPECT_TRUE(options.Companions.empty());
    }
    // Each test gets a fixture object of its own, and with it a fresh folder.
    testing::TempDir dir;
    std::filesystem::path stepPath, igesPath;
};

TEST_F(FacetedWriters, ClosedBodiesBecomeFacetedBrepsAndPatches) {
    // The points are the distinct corners, so a cube has 8 of them and two triangles on each of
    // its six sides. Mirroring reverses the turning of every triangle, which the writers have to
    // undo for the volume to stay positive.
    const struct {
        const char* name;
        std::shared_ptr<MeshGeometry> geometry;
        scene::Matrix4x4 transform;
        int points;
        int faces;
    } cases[] = {
        {"tetrahedron", Tetrahedron(), {}, 4, 4},
        {"cube", Cube(), {}, 8, 12},
        {"mirrored cube", Cube(), Mirror(), 8, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MeshScene scene;
        scene.Add(MeshNode(c.name, c.geometry, 0, false, c.transform));
        WriteBoth(scene, "solid");

        const StepContent step = ReadStep(stepPath);
        EXPECT_EQ(step.Counts.at("CARTESIAN_POINT"), c.points + 1);  // and the origin
        EXPECT_EQ(step.Counts.at("POLY_LOOP"), c.faces);
        EXPECT_EQ(step.Counts.at("FACE"), c.faces);
        EXPECT_EQ(step.Counts.at("CLOSED_SHELL"), 1);
        EXPECT_EQ(step.Counts.at("FACETED_BREP"), 1);
        EXPECT_EQ(step.Counts.count("OPEN_SHELL"), 0u);
        EXPECT_EQ(step.Counts.at("FACETED_BREP_SHAPE_REPRESENTATION"), 1);
        EXPECT_EQ(step.Counts.at("SHAPE_DEFINITION_REPRESENTATION"), 1);
        EXPECT_EQ(step.Counts.at("PRODUCT"), 1);
        ASSERT_EQ(step.Shells.size(), 1u);
        EXPECT_EQ(step.Shells[0].size(), static_cast<std::size_t>(c.faces));
        EXPECT_GT(SignedVolume(step.Triangles), 0);  // faces turn outward, mirrored or not

        const IgesContent iges = ReadIges(igesPath);
        // One colour entity comes first, then one patch for each triangle.
        std::vector<int> types(static_cast<std::size_t>(c.faces) + 1, 128);
        types[0] = 314;  // the part colour
        EXPECT_EQ(iges.Types, types);
        EXPECT_GT(SignedVolume(iges.Triangles), 0);
        EXPECT_NEAR(SignedVolume(iges.Triangles), SignedVolume(step.Triangles), 1e-12);
    }
}

TEST_F(FacetedWriters, PointsAreInTheZUpFrame) {
    MeshScene scene;
    scene.Add(MeshNode("t", Tetrahedron(), 0, false, scene::Matrix4x4::CreateTranslation({10, 20, 30})));
    WriteBoth(scene, "frame");
    const StepContent step = ReadStep(stepPath);
    // A scene point (x, y, z) is written as (x, -z, y), so the translation (10, 20, 30) turns up
    // as (10, -30, 20). Both formats must use the same frame.
    EXPECT_EQ(step.Triangles[0][0], (ExchangePoint{10, -30, 20}));
    const IgesContent iges = ReadIges(igesPath);
    EXPECT_EQ(iges.Triangles[0][0], (ExchangePoint{10, -30, 20}));
}

TEST_F(FacetedWriters, SceneWithoutTrianglesWritesAnEmptyShapeAndNoEntities) {
    MeshScene scene;
    auto lines = std::make_shared<MeshGeometry>();
    // Line geometry has no faces to write, yet both files must still be produced and readable.
    lines->Positions = {{0, 0, 0}, {1, 1, 1}};
    lines->PrimitiveKind = scene::MeshPrimitiveKind::Lines;
    scene.Add(MeshNode("edges", lines));
    WriteBoth(scene, "empty");
    const StepContent step = ReadStep(stepPath);
    EXPECT_EQ(step.Counts.at("SHAPE_REPRESENTATION"), 1);
    EXPECT_EQ(step.Counts.at("CARTESIAN_POINT"), 1);
    // Guards against the loop below passing simply because no line matched.
    bool found = false;
    for (const auto& line : step.Lines)
        if (line.find("=SHAPE_REPRESENTATION('empty',(#") != std::string::npos) {
            found = true;
            EXPECT_EQ(line, "#19=SHAPE_REPRESENTATION('empty',(#18),#9);");  // the origin placement only
        }
    EXPECT_TRUE(found);
    const IgesContent iges = ReadIges(igesPath);
    EXPECT_TRUE(iges.Types.empty());
}

TEST_F(FacetedWriters, BodiesWithoutUsableTrianglesAreSkipped) {
    MeshScene scene;
    auto sliver = std::make_shared<MeshGeometry>();
    // The last two corners coincide, so the only triangle has no area and the body has nothing to
    // write.
    sliver->Positions = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    sliver->Indices = {0, 1, 2};
    scene.Add(MeshNode("sliver", sliver));
    auto open = Tetrahedron();
    auto openGeometry = std::make_shared<MeshGeometry>(*open);
    // Cutting the 12 indices to 9 removes one of four triangles. The hole that is left makes the
    // body an open shell of three faces.
    openGeometry->Indices.resize(9);
    scene.Add(MeshNode("open", openGeometry));
    WriteBoth(scene, "mixed");
    const StepContent step = ReadStep(stepPath);
    EXPECT_EQ(step.Counts.at("OPEN_SHELL"), 1);  // the open body only; no empty shell
    EXPECT_EQ(step.Counts.at("SHELL_BASED_SURFACE_MODEL"), 1);
    EXPECT_EQ(step.Counts.count("FACETED_BREP"), 0u);
    EXPECT_EQ(step.Counts.at("FACE"), 3);
    const auto types = ReadIges(igesPath).Types;
    EXPECT_EQ(std::count(types.begin(), types.end(), 128), 3);
}

// Every body in its part colour: a material's, the vertex colours', or the view's surface colour.
TEST_F(FacetedWriters, PartColoursBecomeStylesAndColourDefinitions) {
    MeshScene scene;
    auto geometry = Tetrahedron();
    auto material = std::make_shared<scene::MeshMaterial>();
    material->BaseColor = {0.25f, 0.5f, 1, 1};
    geometry->Material = material;
    scene.Add(MeshNode("a", geometry));
    // Shares geometry and material with the first body, so it needs a style of its own but no new
    // colour. That is why four styled items go with only three colours.
    scene.Add(MeshNode("b", geometry, 0, false, scene::Matrix4x4::CreateTranslation({3, 0, 0})));
    auto painted = Tetrahedron();
    painted->Colors.assign(painted->Positions.size(), {0.5f, 0.25f, 0, 1});
    scene.Add(MeshNode("c", painted, 0, false, scene::Matrix4x4::CreateTranslation({6, 0, 0})));
    // Has neither material nor vertex colours and therefore takes the surface colour of the view.
    scene.Add(MeshNode("d", Tetrahedron(), 0, false, scene::Matrix4x4::CreateTranslation({9, 0, 0})));
    WriteBoth(scene, "colour");
    const StepContent step = ReadStep(stepPath);
    EXPECT_EQ(step.Counts.at("COLOUR_RGB"), 3);
    EXPECT_EQ(step.Counts.at("STYLED_ITEM"), 4);
    EXPECT_EQ(step.Counts.at("MECHANICAL_DESIGN_GEOMETRIC_PRESENTATION_REPRESENTATION"), 1);
    const IgesContent iges = ReadIges(igesPath);
    EXPECT_EQ(std::count(iges.Types.begin(), iges.Types.end(), 314), 3);
    // Four bodies of four triangles each.
    EXPECT_EQ(std::count(iges.Types.begin(), iges.Types.end(), 128), 16);
    // IGES gives colour parts in percent, so 0.25 becomes "25."; the trailing point marks a real
    // number.
    EXPECT_EQ(iges.Parameters[0], (std::vector<std::string>{"314", "25.", "50.", "100."}));
    std::vector<std::vector<std::string>> colours;
    for (const auto& parameters : iges.Parameters)
        if (parameters[0] == "314") colours.push_back(parameters);
    ASSERT_EQ(colours.size(), 3u);
    EXPECT_EQ(colours[1], (std::vector<std::string>{"314", "50.", "25.", "0."}));
    // Read from the current appearance instead of being written out, so the test does not depend
    // on which colour is set there.
    const scene::Vector4 surface = scene::Mesh3DAppearance::Current().SurfaceColor;
    EXPECT_EQ(colours[2][1], ExchangeWriter::Real(static_cast<double>(surface.X) * 100));
}

TEST_F(FacetedWriters, ProductIsNamedAfterTheFileWithoutItsLastExtension) {
    MeshScene scene;
    scene.Add(MeshNode("t", Tetrahedron()));
    // WriteBoth appends ".step" and ".igs". Only that last extension may fall away; ".rev2"
    // belongs to the name.
    WriteBoth(scene, "bracket.rev2");
    const StepContent step = ReadStep(stepPath);
    EXPECT_NE(step.Lines[3].find("FILE_NAME('bracket.rev2',"), std::string::npos);
    bool found = false;
    for (const auto& line : step.Lines)
        found = found || line.find("=PRODUCT('bracket.rev2','bracket.rev2','',(#3));") != std::string::npos;
    EXPECT_TRUE(found);
    // The name opens the first line of the IGES file, and the blank after it shows that nothing of
    // the extension follows.
    EXPECT_TRUE(testing::ReadFile(igesPath).starts_with("bracket.rev2 "));
}

TEST_F(FacetedWriters, NonFiniteCoordinatesAreRefusedAndLeaveNoFile) {
    MeshScene scene;
    // One sound body does not save the export: a coordinate that is not finite refuses the whole
    // scene, whereas a triangle without area is merely left out.
    scene.Add(MeshNode("good", Tetrahedron()));
    auto bad = Tetrahedron();
    auto badGeometry = std::make_shared<MeshGeometry>(*bad);
    badGeometry->Positions[3].Z = std::numeric_limits<float>::infinity();
    scene.Add(MeshNode("corrupt", badGeometry));
    const auto step = dir / "out.step";
    const auto iges = dir / "out.igs";
    // An older file under the same name shows whether a failed export destroys what was there
    // before.
    testing::WriteFile(step, "old step");
    MeshWriteOptions options;
    try {
        MeshStepWriter().Write(scene, step.string(), options);
        // Reached only if nothing was thrown. The message checked below must name the faulty body,
        // so that it can be found in a large scene.
        FAIL();
    } catch (const InvalidDataError& e) {
        EXPECT_NE(std::string(e.what()).find("'corrupt'"), std::string::npos);
    }
    EXPECT_THROW(MeshIgesWriter().Write(scene, iges.string(), options), InvalidDataError);
    EXPECT_EQ(testing::ReadFile(step), "old step");  // the existing file is untouched
    EXPECT_FALSE(std::filesystem::exists(iges));
    // No temporary file is left behind either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);
}

TEST_F(FacetedWriters, BlankPathsAreArgumentErrors) {
    MeshScene scene;
    MeshWriteOptions options;
    for (const char* path : {"", "   "}) {
        try {
            MeshStepWriter().Write(scene, path, options);
            FAIL();
        } catch (const ArgumentError& e) {
            // The error names the parameter at fault, for an empty path as well as for one made of
            // blanks.
            EXPECT_EQ(e.ParamName(), "filePath");
        }
        EXPECT_THROW(MeshIgesWriter().Write(scene, path, options), ArgumentError);
    }
    // A path that is well formed but lies in a missing folder counts as an input/output error, not
    // as a wrong argument.
    EXPECT_THROW(MeshStepWriter().Write(scene, (dir / "missing" / "x.step").string(), options), IoError);
}

TEST_F(FacetedWriters, WritersPlugIntoTheRegistry) {
    scene::MeshFormatRegistry registry;
    registry.Register(std::make_shared<MeshStepWriter>());
    registry.Register(std::make_shared<MeshIgesWriter>());
    // The extension is found regardless of case: the writer lists ".iges" in small letters.
    const auto writer = registry.WriterFor(".IGES");
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->Name(), "IGES");
    EXPECT_EQ(registry.WriterFor(".stp")->Name(), "STEP");
    MeshScene scene;
    scene.Add(MeshNode("t", Tetrahedron()));
    MeshWriteOptions options;
    writer->Write(scene, (dir / "through registry.iges").string(), options);
    const auto types = ReadIges(dir / "through registry.iges").Types;
    EXPECT_EQ(std::count(types.begin(), types.end(), 128), 4);
}

TEST_F(FacetedWriters, WriterIdentity) {
    EXPECT_EQ(MeshStepWriter().Name(), "STEP");
    EXPECT_EQ(MeshStepWriter().Extensions(), (std::vector<std::string>{".step", ".stp"}));
    EXPECT_EQ(MeshIgesWriter().Name(), "IGES");
    EXPECT_EQ(MeshIgesWriter().Extensions(), (std::vector<std::string>{".igs", ".iges"}));
    EXPECT_EQ(MeshIgesWriter().DisplayName(".iges"), "IGES");
    EXPECT_FALSE(MeshIgesWriter().HasBinaryForm());
}

TEST(MeshIgesWriterTriangles, SkipsDegenerateAndIncompleteTriples) {
    IgesFileWriter iges("t");
    // Point 3 repeats point 1. Of the index triples, 0 1 2 is sound, 0 1 3 has two corners in one
    // place, 0 5 1 points past the four points, and the closing 2 1 is incomplete. So one patch
    // remains, and without a colour no colour entity is added to the count.
    const std::vector<ExchangePoint> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}};
    const std::vector<std::int32_t> indices = {0, 1, 2, 0, 1, 3, 0, 5, 1, 2, 1};
    MeshIgesWriter::Triangles(iges, points, indices, 0, std::nullopt);
    EXPECT_EQ(iges.EntityCount(), 1);
}

}  // namespace
}  // namespace tessaly::exporting
