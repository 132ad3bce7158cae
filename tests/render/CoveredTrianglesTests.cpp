#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "scene/render/detail/CoveredTriangles.h"

namespace tessaly::render::testing {
namespace {

using detail::SampleGrid;
using detail::SelectCoveringTriangles;
using scene::Matrix4x4;
using scene::Vector3;

// The usual four-sample pattern.
SampleGrid FourSamples(int width, int height) {
    SampleGrid grid;
    grid.Width = width;
    grid.Height = height;
    grid.Samples = {{0.375f, 0.125f}, {0.875f, 0.375f}, {0.125f, 0.625f}, {0.625f, 0.875f}};
    return grid;
}

// A projection that puts (x, y, z) at window position (x / z, y / z) of a width x height
// viewport: w is z, so a vertex with z < 0 lies behind the eye.
Matrix4x4 WindowProjection(int width, int height) {
    Matrix4x4 m;
    m.M[0][0] = 2.0f / width;
    m.M[1][1] = 2.0f / height;
    m.M[2][0] = -1;
    m.M[2][1] = -1;
    m.M[2][2] = 0;
    m.M[2][3] = 1;
    m.M[3][3] = 0;
    return m;
}

std::vector<std::int32_t> Select(const std::vector<Vector3>& positions, const std::vector<std::int32_t>& indices,
                                 const SampleGrid& grid) {
    std::vector<std::int32_t> kept;
    SelectCoveringTriangles(positions, indices, Matrix4x4{}, WindowProjection(grid.Width, grid.Height), grid, kept);
    return kept;
}

TEST(CoveredTrianglesTest, KeepsWhatCanCoverASampleAndDropsTheRest) {
    struct Case {
        const char* Name;
        Vector3 A, B, C;
        bool Kept;
    };
    // Samples of pixel (1, 1) lie at (1.375, 1.125), (1.875, 1.375), (1.125, 1.625), (1.625, 1.875).
    const Case cases[] = {
        {"around a sample", {1.30f, 1.05f, 1}, {1.45f, 1.05f, 1}, {1.375f, 1.20f, 1}, true},
        {"between the samples", {1.45f, 1.45f, 1}, {1.55f, 1.45f, 1}, {1.50f, 1.55f, 1}, false},
        {"box holds a sample, the triangle does not", {1.05f, 0.9f, 1}, {1.45f, 0.9f, 1}, {1.05f, 1.3f, 1}, false},
        {"the same, turned the other way", {1.05f, 0.9f, 1}, {1.05f, 1.3f, 1}, {1.45f, 0.9f, 1}, false},
        {"corner on a sample", {1.375f, 1.125f, 1}, {1.45f, 1.2f, 1}, {1.40f, 1.25f, 1}, true},
        {"edge through a sample", {1.30f, 1.125f, 1}, {1.45f, 1.125f, 1}, {1.375f, 1.30f, 1}, true},
        {"left of the viewport", {-1.9f, 1.0f, 1}, {-1.1f, 1.0f, 1}, {-1.5f, 1.9f, 1}, false},
        {"right of the viewport", {8.1f, 1.0f, 1}, {8.9f, 1.0f, 1}, {8.5f, 1.9f, 1}, false},
        {"covers the viewport", {-20, -20, 1}, {40, -20, 1}, {-20, 40, 1}, true},
        {"reaches behind the eye", {1.45f, 1.45f, 1}, {1.55f, 1.45f, 1}, {1.50f, 1.55f, -1}, true},
        {"flat, along a sample", {1.30f, 1.10f, 1}, {1.45f, 1.15f, 1}, {1.30f, 1.10f, 1}, true},
        {"flat, away from the samples", {1.45f, 1.45f, 1}, {1.55f, 1.55f, 1}, {1.45f, 1.45f, 1}, false},
    };
    const SampleGrid grid = FourSamples(8, 8);
    for (const Case& c : cases) {
        const auto kept = Select({c.A, c.B, c.C}, {0, 1, 2}, grid);
        EXPECT_EQ(!kept.empty(), c.Kept) << c.Name;
    }
    // One sample lies at the pixel centre.
    SampleGrid centre = grid;
    centre.Samples = {{0.5f, 0.5f}};
    EXPECT_EQ(Select({cases[1].A, cases[1].B, cases[1].C}, {0, 1, 2}, centre).size(), 3u);
    EXPECT_TRUE(Select({cases[0].A, cases[0].B, cases[0].C}, {0, 1, 2}, centre).empty());
}

TEST(CoveredTrianglesTest, KeepsOrderAndWritesBadIndicesAsTheFirstVertex) {
    const std::vector<Vector3> positions = {{1.30f, 1.10f, 1}, {1.45f, 1.15f, 1}, {1.375f, 1.25f, 1},
                                            {1.45f, 1.45f, 1}, {1.55f, 1.45f, 1}, {1.50f, 1.55f, 1}};
    // Dropped, kept (its first edge runs through a sample), kept with a bad index (vertex 0
    // stands in: 0, 1, 0 lies along that edge), dropped, kept; a trailing partial triangle is
    // not one.
    const std::vector<std::int32_t> indices = {3, 4, 5, 0, 1, 2, 0, 1, 99, 5, 4, 3, 2, 1, 0, 1, 2};
    EXPECT_EQ(Select(positions, indices, FourSamples(8, 8)), (std::vector<std::int32_t>{0, 1, 2, 0, 1, 0, 2, 1, 0}));
    EXPECT_TRUE(Select({}, indices, FourSamples(8, 8)).empty());

    // Meshes drawn from one buffer: indices come out in its numbering, an unindexed mesh's
    // triangles are its positions in turns of three, each mesh goes through its own transform.
    const std::vector<Vector3> shifted = {{0.30f, 0.10f, 1}, {0.45f, 0.15f, 1}, {0.375f, 0.25f, 1},
                                          {0.45f, 0.45f, 1}, {0.55f, 0.45f, 1}, {0.50f, 0.55f, 1}};
    const detail::CoverageMesh meshes[] = {
        {positions, indices, true, Matrix4x4{}, 10},
        {shifted, {}, false, Matrix4x4::CreateTranslation({1, 1, 0}), 20},
    };
    std::vector<std::int32_t> kept;
    SelectCoveringTriangles(meshes, WindowProjection(8, 8), FourSamples(8, 8), kept);
    EXPECT_EQ(kept, (std::vector<std::int32_t>{10, 11, 12, 10, 11, 10, 12, 11, 10, 20, 21, 22}));
}

// A mesh far finer than the pixels, large enough to be selected in parallel parts: every
// triangle that really covers a sample is kept, in order, and most of the others are dropped.
TEST(CoveredTrianglesTest, FineMeshLosesNoCoveringTriangle) {
    const int side = 240;
    const SampleGrid grid = FourSamples(12, 12);
    std::vector<Vector3> positions;
    for (int y = 0; y <= side; ++y)
        for (int x = 0; x <= side; ++x) {
            // A wavy sheet over pixels 1 .. 11, so that the triangles differ in shape.
            const float u = 1 + 10.0f * x / side, v = 1 + 10.0f * y / side;
            positions.push_back({u + 0.02f * std::sin(v * 7), v + 0.02f * std::cos(u * 5), 1});
        }
    std::vector<std::int32_t> indices;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int a = y * (side + 1) + x, b = a + 1, c = a + side + 1, d = c + 1;
            indices.insert(indices.end(), {a, b, d, a, d, c});
        }
    const auto kept = Select(positions, indices, grid);

    auto covers = [&](const Vector3& a, const Vector3& b, const Vector3& c) {
        auto edge = [](const Vector3& p, const Vector3& q, double x, double y) {
            return (static_cast<double>(q.X) - p.X) * (y - p.Y) - (static_cast<double>(q.Y) - p.Y) * (x - p.X);
        };
        for (int py = 0; py < grid.Height; ++py)
            for (int px = 0; px < grid.Width; ++px)
                for (const auto& s : grid.Samples) {
                    const double x = px + s.X, y = py + s.Y;
                    const double e0 = edge(a, b, x, y), e1 = edge(b, c, x, y), e2 = edge(c, a, x, y);
                    if ((e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0)) return true;
                }
        return false;
    };
    std::size_t next = 0, covering = 0;
    for (std::size_t t = 0; t < indices.size(); t += 3) {
        const bool isKept = next + 3 <= kept.size() && kept[next] == indices[t] && kept[next + 1] == indices[t + 1] &&
                            kept[next + 2] == indices[t + 2];
        const auto& p = positions;
        if (covers(p[indices[t]], p[indices[t + 1]], p[indices[t + 2]])) {
            ++covering;
            ASSERT_TRUE(isKept) << "covering triangle " << t / 3 << " dropped";
        }
        if (isKept) next += 3;
    }
    EXPECT_EQ(next, kept.size()) << "kept triangles are the mesh's own, in its order";
    EXPECT_GT(covering, 300u);
    EXPECT_LT(kept.size() / 3, indices.size() / 3 / 4) << "most triangles fall between the samples";
}

}  // namespace
}  // namespace tessaly::render::testing
