/*
 * Writes small scenes built in memory through the STL, PLY, OBJ, FBX, glTF and 3MF writers and
 * parses the resulting bytes back to check geometry, colours, names and file handling. Most tests
 * share one scene of three meshes with 4, 12 and 12 triangles, so facets 0-3, 4-15 and 16-27 and
 * vertices 0-3, 4-27 and 28-51 belong to its nodes in that order. Changing that scene or its order
 * shifts the indices and ids expected throughout. The signed volume of the mirrored node shows
 * whether a writer reverses the winding under a mirroring transform. The last tests hand the files
 * to outside programs and skip themselves where those are not installed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <unordered_set>
#include <sstream>

#include <nlohmann/json.hpp>
#include <zip.h>

#include "export/MeshFbxWriter.h"
#include "export/MeshGltfWriter.h"
#include "export/MeshObjWriter.h"
#include "export/MeshPlyWriter.h"
#include "export/MeshStlWriter.h"
#include "export/MeshThreeMfWriter.h"
#include "export/MeshWriterRegistration.h"
#include "export/detail/NumberText.h"
#include "platform/Exceptions.h"
#include "scene/loading/MeshFormatRegistry.h"
#include "scene/model/MeshScene.h"
#include "scene/presentation/Mesh3DAppearance.h"
#include "tests/TestSupport.h"
#include "tests/export/ReadBack.h"
#include "tests/export/TestScenes.h"

namespace tessaly::exporting {
namespace {

using readback::FacetMesh;
using readback::Get;
using readback::GltfFile;
using readback::GltfMesh;
using readback::Mesh;
using readback::ReadBinaryStl;
using readback::ReadGlb;
using readback::ReadZip;
using readback::StlFile;
using scene::MeshGeometry;
using scene::MeshNode;
using scene::MeshScene;
using scene::Vector3;
using scene::Vector4;
namespace fs = std::filesystem;

constexpr Vector4 Red{1, 0, 0, 1}, Green{0, 1, 0, 1}, Blue{0, 0, 1, 1}, White{1, 1, 1, 1};

// The scene every format is written from: a tetrahedron with vertex colours, a cube with a
// material, normals and texture coordinates, a mirrored blue cube, an annotation and the
// model's own edges (neither of which is exported).
std::unique_ptr<MeshScene> ExchangeScene() {
    auto scene = std::make_unique<MeshScene>();
    auto tetra = testscenes::Tetrahedron();
    // Four different colours, so that a test can tell which corner a one-colour-per-facet format
    // takes its colour from.
    tetra->Colors = {Red, Green, Blue, White};
    scene->Add(MeshNode("Tetra", tetra));

    auto cube = testscenes::Cube(true);
    auto material = std::make_shared<scene::MeshMaterial>();
    material->Name = "Orange paint";
    // The half green checks rounding in each format: 128 of 255 in PLY and 3MF, 16 of 31 in STL
    // and an unrounded 0.5 in OBJ and glTF.
    material->BaseColor = {1, 0.5f, 0, 1};
    cube->Material = material;
    scene->Add(MeshNode("Cube", cube, 0, false, scene::Matrix4x4::CreateTranslation({2, 0, 0})));

    auto mirrored = testscenes::Cube(true);
    // One colour for every position, and no material: the writers have to derive the part's colour
    // from its vertices.
    mirrored->Colors.assign(mirrored->Positions.size(), Blue);
    scene->Add(MeshNode("Mirrored cube", mirrored, 0, false, testscenes::Mirror()));

    auto lines = std::make_shared<MeshGeometry>();
    lines->PrimitiveKind = scene::MeshPrimitiveKind::Lines;
    lines->Positions = {{0, 0, 0}, {1, 1, 1}};
    // The same lines go in twice, once as an annotation and once as an edge node. If a writer
    // exported either, the mesh counts and the vertex counts below would no longer hold.
    scene->AnnotationNodes().push_back(MeshNode("Note", lines));
    scene->Add(MeshNode("Edges", lines, 0, true));
    return scene;
}
// 4 + 12 + 12 triangles and 4 + 24 + 24 vertices. A cube has 24 vertices, not 8, because each of
// its six sides keeps four corners with their own normal.
constexpr int SceneMeshes = 3, SceneTriangles = 28, SceneVertices = 52;

MeshExportMetadata SampleMetadata() {
    MeshExportMetadata m;
    // The line break would end a comment line in OBJ, where it has to become a space, while glTF
    // has to keep it. The tests below check both.
    m.Title = "Bracket\r\nrev B";
    m.Author = "Ada";
    m.Creator = "Tessaly";
    // Month, day, minute and second have one digit, so a missing leading zero shows in the text.
    m.Created = common::DateTime(2024, 5, 1, 14, 3, 9);
    return m;
}

// ---- number texts ------------------------------------------------------------------------

TEST(MeshWriterNumbers, ShortestTextsInTheExchangeForm) {
    // Single is the shortest text that still reads back as the same float; RoundedSix first rounds
    // to six decimals. So -3000 * 0.001f, a little off in float, gives "-3.0000002" and "-3", and
    // 0.0000001f rounds away to "0". The two also switch to an exponent at different sizes, as
    // 1e7f shows.
    struct Case {
        float Value;
        const char* Single;
        const char* RoundedSix;
    } cases[] = {
        {1, "1", "1"},
        {0.1f, "0.1", "0.1"},
        {-2.25f, "-2.25", "-2.25"},
        {0.0001f, "0.0001", "0.0001"},
        {0.00001f, "1E-05", "1E-05"},
        {1e7f, "1E+07", "10000000"},
        {16777216, "16777216", "16777216"},
        {-3000 * 0.001f, "-3.0000002", "-3"},
        {10 * 0.001f, "0.010000001", "0.01"},
        {1234.56789f, "1234.5679", "1234.567871"},
        {1.0f / 3, "0.33333334", "0.333333"},
        {0.0000001f, "1E-07", "0"},
    };
    for (const auto& c : cases) {
        // The functions append and do not clear, so every value starts with empty strings.
        std::string single, rounded;
        detail::AppendSingle(single, c.Value);
        detail::AppendRoundedSix(rounded, c.Value);
        EXPECT_EQ(single, c.Single) << c.Value;
        EXPECT_EQ(rounded, c.RoundedSix) << c.Value;
    }
    std::string special;
    // Size alone does not decide on the exponent: 1e15 is shortened to "1E+15", yet the larger
    // 1234567890123456 is written out, because all of its sixteen digits count.
    detail::AppendDouble(special, 1e15);
    special += ' ';
    detail::AppendDouble(special, 123456789012345);
    special += ' ';
    detail::AppendDouble(special, 1234567890123456);
    EXPECT_EQ(special, "1E+15 123456789012345 1234567890123456");
}

TEST(MeshWriterNumbers, ColourLevelsRoundHalvesToEvenAndClamp) {
    // A component is scaled to the highest level and then rounded: 0.5 gives 15.5 and 127.5, which
    // become 16 and 128. Values above 1 or below 0 stop at the ends of the range, and NaN becomes
    // 0 so that no undefined conversion to an integer takes place.
    struct Case {
        float Component;
        int Level31, Level255;
    } cases[] = {{0.5f, 16, 128}, {1, 31, 255}, {2, 31, 255},
                 {-1, 0, 0},      {0, 0, 0},    {std::numeric_limits<float>::quiet_NaN(), 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(detail::ColorLevel(c.Component, 31), c.Level31) << c.Component;
        EXPECT_EQ(detail::ColorLevel(c.Component, 255), c.Level255) << c.Component;
    }
    // The STL attribute packs five bits per channel with red lowest: full red is 31, full blue is
    // 31 shifted left by 10, which is 31744.
    EXPECT_EQ(MeshStlWriter::Attribute(Red), 31);
    EXPECT_EQ(MeshStlWriter::Attribute(Blue), 31744);
    EXPECT_EQ(MeshThreeMfWriter::Hex({1, 0.5f, 0, 1}), "#FF8000");
}

// ---- arguments and atomic files ----------------------------------------------------------

std::vector<std::shared_ptr<const scene::IMeshWriter>> AllWriters() {
    // The writers come from the registration that the tests also check for order, so a newly
    // registered format joins the tests that loop over them.
    scene::MeshFormatRegistry registry;
    RegisterMeshWriters(registry);
    return registry.Writers();
}

TEST(MeshWriters, RegisteredInOrderWithoutReplacingAClaimedExtension) {
    std::vector<std::string> names;
    for (const auto& w : AllWriters()) names.push_back(w->Name());
    EXPECT_EQ(names, (std::vector<std::string>{"glTF", "3MF", "FBX", "OBJ", "PLY", "STL"}));

    // Claims one of the glTF writer's two extensions, in capitals, to show that the comparison
    // ignores case and that one clash keeps the whole writer out.
    struct Claim : scene::IMeshWriter {
        std::string Name() const override { return "other"; }
        std::vector<std::string> Extensions() const override { return {".GLB"}; }
        void Write(const MeshScene&, const std::string&, MeshWriteOptions&) const override {}
    };
    scene::MeshFormatRegistry registry;
    registry.Register(std::make_shared<Claim>());
    RegisterMeshWriters(registry);
    // The claim and the five writers that do not clash with it.
    EXPECT_EQ(registry.Writers().size(), 6u);
    EXPECT_EQ(registry.WriterFor(".gltf"), nullptr);  // the glTF writer was not added
    EXPECT_EQ(MeshGltfWriter().DisplayName(".GLB"), "GLB");
    EXPECT_EQ(MeshGltfWriter().DisplayName(".gltf"), "glTF");
}

TEST(MeshWriters, BlankPathIsRefusedBeforeAnyFileExists) {
    testing::TempDir dir;
    const auto scene = ExchangeScene();
    for (const auto& writer : AllWriters()) {
        for (const char* path : {"", "   "}) {
            MeshWriteOptions options;
            // Written as try and catch because the name of the refused parameter is checked too,
            // not only the type of the exception. Reaching ADD_FAILURE means that nothing was
            // thrown.
            try {
                writer->Write(*scene, path, options);
                ADD_FAILURE() << writer->Name() << " accepted a blank path";
            } catch (const ArgumentError& e) {
                EXPECT_EQ(e.ParamName(), "filePath") << writer->Name();
            }
        }
    }
    EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST(MeshWriters, AFailedWriteLeavesTheExistingFileAndNoTemporary) {
    testing::TempDir dir;
    MeshScene scene;
    auto bad = testscenes::Tetrahedron();
    // A NaN coordinate makes the glTF writer throw, which gives a failure in a write that already
    // has a target file to protect.
    bad->Positions[1].X = std::numeric_limits<float>::quiet_NaN();
    scene.Add(MeshNode("bad", bad));
    const fs::path target = dir / "model.glb";
    testing::WriteFile(target, "old");
    MeshWriteOptions options;
    EXPECT_THROW(MeshGltfWriter().Write(scene, target.string(), options), InvalidDataError);
    EXPECT_EQ(testing::ReadFile(target), "old");
    // Counts the entries of the folder: the old model is the only one allowed, so a temporary file
    // left behind would make it 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

// ---- STL ---------------------------------------------------------------------------------

TEST(StlWriter, BinaryFacetsAreZUpOutwardAndColoured) {
    testing::TempDir dir;
    const auto scene = ExchangeScene();
    MeshWriteOptions options;
    MeshStlWriter().Write(*scene, (dir / "scene.stl").string(), options);
    const StlFile stl = ReadBinaryStl(testing::ReadFile(dir / "scene.stl"));
    // An assertion that ends the test, since the checks below index the facets up to 27.
    ASSERT_EQ(stl.Count, static_cast<std::uint32_t>(SceneTriangles));

    // Every node, the mirrored one included, encloses a positive volume: 1/6, 1 and 1.
    EXPECT_NEAR(readback::Volume(FacetMesh(stl.Facets, 0, 4)), 1.0, 1e-5);
    // Volume returns six times the enclosed volume, so a unit cube gives 6 and the tetrahedron of
    // 1/6 gives 1. FacetMesh takes a start and a count: 4, 12 covers facets 4 to 15.
    EXPECT_NEAR(readback::Volume(FacetMesh(stl.Facets, 4, 12)), 6.0, 1e-5);
    EXPECT_NEAR(readback::Volume(FacetMesh(stl.Facets, 16, 12)), 6.0, 1e-5);
    // The tetrahedron's first face (0, 2, 1) lies in the world plane z = 0, which is the
    // exchange plane y = 0; its normal points to world -z, exchange +y.
    EXPECT_EQ(stl.Facets[0][0].Y, 1.0f);
    // World (0, 1, 0) becomes exchange (0, 0, 1).
    EXPECT_EQ(stl.Facets[0][2].Z, 1.0f);
    // Facet colours: the first corner's vertex colour (red, red, green, red), the material
    // orange, the mirrored cube's blue.
    EXPECT_EQ(stl.Attributes[0], 31);
    // Green starts at bit 5. Facet 2 is the one whose first corner has the green vertex.
    EXPECT_EQ(stl.Attributes[2], 31 << 5);
    // The shift binds tighter than the bar, so this is 31 + 16 * 32 = 543: full red and half
    // green.
    EXPECT_EQ(stl.Attributes[4], 31 | 16 << 5);
    EXPECT_EQ(stl.Attributes[27], 31744);
}

TEST(StlWriter, CountsTheFacetsWrittenWhenIndicesAreBad) {
    testing::TempDir dir;
    MeshScene scene;
    auto g = testscenes::Tetrahedron();
    // 99 lies past the four positions and -1 before them. Each spoils its whole triple, so the
    // four sound triangles are what remains of six.
    g->Indices.insert(g->Indices.end(), {0, 1, 99, -1, 2, 3});  // two bad triples
    scene.Add(MeshNode("t", g));
    MeshWriteOptions options;
    MeshStlWriter().Write(scene, (dir / "t.stl").string(), options);
    // The count in the header has to match the facets that follow, as readers take the file's
    // length from it. A count taken from the indices would say 6.
    EXPECT_EQ(ReadBinaryStl(testing::ReadFile(dir / "t.stl")).Count, 4u);
    EXPECT_EQ(MeshStlWriter::FacetCount(scene), 4);
}

TEST(StlWriter, AsciiAndEmptyForms) {
    testing::TempDir dir;
    MeshScene empty;
    MeshWriteOptions binary;
    MeshStlWriter().Write(empty, (dir / "e.stl").string(), binary);
    // An empty binary file is still complete: an 80-byte header and a 4-byte count of zero.
    EXPECT_EQ(testing::ReadFile(dir / "e.stl").size(), 84u);
    MeshWriteOptions ascii;
    ascii.Binary = false;
    MeshStlWriter().Write(empty, (dir / "e.stl").string(), ascii);
    EXPECT_EQ(testing::ReadFile(dir / "e.stl"), "solid mesh\r\nendsolid mesh\r\n");

    MeshScene degenerate;
    auto g = std::make_shared<MeshGeometry>();
    // Without indices, the positions are taken three at a time as triangles. Two equal corners
    // leave no area and so no direction, and the facet is written with the fallback normal 0 1 0
    // and not with NaN.
    g->Positions = {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}};
    degenerate.Add(MeshNode("d", g));
    MeshStlWriter().Write(degenerate, (dir / "d.stl").string(), ascii);
    // The "-0" comes from the change of axes: world (x, y, z) is written as (x, -z, y), and
    // negating a zero z keeps the sign in the text.
    EXPECT_EQ(testing::ReadFile(dir / "d.stl"),
              "solid mesh\r\n  facet normal 0 1 0\r\n    outer loop\r\n      vertex 0 -0 0\r\n      vertex 0 -0 0\r\n"
              "      vertex 1 -0 0\r\n    endloop\r\n  endfacet\r\nendsolid mesh\r\n");

    const auto scene = ExchangeScene();
    MeshStlWriter().Write(*scene, (dir / "s.stl").string(), ascii);
    const std::string text = testing::ReadFile(dir / "s.stl");
    std::vector<std::array<Vector3, 4>> facets;
    std::istringstream lines(text);
    std::string word;
    // Slot 0 takes the normal and slots 1 to 3 the corners, the layout that FacetMesh expects.
    std::array<Vector3, 4> facet{};
    int corner = 0;
    while (lines >> word) {
        if (word == "normal") {
            lines >> facet[0].X >> facet[0].Y >> facet[0].Z;
            // A normal opens a new facet, so the corner count starts again here. After the third
            // vertex it reaches 4 and the facet is stored.
            corner = 1;
        } else if (word == "vertex") {
            lines >> facet[corner].X >> facet[corner].Y >> facet[corner].Z;
            if (++corner == 4) facets.push_back(facet);
        }
    }
    ASSERT_EQ(facets.size(), static_cast<std::size_t>(SceneTriangles));
    EXPECT_NEAR(readback::Volume(FacetMesh(facets, 16, 12)), 6.0, 1e-5);
}

// ---- PLY ---------------------------------------------------------------------------------

struct PlyFile {
    std::vector<std::string> Header;
    std::vector<Vector3> Positions, Normals;
    std::vector<std::array<int, 3>> Colors;
    std::vector<readback::Triangle> Faces;
};

// Reads the header as text, takes the two element counts from it and then reads the body in the
// form that the header names. It accepts only the layout written here: position, normal, three
// colour bytes and triangles.
PlyFile ReadPly(const std::string& bytes) {
    PlyFile ply;
    const std::size_t end = bytes.find("end_header\n");
    EXPECT_NE(end, std::string::npos);
    std::istringstream header(bytes.substr(0, end));
    for (std::string line; std::getline(header, line);) ply.Header.push_back(line);
    std::size_t vertices = 0, faces = 0;
    for (const auto& line : ply.Header) {
        // 15 and 13 are the lengths of the two prefixes with their trailing space, so the number
        // starts there.
        if (line.starts_with("element vertex ")) vertices = std::stoul(line.substr(15));
        if (line.starts_with("element face ")) faces = std::stoul(line.substr(13));
    }
    // The body starts right after "end_header" and its line feed, 11 characters in all. One byte
    // off would shift every binary value.
    std::size_t offset = end + 11;
    const bool binary = ply.Header.at(1) == "format binary_little_endian 1.0";
    std::istringstream body(bytes.substr(offset));
    for (std::size_t i = 0; i < vertices; ++i) {
        Vector3 p, n;
        std::array<int, 3> c;
        if (binary) {
            p = Get<Vector3>(bytes, offset);
            n = Get<Vector3>(bytes, offset + 12);
            // Going through unsigned char keeps a full channel at 255; a plain char may be signed
            // and would give -1.
            for (int k = 0; k < 3; ++k) c[k] = static_cast<unsigned char>(bytes.at(offset + 24 + k));
            // 12 bytes of position, 12 of normal and 3 of colour, without padding.
            offset += 27;
        } else {
            body >> p.X >> p.Y >> p.Z >> n.X >> n.Y >> n.Z >> c[0] >> c[1] >> c[2];
        }
        ply.Positions.push_back(p);
        ply.Normals.push_back(n);
        ply.Colors.push_back(c);
    }
    for (std::size_t i = 0; i < faces; ++i) {
        int count = 0;
        readback::Triangle t{};
        if (binary) {
            count = bytes.at(offset);
            for (int k = 0; k < 3; ++k) t[k] = Get<std::int32_t>(bytes, offset + 1 + 4 * k);
            // One count byte and three 4-byte indices.
            offset += 13;
        } else {
            body >> count >> t[0] >> t[1] >> t[2];
        }
        EXPECT_EQ(count, 3);
        ply.Faces.push_back(t);
    }
    if (binary) {
        // The elements have to use up the bytes exactly, so surplus data or a wrong count in the
        // header fails here.
        EXPECT_EQ(offset, bytes.size());
    }
    return ply;
}

TEST(PlyWriter, BinaryAndAsciiHoldTheMergedWorldMesh) {
    testing::TempDir dir;
    const auto scene = ExchangeScene();
    for (const bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "ascii");
        MeshWriteOptions options;
        options.Binary = binary;
        MeshPlyWriter().Write(*scene, (dir / "s.ply").string(), options);
        const std::string bytes = testing::ReadFile(dir / "s.ply");
        const PlyFile ply = ReadPly(bytes);
        ASSERT_EQ(ply.Positions.size(), static_cast<std::size_t>(SceneVertices));
        ASSERT_EQ(ply.Faces.size(), static_cast<std::size_t>(SceneTriangles));
        EXPECT_EQ(ply.Header.back(), "property list uchar int vertex_indices");
        if (!binary) {
            // The first vertex in full: position, then the up normal given to a mesh without
            // normals, then red. Header lines end in a bare line feed, body lines in a carriage
            // return and line feed.
            EXPECT_NE(bytes.find("end_header\n0 0 0 0 1 0 255 0 0\r\n"), std::string::npos);
        }

        // Face indices count through the merged mesh, so all positions are needed even though only
        // the mirrored cube's faces are added.
        Mesh mirrored{ply.Positions, {}};
        for (std::size_t f = 16; f < 28; ++f) mirrored.Triangles.push_back(ply.Faces[f]);
        EXPECT_NEAR(readback::Volume(mirrored), 6.0, 1e-5);
        EXPECT_EQ(ply.Faces[4][0], 4);         // the cube's faces start after the tetrahedron's 4 vertices
        EXPECT_EQ(ply.Positions[4].X, 2.0f);   // translated by 2
        EXPECT_EQ(ply.Positions[28].X, 5.0f);  // mirrored: x -> 5 - x
        EXPECT_EQ(ply.Colors[1], (std::array<int, 3>{0, 255, 0}));
        EXPECT_EQ(ply.Colors[4], (std::array<int, 3>{255, 128, 0}));  // the material on every vertex
        EXPECT_EQ(ply.Colors[51], (std::array<int, 3>{0, 0, 255}));
        // The mirrored cube's -x face normal becomes +x.
        EXPECT_EQ(ply.Normals[28 + 16].X, 1.0f);
    }
}

TEST(PlyWriter, NormalsWithoutLengthBecomeUp) {
    std::ostringstream stream;
    MeshScene scene;
    auto g = testscenes::Tetrahedron();
    g->Normals = {{0, 0, 0}, {0, 0, 2}, {1, 0, 0}, {1, 0, 0}};
    // A scale of zero takes the length from every normal, including the ones that were sound
    // before the transform. All four must come out as up.
    scene.Add(MeshNode("flat", g, 0, false, scene::Matrix4x4::CreateScale(0)));
    auto h = testscenes::Tetrahedron();
    // Without a transform only the first normal has no length. The second is (0, 0, 2) and has to
    // be brought to length 1, not replaced.
    h->Normals = {{0, 0, 0}, {0, 0, 2}, {1, 0, 0}, {1, 0, 0}};
    scene.Add(MeshNode("t", h));
    MeshWriteOptions options;
    options.Binary = false;
    MeshPlyWriter::Write(scene, stream, options);
    const PlyFile ply = ReadPly(stream.str());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ply.Normals[i], (Vector3{0, 1, 0})) << i;
    // Vertices 4 and 5 are the first two of the second node, after the four of the collapsed one.
    EXPECT_EQ(ply.Normals[4], (Vector3{0, 1, 0}));
    EXPECT_EQ(ply.Normals[5], (Vector3{0, 0, 1}));

    std::ostringstream empty;
    MeshPlyWriter::Write(MeshScene(), empty, options);
    const PlyFile none = ReadPly(empty.str());
    EXPECT_TRUE(none.Positions.empty());
    // Nothing follows the header when there are no vertices.
    EXPECT_TRUE(empty.str().ends_with("end_header\n"));
}

// ---- OBJ ---------------------------------------------------------------------------------

TEST(ObjWriter, GroupsVerticesFacesAndMaterialLibrary) {
    testing::TempDir dir;
    const auto scene = ExchangeScene();
    MeshWriteOptions options;
    options.Metadata = SampleMetadata();
    MeshObjWriter().Write(*scene, (dir / "part one.obj").string(), options);
    // The library is listed by name without its folder, as the model refers to it.
    EXPECT_EQ(options.Companions, std::vector<std::string>{"part one.mtl"});
    const std::string obj = testing::ReadFile(dir / "part one.obj");
    // The carriage return and line feed in the title become a single space. The library's file
    // name keeps its space, while group and material names get an underscore, as a space would
    // split them.
    EXPECT_TRUE(obj.starts_with(
        "# Title: Bracket rev B\r\n# Author: Ada\r\n# Creator: Tessaly\r\n# Created: 2024-05-01T14:03:09.0000000\r\n"
        "mtllib part one.mtl\r\ng Tetra\r\nusemtl color_FF0000\r\nv 0 0 0\r\n"));
    EXPECT_NE(obj.find("g Cube\r\nusemtl Orange_paint\r\nv 2 0 0\r\n"), std::string::npos);
    EXPECT_NE(obj.find("g Mirrored_cube\r\nusemtl color_0000FF\r\n"), std::string::npos);
    // The tetrahedron has neither normals nor texture coordinates, so its corners are bare
    // position numbers. They count from 1: face (0, 2, 1) becomes 1 3 2.
    EXPECT_NE(obj.find("\r\nf 1 3 2\r\n"), std::string::npos);
    // The three numbers of a corner count separately. The cube's first position is 5, after the
    // tetrahedron's four, but its first texture coordinate and normal are 1 because none were
    // written before.
    EXPECT_NE(obj.find("\r\nf 5/1/1 6/2/2 7/3/3\r\n"), std::string::npos);
    EXPECT_NE(obj.find("\r\nvt 1 0\r\n"), std::string::npos);  // v flipped

    Mesh mirrored;
    std::istringstream lines(obj);
    bool inMirrored = false;
    // Face numbers run through the whole file, so the vertices of every group are collected, while
    // only the mirrored group's faces are.
    std::vector<Vector3> all;
    for (std::string line; std::getline(lines, line);) {
        if (line.ends_with('\r')) line.pop_back();
        // Tested on every group line, so the flag would also go off again at a following group.
        if (line.starts_with("g ")) inMirrored = line == "g Mirrored_cube";
        if (line.starts_with("v ")) {
            Vector3 v;
            std::istringstream(line.substr(2)) >> v.X >> v.Y >> v.Z;
            all.push_back(v);
        }
        if (inMirrored && line.starts_with("f ")) {
            readback::Triangle t;
            std::istringstream terms(line.substr(2));
            for (auto& index : t) {
                std::string term;
                terms >> term;
                index = std::stoll(term.substr(0, term.find('/'))) - 1;
            }
            mirrored.Triangles.push_back(t);
        }
    }
    mirrored.Positions = all;
    ASSERT_EQ(all.size(), static_cast<std::size_t>(SceneVertices));
    EXPECT_NEAR(readback::Volume(mirrored), 6.0, 1e-5);

    // Blocks come in the order in which the groups use them. A colour without a material is named
    // after its 8-bit hex value, though Kd holds the unrounded components.
    EXPECT_EQ(
        testing::ReadFile(dir / "part one.mtl"),
        "# Title: Bracket rev B\r\n# Author: Ada\r\n# Creator: Tessaly\r\n# Created: 2024-05-01T14:03:09.0000000\r\n"
        "newmtl color_FF0000\r\nKd 1 0 0\r\nKs 1 1 1\r\nNs 0\r\nd 1\r\nillum 2\r\n\r\n"
        "newmtl Orange_paint\r\nKd 1 0.5 0\r\nKs 1 1 1\r\nNs 0\r\nd 1\r\nillum 2\r\n\r\n"
        "newmtl color_0000FF\r\nKd 0 0 1\r\nKs 1 1 1\r\nNs 0\r\nd 1\r\nillum 2\r\n\r\n");
}

TEST(ObjWriter, UniqueNamesAndExponents) {
    // The set is passed to every call and remembers the names given. An empty name takes the
    // fallback and the index, here "object_2". A clash adds a counter from 1, not the index:
    // "object_2" at index 3 becomes "object_2_1".
    std::unordered_set<std::string> used;
    EXPECT_EQ(MeshObjWriter::UniqueName("Part 1", "object", 0, used), "Part_1");
    EXPECT_EQ(MeshObjWriter::UniqueName("Part 1", "object", 1, used), "Part_1_1");
    EXPECT_EQ(MeshObjWriter::UniqueName("", "object", 2, used), "object_2");
    EXPECT_EQ(MeshObjWriter::UniqueName("object_2", "object", 3, used), "object_2_1");
    EXPECT_EQ(MeshObjWriter::Exponent(1), 0);
    EXPECT_EQ(MeshObjWriter::Exponent(0.5f), 6);
    // Zero gets a finite value, so the library never holds an infinity for it.
    EXPECT_EQ(MeshObjWriter::Exponent(0), 1000);

    testing::TempDir dir;
    MeshScene scene;
    auto g = testscenes::Tetrahedron();
    // Normals without texture coordinates lead to the corner form with two slashes, "5//5".
    g->Normals.assign(4, {0, 1, 0});
    scene.Add(MeshNode("", g));
    // The same geometry in two nodes is written twice. The second copy's first face (0, 2, 1) is
    // therefore 5 7 6, four further than in the first.
    scene.Add(MeshNode("", g));
    MeshWriteOptions options;
    MeshObjWriter().Write(scene, (dir / "t.obj").string(), options);
    const std::string obj = testing::ReadFile(dir / "t.obj");
    EXPECT_TRUE(obj.starts_with("mtllib t.mtl\r\ng object_0\r\n"));
    EXPECT_NE(obj.find("g object_1\r\n"), std::string::npos);
    EXPECT_NE(obj.find("f 5//5 7//7 6//6\r\n"), std::string::npos);
    // Uncoloured geometry is drawn, and written, in the view's surface colour.
    EXPECT_EQ(options.Companions, std::vector<std::string>{"t.mtl"});
    const scene::Vector4 surface = scene::Mesh3DAppearance::Current().SurfaceColor;
    std::string kd = "Kd ";
    // The expected text goes through the writer's own number function and the current appearance,
    // so the check holds for whatever surface colour is set.
    detail::AppendSingle(kd, surface.X);
    EXPECT_NE(testing::ReadFile(dir / "t.mtl").find(kd), std::string::npos);
}

// The library and the model replace older files together or not at all.
TEST(ObjWriter, AFailedModelLeavesTheOlderLibrary) {
    testing::TempDir dir;
    testing::WriteFile(dir / "t.mtl", "old library");
    MeshScene scene;
    auto g = testscenes::Tetrahedron();
    g->Normals.assign(4, {0, 1, 0});
    scene.Add(MeshNode("", g));
    // A folder in the model's place makes replacing it fail after both files were written.
    fs::create_directories(dir / "t.obj" / "inside");
    MeshWriteOptions options;
    // The failure has to come late, at the replacing step. A writer that had already put the new
    // library in place by then would fail the next check.
    EXPECT_THROW(MeshObjWriter().Write(scene, (dir / "t.obj").string(), options), IoError);
    EXPECT_EQ(testing::ReadFile(dir / "t.mtl"), "old library");
    // A failed write must not name companions, or the caller would look for a file that was not
    // written.
    EXPECT_TRUE(options.Companions.empty());
}

// ---- FBX ---------------------------------------------------------------------------------

TEST(FbxWriter, ObjectsConnectionsAndLists) {
    const auto scene = ExchangeScene();
    std::ostringstream stream;
    MeshWriteOptions options;
    options.Metadata = MeshExportMetadata{};
    options.Metadata->Title = "say \"hi\"";
    MeshFbxWriter::Write(*scene, stream, options);
    const std::string fbx = stream.str();
    EXPECT_TRUE(fbx.starts_with("; FBX 7.4.0 project file\r\n\r\nFBXHeaderExtension:  {\r\n"));
    // Strings in this format stand between double quotes, so quotes in the title become single
    // ones. A field that is not set is still written, as an empty string.
    EXPECT_NE(fbx.find("\t\t\tTitle: \"say 'hi'\"\r\n\t\t\tSubject: \"\"\r\n"), std::string::npos);
    EXPECT_NE(fbx.find("\tCount: 9\r\n"), std::string::npos);  // 3 geometries, 3 models, 3 materials
    // Ids count up from 1000000. Each node takes two, geometry then model, so the third model is
    // 1000005 and the materials follow from 1000006.
    EXPECT_NE(fbx.find("\tGeometry: 1000000, \"Geometry::Tetra\", \"Mesh\" {\r\n"), std::string::npos);
    EXPECT_NE(fbx.find("\tModel: 1000005, \"Model::Mirrored cube\", \"Mesh\" {\r\n"), std::string::npos);
    // FBX marks the last corner of a polygon by storing -i - 1: "0,2,-2" is the triangle 0, 2, 1.
    // Index 0 could not be marked by a plain minus sign.
    EXPECT_NE(fbx.find("\t\t\ta: 0,2,-2,0,1,-4,1,2,-4,0,3,-3\r\n"), std::string::npos);
    // Materials in order of first use: the tetrahedron's part colour, the cube's own, blue.
    EXPECT_NE(fbx.find("\tMaterial: 1000006, \"Material::color_FF0000\", \"\" {\r\n"), std::string::npos);
    EXPECT_NE(fbx.find("\tMaterial: 1000007, \"Material::Orange paint\", \"\" {\r\n"), std::string::npos);
    EXPECT_NE(fbx.find("\tMaterial: 1000008, \"Material::color_0000FF\", \"\" {\r\n"), std::string::npos);
    EXPECT_NE(fbx.find("\t\t\tP: \"DiffuseColor\", \"Color\", \"\", \"A\",0,0,1\r\n"), std::string::npos);
    // Each node has three links: its model to the root 0, then its geometry and its material to
    // the model. An object without a link would not be part of the scene, so the whole list is
    // compared.
    EXPECT_TRUE(
        fbx.ends_with("Connections:  {\r\n"
                      "\tC: \"OO\",1000001,0\n\tC: \"OO\",1000000,1000001\n\tC: \"OO\",1000006,1000001\n"
                      "\tC: \"OO\",1000003,0\n\tC: \"OO\",1000002,1000003\n\tC: \"OO\",1000007,1000003\n"
                      "\tC: \"OO\",1000005,0\n\tC: \"OO\",1000004,1000005\n\tC: \"OO\",1000008,1000005\n}\r\n"));

    // The mirrored cube's vertices and polygons enclose a positive volume.
    const std::size_t geometry = fbx.find("\"Geometry::Mirrored cube\"");
    // Finds the key after the mirrored geometry's name, then the "a: " that opens its list, and
    // reads the numbers up to the end of that line.
    auto list = [&](const char* key) {
        const std::size_t at = fbx.find("a: ", fbx.find(key, geometry)) + 3;
        std::vector<double> values;
        std::istringstream in(fbx.substr(at, fbx.find('\r', at) - at));
        for (std::string item; std::getline(in, item, ',');) values.push_back(std::stod(item));
        return values;
    };
    const auto vertices = list("Vertices:");
    const auto polygons = list("PolygonVertexIndex:");
    Mesh mesh;
    for (std::size_t i = 0; i < vertices.size(); i += 3)
        mesh.Positions.push_back({float(vertices[i]), float(vertices[i + 1]), float(vertices[i + 2])});
    // Undoes the mark on every third index: a stored -5 becomes 5 - 1 = 4.
    for (std::size_t i = 0; i < polygons.size(); i += 3)
        mesh.Triangles.push_back(
            {std::int64_t(polygons[i]), std::int64_t(polygons[i + 1]), -std::int64_t(polygons[i + 2]) - 1});
    ASSERT_EQ(mesh.Triangles.size(), 12u);
    EXPECT_NEAR(readback::Volume(mesh), 6.0, 1e-5);

    std::ostringstream empty;
    MeshFbxWriter::Write(MeshScene(), empty, MeshWriteOptions());
    // An empty scene still gets all its sections, with a count of 0.
    EXPECT_NE(empty.str().find("Definitions:  {\r\n\tVersion: 100\r\n\tCount: 0\r\n}\r\n"), std::string::npos);
    EXPECT_TRUE(empty.str().ends_with("Objects:  {\r\n}\r\n\r\nConnections:  {\r\n}\r\n"));
}

// ---- glTF --------------------------------------------------------------------------------

TEST(GltfWriter, BinaryContainerWithMeshesAccessorsAndMaterial) {
    testing::TempDir dir;
    const auto scene = ExchangeScene();
    MeshWriteOptions options;
    options.Metadata = SampleMetadata();
    // The capital extension selects the binary container, so case must not matter here either.
    MeshGltfWriter().Write(*scene, (dir / "s.GLB").string(), options);
    const GltfFile file = ReadGlb(testing::ReadFile(dir / "s.GLB"));
    const auto& json = file.Json;
    EXPECT_EQ(json["asset"]["generator"], "Tessaly");
    EXPECT_EQ(json["asset"]["copyright"], "Ada");
    EXPECT_EQ(json["asset"]["extras"]["title"], "Bracket\r\nrev B");
    EXPECT_EQ(json["asset"]["extras"].size(), 2u);  // title and created
    ASSERT_EQ(json["meshes"].size(), 3u);
    EXPECT_EQ(json["scenes"][0]["nodes"], nlohmann::json::parse("[0,1,2]"));
    // A transform that changes nothing is left out.
    EXPECT_FALSE(json["nodes"][0].contains("matrix"));
    // glTF stores matrices column by column, so element 12 is the shift along x: 2 millimetres are
    // 0.002 metres.
    EXPECT_EQ(json["nodes"][1]["matrix"][12], 0.002);
    // The mirror stays a plain -1. The change of unit is applied to the positions and the
    // translation, not as a scale in the matrix, where it would count twice.
    EXPECT_EQ(json["nodes"][2]["matrix"][0], -1);
    EXPECT_EQ(json["nodes"][2]["name"], "Mirrored cube");
    // One material per part colour in order of first use: the tetrahedron's vertex colours (red
    // for most triangles), the cube's own material, the blue mirrored cube.
    ASSERT_EQ(json["materials"].size(), 3u);
    EXPECT_EQ(json["materials"][0]["pbrMetallicRoughness"]["baseColorFactor"], nlohmann::json::parse("[1,0,0,1]"));
    EXPECT_EQ(json["materials"][0]["name"], "color_FF0000");
    EXPECT_EQ(json["materials"][1]["pbrMetallicRoughness"]["baseColorFactor"], nlohmann::json::parse("[1,0.5,0,1]"));
    EXPECT_EQ(json["materials"][1]["name"], "Orange paint");
    EXPECT_EQ(json["materials"][2]["pbrMetallicRoughness"]["baseColorFactor"], nlohmann::json::parse("[0,0,1,1]"));
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(json["meshes"][k]["primitives"][0]["material"], k);
        // The mode is written only for translucent colours; an opaque part relies on the format's
        // default.
        EXPECT_FALSE(json["materials"][k].contains("alphaMode"));
    }
    for (const auto& mesh : json["meshes"]) {
        const auto& attributes = mesh["primitives"][0]["attributes"];
        const auto count = json["accessors"][attributes["POSITION"].get<std::size_t>()]["count"];
        // glTF requires all attributes of a primitive to have the same count, as one index
        // addresses them together.
        for (const auto& [name, accessor] : attributes.items())
            EXPECT_EQ(json["accessors"][accessor.get<std::size_t>()]["count"], count) << name;
    }
    EXPECT_EQ(json["buffers"][0]["byteLength"].get<std::size_t>(), file.Buffer.size());
    // The buffer lies inside the container, so it names no file.
    EXPECT_FALSE(json["buffers"][0].contains("uri"));

    const Mesh cube = GltfMesh(file, 1);
    ASSERT_EQ(cube.Triangles.size(), 12u);
    // A cube of 0.001 metres has a volume of 1e-9, and six times that is 6e-9. The tolerance is
    // scaled down to suit.
    EXPECT_NEAR(readback::Volume(cube), 6e-9, 1e-13);  // metres
    const auto& accessor =
        json["accessors"][json["meshes"][1]["primitives"][0]["attributes"]["POSITION"].get<std::size_t>()];
    // The bounds belong to the mesh's own coordinates, before the node moves it by 2 millimetres;
    // otherwise x would end at 0.003.
    EXPECT_EQ(accessor["max"], nlohmann::json::parse("[0.001,0.001,0.001]"));
}

TEST(GltfWriter, JsonFormWithCompanionAndEmptyScene) {
    testing::TempDir dir;
    const auto scene = ExchangeScene();
    MeshWriteOptions options;  // binary flag set, but ".gltf" wins
    MeshGltfWriter().Write(*scene, (dir / "my part.gltf").string(), options);
    EXPECT_EQ(options.Companions, std::vector<std::string>{"my part.bin"});
    GltfFile file;
    // Puts the two files together in the structure that ReadGlb fills, so GltfMesh can read either
    // form.
    file.Json = nlohmann::json::parse(testing::ReadFile(dir / "my part.gltf"));
    file.Buffer = testing::ReadFile(dir / "my part.bin");
    // The reference in the JSON is percent-encoded, while Companions holds the name as it is on
    // disk.
    EXPECT_EQ(file.Json["buffers"][0]["uri"], "my%20part.bin");
    EXPECT_EQ(file.Json["buffers"][0]["byteLength"].get<std::size_t>(), file.Buffer.size());
    EXPECT_EQ(GltfMesh(file, 0).Triangles.size(), 4u);

    // No empty arrays, no zero-length buffer, no companion.
    MeshWriteOptions emptyOptions;
    MeshGltfWriter().Write(MeshScene(), (dir / "empty.gltf").string(), emptyOptions);
    EXPECT_EQ(testing::ReadFile(dir / "empty.gltf"), R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{}]})");
    EXPECT_TRUE(emptyOptions.Companions.empty());
    EXPECT_FALSE(fs::exists(dir / "empty.bin"));
    std::ostringstream glb;
    MeshGltfWriter::WriteBinary(MeshScene(), glb, MeshWriteOptions());
    // A 12-byte file header, an 8-byte chunk header and the JSON. The text above has 51 characters
    // and is padded to 52, as chunks have to end on a multiple of four.
    EXPECT_EQ(glb.str().size(), 12 + 8 + 52u);  // the 52-byte JSON, no binary chunk
    ReadGlb(glb.str());
}

TEST(GltfWriter, EscapesAndContainerChoice) {
    // Characters with a short escape use it; other control characters take the four-digit form.
    EXPECT_EQ(MeshGltfWriter::Escape("a\"b\tc\\d\x01"), "a\\\"b\\tc\\\\d\\u0001");
    EXPECT_EQ(MeshGltfWriter::EscapeUri("a b#.bin"), "a%20b%23.bin");
    // A known extension decides whatever the flag says. The flag counts only for an extension that
    // names neither form.
    EXPECT_TRUE(MeshGltfWriter::IsBinaryPath("x.GLB", false));
    EXPECT_FALSE(MeshGltfWriter::IsBinaryPath("x.gltf", true));
    EXPECT_TRUE(MeshGltfWriter::IsBinaryPath("x.model", true));
    EXPECT_FALSE(MeshGltfWriter::IsBinaryPath("x.model", false));

    // Normals that do not count the positions are left out rather than mismatched.
    MeshScene scene;
    auto g = testscenes::Tetrahedron();
    // One normal for four positions.
    g->Normals = {{0, 1, 0}};
    scene.Add(MeshNode("n", g));
    std::ostringstream glb;
    MeshGltfWriter::WriteBinary(scene, glb, MeshWriteOptions());
    EXPECT_FALSE(ReadGlb(glb.str()).Json["meshes"][0]["primitives"][0]["attributes"].contains("NORMAL"));
}

// ---- 3MF ---------------------------------------------------------------------------------

TEST(ThreeMfWriter, PackagePartsAndModel) {
    testing::TempDir dir;
    const auto scene = ExchangeScene();
    MeshWriteOptions options;
    options.Metadata = SampleMetadata();
    options.Metadata->Title = "A & B";
    MeshThreeMfWriter().Write(*scene, (dir / "s.3mf").string(), options);
    const auto entries = ReadZip(dir / "s.3mf");
    // Exactly these parts, with the content types first.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].first, "[Content_Types].xml");
    EXPECT_EQ(entries[1].first, "_rels/.rels");
    EXPECT_EQ(entries[2].first, "3D/3dmodel.model");
    EXPECT_NE(entries[1].second.find("Target=\"/3D/3dmodel.model\""), std::string::npos);
    const std::string& model = entries[2].second;
    EXPECT_TRUE(
        model.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?><model unit=\"millimeter\" xml:lang=\"en-US\""));
    // The ampersand has to be escaped to keep the XML readable, and the creation date drops its
    // time.
    EXPECT_NE(
        model.find(
            "<metadata name=\"Title\">A &amp; B</metadata><metadata name=\"Designer\">Ada</metadata>"
            "<metadata name=\"Application\">Tessaly</metadata><metadata name=\"CreationDate\">2024-05-01</metadata>"),
        std::string::npos);
    // The material list takes id 1, so the objects start at 2. An object's pindex is its place in
    // this list, counted from 0.
    EXPECT_NE(model.find("<basematerials id=\"1\"><base name=\"color_FF0000\" displaycolor=\"#FF0000\" />"
                         "<base name=\"Orange paint\" displaycolor=\"#FF8000\" />"
                         "<base name=\"color_0000FF\" displaycolor=\"#0000FF\" /></basematerials>"),
              std::string::npos);
    EXPECT_NE(model.find("<object id=\"2\" type=\"model\" pid=\"1\" pindex=\"0\" name=\"Tetra\"><mesh><vertices>"
                         "<vertex x=\"0\" y=\"-0\" z=\"0\" />"),
              std::string::npos);
    EXPECT_NE(model.find("<object id=\"3\" type=\"model\" pid=\"1\" pindex=\"1\" name=\"Cube\">"), std::string::npos);
    EXPECT_NE(model.find("<object id=\"4\" type=\"model\" pid=\"1\" pindex=\"2\" name=\"Mirrored cube\">"),
              std::string::npos);
    // An object counts as part of the print only when a build item names it, so each of the three
    // needs one.
    EXPECT_TRUE(model.ends_with(
        "<build><item objectid=\"2\" /><item objectid=\"3\" /><item objectid=\"4\" /></build></model>"));

    // The mirrored object still encloses a positive volume.
    const std::size_t object = model.find("name=\"Mirrored cube\"");
    // Cuts out this object's text, so that the searches below can run to the end of the string
    // without reaching another object.
    const std::string part = model.substr(object, model.find("</object>", object) - object);
    Mesh mesh;
    // The value of attribute `name` in the element that starts at `at`.
    auto attribute = [&](std::size_t at, const std::string& name) {
        // The 3 stands for the space before the name and the equals sign and quote after it, which
        // also keep a shorter name from matching inside a longer one.
        const std::size_t start = part.find(" " + name + "=\"", at) + name.size() + 3;
        return part.substr(start, part.find('"', start) - start);
    };
    for (std::size_t at = part.find("<vertex "); at != std::string::npos; at = part.find("<vertex ", at + 1))
        mesh.Positions.push_back(
            {std::stof(attribute(at, "x")), std::stof(attribute(at, "y")), std::stof(attribute(at, "z"))});
    for (std::size_t at = part.find("<triangle "); at != std::string::npos; at = part.find("<triangle ", at + 1))
        mesh.Triangles.push_back(
            {std::stoll(attribute(at, "v1")), std::stoll(attribute(at, "v2")), std::stoll(attribute(at, "v3"))});
    ASSERT_EQ(mesh.Triangles.size(), 12u);
    EXPECT_NEAR(readback::Volume(mesh), 6.0, 1e-5);

    std::ostringstream stream;
    MeshThreeMfWriter::Write(MeshScene(), stream, std::nullopt);
    // ReadZip takes a path, so the package written to the stream goes to disk first.
    testing::WriteFile(dir / "empty.3mf", stream.str());
    const auto empty = ReadZip(dir / "empty.3mf");
    ASSERT_EQ(empty.size(), 3u);
    EXPECT_TRUE(empty[2].second.ends_with("<resources></resources><build></build></model>"));
}

// ---- part colours ------------------------------------------------------------------------

// A translucent part colour keeps its alpha where the format holds one, and parts of one colour
// share one material.
TEST(PartColours, TranslucentColourKeepsItsAlphaAndIsShared) {
    testing::TempDir dir;
    MeshScene scene;
    auto glass = testscenes::Tetrahedron();
    // An alpha of 0.25 is 63.75 of 255, rounded to 64 or hex 40, which is the end of the expected
    // name color_0080FF40.
    glass->Colors.assign(glass->Positions.size(), {0, 0.5f, 1, 0.25f});
    scene.Add(MeshNode("glass", glass));
    scene.Add(MeshNode("glass", glass, 0, false, scene::Matrix4x4::CreateTranslation({2, 0, 0})));
    MeshWriteOptions options;
    MeshGltfWriter().Write(scene, (dir / "glass.gltf").string(), options);
    const auto json = nlohmann::json::parse(testing::ReadFile(dir / "glass.gltf"));
    // Two nodes, one colour: the second must find the existing material and not add an equal one.
    ASSERT_EQ(json["materials"].size(), 1u);
    EXPECT_EQ(json["materials"][0]["alphaMode"], "BLEND");
    EXPECT_EQ(json["materials"][0]["name"], "color_0080FF40");
    EXPECT_EQ(json["materials"][0]["pbrMetallicRoughness"]["baseColorFactor"], nlohmann::json::parse("[0,0.5,1,0.25]"));
    EXPECT_EQ(json["meshes"][1]["primitives"][0]["material"], 0);

    EXPECT_EQ(MeshThreeMfWriter::Hex({0, 0.5f, 1, 0.25f}), "#0080FF40");
    // Opaque colours get the short form with six digits, so only a translucent one ends in its
    // alpha.
    EXPECT_EQ(MeshThreeMfWriter::Hex({0, 0.5f, 1, 1}), "#0080FF");

    MeshObjWriter().Write(scene, (dir / "glass.obj").string(), options);
    EXPECT_NE(testing::ReadFile(dir / "glass.mtl")
                  .find("newmtl color_0080FF40\r\nKd 0 0.5 1\r\nKs 1 1 1\r\nNs 0\r\nd 0.25\r\n"),
              std::string::npos);
}

// ---- outside readers ---------------------------------------------------------------------

struct Written {
    std::string File;
    // Goes into the write options. It decides for STL and PLY; for glTF the two extensions settle
    // the form.
    bool Binary;
    // 1 for STL and PLY, which merge the scene into one mesh, and 3 where the nodes stay apart.
    long long Meshes;
    long long Vertices;  // as assimp counts them after joining equal vertices
};

std::vector<Written> WriteEveryFormat(const fs::path& dir) {
    const auto scene = ExchangeScene();
    // STL repeats corners per facet with the facet's normal (4 * 3 + 2 * 6 * 4 distinct);
    // 3MF has no normals, so equal positions join (4 + 8 + 8).
    const std::vector<Written> files = {{"scene.gltf", false, 3, SceneVertices},
                                        {"scene.glb", true, 3, SceneVertices},
                                        {"binary.stl", true, 1, 60},
                                        {"ascii.stl", false, 1, 60},
                                        {"binary.ply", true, 1, SceneVertices},
                                        {"ascii.ply", false, 1, SceneVertices},
                                        {"scene.obj", false, 3, SceneVertices},
                                        {"scene.fbx", false, 3, SceneVertices},
                                        {"scene.3mf", false, 3, 20}};
    scene::MeshFormatRegistry registry;
    RegisterMeshWriters(registry);
    for (const auto& w : files) {
        MeshWriteOptions options;
        options.Binary = w.Binary;
        options.Metadata = SampleMetadata();
        // The extension in the table picks the writer, so this also exercises the lookup for every
        // format.
        registry.WriterFor(fs::path(w.File).extension().string())->Write(*scene, (dir / w.File).string(), options);
    }
    return files;
}

TEST(MeshWriterTools, AssimpReadsEveryFormat) {
    if (!readback::HasProgram("assimp")) GTEST_SKIP() << "assimp (assimp-utils) is not installed";
    const fs::path dir = testing::TestOutputDir() / "mesh-writers";
    // Does nothing when the folder is still there from an earlier run; the files in it are then
    // written again.
    fs::create_directories(dir);
    for (const auto& w : WriteEveryFormat(dir)) {
        SCOPED_TRACE(w.File);
        const auto result = readback::Run("assimp info " + readback::Quote(dir / w.File));
        // Ends the test on a failed read, since the counts below are taken from the program's
        // output.
        ASSERT_EQ(result.Status, 0) << result.Output;
        EXPECT_EQ(readback::InfoNumber(result.Output, "Meshes"), w.Meshes) << result.Output;
        // The same 28 for every format, however it groups or joins the vertices.
        EXPECT_EQ(readback::InfoNumber(result.Output, "Faces"), SceneTriangles) << result.Output;
        EXPECT_EQ(readback::InfoNumber(result.Output, "Vertices"), w.Vertices) << result.Output;
    }
}

TEST(MeshWriterTools, GltfValidatorFindsNoError) {
    const fs::path validator = fs::path(TESSALY_SOURCE_DIR) / ".deps/node/node_modules";
    if (!readback::HasProgram("node") || !fs::exists(validator / "gltf-validator"))
        GTEST_SKIP() << "node or gltf-validator (scripts/install-deps.sh) is not installed";
    testing::TempDir dir;
    WriteEveryFormat(dir.Path());
    MeshWriteOptions options;
    // The empty scene is added because its container has no binary chunk and no meshes, a form
    // that the shared scene does not reach.
    MeshGltfWriter().Write(MeshScene(), (dir / "empty.glb").string(), options);
    const fs::path script = fs::path(TESSALY_SOURCE_DIR) / "tests/export/tools/validate-gltf.js";
    for (const char* file : {"scene.gltf", "scene.glb", "empty.glb"}) {
        // NODE_PATH lets the script find the validator's package outside its own folder.
        const auto result = readback::Run("NODE_PATH=" + readback::Quote(validator) + " node " +
                                          readback::Quote(script) + " " + readback::Quote(dir / file));
        EXPECT_EQ(result.Status, 0) << file << ": " << result.Output;
        // The exit status alone is not enough: the report itself has to say that there were no
        // errors.
        EXPECT_NE(result.Output.find("errors=0"), std::string::npos) << file << ": " << result.Output;
    }
}

TEST(MeshWriterTools, XmllintFindsTheModelWellFormed) {
    if (!readback::HasProgram("xmllint")) GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
    testing::TempDir dir;
    WriteEveryFormat(dir.Path());
    for (const auto& [name, text] : ReadZip(dir / "scene.3mf")) {
        // Part names hold slashes and brackets, so a hash of the name gives each part a plain file
        // name in one folder.
        const fs::path part = dir / ("part-" + std::to_string(std::hash<std::string>()(name)) + ".xml");
        testing::WriteFile(part, text);
        // With --noout the program prints only its complaints. It checks that each part is
        // well-formed, not that it follows the 3MF schema.
        const auto result = readback::Run("xmllint --noout " + readback::Quote(part));
        EXPECT_EQ(result.Status, 0) << name << ": " << result.Output;
    }
}

}  // namespace
}  // namespace tessaly::exporting
