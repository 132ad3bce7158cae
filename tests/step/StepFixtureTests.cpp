// Every public STEP sample indexes and parses without an error and names its protocol.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "scene/loading/LoadReport.h"
#include "scene/loading/MeshFormatRegistry.h"
#include "scene/model/MeshScene.h"
#include "scene/sources/FileModelSource.h"
#include "step/StepFile.h"
#include "step/StepFormat.h"
#include "step/StepModel.h"
#include "tests/TestSupport.h"

namespace tessaly::step {
namespace {

TEST(StepFixtureTest, EverySampleIndexesWithoutErrors) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    int files = 0;
    // Goes down into the subfolders as well, so the parts of multi-file assemblies are read along
    // with their roots.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fixtures / "step")) {
        const auto extension = entry.path().extension().string();
        // The comparison is case-sensitive, so a file ending in ".STP" would be passed over.
        if (!entry.is_regular_file() || (extension != ".stp" && extension != ".step")) continue;
        SCOPED_TRACE(entry.path().string());
        ++files;
        auto file = StepFile::LoadFile(entry.path());
        EXPECT_GT(file->RecordCount(), 0u);
        // Bodies are parsed on first use, so each record has to be asked for before the error
        // count below says anything about them.
        for (std::size_t i = 0; i < file->RecordCount(); ++i) {
            EXPECT_NE(file->Entity(static_cast<std::int32_t>(i)), nullptr);
        }
        EXPECT_EQ(file->ErrorCount(), 0) << (file->Errors().empty() ? "" : file->Errors().front());
        const auto protocol = StepModel::ProtocolOf(file->Header());
        ASSERT_TRUE(protocol.has_value());
        EXPECT_TRUE(*protocol == "AP203" || *protocol == "AP214") << *protocol;
        const std::string name = entry.path().string();
        // The whole path is searched, not just the file name, so a file in a folder such as
        // s1-tu-203 is held to that protocol even if its own name has no number.
        if (name.find("203") != std::string::npos) {
            EXPECT_EQ(*protocol, "AP203");
        }
        if (name.find("214") != std::string::npos) {
            EXPECT_EQ(*protocol, "AP214");
        }
        EXPECT_FALSE(file->OfType("CARTESIAN_POINT").begin() == file->OfType("CARTESIAN_POINT").end());
    }
    // Without this the test would pass on an empty folder, where the loop checks nothing.
    EXPECT_GT(files, 10);
}

// Loads a file the way an application would: by way of a registry, with STEP as its one registered
// format. Run gathers the problems met inside the lambda and returns them with the scene, so
// callers look at the result and need not catch anything for an ordinary load problem.
scene::LoadResult LoadThroughRegistry(const std::filesystem::path& path) {
    scene::MeshFormatRegistry registry;
    RegisterStepFormat(registry);
    scene::FileModelSource source(path.string());
    return scene::LoadReport::Run([&] { return registry.Load(source); });
}

// Whether a file holds faces or meshes of its own (the roots of multi-file assemblies hold only
// references to their part files).
bool HoldsShape(const std::filesystem::path& path) {
    auto file = StepFile::LoadFile(path);
    // Types are looked up by the name written in the record, so each kind of face has its own
    // entry and FACE alone would not find an ADVANCED_FACE. Ordinals are enough for a yes or no,
    // and no entity has to be fetched.
    for (const char* type : {"ADVANCED_FACE", "FACE_SURFACE", "FACE", "TRIANGULATED_FACE", "TRIANGULATED_SURFACE_SET"})
        if (!file->OrdinalsOfType(type).empty()) return true;
    return false;
}

// The samples directly in one folder, sorted.
std::vector<std::filesystem::path> Samples(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    // This iterator does not enter subfolders. They are cases of their own, so no sample is loaded
    // twice.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".stp" || extension == ".step")) files.push_back(entry.path());
    }
    // The order of directory iteration is unspecified. Sorting gives each run the same sequence.
    std::sort(files.begin(), files.end());
    return files;
}

// One folder of samples per case, so that no case runs long.
class StepSampleFolderTest : public ::testing::TestWithParam<const char*> {};

// HoldsShape, which looks at the index alone, decides what a load has to give. A file with faces
// must give a scene with triangles, and one without must give exactly one NotReadable problem and
// no scene. Neither kind may report an Error.
TEST_P(StepSampleFolderTest, EverySampleWithShapeLoadsWithoutAnError) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    int shapes = 0, references = 0;
    for (const auto& path : Samples(fixtures / "step" / GetParam())) {
        SCOPED_TRACE(path.string());
        const auto result = LoadThroughRegistry(path);
        for (const auto& problem : result.Problems)
            EXPECT_NE(problem.Code, scene::LoadProblemCode::Error) << problem.Detail;
        if (HoldsShape(path)) {
            ++shapes;
            ASSERT_NE(result.Scene, nullptr);
            EXPECT_GT(result.Scene->Statistics.TriangleCount, 0);
            EXPECT_FALSE(result.Scene->Bounds().IsEmpty());
            EXPECT_EQ(result.Scene->FormatName, "STEP");
            // The source was made from the path as given, while the scene reports an absolute one,
            // so the expected value is made absolute too.
            EXPECT_EQ(result.Scene->SourcePath, std::filesystem::absolute(path).string());
        } else {
            // The roots of multi-file assemblies only name their part files.
            ++references;
            EXPECT_EQ(result.Scene, nullptr);
            ASSERT_EQ(result.Problems.size(), 1u);
            EXPECT_EQ(result.Problems[0].Code, scene::LoadProblemCode::NotReadable);
            EXPECT_EQ(result.Problems[0].Detail, "the file holds no shape a product is defined by");
        }
    }
    // These lower bounds keep the case from passing when a folder is empty or HoldsShape sorts its
    // files wrongly.
    EXPECT_GE(shapes, 6);
    // The parameter is a char pointer, and the string view makes this a comparison of text, not of
    // addresses. The top folder is not required to hold an assembly root.
    if (std::string_view(GetParam()) != ".") {
        EXPECT_GE(references, 1);
    }
}

// Named by the folder ("Top" for the samples' own), as far as a test name can spell it.
INSTANTIATE_TEST_SUITE_P(Folders, StepSampleFolderTest, ::testing::Values(".", "s1-c5-214", "s1-tu-203", "s1_pe_214"),
                         [](const auto& info) {
                             // A test name may hold letters, digits and underscores, so "." is
                             // replaced as a whole and "s1-c5-214" becomes "s1_c5_214".
                             std::string name = std::string_view(info.param) == "." ? "Top" : info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(StepFixtureTest, CubesInInchesMetresAndMillimetresHaveOneSize) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    const std::pair<const char*, scene::SceneUnit> cubes[] = {{"cube-mm.step", scene::SceneUnit::Millimeter},
                                                              {"cube-in.step", scene::SceneUnit::Inch},
                                                              {"cube-m.step", scene::SceneUnit::Meter}};
    std::vector<scene::Vector3> sizes;
    for (const auto& [name, unit] : cubes) {
        SCOPED_TRACE(name);
        const auto result = LoadThroughRegistry(fixtures / "step" / name);
        ASSERT_NE(result.Scene, nullptr);
        // Unit keeps the unit of the file, while the bounds are already converted to one common
        // length. That is why three files with different units can be compared directly below.
        EXPECT_EQ(result.Scene->Unit, unit);
        const auto& bounds = result.Scene->Bounds();
        sizes.push_back({bounds.Max.X - bounds.Min.X, bounds.Max.Y - bounds.Min.Y, bounds.Max.Z - bounds.Min.Z});
    }
    ASSERT_EQ(sizes.size(), 3u);
    // With a size of zero the tolerances below would be zero as well, and three empty cubes would
    // agree.
    EXPECT_GT(sizes[0].X, 1.0f);
    for (const auto& size : sizes) {
        // The tolerance is relative, a thousandth of the first cube's size, which is far below the
        // factors of 25.4 and 1000 that a missed conversion would bring.
        EXPECT_NEAR(size.X, sizes[0].X, 1e-3 * sizes[0].X);
        EXPECT_NEAR(size.Y, sizes[0].Y, 1e-3 * sizes[0].Y);
        EXPECT_NEAR(size.Z, sizes[0].Z, 1e-3 * sizes[0].Z);
    }
}

TEST(StepFixtureTest, ColouredSamplesShowTheirColours) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    // The first colour is 211, 178 and 125 out of 255.
    const std::pair<const char*, scene::Vector4> samples[] = {
        {"sg1-c5-214.stp", {0.827450980f, 0.698039216f, 0.490196078f, 1}},
        {"simple-basic-cube.stp", {1, 0.6f, 0, 1}},
    };
    for (const auto& [name, colour] : samples) {
        SCOPED_TRACE(name);
        const auto result = LoadThroughRegistry(fixtures / "step" / name);
        ASSERT_NE(result.Scene, nullptr);
        std::int64_t coloured = 0, total = 0;
        for (const auto& node : result.Scene->Nodes()) {
            // Edge and line geometry has colours of its own, which would say nothing about the
            // faces.
            if (node.OwnEdges || node.Geometry->PrimitiveKind != scene::MeshPrimitiveKind::Triangles) continue;
            for (const auto& c : node.Geometry->Colors) {
                ++total;
                // A thousandth is less than one step of an 8-bit channel, about 0.0039, so a
                // neighbouring shade does not count as a match. Alpha is not compared.
                if (std::abs(c.X - colour.X) < 1e-3f && std::abs(c.Y - colour.Y) < 1e-3f &&
                    std::abs(c.Z - colour.Z) < 1e-3f)
                    ++coloured;
            }
        }
        // The two checks tell apart a scene without any colours and one with the wrong colours.
        // One match is enough, since a sample may have other colours too.
        EXPECT_GT(total, 0);
        EXPECT_GT(coloured, 0);
    }
}

TEST(StepFixtureTest, AssembliesGiveOnePartPerProductInPlace) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    struct Case {
        const char* Name;
        double Scale;             // millimetres per file unit
        scene::Vector3 Min, Max;  // the scene's bounds (Y up) in file units
        const char* Title;        // the top assembly
    };
    // The same assembly (a plate, two L-brackets with three bolts and nuts each, a rod with two
    // nuts) from two systems: 18 occurrences of 5 parts.
    const Case cases[] = {
        {"as1-tu-203.stp", 1.0, {-10, -4, -150}, {190, 80, 0}, "as1"},
        {"as1_pe_203.stp", 25.4, {-150, -27, -75}, {50, 60, 75}, "AS1_PE_ASM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto model = StepModel::Load(StepFile::LoadFile(fixtures / "step" / c.Name));
        // The 18 are 1 plate, 2 brackets, 6 bolts, 6 nuts on them, 1 rod and 2 nuts on the rod.
        EXPECT_EQ(model->Model->Placements.size(), 18u);
        std::set<std::string> names;
        for (const auto& part : model->Model->Parts()) {
            std::string name = part->Name.value_or("");
            // The two systems write the names in different case. The cast is needed because
            // tolower is undefined for a negative char.
            for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            names.insert(name);
        }
        EXPECT_EQ(names, (std::set<std::string>{"bolt", "l-bracket", "nut", "plate", "rod"}));
        // Products are counted apart from parts with a shape, so there are nine names against the
        // five above.
        EXPECT_EQ(model->ProductNames.size(), 9u);

        const auto scene = model->ToScene();
        // Parts of a scene are occurrences, while Parts of the model above are distinct shapes,
        // hence 18 here and 5 names there.
        EXPECT_EQ(scene->Parts().size(), 18u);
        EXPECT_EQ(scene->Metadata.TryGet("Title"), c.Title);
        const auto& bounds = scene->Bounds();
        const double tolerance = 0.05;
        // The scene is in millimetres, so dividing by the scale leads back to file units: -150
        // inches are -3810 in the scene and -150 again here. The tolerance is in file units as
        // well, which makes it 1.27 mm for the inch file.
        EXPECT_NEAR(bounds.Min.X / c.Scale, c.Min.X, tolerance);
        EXPECT_NEAR(bounds.Min.Y / c.Scale, c.Min.Y, tolerance);
        EXPECT_NEAR(bounds.Min.Z / c.Scale, c.Min.Z, tolerance);
        EXPECT_NEAR(bounds.Max.X / c.Scale, c.Max.X, tolerance);
        EXPECT_NEAR(bounds.Max.Y / c.Scale, c.Max.Y, tolerance);
        EXPECT_NEAR(bounds.Max.Z / c.Scale, c.Max.Z, tolerance);
    }
}

}  // namespace
}  // namespace tessaly::step
