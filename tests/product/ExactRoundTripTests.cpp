// Exact re-export across formats: every public sample with faces, written as STEP and as IGES by
// the exact writers and read back by our own readers, keeps its faces, placements and extent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "brep/BrepTessellator.h"
#include "iges/IgesBrepWriter.h"
#include "scene/MeshScene.h"
#include "iges/IgesFormat.h"
#include "iges/IgesModel.h"
#include "step/StepBrepWriter.h"
#include "step/StepFile.h"
#include "step/StepModel.h"
#include "tests/BrepSamples.h"
#include "tests/TestSupport.h"

namespace tessaly::product {
namespace {

using brep::Vector3D;

using testing::FaceCount;
using testing::VertexBounds;

std::shared_ptr<brep::BrepModel> ReadStep(const std::string& text) {
    auto model = step::StepModel::Load(step::StepFile::Load(std::vector<std::uint8_t>(text.begin(), text.end())));
    return model ? model->Model : nullptr;
}

std::shared_ptr<brep::BrepModel> ReadIges(const std::string& text) {
    auto model = iges::IgesFormat::Read(std::vector<std::uint8_t>(text.begin(), text.end()), "model.igs");
    return model ? model->Model() : nullptr;
}

void ExpectAlike(const brep::BrepModel& original, const brep::BrepModel& back) {
    EXPECT_EQ(FaceCount(back), FaceCount(original));
    Vector3D min0, max0, min1, max1;
    VertexBounds(original, min0, max0);
    VertexBounds(back, min1, max1);
    const double diagonal = (max0 - min0).Length();
    EXPECT_LT((min0 - min1).Length(), 1e-6 * diagonal);
    EXPECT_LT((max0 - max1).Length(), 1e-6 * diagonal);
}

TEST(ExactRoundTrip, PublicSamplesCrossBetweenStepAndIges) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    int files = 0;
    for (const char* folder : {"step", "iges"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(fixtures / folder)) {
            const auto extension = entry.path().extension().string();
            if (!entry.is_regular_file()) continue;
            std::shared_ptr<brep::BrepModel> model;
            if (extension == ".stp" || extension == ".step") {
                auto read = step::StepModel::Load(step::StepFile::LoadFile(entry.path()));
                if (read) model = read->Model;
            } else if (extension == ".igs" || extension == ".iges") {
                std::ifstream in(entry.path(), std::ios::binary);
                std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                model = ReadIges(text);
            }
            if (!model || FaceCount(*model) == 0) continue;
            SCOPED_TRACE(entry.path().string());
            ++files;
            std::ostringstream step, iges;
            EXPECT_EQ(step::StepBrepWriter::Write(*model, step, "model", std::nullopt), 0);
            EXPECT_EQ(iges::IgesBrepWriter::Write(*model, iges, "model", std::nullopt), 0);
            auto fromStep = ReadStep(step.str());
            auto fromIges = ReadIges(iges.str());
            ASSERT_TRUE(fromStep);
            ASSERT_TRUE(fromIges);
            {
                SCOPED_TRACE("as STEP");
                ExpectAlike(*model, *fromStep);
                EXPECT_EQ(fromStep->Placements.size(), model->Placements.size());
            }
            {
                SCOPED_TRACE("as IGES");
                EXPECT_EQ(FaceCount(*fromIges), FaceCount(*model));
                // IGES keeps no vertices: compare the extent of the tessellated surfaces.
                brep::BrepTessellator a, b;
                const auto before = a.ToScene(*model)->Bounds();
                const auto after = b.ToScene(*fromIges)->Bounds();
                const double diagonal = (before.Max - before.Min).Length();
                EXPECT_LT((before.Min - after.Min).Length(), 1e-3 * diagonal);
                EXPECT_LT((before.Max - after.Max).Length(), 1e-3 * diagonal);
                EXPECT_EQ(b.FailedFaces(), a.FailedFaces());
            }
        }
    }
    EXPECT_GT(files, 5);
}

}  // namespace
}  // namespace tessaly::product
