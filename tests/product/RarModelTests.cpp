// STEP models inside RAR 1.5 archives, loaded through the product's registry: the same scene as
// the bare file gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "product/BrepFormats.h"
#include "scene/loading/LoadProblem.h"
#include "scene/loading/LoadReport.h"
#include "scene/model/MeshScene.h"
#include "scene/sources/ModelSources.h"
#include "tests/TestSupport.h"
#include "testsupport/rar/Rar15TestEncoder.h"
#include "testsupport/rar/RarTestWriter.h"

namespace tessaly::product {
namespace {

using rar::testing::Bytes;

// Runs the registry's load under a report, so the result carries the problems next to the scene
// and the test can demand that there are none.
scene::LoadResult Load(const std::filesystem::path& path) {
    auto source = scene::ModelSources::ForPath(path.string());
    return scene::LoadReport::Run([&] { return BrepFormats::Registry().Load(*source); });
}

// Compares with exact equality and no tolerance: both scenes come from the same bytes through the
// same reader, so any difference points to the unpacking. The source path is left out, as it
// differs by design.
void ExpectSameScene(const scene::MeshScene& a, const scene::MeshScene& b) {
    EXPECT_EQ(a.FormatName, b.FormatName);
    EXPECT_EQ(a.Statistics, b.Statistics);
    EXPECT_EQ(a.Bounds(), b.Bounds());
    EXPECT_EQ(a.Parts().size(), b.Parts().size());
    // Stops here on a mismatch, because the loop indexes both node lists by the first one's size.
    ASSERT_EQ(a.Nodes().size(), b.Nodes().size());
    for (std::size_t i = 0; i < a.Nodes().size(); ++i) {
        const auto& x = a.Nodes()[i];
        const auto& y = b.Nodes()[i];
        EXPECT_EQ(x.Name, y.Name);
        EXPECT_EQ(x.PartKey, y.PartKey);
        EXPECT_EQ(x.Transform, y.Transform);
        EXPECT_EQ(x.Geometry->Positions, y.Geometry->Positions);
        EXPECT_EQ(x.Geometry->Normals, y.Geometry->Normals);
        EXPECT_EQ(x.Geometry->Indices, y.Geometry->Indices);
    }
}

TEST(RarModels, AStepModelInARar15ArchiveGivesTheSceneOfTheBareFile) {
    std::vector<std::filesystem::path> models{testing::TestDataDir() / "block.stp"};
    // The larger model joins only where the fixtures are present; without them the test still runs
    // with block.stp.
    if (auto fixtures = testing::FixturesDir()) models.push_back(*fixtures / "step" / "as1-tu-203.stp");
    testing::TempDir dir;
    for (const auto& model : models) {
        SCOPED_TRACE(model.filename().string());
        const std::string text = testing::ReadFile(model);
        const Bytes bytes(text.begin(), text.end());
        const auto bare = Load(model);
        ASSERT_NE(bare.Scene, nullptr);
        // Keeps the comparison from passing on two scenes that are both empty.
        ASSERT_GT(bare.Scene->Statistics.TriangleCount, 0);

        // On its own, and as the second entry of a solid archive after a text.
        rar::test::Rar15Encoder alone;
        alone.Compress(bytes);
        const Bytes notes = rar::test::TextLike(5000, 3);
        rar::test::Rar15Encoder run;
        // One encoder packs both entries of the solid archive, so the model is compressed with the
        // state the text left behind. The text must therefore go first here and in the archive.
        run.Compress(notes);
        // Taken before the model is compressed, so that the packed bytes of the two entries stay
        // apart; the second Finish then gives the model's bytes.
        const Bytes packedNotes = run.Finish();
        run.Compress(bytes);
        const struct {
            const char* name;
            std::vector<rar::testing::TestEntry> entries;
        } archives[] = {
            {"alone.rar",
             {rar::testing::PackedEntry("models/" + model.filename().string(), bytes, alone.Finish(), 15)}},
            {"solid.rar",
             {rar::testing::PackedEntry("notes.txt", notes, packedNotes, 15),
              rar::testing::PackedEntry(model.filename().string(), bytes, run.Finish(), 15, true)}},
        };
        for (const auto& archive : archives) {
            SCOPED_TRACE(archive.name);
            const Bytes written = rar::testing::WriteRar4(archive.entries);
            testing::WriteFile(dir / archive.name, std::string(written.begin(), written.end()));
            const auto packed = Load(dir / archive.name);
            ASSERT_NE(packed.Scene, nullptr);
            // A problem fails the test even when a scene came out, so a model that loads with a
            // warning does not pass.
            for (const auto& problem : packed.Problems) ADD_FAILURE() << problem.Detail;
            ExpectSameScene(*packed.Scene, *bare.Scene);
        }
    }
}

}  // namespace
}  // namespace tessaly::product
