#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "IgesTestSupport.h"
#include "platform/Exceptions.h"
#include "tests/TestSupport.h"
#include "scene/sources/FileModelSource.h"
#include "scene/loading/Mesh3DLimits.h"
#include "scene/loading/LoadProgress.h"
#include "scene/loading/MeshFormatRegistry.h"
#include "scene/model/MeshScene.h"

namespace tessaly::iges {
namespace {

using scene::LoadProblemCode;
using testing::AddCube;
using testing::AddMatrix;
using testing::AddTrimmedPatch;
using testing::IgesBuilder;
using testing::LoadText;

std::size_t FaceCount(const brep::BrepModel& model) {
    std::size_t n = 0;
    for (const auto& part : model.Parts())
        for (const auto& body : part->Bodies) n += body->Faces.size();
    return n;
}

// Every edge of a closed body is used by exactly two coedges.
void ExpectClosed(const brep::BrepBody& body, std::size_t edges, std::size_t vertices) {
    std::map<const brep::BrepEdge*, int> uses;
    std::set<const brep::BrepVertex*> corners;
    for (const auto& face : body.Faces)
        for (const auto& loop : face->Loops)
            for (const auto& coedge : loop->Coedges) {
                ++uses[coedge.Edge.get()];
                corners.insert(coedge.Edge->Start.get());
                corners.insert(coedge.Edge->End.get());
            }
    EXPECT_EQ(uses.size(), edges);
    for (const auto& [edge, count] : uses) EXPECT_EQ(count, 2);
    EXPECT_EQ(corners.size(), vertices);
}

TEST(IgesModelTest, TrimmedSurfaceBecomesOneFaceWithMetadata) {
    IgesBuilder b;
    AddTrimmedPatch(b, 0, 4);
    auto loaded = LoadText(b.Text());
    ASSERT_TRUE(loaded.Model);
    const auto& model = *loaded.Model->Model();
    ASSERT_EQ(model.Placements.size(), 1u);
    EXPECT_EQ(model.Placements[0].Name, "test");
    ASSERT_EQ(FaceCount(model), 1u);  // the patch is drawn trimmed, not also whole
    const auto& face = model.Placements[0].Part->Bodies[0]->Faces[0];
    EXPECT_EQ(face->Label, "144.0 D15");
    EXPECT_EQ(face->Color, (scene::Vector4{0, 0, 1, 1}));  // from its surface
    ASSERT_EQ(face->Loops.size(), 1u);
    EXPECT_EQ(face->Loops[0]->Coedges.size(), 4u);
    ASSERT_TRUE(loaded.Scene);
    EXPECT_FALSE(loaded.Scene->Nodes().empty());
    const auto& bounds = loaded.Scene->Bounds();
    EXPECT_NEAR(bounds.Max.X - bounds.Min.X, 20, 1e-4);
    EXPECT_EQ(loaded.Scene->FormatName, "IGES");
    EXPECT_EQ(loaded.Scene->Unit, scene::SceneUnit::Millimeter);
    const auto& m = loaded.Scene->Metadata;
    EXPECT_EQ(m.TryGet("Title"), "test");
    EXPECT_EQ(m.TryGet("Generator"), "Tessaly");
    EXPECT_EQ(m.TryGet("Author"), "Author");
    EXPECT_EQ(m.TryGet("Organization"), "Org");
    EXPECT_EQ(m.TryGet("Created"), "20260101.120000");
    EXPECT_EQ(m.TryGet("Schema"), "IGES 5.3");
    EXPECT_TRUE(loaded.Problems.empty());
}

// The building goes through the directory entries, and its count says how far it got.
TEST(IgesModelTest, BuildingCountsTheDirectoryEntries) {
    IgesBuilder b;
    AddTrimmedPatch(b);
    AddTrimmedPatch(b, 30);
    std::vector<std::pair<std::int64_t, std::int64_t>> building;
    testing::Loaded loaded;
    {
        auto progress = scene::LoadProgress::Begin([&](scene::LoadStage stage, std::int64_t done, std::int64_t total) {
            if (stage == scene::LoadStage::Building) building.emplace_back(done, total);
        });
        loaded = LoadText(b.Text(), false);
    }
    ASSERT_TRUE(loaded.Model);
    const auto entries = static_cast<std::int64_t>(loaded.Model->File().Directory().size());
    ASSERT_GT(entries, 2);
    ASSERT_FALSE(building.empty());
    EXPECT_EQ(building.back(), std::make_pair(entries, entries));
}

TEST(IgesModelTest, FileWithoutUnitsReadsAsInches) {
    IgesBuilder b;
    b.GlobalUpTo(12);
    b.Global(3, "").Global(4, "8Hfile.igs");
    AddTrimmedPatch(b);
    auto loaded = LoadText(b.Text());
    ASSERT_TRUE(loaded.Scene);
    EXPECT_EQ(loaded.Scene->Unit, scene::SceneUnit::Inch);
    const auto& bounds = loaded.Scene->Bounds();
    EXPECT_NEAR(bounds.Max.X - bounds.Min.X, 20 * 25.4, 1e-3);  // geometry stays in millimetres
    EXPECT_EQ(loaded.Scene->Metadata.TryGet("Title"), "file.igs");
    EXPECT_EQ(loaded.Scene->Metadata.TryGet("Schema"), "IGES");
}

TEST(IgesModelTest, ManifoldSolidGivesOneClosedBody) {
    IgesBuilder b;
    AddCube(b, 0, 2);
    auto loaded = LoadText(b.Text());
    ASSERT_TRUE(loaded.Model);
    const auto& model = *loaded.Model->Model();
    ASSERT_EQ(model.Placements.size(), 1u);
    const auto& part = *model.Placements[0].Part;
    ASSERT_EQ(part.Bodies.size(), 1u);
    const auto& body = *part.Bodies[0];
    EXPECT_TRUE(body.IsSolid);
    EXPECT_FALSE(body.Name);
    EXPECT_EQ(body.Color, (scene::Vector4{1, 0, 0, 1}));
    EXPECT_EQ(body.Faces.size(), 6u);
    ExpectClosed(body, 12, 8);
    ASSERT_TRUE(loaded.Scene);
    const auto& bounds = loaded.Scene->Bounds();
    EXPECT_NEAR(bounds.Max.X - bounds.Min.X, 10, 1e-4);
    EXPECT_TRUE(loaded.Problems.empty()) << loaded.Problems.front().Detail;
}

// Mended: a solid with its own matrix keeps its edges and vertices shared between faces.
TEST(IgesModelTest, PlacedSolidKeepsItsFacesJoined) {
    IgesBuilder b;
    int matrix = AddMatrix(b, "0.,-1.,0.,100.,1.,0.,0.,0.,0.,0.,1.,5.");
    AddCube(b, matrix);
    auto loaded = LoadText(b.Text());
    const auto& body = *loaded.Model->Model()->Placements[0].Part->Bodies[0];
    ExpectClosed(body, 12, 8);
    const auto& bounds = loaded.Scene->Bounds();
    EXPECT_NEAR(bounds.Min.X, 90, 1e-4);
    EXPECT_NEAR(bounds.Max.X, 100, 1e-4);
}

TEST(IgesModelTest, StatusFlagsDecideWhatIsDrawn) {
    IgesBuilder b;
    AddTrimmedPatch(b);
    b.Last().Status = "01000000";  // blanked
    AddTrimmedPatch(b, 30);
    b.Last().Status = "00010000";  // physically dependent
    AddTrimmedPatch(b, 60);
    b.Last().Status = "00000500";  // not geometry
    AddTrimmedPatch(b, 90);
    auto loaded = LoadText(b.Text(), false);
    EXPECT_EQ(FaceCount(*loaded.Model->Model()), 1u);
}

TEST(IgesModelTest, SubfigureInstancesScaleThenMove) {
    IgesBuilder b;
    int face = AddTrimmedPatch(b);
    int definition = b.Add(308, "0,4Hpart,1," + std::to_string(face), 0, 0, 0, "00000200");
    b.Add(408, std::to_string(definition) + ",10.,0.,0.,2.");
    auto loaded = LoadText(b.Text(), false);
    const auto& model = *loaded.Model->Model();
    ASSERT_EQ(model.Placements.size(), 1u);  // the face belongs to the definition only
    EXPECT_EQ(model.Placements[0].Name, "part");
    auto p = model.Placements[0].Transform.Apply({20, 10, 0});
    EXPECT_EQ(p, brep::Vector3D(50, 20, 0));
}

// Mended: a definition that instances itself k times is bounded by the placement limit; once it
// is 17 placements, one per level.
TEST(IgesModelTest, SelfInstancingSubfiguresAreBounded) {
    for (int copies : {1, 4}) {
        IgesBuilder b;
        int face = AddTrimmedPatch(b);
        // Pointers ahead: the 308 comes next, then its instances, then the top-level instance.
        int definition = face + 2;
        std::string members = std::to_string(1 + copies) + "," + std::to_string(face);
        for (int i = 0; i < copies; ++i) members += "," + std::to_string(definition + 2 * (i + 1));
        b.Add(308, "0,3Hsub," + members, 0, 0, 0, "00000200");
        for (int i = 0; i < copies; ++i) b.Add(408, std::to_string(definition) + ",1.,0.,0.", 0, 0, 0, "00000200");
        b.Add(408, std::to_string(definition) + ",0.,0.,0.");
        auto loaded = LoadText(b.Text(), false);
        const auto& model = *loaded.Model->Model();
        if (copies == 1) {
            EXPECT_EQ(model.Placements.size(), 17u);
            EXPECT_EQ(model.Placements.back().Transform.Translation, brep::Vector3D(16, 0, 0));
        } else {
            EXPECT_EQ(static_cast<std::int64_t>(model.Placements.size()), IgesStructure::MaximumPlacements);
            ASSERT_EQ(loaded.Model->File().ErrorCount(), 1);
            EXPECT_EQ(loaded.Model->File().Errors()[0],
                      "408.0 D25: the subfigure instances place more than 100,000 copies, the rest are left out");
        }
    }
}

// A flat bilinear patch, as faceted files write triangles (a repeated last corner) and flat
// quadrilaterals, is read as the polygon of its corners and draws as that many triangles less two;
// a twisted or folded patch stays a B-spline surface.
TEST(IgesModelTest, FlatBilinearPatchesArePolygons) {
    struct Case {
        const char* Name;
        const char* Corners;  // p00, p10, p01, p11
        std::size_t Coedges;  // 0: kept as a B-spline surface
        std::int64_t Triangles;
    };
    const Case cases[] = {
        {"triangle", "0.,0.,0.,4.,0.,0.,0.,3.,0.,0.,3.,0.", 3, 1},
        {"square", "0.,0.,0.,4.,0.,0.,0.,4.,0.,4.,4.,0.", 4, 2},
        {"tilted triangle", "0.,0.,0.,4.,0.,2.,0.,3.,1.,0.,3.,1.", 3, 1},
        {"twisted", "0.,0.,0.,4.,0.,0.,0.,4.,0.,4.,4.,3.", 0, 0},
        {"folded", "0.,0.,0.,4.,0.,0.,0.,4.,0.,-1.,-1.,0.", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        IgesBuilder b;
        b.Add(128, std::string("1,1,1,1,0,0,1,0,0,0.,0.,1.,1.,0.,0.,1.,1.,1.,1.,1.,1.,") + c.Corners + ",0.,1.,0.,1.");
        auto loaded = LoadText(b.Text());
        ASSERT_TRUE(loaded.Scene);
        const auto& faces = loaded.Model->Model()->Parts().front()->Bodies.front()->Faces;
        ASSERT_EQ(faces.size(), 1u);
        const bool flat = std::string(faces[0]->Surface->TypeName()) == "PlaneSurface";
        EXPECT_EQ(flat, c.Coedges != 0);
        if (!flat) continue;
        EXPECT_EQ(faces[0]->Loops.front()->Coedges.size(), c.Coedges);
        EXPECT_EQ(loaded.Scene->Statistics.TriangleCount, c.Triangles);
    }
}

// Mended: an entity that throws while it is built is recorded and the rest of the file loads.
TEST(IgesModelTest, BrokenEntityDoesNotStopTheLoad) {
    IgesBuilder b;
    // Knots out of order inside the domain: the kernel refuses the surface.
    b.Add(128,
          "2,1,1,1,0,0,1,0,0,0.,0.,2.,1.,1.,0.,0.,1.,1.,1.,1.,1.,1.,1.,1.,0.,0.,0.,1.,0.,0.,2.,0.,0.,0.,1.,0.,1.,1.,0.,"
          "2.,1.,0.");
    AddTrimmedPatch(b);
    auto loaded = LoadText(b.Text());
    ASSERT_TRUE(loaded.Scene);
    EXPECT_EQ(FaceCount(*loaded.Model->Model()), 1u);
    EXPECT_TRUE(
        loaded.HasProblem(LoadProblemCode::Warning, "1 entity of the file could not be read, the first: 128.0 D1: "));
    EXPECT_FALSE(loaded.HasProblem(LoadProblemCode::Error));
}

TEST(IgesModelTest, DeadlineStopsTheWalkBetweenEntities) {
    IgesBuilder b;
    AddTrimmedPatch(b);
    AddTrimmedPatch(b, 30);
    auto deadline = scene::Mesh3DLimits::BeginLoadDeadline(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto loaded = LoadText(b.Text(), false);
    EXPECT_TRUE(loaded.Model->Structure().DeadlineStopped());
    EXPECT_TRUE(loaded.Model->Model()->Placements.empty());
}

TEST(IgesModelTest, AFilePastItsDeadlineStopsWhileItsSectionsAreRead) {
    // The deadline is tested every MiB of the file: a model after 1.6 MB of start lines is not built.
    IgesBuilder b;
    AddTrimmedPatch(b);
    std::string text;
    for (int i = 0; i < 20000; ++i) text += std::string(72, ' ') + "S      1\n";
    text += b.Text();
    auto deadline = scene::Mesh3DLimits::BeginLoadDeadline(0);
    deadline->Cancel();
    try {
        LoadText(text);
        ADD_FAILURE() << "the load went on past its deadline";
    } catch (const TimeoutError& e) {
        EXPECT_STREQ(e.what(), "reading 'test.igs' stopped at the load's time limit");
    }
}

TEST(IgesModelTest, ReportsUnsupportedTypesAndUndrawnFaces) {
    IgesBuilder b;
    for (int i = 0; i < 3; ++i) {
        int surface = b.Add(114, "1,1,1", 0, 0, 0, "00010000");
        b.Add(144, std::to_string(surface) + ",0,0,0");
    }
    int other = b.Add(212, "0", 0, 0, 0, "00010000");
    b.Add(144, std::to_string(other) + ",0,0,0");
    AddTrimmedPatch(b);
    auto loaded = LoadText(b.Text());
    std::vector<std::string> warnings;
    for (const auto& p : loaded.Problems)
        if (p.Code == LoadProblemCode::Warning) warnings.push_back(p.Detail);
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0], "3 ParametricSplineSurface entities are not supported");
    EXPECT_EQ(warnings[1], "1 212 entity is not supported");
    EXPECT_EQ(warnings[2], "4 faces have no readable surface or boundary and are not drawn");
}

TEST(IgesModelTest, FilesWithNothingToDrawOrNotIges) {
    IgesBuilder b;
    b.Add(110, "0.,0.,0.,1.,0.,0.");
    b.Add(116, "0.,0.,0.");
    auto loaded = LoadText(b.Text());
    ASSERT_TRUE(loaded.Model);
    EXPECT_TRUE(loaded.Scene->Nodes().empty());
    ASSERT_EQ(loaded.Problems.size(), 1u);
    EXPECT_EQ(loaded.Problems[0].Code, LoadProblemCode::NotReadable);
    EXPECT_EQ(loaded.Problems[0].Detail, "the file holds no surface or solid this reader can draw");

    auto text = LoadText("ISO-10303-21;\nHEADER;\n");
    EXPECT_FALSE(text.Model);
    ASSERT_EQ(text.Problems.size(), 1u);
    EXPECT_EQ(text.Problems[0].Detail, "'test.igs' is not an IGES file in the fixed 80 column form");

    // A file cut short: fewer parameter lines than the Terminate line declares.
    IgesBuilder c;
    AddTrimmedPatch(c);
    std::string cut = c.Text();
    auto t = cut.rfind("P     ");
    cut.replace(t + 1, 7, "     99");
    auto shortened = LoadText(cut);
    EXPECT_TRUE(shortened.HasProblem(LoadProblemCode::Warning,
                                     "this file was cut short when it was written, it says it has 99 parameter lines"));
}

// Inputs the fuzzer found slow: surfaces of revolution whose generatrix lies on the axis, so the
// whole model is a point. The reader counts the damage; the tessellator no longer spends seconds
// on each collapsed face (the IGES benchmark times them; the first file's face is built at the
// fallback size, so it is only read).
TEST(IgesModelTest, FuzzerInputsLoadQuicklyWithCountedProblems) {
    struct Case {
        const char* Name;
        std::size_t Faces;
        bool Tessellate;
    } cases[] = {{"degenerate-revolution-1.igs", 2, false},
                 {"degenerate-revolution-2.igs", 1, true},
                 {"degenerate-revolution-3.igs", 2, true}};
    for (const auto& [name, faces, tessellate] : cases) {
        auto text = tessaly::testing::ReadFile(tessaly::testing::TestDataDir() / "fuzz" / name);
        auto loaded = LoadText(text, tessellate);
        ASSERT_TRUE(loaded.Model) << name;
        EXPECT_GT(loaded.Model->File().ErrorCount(), 0) << name;
        EXPECT_FALSE(loaded.Model->Geometry().Unsupported().empty()) << name;
        EXPECT_EQ(FaceCount(*loaded.Model->Model()), faces) << name;
        EXPECT_FALSE(loaded.HasProblem(LoadProblemCode::Error)) << name;
    }
}

TEST(IgesModelTest, RegistryLoadsPublicSamplesInMillimetres) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    scene::MeshFormatRegistry registry;
    RegisterIgesFormat(registry);
    // The bearing's file says millimetres and holds a part about a tenth of a millimetre across.
    struct Case {
        const char* Name;
        double Extents[3];
    } cases[] = {{"cube-10x10.igs", {10, 10, 10}}, {"bearing.iges", {0.100977, 0.0313513, 0.121977}}};
    for (const auto& c : cases) {
        auto path = fixtures / "iges" / c.Name;
        auto result = scene::LoadReport::Run([&] { return registry.Load(scene::FileModelSource(path.string())); });
        ASSERT_TRUE(result.Scene) << c.Name;
        for (const auto& p : result.Problems) EXPECT_NE(p.Code, LoadProblemCode::Error) << c.Name << ": " << p.Detail;
        EXPECT_EQ(result.Scene->Unit, scene::SceneUnit::Millimeter);
        const auto& bounds = result.Scene->Bounds();
        const double extents[3] = {bounds.Max.X - bounds.Min.X, bounds.Max.Y - bounds.Min.Y,
                                   bounds.Max.Z - bounds.Min.Z};
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(extents[axis], c.Extents[axis], c.Extents[axis] * 1e-3) << c.Name << " " << axis;
        EXPECT_EQ(result.Scene->FormatName, "IGES");
        EXPECT_EQ(result.Scene->SourcePath, path.string());
    }
}

}  // namespace
}  // namespace tessaly::iges
