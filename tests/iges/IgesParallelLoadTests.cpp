// Loads with one and with eight threads give the same triangles and the same problems, in the
// same order, with parameters tokenized ahead on the thread pool.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "IgesTestSupport.h"
#include "scene/model/MeshScene.h"
#include "tests/SceneBytes.h"
#include "tests/TestSupport.h"

namespace tessaly::iges {
namespace {

struct Result {
    std::string Bytes;
    std::vector<std::string> Problems;
};

Result LoadWith(std::size_t threads, const std::string& text) {
    tbb::global_control control(tbb::global_control::max_allowed_parallelism, threads);
    auto loaded = testing::LoadText(text);
    Result result;
    if (loaded.Scene) result.Bytes = tessaly::testing::SceneBytes(*loaded.Scene);
    for (const auto& problem : loaded.Problems) result.Problems.push_back(problem.Detail);
    return result;
}

void ExpectSameWithOneAndEightThreads(const std::string& text, const std::string& name) {
    const Result one = LoadWith(1, text);
    const Result eight = LoadWith(8, text);
    EXPECT_TRUE(one.Bytes == eight.Bytes) << name;
    EXPECT_EQ(one.Problems, eight.Problems) << name;
}

// A bicubic B-spline patch (type 128) of 4 x 4 points over [0, 1]^2, bent by the seed.
std::string Patch(int seed) {
    std::string p = "3,3,3,3,0,0,1,0,0";
    for (int t = 0; t < 2; ++t) p += ",0.,0.,0.,0.,1.,1.,1.,1.";
    for (int i = 0; i < 16; ++i) p += ",1.";
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            p += "," + std::to_string(i * 3.0 + seed * 20) + "," + std::to_string(j * 3.0) + "," +
                 std::to_string(std::sin(i + j + seed));
    return p + ",0.,1.,0.,1.";
}

TEST(IgesParallelLoadTest, ManyPatchesAndABrokenEntityLoadAsWithOneThread) {
    testing::IgesBuilder b;
    for (int i = 0; i < 3000; ++i) {
        b.Add(128, Patch(i));
        if (i == 1700) b.Add(128, "126," + Patch(i).substr(2));  // its counts ask for more
    }
    const std::string text = b.Text();
    const Result one = LoadWith(1, text);
    ASSERT_FALSE(one.Problems.empty());
    EXPECT_NE(one.Problems[0].find("the first: 128.0 D3403: "), std::string::npos) << one.Problems[0];
    EXPECT_FALSE(one.Bytes.empty());
    ExpectSameWithOneAndEightThreads(text, "patches");
}

// Entries that all claim the rest of the section, behind bulky ones that start reading ahead:
// the line budget cuts the same entries, with the same errors, however many threads read.
TEST(IgesParallelLoadTest, TheLineBudgetCutsTheSameEntries) {
    testing::IgesBuilder b;
    for (int i = 0; i < 3000; ++i) {
        b.Add(i % 3 == 0 ? 128 : 116, i % 3 == 0 ? Patch(i) : "0.,0.,0.");
        b.Last().ParameterPointer = 1 + i / 2;
        b.Last().LineCount = 100000;
    }
    b.BlankBackPointers = true;
    const std::string text = b.Text();
    auto read = [&](std::size_t threads) {
        tbb::global_control control(tbb::global_control::max_allowed_parallelism, threads);
        auto file = IgesFile::Load(std::vector<std::uint8_t>(text.begin(), text.end()));
        std::vector<std::size_t> counts;
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(file->Directory().size()); ++i)
            counts.push_back(file->Parameters(i)->Count());
        return std::make_tuple(counts, file->ErrorCount(), file->Errors());
    };
    const auto one = read(1);
    EXPECT_GT(std::get<1>(one), 0);
    EXPECT_TRUE(one == read(8));
}

TEST(IgesParallelLoadTest, TestFilesAndSamplesLoadAsWithOneThread) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tessaly::testing::TestDataDir()))
        if (entry.is_regular_file()) files.push_back(entry.path());
    if (const auto fixtures = tessaly::testing::FixturesDir()) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(*fixtures / "iges"))
            if (entry.is_regular_file()) files.push_back(entry.path());
    }
    ASSERT_GE(files.size(), 3u);
    for (const auto& file : files) ExpectSameWithOneAndEightThreads(tessaly::testing::ReadFile(file), file.string());
}

}  // namespace
}  // namespace tessaly::iges
