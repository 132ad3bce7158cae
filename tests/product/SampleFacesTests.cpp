// Every public STEP and IGES sample draws every face it has, and none is put right or lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "product/BrepFormats.h"
#include "scene/loading/LoadReport.h"
#include "scene/model/MeshScene.h"
#include "scene/sources/ModelSources.h"
#include "step/StepFile.h"
#include "step/StepModel.h"
#include "tests/TestSupport.h"

namespace tessaly::product {
namespace {

scene::LoadResult Load(const std::filesystem::path& path) {
    return scene::LoadReport::Run([&] {
        auto source = scene::ModelSources::ForPath(path.string());
        return BrepFormats::Registry().Load(*source);
    });
}

std::string Problems(const scene::LoadResult& result) {
    std::string text;
    for (const auto& problem : result.Problems) text += "\n  " + problem.Detail;
    return text;
}

TEST(SampleFaces, NoSampleLosesAFace) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    std::vector<std::filesystem::path> files;
    for (const char* folder : {"step", "iges"})
        for (const auto& entry : std::filesystem::recursive_directory_iterator(fixtures / folder)) {
            const auto extension = entry.path().extension().string();
            if (entry.is_regular_file() &&
                (extension == ".stp" || extension == ".step" || extension == ".igs" || extension == ".iges"))
                files.push_back(entry.path());
        }
    std::sort(files.begin(), files.end());
    int drawn = 0;
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        const auto result = Load(path);
        EXPECT_EQ(result.FacesLost, 0) << Problems(result);
        EXPECT_EQ(result.SolidsLost, 0) << Problems(result);
        // No face lost or put right, and no reference that leads nowhere.
        for (const auto& problem : result.Problems) {
            EXPECT_EQ(problem.Detail.find("faces of"), std::string::npos) << problem.Detail;
            for (const char* text : {"face of", "does not hold", "faced inward", "put right"})
                EXPECT_EQ(problem.Detail.find(text), std::string::npos) << problem.Detail;
        }
        if (!result.Scene) {
            // Only the roots of multi-file assemblies, which hold no shape of their own.
            ASSERT_EQ(result.Problems.size(), 1u);
            EXPECT_EQ(result.Problems[0].Detail, "the file holds no shape a product is defined by");
            continue;
        }
        EXPECT_FALSE(result.Scene->HasNothingToDraw());
        ++drawn;
    }
    EXPECT_GE(drawn, 30);
}

// A box fused with a lofted body, drilled and filleted, placed twice: its top is a plane with holes
// bounded by circles and by two edges on one closed B-spline, which once ran the wrong way round.
TEST(SampleFaces, TrayWithLoftDrawsAllItsFaces) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    const auto path = fixtures / "step" / "tray-with-loft.step";
    const auto result = Load(path);
    ASSERT_NE(result.Scene, nullptr);
    EXPECT_TRUE(result.Problems.empty()) << Problems(result);
    EXPECT_EQ(result.FacesLost, 0);
    auto model = step::StepModel::Load(step::StepFile::LoadFile(path));
    std::size_t faces = 0;
    for (const auto& placement : model->Model->Placements)
        for (const auto& body : placement.Part->Bodies) faces += body->Faces.size();
    EXPECT_EQ(faces, 38u);
}

}  // namespace
}  // namespace tessaly::product
