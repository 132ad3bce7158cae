// Loads with one and with eight threads give the same model, the same triangles and the same
// problems, in the same order; bodies read ahead change nothing in the file.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "StepReaders.h"
#include "brep/Transform3D.h"
#include "scene/loading/LoadProgress.h"
#include "scene/loading/LoadReport.h"
#include "scene/loading/Mesh3DLimits.h"
#include "scene/model/MeshScene.h"
#include "step/StepBrepWriter.h"
#include "step/StepModel.h"
#include "step/StepParallelBodies.h"
#include "step/StepStructure.h"
#include "tests/BrepSamples.h"
#include "tests/SceneBytes.h"
#include "tests/TestSupport.h"

namespace tessaly::step {
namespace {

struct Loaded {
    std::string Bytes;
    std::vector<std::string> Problems;
    std::vector<std::string> Errors;
    std::int64_t ErrorCount = 0;
    std::int64_t FacesWithoutSurface = 0;
    std::vector<std::pair<std::string, std::int64_t>> Unsupported;
};

Loaded LoadWith(std::size_t threads, const std::string& text) {
    tbb::global_control control(tbb::global_control::max_allowed_parallelism, threads);
    Loaded loaded;
    auto result = scene::LoadReport::Run([&]() -> std::shared_ptr<scene::MeshScene> {
        if (!StepFile::IsStep(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())))
            return nullptr;
        auto model = StepModel::Load(StepFile::Load(std::vector<std::uint8_t>(text.begin(), text.end())));
        loaded.Errors = model->File()->Errors();
        loaded.ErrorCount = model->File()->ErrorCount();
        loaded.FacesWithoutSurface = model->FacesWithoutSurface;
        loaded.Unsupported = model->UnsupportedGeometry;
        return model->ToScene();
    });
    if (result.Scene) loaded.Bytes = tessaly::testing::SceneBytes(*result.Scene);
    for (const auto& problem : result.Problems) loaded.Problems.push_back(problem.Detail);
    return loaded;
}

void ExpectSameWithOneAndEightThreads(const std::string& text, const std::string& name) {
    const Loaded one = LoadWith(1, text);
    const Loaded eight = LoadWith(8, text);
    EXPECT_TRUE(one.Bytes == eight.Bytes) << name;
    EXPECT_EQ(one.Problems, eight.Problems) << name;
    EXPECT_EQ(one.Errors, eight.Errors) << name;
    EXPECT_EQ(one.ErrorCount, eight.ErrorCount) << name;
    EXPECT_EQ(one.FacesWithoutSurface, eight.FacesWithoutSurface) << name;
    EXPECT_EQ(one.Unsupported, eight.Unsupported) << name;
}

// Boxes of growing size in a row, one part each, as this product's writer writes them.
std::string Boxes(int count) {
    brep::BrepModel model;
    for (int i = 0; i < count; ++i) {
        brep::Transform3D at;
        at.Translation = {30.0 * i, 0, 0};
        model.Placements.push_back(
            brep::BrepPlacement{tessaly::testing::PartOf(tessaly::testing::BoxBody(1.0 + i)), std::nullopt, at});
    }
    std::ostringstream out;
    StepBrepWriter::Write(model, out, "boxes", std::nullopt);
    return out.str();
}

// The numbers of the records of one type ("#12=TYPE("), in file order.
std::vector<std::string> NumbersOf(const std::string& text, const std::string& type) {
    std::vector<std::string> numbers;
    const std::string record = "=" + type + "(";
    for (auto at = text.find(record); at != std::string::npos; at = text.find(record, at + 1)) {
        auto start = at;
        while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
        if (start < at && start > 0 && text[start - 1] == '#') numbers.push_back(text.substr(start, at - start));
    }
    return numbers;
}

// Replaces the text right after "#number=".
void Rewrite(std::string& text, const std::string& number, const std::string& from, const std::string& to) {
    const std::string at = "#" + number + "=" + from;
    const auto position = text.find(at);
    ASSERT_NE(position, std::string::npos) << at;
    text.replace(position, at.size(), "#" + number + "=" + to);
}

TEST(StepParallelLoadTest, BrokenAndSharedBodiesLoadAsWithOneThread) {
    std::string text = Boxes(40);
    const auto edges = NumbersOf(text, "EDGE_CURVE");
    const auto shells = NumbersOf(text, "CLOSED_SHELL");
    const auto faces = NumbersOf(text, "ADVANCED_FACE");
    ASSERT_EQ(shells.size(), 40u);
    // Two bodies hold a record that does not parse; the errors keep the order a single thread
    // meets them in.
    Rewrite(text, edges[12 * 30], "EDGE_CURVE(", "EDGE_CURVE((");
    Rewrite(text, edges[12 * 5 + 3], "EDGE_CURVE(", "EDGE_CURVE(?");
    // A body names a face of another one: both share its edges and the walk reads them.
    Rewrite(text, shells[20], "CLOSED_SHELL('',(", "CLOSED_SHELL('',(#" + faces[6 * 21] + ",");
    const Loaded one = LoadWith(1, text);
    EXPECT_EQ(one.ErrorCount, 2);
    ASSERT_EQ(one.Errors.size(), 2u);
    EXPECT_TRUE(one.Errors[0].starts_with("#" + edges[12 * 5 + 3] + ": ")) << one.Errors[0];
    EXPECT_FALSE(one.Bytes.empty());
    ExpectSameWithOneAndEightThreads(text, "boxes");
}

TEST(StepParallelLoadTest, ATriangleLimitCutsTheSamePlacements) {
    scene::Mesh3DLimitValues limits;
    limits.MaximumTriangles = 100;
    scene::ScopedMesh3DLimits scoped(limits);
    const std::string text = Boxes(60);
    const Loaded one = LoadWith(1, text);
    EXPECT_FALSE(one.Bytes.empty());
    EXPECT_FALSE(one.Problems.empty());
    ExpectSameWithOneAndEightThreads(text, "limited boxes");
}

TEST(StepParallelLoadTest, TestFilesAndSamplesLoadAsWithOneThread) {
    std::vector<std::filesystem::path> files;
    // Not the walks of levels shared many times over: they take long by design.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tessaly::testing::TestDataDir()))
        if (entry.is_regular_file() && entry.path().extension() == ".stp" &&
            !entry.path().filename().string().starts_with("shared-"))
            files.push_back(entry.path());
    // Assemblies, colours and units of other writers.
    if (const auto fixtures = tessaly::testing::FixturesDir()) {
        for (const char* name : {"as1-tu-203.stp", "dm1-id-214.stp", "io1-cm-214.stp", "cube-in.step"})
            files.push_back(*fixtures / "step" / name);
    }
    ASSERT_GT(files.size(), 10u);
    for (const auto& file : files) ExpectSameWithOneAndEightThreads(tessaly::testing::ReadFile(file), file.string());
}

// Over 8 MiB of records, so that the data section is indexed in chunks, with every kind of
// unusual content spread over them and a stretch of blanks longer than a chunk: the index is the
// one a single thread makes, also when the chunks stop early at a passed deadline and the calling
// thread reads what they left.
TEST(StepParallelLoadTest, AChunkedIndexIsTheIndexOfOneThread) {
    std::string text = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\nENDSEC;\nDATA;\n";
    for (int i = 1; text.size() < (12u << 20); ++i) {
        const std::string n = "#" + std::to_string(i) + "=";
        if (text.size() > (9u << 20) && text.size() < (9u << 20) + 64) text += "ENDSEC;\nDATA;\n";
        if (text.size() > (5u << 20) && text.size() < (5u << 20) + 64) text += std::string(3u << 20, ' ');
        switch (i % 997) {
            case 17:
                text += "/* a comment ; #99999=X(); */\n";
                break;
            case 101:
                text += n + "(NAMED_UNIT(*)LENGTH_UNIT()SI_UNIT(.MILLI.,.METRE.));\n";
                break;
            case 202:
                text += n + "CARTESIAN_POINT('a;\n#77=B(',(0.,0.,0.));\n";
                break;
            case 303:
                text += n + "BROKEN(1,2\n";
                break;
            case 404:
                text += "#12=DUPLICATE(1);\n";
                break;
            case 505:
                text += "garbage;\n";
                break;
            case 606:
                text += "#" + std::to_string(i) + " = SPACED (1);\n";
                break;
            case 707:
                text += n + "(A(1)B(2;\n";
                break;
            default:
                text += n + "cartesian_point('',(" + std::to_string(i) + ".,0.,0.));\n";
        }
    }
    text += "#1000000=LAST('never ends";
    auto index = [&](std::size_t threads) {
        tbb::global_control control(tbb::global_control::max_allowed_parallelism, threads);
        auto file = StepFile::Load(std::vector<std::uint8_t>(text.begin(), text.end()));
        auto points = file->OrdinalsOfType("CARTESIAN_POINT");
        auto units = file->OrdinalsOfType("LENGTH_UNIT");
        return std::make_tuple(std::vector<std::int32_t>(file->Numbers().begin(), file->Numbers().end()),
                               std::vector<std::int32_t>(file->Offsets().begin(), file->Offsets().end()),
                               std::vector<std::int32_t>(points.begin(), points.end()),
                               std::vector<std::int32_t>(units.begin(), units.end()), file->Errors(),
                               file->ErrorCount(), file->OrdinalOf(12), file->Names().Count());
    };
    const auto one = index(1);
    EXPECT_GT(std::get<0>(one).size(), 100000u);
    EXPECT_GT(std::get<5>(one), 32);
    EXPECT_TRUE(one == index(8));
    auto deadline = scene::Mesh3DLimits::BeginLoadDeadline(0);
    deadline->Cancel();
    EXPECT_TRUE(one == index(8));
}

TEST(StepParallelLoadTest, ReadingAheadLeavesTheFileAsItWas) {
    std::string text = Boxes(6);
    const auto edges = NumbersOf(text, "EDGE_CURVE");
    Rewrite(text, edges[12 * 2], "EDGE_CURVE(", "EDGE_CURVE((");
    testing::StepReaders readers(
        text.substr(text.find("DATA;") + 5, text.find("ENDSEC;", text.find("DATA;")) - text.find("DATA;") - 5));
    tbb::global_control control(tbb::global_control::max_allowed_parallelism, 8);
    StepParallelBodies bodies;
    bodies.Read(*readers.File, readers.Styles, StepStructure::ShapeRepresentationTypes(), readers.Topology.FaceBudget(),
                readers.Geometry.PiecesBudget());
    // The body with the broken record is left to the walk; nothing was counted or dropped.
    EXPECT_EQ(bodies.Count(), 5u);
    EXPECT_EQ(readers.File->ErrorCount(), 0);
    for (std::int32_t offset : readers.File->Offsets()) EXPECT_GE(offset, 0);
}

// The building stage counts the faces read against the faces of the file, whether the bodies are
// read ahead on the pool or by the walk, and its counts never go back.
TEST(StepParallelLoadTest, BuildingCountsEveryFaceRead) {
    const std::string text = Boxes(6);
    const auto faces = static_cast<std::int64_t>(NumbersOf(text, "ADVANCED_FACE").size());
    ASSERT_EQ(faces, 36);
    for (std::size_t threads : {1u, 8u}) {
        tbb::global_control control(tbb::global_control::max_allowed_parallelism, threads);
        std::vector<std::pair<std::int64_t, std::int64_t>> building;
        {
            auto progress =
                scene::LoadProgress::Begin([&](scene::LoadStage stage, std::int64_t done, std::int64_t total) {
                    if (stage == scene::LoadStage::Building && total > 0) building.emplace_back(done, total);
                });
            auto model = StepModel::Load(StepFile::Load(std::vector<std::uint8_t>(text.begin(), text.end())));
            ASSERT_EQ(model->Model->Placements.size(), 6u);
        }
        ASSERT_FALSE(building.empty()) << threads << " threads";
        EXPECT_EQ(building.back(), std::make_pair(faces, faces)) << threads << " threads";
        for (std::size_t i = 1; i < building.size(); ++i) EXPECT_LE(building[i - 1].first, building[i].first);
    }
}

}  // namespace
}  // namespace tessaly::step
