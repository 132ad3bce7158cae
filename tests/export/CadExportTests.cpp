/*
 * Checks how MeshCadExporter turns a mesh scene into a CadDocument and into DXF or DWG files. Many
 * tests call Build and look at the layers, entities, colours and header in memory, while others
 * export to a folder and read the bytes, ask ezdxf through Python, or compare a LibreCAD
 * screenshot with a picture drawn here. In the options, Format 0 is text DXF, 1 binary DXF and 2
 * DWG; Content 0 gives polyface meshes and 1 the flat projected view. The flat tests repeat the
 * projection themselves, so their camera, picture size and outline settings must stay in step with
 * the exporter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <variant>
#include <vector>

#include "export/MeshCadExporter.h"
#include "export/MeshProjection.h"
#include "export/cad/CadWriter.h"
#include "platform/Exceptions.h"
#include "scene/model/MeshScene.h"
#include "tests/TestSupport.h"
#include "tests/cad/DxfProbe.h"
#include "tests/cad/LibreCad.h"
#include "tests/export/DrawingScenes.h"
#include "tests/export/ReadBack.h"
#include "tests/export/TestScenes.h"

namespace tessaly::exporting {
namespace {

using cad::CadDocument;
using cad::CadPolyfaceMesh;
using cad::CadVersion;
using scene::Vector3;

// The pointers look into the document's own entities, so the document must be a named object that
// outlives the result. They keep the entity order, which tests use to match meshes with scene
// nodes.
std::vector<const CadPolyfaceMesh*> Meshes(const CadDocument& document) {
    std::vector<const CadPolyfaceMesh*> meshes;
    for (const auto& entity : document.Entities())
        if (const auto* mesh = std::get_if<CadPolyfaceMesh>(&entity)) meshes.push_back(mesh);
    return meshes;
}

std::vector<std::string> LayerNames(const CadDocument& document) {
    std::vector<std::string> names;
    for (const auto& layer : document.Layers()) names.push_back(layer.Name);
    return names;
}

// A node with this geometry has no triangles, so tests use it to show that the exporter leaves
// such nodes out.
std::shared_ptr<scene::MeshGeometry> LineGeometry() {
    auto g = std::make_shared<scene::MeshGeometry>();
    g->Positions = {{0, 0, 0}, {1, 1, 1}};
    g->Indices = {0, 1};
    g->PrimitiveKind = scene::MeshPrimitiveKind::Lines;
    return g;
}

// Outlines drawn over the filled surfaces, so a flat drawing has both lines and hatches.
MeshOutlineOptions OutlinesOverSurfaces() {
    MeshOutlineOptions outline;
    outline.OverSurfaces = true;
    return outline;
}

TEST(CadExportTests, VersionTable) {
    struct Case {
        int Format, Index;
        CadVersion Version;
    };
    // Where DWG lacks a version that DXF has, the next one up is taken: index 0 gives AC1009 in
    // DXF but AC1015 in DWG, and index 3 gives AC1021 but AC1024. An index outside the table, such
    // as 99 or -1, gives AC1032.
    for (auto c : {Case{0, 0, CadVersion::AC1009}, Case{1, 0, CadVersion::AC1009}, Case{2, 0, CadVersion::AC1015},
                   Case{0, 1, CadVersion::AC1015}, Case{2, 1, CadVersion::AC1015}, Case{0, 2, CadVersion::AC1018},
                   Case{0, 3, CadVersion::AC1021}, Case{2, 3, CadVersion::AC1024}, Case{0, 4, CadVersion::AC1024},
                   Case{0, 5, CadVersion::AC1027}, Case{2, 5, CadVersion::AC1027}, Case{0, 6, CadVersion::AC1032},
                   Case{2, 99, CadVersion::AC1032}, Case{0, -1, CadVersion::AC1032}}) {
        MeshCadOptions options;
        options.Format = c.Format;
        options.VersionIndex = c.Index;
        EXPECT_EQ(MeshCadExporter::ResolveVersion(options), c.Version) << c.Format << " " << c.Index;
    }
}

// The version each index writes, read from the files: DXF's $ACADVER and DWG's leading code.
TEST(CadExportTests, FilesCarryTheVersionOfTheirIndex) {
    tessaly::testing::TempDir dir;
    auto scene = drawingscenes::CubeScene();
    for (int format : {0, 2})
        for (int index = 0; index <= 6; ++index) {
            MeshCadOptions options;
            options.Format = format;
            options.VersionIndex = index;
            // The name has no extension, so the kind of file must come from Format alone. The same
            // path is written again on each pass, which also needs Export to replace an existing
            // file.
            const auto path = dir / "drawing";
            MeshCadExporter::Export(*scene, options, path.string());
            const auto bytes = tessaly::testing::ReadFile(path);
            const std::string code(cad::VersionCode(MeshCadExporter::ResolveVersion(options)));
            // A DWG file starts with its six-character code. In text DXF the code is the value of
            // group 1 right after the $ACADVER name, and the search string includes the line ends
            // so that a longer value cannot match.
            if (format == 2)
                EXPECT_EQ(bytes.substr(0, 6), code) << index;
            else
                EXPECT_NE(bytes.find("$ACADVER\r\n  1\r\n" + code + "\r\n"), std::string::npos) << index;
        }
}

TEST(CadExportTests, LayerNamesAreSanitisedAndUnique) {
    struct Case {
        const char* Name;
        const char* Layer;
    };
    // A character that a layer name cannot hold becomes one underscore, outer blanks are trimmed,
    // and a name with nothing left becomes MODEL. The next-line character is two bytes in UTF-8
    // but still gives a single underscore, while other non-ASCII letters stay as they are.
    for (auto c : {Case{"a/b:c", "a_b_c"}, Case{"  Bracket  ", "Bracket"}, Case{"", "MODEL"}, Case{" \t ", "MODEL"},
                   Case{"<>/\\\":;?*|,=`", "_____________"}, Case{"tab\there", "tab_here"},
                   Case{"next\xC2\x85line", "next_line"}, Case{"Ärger", "Ärger"}})
        EXPECT_EQ(MeshCadExporter::Sanitize(c.Name), c.Layer) << c.Name;

    scene::MeshScene scene;
    for (const char* name : {"Bracket", "bracket", "", "", "a/b:c", "a_b_c", "a_b_c_1"})
        scene.Add(scene::MeshNode(name, testscenes::Tetrahedron()));
    scene.Add(scene::MeshNode("lines", LineGeometry()));  // adds nothing
    auto document = MeshCadExporter::Build(scene, MeshCadOptions{});
    // Names are compared without regard to case and after sanitising, and a taken name gets a
    // number: bracket clashes with Bracket and becomes bracket_1. The node a/b:c takes a_b_c, so
    // the node a_b_c moves to a_b_c_1, and the node really called a_b_c_1 has to become a_b_c_1_1.
    EXPECT_EQ(LayerNames(document), (std::vector<std::string>{"0", "Bracket", "bracket_1", "MODEL", "MODEL_1", "a_b_c",
                                                              "a_b_c_1", "a_b_c_1_1"}));
    auto meshes = Meshes(document);
    ASSERT_EQ(meshes.size(), 7u);
    // Layer 0 is the drawing's standard layer, so the first node's mesh is on layer 1.
    for (std::size_t i = 0; i < meshes.size(); ++i) EXPECT_EQ(meshes[i]->Layer, static_cast<std::int32_t>(i + 1));
}

TEST(CadExportTests, EntityColours) {
    auto rgb = [](scene::Vector4 c) { return *MeshCadExporter::EntityColor(c, false).TrueColor; };
    // Channels are clamped to 0..1, scaled by 255 and rounded: 0.5 is 127.5 and gives 128, 0.2
    // gives 51, 2 gives 255 and -1 gives 0. NaN has to be caught as well and counts as 0, since
    // converting it to an integer is undefined.
    EXPECT_EQ(rgb({1, 0.5f, std::numeric_limits<float>::quiet_NaN(), 1}), (cad::CadRgb{255, 128, 0}));
    EXPECT_EQ(rgb({2, -1, 0.2f, 1}), (cad::CadRgb{255, 0, 51}));
    // Monochrome drops the true colour altogether, because a reader that finds one would use it in
    // place of the palette index.
    auto mono = MeshCadExporter::EntityColor({1, 0, 0, 1}, true);
    EXPECT_EQ(mono.Index, 7);
    EXPECT_FALSE(mono.TrueColor);
}

// Each part's polyface meshes and layer take the part's colour, as the view draws it.
TEST(CadExportTests, MeshesAreDrawnInTheirPartColours) {
    auto scene = drawingscenes::AssemblyScene();
    const auto document = MeshCadExporter::Build(*scene, MeshCadOptions{});
    const auto meshes = Meshes(document);
    ASSERT_EQ(meshes.size(), 3u);
    for (std::size_t n = 0; n < 3; ++n) {
        // The first vertex colour stands for the whole part. The mesh order must follow the node
        // order here, as n indexes both.
        const auto expected = MeshCadExporter::EntityColor(scene->Nodes()[n].Geometry->Colors.front(), false);
        EXPECT_EQ(meshes[n]->Color, expected) << scene->Nodes()[n].Name;
        EXPECT_EQ(document.Layers()[static_cast<std::size_t>(meshes[n]->Layer)].Color, expected);
    }
}

// A Z-up part must stand up in CAD: world (x, y, z) is written (x, -z, y), like the other CAD
// exchange outputs; inches divide by 25.4.
TEST(CadExportTests, MeshesUseTheExchangeFrameAndUnits) {
    auto g = std::make_shared<scene::MeshGeometry>();
    g->Positions = {{25.4f, 50.8f, -76.2f}, {0, 0, 0}, {0, 25.4f, 0}};
    g->Indices = {0, 1, 2};
    scene::MeshScene scene;
    // The node moves its geometry by 25.4 along z, so the test fails if the exporter writes local
    // positions. The corners then lie at (25.4, 50.8, -50.8), (0, 0, 25.4) and (0, 25.4, 25.4) in
    // the world, which gives (25.4, 50.8, 50.8), (0, -25.4, 0) and (0, -25.4, 25.4) in the
    // drawing.
    scene.Add(scene::MeshNode("part", g, 0, false, scene::Matrix4x4::CreateTranslation({0, 0, 25.4f})));
    for (int units : {0, 1}) {
        MeshCadOptions options;
        options.Units = units;
        auto document = MeshCadExporter::Build(scene, options);
        const double s = units == 1 ? 1 / 25.4 : 1;
        // The header must name the unit that the coordinates were scaled to, 1 for inches and 4
        // for millimetres, or a CAD program would insert the drawing at the wrong size.
        EXPECT_EQ(document.Header.InsUnits, units == 1 ? 1 : 4);
        auto meshes = Meshes(document);
        ASSERT_EQ(meshes.size(), 1u);
        const auto& v = meshes[0]->Vertices[0];
        EXPECT_NEAR(v.X, 25.4 * s, 1e-5);
        EXPECT_NEAR(v.Y, 50.8 * s, 1e-5);  // -z of the translated corner: -(-76.2 + 25.4)
        EXPECT_NEAR(v.Z, 50.8 * s, 1e-5);
        ASSERT_TRUE(document.Header.ExtMin && document.Header.ExtMax);
        EXPECT_NEAR(document.Header.ExtMin->Y, -25.4 * s, 1e-5);
        EXPECT_NEAR(document.Header.ExtMax->Y, 50.8 * s, 1e-5);
        EXPECT_NEAR(document.Header.ExtMax->Z, 50.8 * s, 1e-5);
        // Top view of the exchange frame: the viewport frames x and y with a margin.
        const auto* viewport = document.ActiveViewport();
        // The drawing's y runs from -25.4 to 50.8, a height of 76.2 with its middle at 12.7, and
        // the view adds a tenth. Its x runs from 0 to 25.4, so the aspect ratio is 1/3, the same
        // in both units.
        EXPECT_NEAR(viewport->ViewHeight, 76.2 * s * 1.1, 1e-5);
        EXPECT_NEAR(viewport->AspectRatio, 25.4 / 76.2, 1e-6);
        EXPECT_NEAR(viewport->Center.Y, 12.7 * s, 1e-5);
    }
}

// 40,000 triangles over 20,000 vertices: the 16-bit face records need more than one mesh.
TEST(CadExportTests, LargeMeshesAreSplitWithinTheLimits) {
    constexpr int vertices = 20000, triangles = 40000;
    auto g = std::make_shared<scene::MeshGeometry>();
    // The x of a vertex is its own number, which a float holds exactly at this size. A face can so
    // be traced back to its source vertices even after the exporter has renumbered them for a
    // split mesh.
    for (int i = 0; i < vertices; ++i) g->Positions.push_back({float(i), float(i % 7), float(i % 11)});
    for (int t = 0; t < triangles; ++t)
        g->Indices.insert(g->Indices.end(), {t % vertices, (t + 1) % vertices, (t + 2) % vertices});
    scene::MeshScene scene;
    scene.Add(scene::MeshNode("big", g));
    auto document = MeshCadExporter::Build(scene, MeshCadOptions{});
    auto meshes = Meshes(document);
    // The face limit makes the cut: 40,000 triangles become 32,000 and 8,000. The 20,000 vertices
    // alone would have fitted into one mesh.
    ASSERT_EQ(meshes.size(), 2u);
    std::size_t faces = 0;
    for (const auto* mesh : meshes) {
        EXPECT_LE(mesh->Vertices.size(), 32000u);
        EXPECT_LE(mesh->Faces.size(), 32000u);
        EXPECT_EQ(mesh->Layer, 1);
        // Every face gives back the triangle it came from.
        for (const auto& face : mesh->Faces) {
            // The counter runs on across both meshes, so the second must start with triangle
            // 32,000 and the source order must hold throughout.
            int t = static_cast<int>(faces++);
            // Face records number their vertices from 1 within their own mesh, hence the -1.
            const auto& a = mesh->Vertices[static_cast<std::size_t>(face.A - 1)];
            const auto& c = mesh->Vertices[static_cast<std::size_t>(face.C - 1)];
            ASSERT_EQ(a.X, t % vertices);
            ASSERT_EQ(c.X, (t + 2) % vertices);
            // The drawing's y is the negated world z, and z was set to the vertex number modulo
            // 11.
            ASSERT_EQ(c.Y, -double((t + 2) % vertices % 11));
        }
    }
    EXPECT_EQ(faces, std::size_t(triangles));
    EXPECT_EQ(meshes[0]->Faces.size(), 32000u);
}

TEST(CadExportTests, MonochromeUsesColourSeven) {
    auto scene = drawingscenes::AssemblyScene();
    // Runs both contents because meshes, lines and hatches get their colours separately. The
    // outlines add lines to the flat drawing, so the check below covers them too.
    for (int content : {0, 1}) {
        MeshCadOptions options;
        options.Monochrome = true;
        options.Content = content;
        options.Outline = OutlinesOverSurfaces();
        auto document = MeshCadExporter::Build(*scene, options);
        EXPECT_GT(document.Entities().size(), 2u);
        for (const auto& layer : document.Layers()) EXPECT_EQ(layer.Color, cad::CadColor::FromIndex(7)) << layer.Name;
        for (const auto& entity : document.Entities())
            std::visit([](const auto& e) { EXPECT_EQ(e.Color, cad::CadColor::FromIndex(7)); }, entity);
    }
}

TEST(CadExportTests, FlatViewWithoutAFieldOfViewIsEmpty) {
    auto scene = drawingscenes::CubeScene();
    for (int which : {0, 1}) {
        MeshCadOptions options;
        options.Content = 1;
        // The side of the flat picture is 2 * distance * tan(angle / 2), so a zero in either
        // factor leaves a picture of no size. Build must then give up the view before it maps
        // points with that size.
        options.Camera = scene::Mesh3DCamera::ForScene(scene.get());
        (which == 0 ? options.Camera->FieldOfView : options.Camera->Distance) = 0;
        auto document = MeshCadExporter::Build(*scene, options);
        EXPECT_EQ(document.FindLayer("VIEW"), -1);
        EXPECT_TRUE(document.Entities().empty());
        // Neither a layer nor extents are written, and the viewport keeps the height of a newly
        // made document instead of shrinking to 0.
        EXPECT_FALSE(document.Header.ExtMin);
        EXPECT_EQ(document.ActiveViewport()->ViewHeight, CadDocument().ActiveViewport()->ViewHeight);
    }
}

TEST(CadExportTests, FlatViewMapsThePictureOntoTheDrawing) {
    auto scene = drawingscenes::AssemblyScene();
    MeshCadOptions options;
    options.Content = 1;
    options.Units = 1;
    options.Outline = OutlinesOverSurfaces();
    options.Camera = drawingscenes::CameraFor(*scene, drawingscenes::View::Front);
    auto document = MeshCadExporter::Build(*scene, options);
    // The exporter changes the given camera through FlatCamera before it projects, so the
    // comparison has to do the same.
    const auto flat = MeshCadExporter::FlatCamera(*options.Camera);
    // The side of the square that the view covers at the camera's distance, in inches because
    // Units is 1. The picture of 2048 by 2048 is scaled to this square, so one pixel is d / 2048.
    const double d = 2 * flat.Distance * std::tan(flat.FieldOfView / 2.0) / 25.4;
    auto projection = MeshProjection::Project(scene.get(), &flat, 2048, 2048, &*options.Outline, false);

    auto view = document.FindLayer("VIEW");
    ASSERT_GE(view, 0);
    std::size_t lines = 0, hatches = 0;
    // The strongest channel of each fill: shaded, a fill keeps the hue of its part.
    std::set<int> hues;
    for (const auto& entity : document.Entities()) {
        if (const auto* line = std::get_if<cad::CadLine>(&entity)) {
            ++lines;
            // The small margin allows for rounding at the border. Both ends must lie in the square
            // from 0 to d and flat on z = 0.
            for (const auto& p : {line->Start, line->End}) {
                EXPECT_TRUE(p.X >= -1e-9 && p.X <= d + 1e-9 && p.Y >= -1e-9 && p.Y <= d + 1e-9 && p.Z == 0);
            }
        } else if (const auto* hatch = std::get_if<cad::CadHatch>(&entity)) {
            // Later entities are drawn over earlier ones, so the fills have to come first for the
            // outlines to stay visible.
            EXPECT_EQ(lines, 0u) << "a fill after an outline hides it";
            ++hatches;
            EXPECT_EQ(hatch->Seeds, (std::vector<cad::CadPoint2>{{0, 0}}));
            ASSERT_TRUE(hatch->Color.TrueColor) << "a fill in a palette colour only";
            const cad::CadRgb rgb = *hatch->Color.TrueColor;
            // Gives 0 for red, 1 for green and 2 for blue: (200, 40, 40) is 0 and (30, 90, 60) is
            // 1. Shading changes the brightness of a fill but not its strongest channel. A grey
            // would fall through to 2.
            hues.insert(rgb.R > rgb.G && rgb.R > rgb.B ? 0 : rgb.G > rgb.B ? 1 : 2);
        }
        std::visit([view](const auto& e) { EXPECT_EQ(e.Layer, view); }, entity);
    }
    EXPECT_EQ(lines, projection.EdgeLines().size() + projection.Lines().size());
    EXPECT_GT(projection.Shapes().size(), 0u);
    // One hatch per projected shape, with the check above making sure that there are shapes to
    // count.
    EXPECT_EQ(hatches, projection.Shapes().size());
    // The red base, the green post and the blue plate.
    EXPECT_EQ(hues, (std::set<int>{0, 1, 2}));
    // The first outline, mapped: x scaled, y turned up from the bottom edge.
    const auto& first = std::get<cad::CadLine>(document.Entities()[hatches + projection.Lines().size()]);
    // The drawing holds the fills, then the projection's Lines, then its EdgeLines, so skipping
    // the first two groups leads to the first edge line. The picture's y runs down and the
    // drawing's y runs up: pixel row 0 is mapped to d and row 2048 to 0.
    const auto& edge = projection.EdgeLines().front();
    EXPECT_NEAR(first.Start.X, edge.A.X * d / 2048, 1e-9);
    EXPECT_NEAR(first.Start.Y, (2048 - edge.A.Y) * d / 2048, 1e-9);

    ASSERT_TRUE(document.Header.ExtMax);
    // The extents are the whole picture square, not the box around the entities, so empty space
    // around the parts is kept. The viewport is centred on that square, with a tenth added to its
    // height.
    EXPECT_NEAR(document.Header.ExtMax->X, d, 1e-9);
    EXPECT_EQ(*document.Header.ExtMin, (cad::CadPoint3{0, 0, 0}));
    EXPECT_NEAR(document.ActiveViewport()->Center.X, d / 2, 1e-9);
    EXPECT_NEAR(document.ActiveViewport()->ViewHeight, d * 1.1, 1e-9);
    EXPECT_EQ(document.ActiveViewport()->AspectRatio, 1);
}

TEST(CadExportTests, SummaryInformationFromMetadata) {
    MeshCadOptions options;
    options.Metadata = MeshExportMetadata{};
    options.Metadata->Title = "Gear";
    options.Metadata->Creator = "Modeller 3";
    options.Metadata->Producer = "Tessaly";
    options.Metadata->Created = common::DateTime(2020, 1, 2, 3, 4, 5);
    auto document = MeshCadExporter::Build(*drawingscenes::CubeScene(), options);
    const auto& info = document.SummaryInfo;
    EXPECT_EQ(info.Title, "Gear");
    // The creator is written to the comments and to a custom property, and must not turn up as the
    // author.
    EXPECT_EQ(info.Author, "");
    EXPECT_EQ(info.Comments, "Modeller 3");
    EXPECT_EQ(info.CustomProperties,
              (std::vector<cad::CadCustomProperty>{{"Creator", "Modeller 3"}, {"Producer", "Tessaly"}}));
    EXPECT_EQ(info.Created, common::DateTime(2020, 1, 2, 3, 4, 5));
    // The metadata gives no time of change, so this stays at the time the document was made, which
    // is later than the Created value from 2020.
    EXPECT_GT(info.Modified, info.Created);  // kept at the document's own time
}

TEST(CadExportTests, PreviewGoesOnlyToDrawingsThatCanHoldIt) {
    MeshCadOptions options;
    // The start of a PNG signature is enough here, because the bytes must come back unchanged. The
    // default DXF format gets no preview; the same options with DWG do.
    options.Preview = {0x89, 'P', 'N', 'G'};
    EXPECT_FALSE(MeshCadExporter::Build(*drawingscenes::CubeScene(), options).Preview);
    options.Format = 2;
    auto preview = MeshCadExporter::Build(*drawingscenes::CubeScene(), options).Preview;
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->Type, cad::CadPreviewType::Png);
    EXPECT_TRUE(preview->Header.empty());
    EXPECT_EQ(preview->Data, options.Preview);
}

TEST(CadExportTests, ExportSeparateWritesOneFilePerTriangleNode) {
    tessaly::testing::TempDir dir;
    scene::MeshScene scene;
    scene.Add(scene::MeshNode("lines", LineGeometry()));
    scene.Add(scene::MeshNode("part", testscenes::Cube()));
    std::vector<std::pair<std::string, int>> calls;
    // The callback chooses the path for a node. The line node is left out before the callback is
    // asked and takes no number, so the part that follows it still gets index 0.
    MeshCadExporter::ExportSeparate(scene, MeshCadOptions{}, [&](const scene::MeshNode& node, int index) {
        calls.emplace_back(node.Name, index);
        return (dir / (node.Name + ".dxf")).string();
    });
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, int>>{{"part", 0}}));
    auto text = tessaly::testing::ReadFile(dir / "part.dxf");
    EXPECT_NE(text.find("\r\npart\r\n"), std::string::npos);
    // Counting the folder's entries shows that nothing was written for the line node.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);
    // A missing callback and a blank path are refused with different errors, ArgumentNullError and
    // ArgumentError.
    EXPECT_THROW(MeshCadExporter::ExportSeparate(scene, MeshCadOptions{}, nullptr), ArgumentNullError);
    EXPECT_THROW(MeshCadExporter::Export(scene, MeshCadOptions{}, std::string("  ")), ArgumentError);
}

TEST(CadExportTests, AnEmptyPathLeavesTheNodeOutAndKeepsTheNumbering) {
    tessaly::testing::TempDir dir;
    scene::MeshScene scene;
    scene.Add(scene::MeshNode("first", testscenes::Cube()));
    scene.Add(scene::MeshNode("second", testscenes::Cube()));
    std::vector<int> indices;
    MeshCadExporter::ExportSeparate(scene, MeshCadOptions{}, [&](const scene::MeshNode& node, int index) {
        indices.push_back(index);
        // An empty path skips the file but uses up the index, unlike a node without triangles: the
        // first cube takes 0 and writes nothing, and the second still gets 1.
        return node.Name == "first" ? std::string() : (dir / (node.Name + ".dxf")).string();
    });
    EXPECT_EQ(indices, (std::vector<int>{0, 1}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);
    EXPECT_TRUE(std::filesystem::exists(dir / "second.dxf"));
}

// The assembly at every version index in one DXF form: ezdxf's auditor finds nothing and the
// layers, entity counts and extents come back.
void CheckEveryVersion(const std::string& python, int content, int format) {
    // Exports one file per version index, hands them to a single probe run and compares each
    // result with values worked out from the scene. An ASSERT in this helper returns from the
    // helper alone, so a caller that checks two forms still goes on to the second.
    tessaly::testing::TempDir dir;
    auto scene = drawingscenes::AssemblyScene();
    struct File {
        std::filesystem::path Path;
        MeshCadOptions Options;
    };
    std::vector<File> files;
    for (int index = 0; index <= 6; ++index) {
        MeshCadOptions options;
        options.Content = content;
        options.VersionIndex = index;
        options.Format = format;
        options.Outline = OutlinesOverSurfaces();
        files.push_back({dir / (std::to_string(index) + ".dxf"), options});
        MeshCadExporter::Export(*scene, options, files.back().Path.string());
    }
    std::vector<std::filesystem::path> paths;
    for (const auto& f : files) paths.push_back(f.Path);
    auto results = cad::probe::ProbeDxf(python, paths);
    // The results are matched to the files by position, so the counts must agree before the loop
    // indexes both.
    ASSERT_EQ(results.size(), files.size());

    // The options hold no camera, so the expected values start from the one ForScene gives. The
    // counts and the size d agree as long as the exporter falls back to the same camera.
    const auto camera = MeshCadExporter::FlatCamera(scene::Mesh3DCamera::ForScene(scene.get()));
    const auto projection =
        MeshProjection::Project(scene.get(), &camera, 2048, 2048, &*files[0].Options.Outline, false);
    // Without this, the hatch counts below could agree at 0.
    ASSERT_GT(projection.Shapes().size(), 0u);
    const double d = 2 * camera.Distance * std::tan(camera.FieldOfView / 2.0);
    const auto bounds = scene->Bounds();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& r = results[i];
        const auto& options = files[i].Options;
        SCOPED_TRACE(files[i].Path.filename().string());
        ASSERT_FALSE(r.contains("error")) << r.dump();
        if (r.contains("recover_errors")) {
            EXPECT_EQ(r["recover_errors"].size(), 0u) << r["recover_errors"].dump();
        }
        EXPECT_EQ(r["audit_errors"].size(), 0u) << r["audit_errors"].dump();
        EXPECT_EQ(r["version"], cad::VersionCode(MeshCadExporter::ResolveVersion(options)));
        // Index 0 is AC1009 in DXF, a version that has no HATCH entity. Its flat drawing therefore
        // holds the outlines without the fills.
        const bool hatches = options.VersionIndex != 0;
        if (options.Content == 0) {
            for (const char* layer : {"base", "post", "plate"}) EXPECT_TRUE(r["layers"].contains(layer)) << layer;
            EXPECT_FALSE(r["layers"].contains("VIEW"));
            // Compares the whole table, so a stray entity of another type fails too. The outline
            // option is set here as well and must add nothing to a drawing of meshes.
            EXPECT_EQ(r["counts"], (nlohmann::json{{"POLYLINE", 3}}));
            std::map<std::string, std::int64_t> faces;
            // Adds up the faces by layer, because a part may be split over several polylines.
            for (const auto& p : r["polyfaces"]) faces[p["layer"]] += p["faces"].get<std::int64_t>();
            for (std::size_t n = 0; n < 3; ++n) {
                const auto& node = scene->Nodes()[n];
                EXPECT_EQ(faces[node.Name], node.Geometry->TriangleCount()) << node.Name;
            }
            // True colours (from AC1018 on) in the colour of each part.
            if (options.VersionIndex >= 2) {
                for (const auto& p : r["polyfaces"]) {
                    const std::string layer = p["layer"];
                    for (const auto& node : scene->Nodes()) {
                        if (node.Name != layer) continue;
                        // The probe gives the true colour as one integer, so the expected colour
                        // is packed the same way before the comparison.
                        const auto rgb = *MeshCadExporter::EntityColor(node.Geometry->Colors.front(), false).TrueColor;
                        EXPECT_EQ(p["true_color"], cad::CadColor::Packed(rgb)) << layer;
                    }
                }
            }
            // The world box turned into the drawing's frame. Negating z swaps its ends, so the
            // lowest y comes from the greatest z: a z range of 2 to 10 becomes a y range of -10 to
            // -2.
            const std::vector<double> lo{bounds.Min.X, -bounds.Max.Z, bounds.Min.Y},
                hi{bounds.Max.X, -bounds.Min.Z, bounds.Max.Y};
            for (int k = 0; k < 3; ++k) {
                // The header's extents are written by the exporter, while bounds is what ezdxf
                // finds from the entities. Checking both shows that the header agrees with the
                // content.
                EXPECT_NEAR(r["$EXTMIN"][k].get<double>(), lo[k], 1e-5);
                EXPECT_NEAR(r["$EXTMAX"][k].get<double>(), hi[k], 1e-5);
                EXPECT_NEAR(r["bounds"][0][k].get<double>(), lo[k], 1e-5);
                EXPECT_NEAR(r["bounds"][1][k].get<double>(), hi[k], 1e-5);
            }
        } else {
            EXPECT_TRUE(r["layers"].contains("VIEW"));
            EXPECT_EQ(r["counts"]["LINE"].get<std::size_t>(),
                      projection.EdgeLines().size() + projection.Lines().size());
            EXPECT_EQ(r["counts"].value("HATCH", std::size_t(0)), hatches ? projection.Shapes().size() : 0u);
            EXPECT_EQ(r["per_layer"].size(), 1u);
            // The header gives the full picture square, while the entities need only lie within
            // it, so bounds is checked as a range.
            EXPECT_NEAR(r["$EXTMAX"][0].get<double>(), d, 1e-6);
            EXPECT_NEAR(r["$EXTMAX"][1].get<double>(), d, 1e-6);
            for (int k = 0; k < 2; ++k) {
                EXPECT_GE(r["bounds"][0][k].get<double>(), -1e-9);
                EXPECT_LE(r["bounds"][1][k].get<double>(), d + 1e-9);
            }
        }
    }
}

TEST(CadExportTests, EzdxfReadsMeshesOfEveryVersion) {
    TESSALY_REQUIRE_EZDXF(python);
    // The same meshes in text DXF, then in binary DXF.
    CheckEveryVersion(python, 0, 0);
    CheckEveryVersion(python, 0, 1);
}

TEST(CadExportTests, EzdxfReadsFlatTextDrawingsOfEveryVersion) {
    TESSALY_REQUIRE_EZDXF(python);
    CheckEveryVersion(python, 1, 0);
}

TEST(CadExportTests, EzdxfReadsFlatBinaryDrawingsOfEveryVersion) {
    TESSALY_REQUIRE_EZDXF(python);
    CheckEveryVersion(python, 1, 1);
}

// Our own rasterisation of a flat drawing's hatches, in their order, on LibreCAD's black ground:
// the drawing's extent [min, max] fills the picture at `scale` pixels a unit, Y up.
struct Raster {
    // Pixels are stored row by row from the top, so in a picture 3 wide the pixel (2, 1) is at 1 *
    // 3 + 2 = 5. At does not check its arguments.
    int Width = 0, Height = 0;
    std::vector<std::array<int, 3>> Rgb;
    const std::array<int, 3>& At(int x, int y) const { return Rgb[static_cast<std::size_t>(y) * Width + x]; }
};

// Falls back to the palette for a hatch without a true colour, so the result can be compared with
// screen pixels in both cases.
std::array<int, 3> HatchColour(const cad::CadHatch& hatch) {
    const cad::CadRgb rgb =
        hatch.Color.TrueColor ? *hatch.Color.TrueColor : cad::CadColor::PaletteColor(hatch.Color.Index);
    return {rgb.R, rgb.G, rgb.B};
}

// Scanline fill by the even-odd rule. A later hatch paints over an earlier one, so the list must
// be in drawing order. Points with a greater y land on smaller row numbers.
Raster Rasterise(const std::vector<const cad::CadHatch*>& hatches, cad::CadPoint2 min, cad::CadPoint2 max,
                 double scale) {
    Raster raster;
    raster.Width = static_cast<int>(std::lround((max.X - min.X) * scale));
    raster.Height = static_cast<int>(std::lround((max.Y - min.Y) * scale));
    raster.Rgb.assign(static_cast<std::size_t>(raster.Width) * raster.Height, {0, 0, 0});
    for (const cad::CadHatch* hatch : hatches) {
        const auto colour = HatchColour(*hatch);
        for (int y = 0; y < raster.Height; ++y) {
            // Where the loops cross the row's centre line; between pairs of crossings is inside.
            const double rowY = max.Y - (y + 0.5) / scale;
            std::vector<double> crossings;
            for (const auto& loop : hatch->Loops)
                for (std::size_t i = 0; i < loop.size(); ++i) {
                    const cad::CadPoint2 a = loop[i], b = loop[(i + 1) % loop.size()];
                    // Counting one end as inside and the other as outside makes a corner right on
                    // the row count once for two edges that pass through it. It also skips level
                    // edges, which would divide by zero in the next step.
                    if ((a.Y <= rowY) != (b.Y <= rowY))
                        crossings.push_back((a.X + (rowY - a.Y) / (b.Y - a.Y) * (b.X - a.X) - min.X) * scale);
                }
            // Crossings of the loops of a hatch are sorted together, so a loop inside another one
            // cuts a hole.
            std::sort(crossings.begin(), crossings.end());
            // A pixel is filled when its centre lies from the first crossing up to, but not
            // including, the second. Crossings at 1.2 and 3.7 fill pixels 1 to 3, with centres
            // 1.5, 2.5 and 3.5. Neighbouring hatches with a common edge so neither overlap nor
            // leave a gap.
            for (std::size_t i = 0; i + 1 < crossings.size(); i += 2)
                for (int x = std::max(0, static_cast<int>(std::ceil(crossings[i] - 0.5)));
                     x < std::min(raster.Width, static_cast<int>(std::ceil(crossings[i + 1] - 0.5))); ++x)
                    raster.Rgb[static_cast<std::size_t>(y) * raster.Width + x] = colour;
        }
    }
    return raster;
}

// The tolerance applies to each channel by itself, not to the sum of the differences.
bool Near(const std::array<int, 3>& a, const std::array<int, 3>& b, int tolerance) {
    return std::abs(a[0] - b[0]) <= tolerance && std::abs(a[1] - b[1]) <= tolerance &&
           std::abs(a[2] - b[2]) <= tolerance;
}

// LibreCAD shows a flat drawing as our own rasterisation of the same hatches draws it: LibreCAD
// fits the drawing to its view, so the hatches are found on the screenshot by their colours, and
// the rasterisation fills the box they take at LibreCAD's scale. Every pixel away from the edges
// between colours must match.
TEST(CadExportTools, LibreCadShowsTheFlatDrawingAsOurRasterisation) {
    namespace librecad = tessaly::testing::librecad;
    if (!librecad::Installed()) GTEST_SKIP() << "LibreCAD, Xvfb, xdotool or ImageMagick is not installed";
    const auto out = tessaly::testing::TestOutputDir() / "cad";
    std::filesystem::create_directories(out);
    auto scene = drawingscenes::AssemblyScene();
    MeshCadOptions options;
    options.Content = 1;  // hatches only: outlines would cover the edges between them
    const auto drawing = out / "assembly-flat.dxf";
    MeshCadExporter::Export(*scene, options, drawing.string());

    // Builds the document again from the same scene and options, so the hatches drawn here are
    // those in the exported file.
    const CadDocument document = MeshCadExporter::Build(*scene, options);
    std::vector<const cad::CadHatch*> hatches;
    std::vector<std::array<int, 3>> colours;
    // Starts inside out, so the first point replaces both corners.
    cad::CadPoint2 min{1e300, 1e300}, max{-1e300, -1e300};
    for (const auto& entity : document.Entities())
        if (const auto* hatch = std::get_if<cad::CadHatch>(&entity)) {
            hatches.push_back(hatch);
            colours.push_back(HatchColour(*hatch));
            for (const auto& loop : hatch->Loops)
                for (const auto& p : loop) {
                    min = {std::min(min.X, p.X), std::min(min.Y, p.Y)};
                    max = {std::max(max.X, p.X), std::max(max.Y, p.Y)};
                }
        }
    // Must come before the box is used, since without hatches its corners would still hold the
    // starting values.
    ASSERT_GT(hatches.size(), 3u);
    std::sort(colours.begin(), colours.end());
    // Unique removes neighbouring duplicates alone, which is why the colours are sorted first. A
    // shorter list also saves time, as the search below may try each colour on a pixel.
    colours.erase(std::unique(colours.begin(), colours.end()), colours.end());

    // Pixels of the drawing area in one of the hatches' colours.
    const librecad::Area area;
    auto hatched = [&](const librecad::Pixels& screen) {
        std::vector<std::pair<int, int>> found;
        for (int y = area.Top; y < area.Bottom; ++y)
            for (int x = area.Left; x < area.Right; ++x) {
                const auto p = screen.At(x, y);
                // Leaves out the black ground and anything close to it before the colours are
                // compared.
                if (std::max({p[0], p[1], p[2]}) < 16) continue;
                for (const auto& c : colours)
                    if (Near(p, c, 4)) {
                        found.push_back({x, y});
                        break;
                    }
            }
        return found;
    };
    // The predicate accepts a screen with more than 5000 pixels in hatch colours, so a few similar
    // pixels elsewhere in the area do not pass for the drawing.
    const auto shot =
        librecad::Screenshot(drawing, out / "librecad-assembly-flat",
                             [&](const librecad::Pixels& screen) { return hatched(screen).size() > 5000; });
    ASSERT_TRUE(shot.Shown) << "LibreCAD did not show the hatches; the last screenshot is in " << out;

    // The box the hatches take.
    int left = area.Right, right = area.Left, top = area.Bottom, bottom = area.Top;
    for (const auto& [x, y] : hatched(shot.Screen)) {
        left = std::min(left, x);
        right = std::max(right, x + 1);
        top = std::min(top, y);
        bottom = std::max(bottom, y + 1);
    }
    // Screen pixels per drawing unit. The box is measured in whole pixels, so the two scales
    // differ slightly even for a correct picture, and the reference uses their mean.
    const double scaleX = (right - left) / (max.X - min.X), scaleY = (bottom - top) / (max.Y - min.Y);
    EXPECT_NEAR(scaleX, scaleY, 0.01 * scaleX) << "LibreCAD keeps the drawing's proportions";

    const Raster reference = Rasterise(hatches, min, max, (scaleX + scaleY) / 2);
    int compared = 0, matched = 0;
    // Keeps two pixels from the border so that the 5 by 5 neighbourhood below stays inside the
    // reference.
    for (int y = 2; y + 2 < reference.Height; ++y)
        for (int x = 2; x + 2 < reference.Width; ++x) {
            // A pixel is left out when another within two pixels has a different colour, because
            // smoothing and shifts of part of a pixel change the colours there. Ground pixels
            // inside the box are compared like the fills.
            bool edge = false;
            for (int dy = -2; dy <= 2 && !edge; ++dy)
                for (int dx = -2; dx <= 2 && !edge; ++dx) edge = reference.At(x + dx, y + dy) != reference.At(x, y);
            // The mean scale can make the reference slightly larger than the box on the screen, so
            // pixels past the screenshot's end are skipped.
            if (edge || left + x >= shot.Screen.Width || top + y >= shot.Screen.Height) continue;
            ++compared;
            matched += Near(shot.Screen.At(left + x, top + y), reference.At(x, y), 6);
        }
    // Written before the final checks, so the picture is there to compare with the screenshot when
    // they fail.
    std::ofstream picture(out / "librecad-assembly-flat-reference.ppm", std::ios::binary);
    picture << "P6\n" << reference.Width << " " << reference.Height << "\n255\n";
    for (const auto& p : reference.Rgb)
        picture << static_cast<char>(p[0]) << static_cast<char>(p[1]) << static_cast<char>(p[2]);
    // Too few compared pixels would make the share below meaningless.
    EXPECT_GT(compared, 20000);
    // Whole-number arithmetic rounds the limit down: 20,001 compared pixels need 19,600 matches.
    EXPECT_GE(matched, compared * 98 / 100) << matched << " of " << compared << " pixels match";
}

}  // namespace
}  // namespace tessaly::exporting
