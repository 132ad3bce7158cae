/*
 * Builds small RAR archives in memory, writes them to a temporary directory and loads them through
 * the registry of a TestHost. One test stores a model unpacked in both RAR formats. The other
 * packs two models and spoils one in a different way per case, to show that the damage becomes a
 * single problem while the sound model still loads.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestReader.h"
#include "scene/loading/LoadReport.h"
#include "scene/model/MeshScene.h"
#include "scene/sources/ModelSources.h"
#include "tests/TestSupport.h"
#include "testsupport/rar/Rar15TestEncoder.h"
#include "testsupport/rar/RarTestWriter.h"

namespace tessaly::scene {
namespace {

using rar::testing::Bytes;
using rar::testing::TestEntry;

TEST(RarContainer, StoredModelOfEitherRarFormatLoadsThroughTheRegistryLikeAZipOne) {
    tessaly::testing::TempDir dir;
    const std::string model = "parts=1 tris=7";
    // The text file and the directory must both be passed over: a problem filed for either would
    // fail the test below.
    const std::vector<TestEntry> entries = {
        {"readme.txt", Bytes{'h', 'i'}},
        {"models", {}, true},
        {"models/part.stp", Bytes(model.begin(), model.end())},
    };
    testing::TestHost host;
    for (bool rar5 : {false, true}) {
        SCOPED_TRACE(rar5 ? "RAR5" : "RAR4");
        const auto bytes = rar5 ? rar::testing::WriteRar5(entries) : rar::testing::WriteRar4(entries);
        const auto path = dir / (rar5 ? "five.rar" : "four.3drar");
        tessaly::testing::WriteFile(path, std::string(bytes.begin(), bytes.end()));
        auto source = ModelSources::ForPath(path.string());
        auto result = LoadReport::Run([&] { return host.Formats().Load(*source, {}); });
        ASSERT_NE(result.Scene, nullptr);
        EXPECT_EQ(result.Scene->FormatName, "STEP");
        for (const auto& p : result.Problems) ADD_FAILURE() << p.Detail;
    }
}

TEST(RarContainer, ADamagedEntryIsNamedWithItsArchiveAndTheOtherModelsLoad) {
    tessaly::testing::TempDir dir;
    const std::string good = "parts=1 tris=3";
    // The spaces after the model text are ignored by the test reader but make the entry 14 + 3000
    // = 3014 bytes long, the size that the early-end case expects to find in its message.
    const std::string model = "parts=1 tris=7" + std::string(3000, ' ');
    const Bytes goodBytes(good.begin(), good.end());
    const Bytes modelBytes(model.begin(), model.end());
    rar::test::Rar15Encoder encoder;
    encoder.Compress(modelBytes);
    const Bytes packed = encoder.Finish();
    const struct {
        const char* name;
        Bytes packed;
        Bytes declared;
        const char* problem;
    } cases[] = {
        {"the data does not decode",
         {0xFF, 0xC0, 0, 0},
         modelBytes,
         "model.step in parts.rar is damaged: flag byte code out of range"},
        {"the data ends early", Bytes(packed.begin(), packed.begin() + 4), modelBytes,
         "model.step in parts.rar is damaged: unpacked file size does not match header: expected 3014 found "},
        {"the checksum does not match", packed, Bytes(modelBytes.size(), 'x'),
         "model.step in parts.rar is damaged: file crc mismatch"},
    };
    testing::TestHost host;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sound entry gets an encoder of its own in each round, so no state carries over from
        // the damaged one or from the case before.
        rar::test::Rar15Encoder other;
        other.Compress(goodBytes);
        const auto bytes =
            rar::testing::WriteRar4({rar::testing::PackedEntry("model.step", c.declared, c.packed, 15),
                                     rar::testing::PackedEntry("other.stp", goodBytes, other.Finish(), 15)});
        tessaly::testing::WriteFile(dir / "parts.rar", std::string(bytes.begin(), bytes.end()));
        auto source = ModelSources::ForPath((dir / "parts.rar").string());
        auto result = LoadReport::Run([&] { return host.Formats().Load(*source, {}); });
        ASSERT_NE(result.Scene, nullptr);
        // The damaged model would have had 7 triangles, so 3 proves that the scene comes from
        // other.stp alone.
        EXPECT_EQ(result.Scene->Statistics.TriangleCount, 3);
        ASSERT_EQ(result.Problems.size(), 1u);
        // A match at position 0 makes this a prefix test, which leaves the end of the message
        // open, such as the size found after "found ".
        EXPECT_EQ(result.Problems[0].Detail.rfind(c.problem, 0), 0u) << result.Problems[0].Detail;
    }
}

}  // namespace
}  // namespace tessaly::scene
