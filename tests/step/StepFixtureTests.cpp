// Every public STEP sample indexes and parses without an error and names its protocol.
#include <gtest/gtest.h>

#include <filesystem>

#include "step/StepFile.h"
#include "step/StepModel.h"
#include "tests/TestSupport.h"

namespace tessaly::step {
namespace {

TEST(StepFixtureTest, EverySampleIndexesWithoutErrors) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fixtures / "step")) {
        const auto extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".stp" && extension != ".step")) continue;
        SCOPED_TRACE(entry.path().string());
        ++files;
        auto file = StepFile::LoadFile(entry.path());
        EXPECT_GT(file->RecordCount(), 0u);
        for (std::size_t i = 0; i < file->RecordCount(); ++i) {
            EXPECT_NE(file->Entity(static_cast<std::int32_t>(i)), nullptr);
        }
        EXPECT_EQ(file->ErrorCount(), 0) << (file->Errors().empty() ? "" : file->Errors().front());
        const auto protocol = StepModel::ProtocolOf(file->Header());
        ASSERT_TRUE(protocol.has_value());
        EXPECT_TRUE(*protocol == "AP203" || *protocol == "AP214") << *protocol;
        const std::string name = entry.path().string();
        if (name.find("203") != std::string::npos) {
            EXPECT_EQ(*protocol, "AP203");
        }
        if (name.find("214") != std::string::npos) {
            EXPECT_EQ(*protocol, "AP214");
        }
        EXPECT_FALSE(file->OfType("CARTESIAN_POINT").begin() == file->OfType("CARTESIAN_POINT").end());
    }
    EXPECT_GT(files, 10);
}

}  // namespace
}  // namespace tessaly::step
