// The STEP reader through the format registry: recognition, load problems, stages and scenes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "scene/loading/LoadProgress.h"
#include "scene/loading/LoadReport.h"
#include "scene/loading/MeshFormatRegistry.h"
#include "scene/model/MeshScene.h"
#include "scene/sources/FileModelSource.h"
#include "scene/sources/StreamModelSource.h"
#include "step/StepFormat.h"
#include "tests/TestSupport.h"

namespace tessaly::step {
namespace {

// Makes a source that has a name but no path. The lambda keeps its own copy of the text, so the
// source may outlive the argument, and each opening gives a new stream that starts at the first
// byte.
scene::StreamModelSource MemorySource(const std::string& name, const std::string& text) {
    return scene::StreamModelSource(name, [text] {
        return std::make_unique<platform::MemoryStream>(std::vector<std::uint8_t>(text.begin(), text.end()));
    });
}

// Returns a fresh registry by value. In Registry().Load(source) the temporary lives until the
// whole expression is done, so the reader is there for the full load.
scene::MeshFormatRegistry Registry() {
    scene::MeshFormatRegistry registry;
    RegisterStepFormat(registry);
    return registry;
}

TEST(StepFormatTest, NamesAndExtensions) {
    StepFormat format;
    EXPECT_EQ(format.Name(), "STEP");
    EXPECT_EQ(format.Extensions(), (std::vector<std::string>{".step", ".stp", ".p21"}));
    // The extension is compared without regard to case. Only the name is looked at here, and no
    // such file needs to exist.
    EXPECT_TRUE(format.CanLoad("Part.STP"));
    EXPECT_FALSE(format.CanLoad("part.igs"));
    // The cast picks the overload that takes a pointer. The other tests call the one that takes a
    // source.
    EXPECT_THROW(format.Read(static_cast<const scene::IModelSource*>(nullptr)), ArgumentNullError);
}

// The name has a STEP extension, so the reader is chosen, and it is the content that fails. This
// gives NotRecognized, unlike a real STEP file without shape, which gives NotReadable.
TEST(StepFormatTest, BytesWithoutTheMagicAreNotRecognized) {
    auto source = MemorySource("notes.stp", "HEADER;ENDSEC;");
    auto result = scene::LoadReport::Run([&] { return Registry().Load(source); });
    EXPECT_EQ(result.Scene, nullptr);
    ASSERT_EQ(result.Problems.size(), 1u);
    EXPECT_EQ(result.Problems[0].Code, scene::LoadProblemCode::NotRecognized);
    EXPECT_EQ(result.Problems[0].Reader, "STEP");
    EXPECT_EQ(result.Problems[0].Detail,
              "'notes.stp' does not begin with ISO-10303-21, so it is not a STEP exchange structure");
}

TEST(StepFormatTest, AFileWithoutShapeGivesNoSceneButAModel) {
    const auto path = testing::TestDataDir() / "structure" / "no-shape.stp";
    scene::FileModelSource source(path.string());
    auto result = scene::LoadReport::Run([&] { return Registry().Load(source); });
    EXPECT_EQ(result.Scene, nullptr);
    ASSERT_EQ(result.Problems.size(), 1u);
    EXPECT_EQ(result.Problems[0].Code, scene::LoadProblemCode::NotReadable);
    EXPECT_EQ(result.Problems[0].Detail, "the file holds no shape a product is defined by");

    // The reader is called directly from here on, without Run, so a report is begun by hand and
    // stays open to the end of the test.
    auto report = scene::LoadReport::Begin();
    auto model = StepFormat().Read(source);
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(model->Model->Placements.empty());
    // The product is listed even though nothing defines its shape, so names and placements have to
    // be checked separately.
    EXPECT_EQ(model->ProductNames, std::vector<std::string>{"Empty"});
    // The exact reader interface gives the same (empty) model.
    const brep::IBrepFormat& exact = StepFormat();
    // Binding the temporary StepFormat to a const reference keeps it alive until the end of the
    // test, so this call is valid.
    auto brepModel = exact.ReadBrep(source);
    ASSERT_NE(brepModel, nullptr);
    EXPECT_TRUE(brepModel->Placements.empty());
}

TEST(StepFormatTest, AnAssemblyLoadsThroughTheRegistryStageByStage) {
    // A comment before the magic is allowed.
    const std::string text = "/* first */ " + testing::ReadFile(testing::TestDataDir() / "structure" / "assembly.stp");
    auto source = MemorySource("assembly.step", text);
    std::vector<scene::LoadStage> stages;
    scene::LoadResult result;
    {
        // The block limits the life of this object: it has to exist while the load runs, and
        // reporting is over before the stages are checked.
        auto progress = scene::LoadProgress::Begin([&](scene::LoadStage stage, std::int64_t, std::int64_t) {
            // Many reports of one stage become one entry. A return to an earlier stage would still
            // add an entry and break the comparison below.
            if (stages.empty() || stages.back() != stage) stages.push_back(stage);
        });
        result = scene::LoadReport::Run([&] { return Registry().Load(source); });
    }
    ASSERT_NE(result.Scene, nullptr);
    EXPECT_TRUE(result.Problems.empty());
    EXPECT_EQ(stages, (std::vector<scene::LoadStage>{scene::LoadStage::Reading, scene::LoadStage::Parsing,
                                                     scene::LoadStage::Building, scene::LoadStage::Tessellating,
                                                     scene::LoadStage::Finishing}));
    const auto& scene = *result.Scene;
    EXPECT_EQ(scene.FormatName, "STEP");
    // A source from memory has a name but no path, so this stays empty.
    EXPECT_EQ(scene.SourcePath, "");
    EXPECT_EQ(scene.Parts().size(), 2u);
    EXPECT_EQ(scene.Unit, scene::SceneUnit::Millimeter);
    EXPECT_EQ(scene.Metadata.TryGet("Title"), "Root");
    // Metadata values are texts, numbers included.
    EXPECT_EQ(scene.Metadata.TryGet("Products"), "2");
    EXPECT_EQ(scene.Metadata.TryGet("Schema"), "AP214");
    // 130 x 210 x 30 in the file's Z-up axes; the scene turns Z up into Y up.
    const auto& bounds = scene.Bounds();
    EXPECT_NEAR(bounds.Max.X - bounds.Min.X, 130, 1e-3);
    EXPECT_NEAR(bounds.Max.Y - bounds.Min.Y, 30, 1e-3);
    EXPECT_NEAR(bounds.Max.Z - bounds.Min.Z, 210, 1e-3);
}

// A download or copy that stopped early is said to be cut short, wherever it stopped.
TEST(StepFormatTest, AFileCutShortIsWarnedAbout) {
    const std::string text = testing::ReadFile(testing::TestDataDir() / "structure" / "assembly.stp");
    const auto data = text.find("DATA;");
    const auto end = text.find("END-ISO-10303-21");
    ASSERT_NE(data, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    // Finds the first equals sign past the middle of the data, so that the cut falls inside a
    // record whatever the numbers in the file are.
    const auto record = text.find("=", data + (end - data) / 2);
    // The length is the count of bytes kept. Adding 7 to the position of the end keyword leaves
    // "END-ISO", adding 3 to that of the equals sign leaves two characters of the record after it,
    // and adding 5 to that of the data keyword leaves just "DATA;". The whole file is there to
    // show that the warning is not given without cause.
    struct Case {
        const char* where;
        std::size_t length;
        bool cut;
    } cases[] = {
        {"whole", text.size(), false},
        {"before the end keyword", end, true},
        {"inside the end keyword", end + 7, true},
        {"inside a record", record + 3, true},
        {"after the data keyword", data + 5, true},
    };
    const std::string warning =
        "this file was cut short when it was written or copied: it ends before "
        "END-ISO-10303-21, so what followed is not in the file";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        auto source = MemorySource("cut.step", text.substr(0, c.length));
        auto result = scene::LoadReport::Run([&] { return Registry().Load(source); });
        // The warning is searched for, not expected alone, since a cut can bring other problems
        // too, such as a record that cannot be read.
        const bool warned = std::any_of(result.Problems.begin(), result.Problems.end(), [&](const auto& p) {
            return p.Code == scene::LoadProblemCode::Warning && p.Detail == warning;
        });
        EXPECT_EQ(warned, c.cut);
        for (const auto& problem : result.Problems)
            EXPECT_NE(problem.Code, scene::LoadProblemCode::Error) << problem.Detail;
        // Here all the data is still in the file, so the scene must come out along with the
        // warning. For the other cuts the scene is left open.
        if (std::string_view(c.where) == "before the end keyword") {
            EXPECT_NE(result.Scene, nullptr);
        }
    }
}

// A syntax error in the header costs some of the file's details, not the model: the warning says
// where it is and that the model was read, and errors in the data are still told apart.
TEST(StepFormatTest, ASyntaxErrorInTheHeaderSaysTheModelWasRead) {
    const std::string text = testing::ReadFile(testing::TestDataDir() / "structure" / "assembly.stp");
    const auto name = text.find("FILE_NAME(");
    ASSERT_NE(name, std::string::npos);
    const auto comma = text.find(',', name);
    std::string broken = text;
    // Puts a second text after the file name without a comma between them. The space matters:
    // without it the two quotes would meet and read as one doubled quote inside a single text.
    broken.replace(comma, 1, " 'x',");
    // The space now stands where the comma was, so the text that does not fit begins one byte
    // later.
    const std::string offset = std::to_string(comma + 1);
    // Searched for in the changed text, because the replacement has moved all that follows it by
    // four bytes.
    const auto data = broken.find("DATA;");
    std::string both = broken;
    // The record goes in directly after "DATA;", so the file has one fault in each section.
    both.insert(data + 5, "\n#1=garbage(;\n");
    struct Case {
        const char* What;
        std::string Text;
        std::vector<std::string> Warnings;
    };
    const std::string header = "a record in the header of the file could not be read (expected ',' or ')' at offset " +
                               offset + "), so some of the file's details may be missing; the model itself was read";
    // The header error has a warning of its own and is left out of the count in the second one,
    // which therefore says 1 record and not 2.
    const Case cases[] = {
        {"in the header", broken, {header}},
        {"in the header and in the data", both, {header, "1 record of the file could not be read, the first: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        auto source = MemorySource("header.step", c.Text);
        auto result = scene::LoadReport::Run([&] { return Registry().Load(source); });
        ASSERT_NE(result.Scene, nullptr);
        EXPECT_TRUE(result.Draws());
        // Equal sizes also mean that no further problem was reported. It is an ASSERT because the
        // loop uses one index for both lists.
        ASSERT_EQ(result.Problems.size(), c.Warnings.size());
        for (std::size_t i = 0; i < c.Warnings.size(); ++i) {
            EXPECT_EQ(result.Problems[i].Code, scene::LoadProblemCode::Warning);
            // Just the beginning is compared, since the data warning goes on with the text of the
            // first error.
            EXPECT_TRUE(result.Problems[i].Detail.starts_with(c.Warnings[i])) << result.Problems[i].Detail;
        }
    }
}

// None of these files gives a scene, not even the well-formed ones such as header.stp, because
// they hold records but no shape. Each must end in a reported problem that is not an Error.
TEST(StepFormatTest, MalformedFilesEndWithProblemsNotErrors) {
    // The record-index fixtures: garbage, truncation, runaway strings and comments, deep nesting.
    int files = 0;
    // Subfolders are not entered, so the loadable files in "structure" stay out of this loop.
    for (const auto& entry : std::filesystem::directory_iterator(testing::TestDataDir())) {
        if (entry.path().extension() != ".stp") continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++files;
        scene::FileModelSource source(entry.path().string());
        auto result = scene::LoadReport::Run([&] { return Registry().Load(source); });
        EXPECT_EQ(result.Scene, nullptr);
        EXPECT_FALSE(result.Problems.empty());
        for (const auto& problem : result.Problems)
            EXPECT_NE(problem.Code, scene::LoadProblemCode::Error) << problem.Detail;
    }
    // Guards against a wrong or empty folder, where the loop would check nothing.
    EXPECT_GE(files, 10);
}

}  // namespace
}  // namespace tessaly::step
