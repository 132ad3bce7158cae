// Exact re-export across formats: every public sample with faces, written as STEP and as IGES by
// the exact writers and read back by our own readers, keeps its faces, placements and extent.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <set>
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

// A model tessellated at a given tolerance: its extent, the faces that failed and its scene.
struct Drawn {
    scene::Bounds3 Bounds;
    std::int64_t FailedFaces = 0;
    std::shared_ptr<scene::MeshScene> Scene;
};

Drawn Draw(const brep::BrepModel& model, const brep::TessellationTolerance& tolerance) {
    brep::BrepTessellator tessellator;
    auto scene = tessellator.ToScene(model, tolerance);
    return {scene->Bounds(), tessellator.FailedFaces(), scene};
}

// Edges used by one triangle only, over the distinct face meshes of a scene, with corners welded
// on a grid of a millionth of the size (the meshes here are deterministic, so a weld that a
// cell border splits would fail every run, not now and then).
std::int64_t OpenEdges(const scene::MeshScene& scene, double size) {
    const double cell = 1e-6 * size;
    std::set<const scene::MeshGeometry*> seen;
    std::int64_t open = 0;
    for (const auto& node : scene.Nodes()) {
        if (node.OwnEdges || !node.Geometry || !seen.insert(node.Geometry.get()).second) continue;
        const auto& g = *node.Geometry;
        std::vector<std::pair<std::array<std::int64_t, 3>, std::uint32_t>> corners;
        for (std::size_t i = 0; i < g.Positions.size(); ++i) {
            const auto& p = g.Positions[i];
            corners.push_back({{std::llround(p.X / cell), std::llround(p.Y / cell), std::llround(p.Z / cell)},
                               static_cast<std::uint32_t>(i)});
        }
        std::sort(corners.begin(), corners.end());
        std::vector<std::uint32_t> id(g.Positions.size());
        std::uint32_t next = 0;
        for (std::size_t i = 0; i < corners.size(); ++i) {
            if (i > 0 && corners[i].first != corners[i - 1].first) ++next;
            id[corners[i].second] = next;
        }
        std::vector<std::uint64_t> edges;
        for (std::size_t t = 0; t + 2 < g.Indices.size(); t += 3) {
            const std::uint32_t c[3] = {id[g.Indices[t]], id[g.Indices[t + 1]], id[g.Indices[t + 2]]};
            if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) continue;
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t a = std::min(c[k], c[(k + 1) % 3]), b = std::max(c[k], c[(k + 1) % 3]);
                edges.push_back((std::uint64_t{a} << 32) | b);
            }
        }
        std::sort(edges.begin(), edges.end());
        for (std::size_t i = 0; i < edges.size();) {
            std::size_t j = i;
            while (j < edges.size() && edges[j] == edges[i]) ++j;
            if (j - i == 1) ++open;
            i = j;
        }
    }
    return open;
}

// The colours a model's faces show, in a stable order.
std::set<std::array<int, 3>> FaceColours(const brep::BrepModel& model) {
    std::set<std::array<int, 3>> colours;
    for (const auto& part : model.Parts())
        for (const auto& body : part->Bodies)
            for (const auto& face : body->Faces) {
                auto colour = face->Color ? face->Color : body->Color;
                if (colour)
                    colours.insert({static_cast<int>(std::lround(colour->X * 255)),
                                    static_cast<int>(std::lround(colour->Y * 255)),
                                    static_cast<int>(std::lround(colour->Z * 255))});
            }
    return colours;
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
            // Tessellated alike at the original's tolerance.
            const auto tolerance = brep::BrepTessellator::DefaultTolerance(*model);
            const double size = brep::BrepTessellator::Diagonal(*model);
            const Drawn original = Draw(*model, tolerance);
            const bool closed = OpenEdges(*original.Scene, size) == 0;
            {
                SCOPED_TRACE("as STEP");
                const Drawn back = Draw(*fromStep, tolerance);
                EXPECT_EQ(back.FailedFaces, original.FailedFaces);
                if (closed) {
                    EXPECT_EQ(OpenEdges(*back.Scene, size), 0);
                }
                EXPECT_EQ(FaceColours(*fromStep), FaceColours(*model));
            }
            {
                // IGES as written here places each use of a part by a matrix on its faces, so only
                // STEP keeps the placements. IGES has no vertices: those read back are the ends of the
                // trimming curves, which are written to end on the original's.
                SCOPED_TRACE("as IGES");
                ExpectAlike(*model, *fromIges);
                const Drawn back = Draw(*fromIges, tolerance);
                const double diagonal = (original.Bounds.Max - original.Bounds.Min).Length();
                EXPECT_LT((original.Bounds.Min - back.Bounds.Min).Length(), 1e-3 * diagonal);
                EXPECT_LT((original.Bounds.Max - back.Bounds.Max).Length(), 1e-3 * diagonal);
                EXPECT_EQ(back.FailedFaces, original.FailedFaces);
                EXPECT_EQ(FaceColours(*fromIges), FaceColours(*model));
                if (closed) {
                    EXPECT_EQ(OpenEdges(*back.Scene, size), 0);
                }
            }
        }
    }
    EXPECT_GT(files, 5);
}

}  // namespace
}  // namespace tessaly::product
