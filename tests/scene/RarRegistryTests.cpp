#include <gtest/gtest.h>

#include <string>

#include "TestReader.h"
#include "scene/loading/LoadReport.h"
#include "scene/model/MeshScene.h"
#include "scene/sources/ModelSources.h"
#include "tests/TestSupport.h"
#include "testsupport/rar/RarTestWriter.h"

namespace tessaly::scene {
namespace {

using rar::testing::Bytes;
using rar::testing::TestEntry;

TEST(RarContainer, StoredModelOfEitherRarFormatLoadsThroughTheRegistryLikeAZipOne) {
    tessaly::testing::TempDir dir;
    const std::string model = "parts=1 tris=7";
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

}  // namespace
}  // namespace tessaly::scene
