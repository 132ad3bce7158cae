/*
 * Checks the coarser versions made of a dense triangle mesh: how far they stray from the surface,
 * what a spoiled mesh yields, and whether drawing them leaves the picture nearly unchanged.
 * HeightField samples the formula in Height, and Deviation measures a level against that same
 * formula, so the expected surface is known exactly. One test sends several meshes through
 * DetailLevelsBuild and compares the packed result with direct calls to BuildDetailLevels. The
 * render tests draw a sphere with levels off and on, wait for the levels between two frames, and
 * compare triangle counts and pixels.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "RendererTestSupport.h"
#include "scene/render/detail/DetailLevels.h"

namespace tessaly::render::testing {
namespace {

using detail::BuildDetailLevels;
using detail::DetailLevel;

constexpr Vector4 White{1, 1, 1, 1};

// The product of a sine and a cosine stays within -1 .. 1, so heights stay within -0.05 .. 0.05.
float Height(float x, float y) {
    return 0.05f * std::sin(6 * x) * std::cos(5 * y);
}

// An n x n grid of the height field over the unit square.
void HeightField(int n, std::vector<Vector3>& positions, std::vector<std::uint32_t>& indices) {
    // Indices count from the first position added here, so positions must come in empty; n must be
    // at least 2, because the coordinates divide by n - 1. With n = 161 this gives 25,921
    // positions and 160 x 160 x 2 = 51,200 triangles.
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const float fx = static_cast<float>(x) / (n - 1), fy = static_cast<float>(y) / (n - 1);
            positions.push_back({fx, fy, Height(fx, fy)});
        }
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x) {
            // a and b are neighbours in one row, c and d lie above them in the next. For n = 40, x
            // = 1, y = 1 they are 41, 42, 81 and 82. Both triangles share the diagonal a-d and
            // turn the same way.
            const auto a = static_cast<std::uint32_t>(y * n + x), b = a + 1, c = a + static_cast<std::uint32_t>(n),
                       d = c + 1;
            indices.insert(indices.end(), {a, b, d, a, d, c});
        }
}

// Largest vertical distance between a level's surface and the height field, at points spread
// over the square (the level covers the square as the full grid does).
float Deviation(const std::vector<Vector3>& positions, const std::vector<std::uint32_t>& indices) {
    // Triangles are sorted into 48 x 48 square cells, so that a sample point is tested against the
    // triangles near it instead of the whole mesh.
    constexpr int Cells = 48;
    std::vector<std::vector<std::size_t>> cells(Cells * Cells);
    // A coordinate of exactly 1 would give cell 48, one past the end; the clamp puts it in cell
    // 47.
    auto cellOf = [](float v) { return std::clamp(static_cast<int>(v * Cells), 0, Cells - 1); };
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        // The box starts inside out, which works because the positions lie in the unit square.
        float x0 = 1, x1 = 0, y0 = 1, y1 = 0;
        for (int k = 0; k < 3; ++k) {
            const Vector3 p = positions[indices[t + static_cast<std::size_t>(k)]];
            x0 = std::min(x0, p.X), x1 = std::max(x1, p.X), y0 = std::min(y0, p.Y), y1 = std::max(y1, p.Y);
        }
        // A triangle goes into each cell its box touches, so the one cell that holds a sample
        // point lists whatever triangle covers that point.
        for (int cy = cellOf(y0); cy <= cellOf(y1); ++cy)
            for (int cx = cellOf(x0); cx <= cellOf(x1); ++cx)
                cells[static_cast<std::size_t>(cy * Cells + cx)].push_back(t);
    }
    float worst = 0;
    for (int sy = 0; sy <= 60; ++sy)
        for (int sx = 0; sx <= 60; ++sx) {
            const float x = sx / 60.0f, y = sy / 60.0f;
            // Not-a-number marks a point that no triangle has covered yet, since a real height
            // could be any number, 0 included.
            float found = std::numeric_limits<float>::quiet_NaN();
            for (const std::size_t t : cells[static_cast<std::size_t>(cellOf(y) * Cells + cellOf(x))]) {
                const Vector3 a = positions[indices[t]], b = positions[indices[t + 1]], c = positions[indices[t + 2]];
                // Twice the signed area of the triangle seen from above. In the 161 grid it is
                // about 1/160 x 1/160 = 3.9e-5, so the limit below skips only slivers, which would
                // make the divisions useless.
                const float det = (b.Y - c.Y) * (a.X - c.X) + (c.X - b.X) * (a.Y - c.Y);
                if (std::abs(det) < 1e-12f) continue;
                // u, v and 1 - u - v are the weights of a, b and c at (x, y), found from X and Y
                // alone; they then blend the three heights.
                const float u = ((b.Y - c.Y) * (x - c.X) + (c.X - b.X) * (y - c.Y)) / det;
                const float v = ((c.Y - a.Y) * (x - c.X) + (a.X - c.X) * (y - c.Y)) / det;
                // The small slack keeps a point on an edge shared by two triangles from being
                // rounded out of both and taken for a hole.
                if (u < -1e-5f || v < -1e-5f || u + v > 1 + 1e-5f) continue;
                found = u * a.Z + v * b.Z + (1 - u - v) * c.Z;
                break;
            }
            // Infinity fails the comparison with any finite error, so a gap in the surface counts
            // as a failure.
            if (std::isnan(found)) return std::numeric_limits<float>::infinity();  // a hole
            worst = std::max(worst, std::abs(found - Height(x, y)));
        }
    return worst;
}

TEST(DetailLevelsTest, LevelsGetCoarserAndStayWithinTheirError) {
    std::vector<Vector3> positions;
    std::vector<std::uint32_t> indices;
    HeightField(161, positions, indices);
    const std::atomic<bool> cancel{false};
    // The flag stays false, so the build runs to its end.
    const auto levels = BuildDetailLevels(positions, indices, cancel);
    ASSERT_GE(levels.size(), 3u);
    std::size_t previous = indices.size();
    float previousError = 0;
    const float fullDeviation = Deviation(positions, indices);  // the grid's own sampling error
    for (const DetailLevel& level : levels) {
        EXPECT_EQ(level.Indices.size() % 3, 0u);
        // A level has at most 80 % of the indices of the one before it, and the first is held
        // against the full mesh: from 51,200 triangles it may keep at most 40,960.
        EXPECT_LE(level.Indices.size() * 5, previous * 4);
        EXPECT_GE(level.Error, previousError);
        EXPECT_TRUE(std::all_of(level.Indices.begin(), level.Indices.end(),
                                [&](std::uint32_t i) { return i < positions.size(); }));
        // The level's error is measured from the grid, Deviation from the formula. The grid's own
        // distance from the formula is therefore added to the limit.
        EXPECT_LE(Deviation(positions, level.Indices), level.Error + fullDeviation)
            << level.Indices.size() / 3 << " triangles";
        previous = level.Indices.size();
        previousError = level.Error;
    }
    // The coarsest level must fall below a twentieth of the mesh, here 2,560 triangles.
    EXPECT_LT(levels.back().Indices.size() * 20, indices.size());
}

TEST(DetailLevelsTest, BadMeshesGiveValidLevelsOrNone) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* Name;
        std::function<void(std::vector<Vector3>&, std::vector<std::uint32_t>&)> Spoil;
    };
    // Each entry spoils a fresh 40 x 40 grid of 1,600 positions and 9,126 indices in one way; the
    // bad index is 1600, the first one out of range.
    const Case cases[] = {
        {"no triangles", [](auto&, auto& i) { i.clear(); }},
        {"index past the positions", [](auto& p, auto& i) { i[10] = static_cast<std::uint32_t>(p.size()); }},
        {"count not a multiple of three", [](auto&, auto& i) { i.pop_back(); }},
        {"not a number", [&](auto& p, auto&) { p[7].Z = nan; }},
        {"every point the same",
         [](auto& p, auto&) {
             std::fill(p.begin(), p.end(), Vector3{1, 2, 3});
         }},
    };
    for (const Case& c : cases) {
        std::vector<Vector3> positions;
        std::vector<std::uint32_t> indices;
        HeightField(40, positions, indices);
        c.Spoil(positions, indices);
        const std::atomic<bool> cancel{false};
        // An empty result passes, since the loop then has nothing to check; what is returned must
        // still be whole triangles with indices in range.
        for (const DetailLevel& level : BuildDetailLevels(positions, indices, cancel)) {
            EXPECT_EQ(level.Indices.size() % 3, 0u) << c.Name;
            EXPECT_TRUE(std::all_of(level.Indices.begin(), level.Indices.end(), [&](std::uint32_t i) {
                return i < positions.size();
            })) << c.Name;
        }
    }
}

// Meshes of a scene are worked on a few at a time (here, with one much larger than the rest,
// mostly one by one, the largest first): each still gets exactly the levels of its own, in its
// place and in the index width asked for.
TEST(DetailLevelsTest, EveryMeshOfABuildGetsItsOwnLevels) {
    auto s = std::make_shared<scene::MeshScene>();
    std::vector<std::vector<DetailLevel>> expected;
    for (const int n : {40, 161, 60, 33, 80, 45, 50}) {
        auto g = std::make_shared<scene::MeshGeometry>();
        std::vector<std::uint32_t> indices;
        HeightField(n, g->Positions, indices);
        g->Indices.assign(indices.begin(), indices.end());
        s->Add(scene::MeshNode("field", g, static_cast<std::int32_t>(s->Nodes().size()) + 1));
        const std::atomic<bool> cancel{false};
        // The reference is built from the same positions and indices, one mesh at a time, before
        // the shared build starts.
        expected.push_back(BuildDetailLevels(g->Positions, indices, cancel));
    }
    std::vector<detail::DetailMesh> meshes;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(s->Nodes().size()); ++i)
        meshes.push_back({s, {i}, false, i % 2 == 0 ? 4u : 2u});
    const auto build = detail::DetailLevelsBuild::Start(std::move(meshes));
    const auto* built = build->Wait();
    ASSERT_NE(built, nullptr);
    ASSERT_EQ(built->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::size_t width = i % 2 == 0 ? 4 : 2;
        ASSERT_FALSE(expected[i].empty()) << i;
        ASSERT_EQ((*built)[i].size(), expected[i].size()) << i;
        for (std::size_t k = 0; k < expected[i].size(); ++k) {
            const detail::PackedLevel& level = (*built)[i][k];
            // The errors are compared exactly: the shared build must repeat the direct one to the
            // last bit.
            EXPECT_EQ(level.Error, expected[i][k].Error) << i << " " << k;
            std::vector<std::uint32_t> indices(level.Indices.size() / width);
            for (std::size_t j = 0; j < indices.size(); ++j) {
                // With a width of 2 only the low half of value is written, so it has to start at
                // zero: bytes 34 12 give 0x1234.
                std::uint32_t value = 0;
                std::memcpy(&value, level.Indices.data() + j * width, width);  // little-endian
                indices[j] = value;
            }
            EXPECT_EQ(indices, expected[i][k].Indices) << i << " " << k;
        }
    }
}

// Draws one dense sphere with and without coarser levels, so that a test can compare the two
// pictures and their triangle counts.
class DetailLevelsRenderTest : public RendererTest {
protected:
    // A sphere of about 80,000 triangles.
    static std::shared_ptr<scene::MeshScene> Sphere() {
        auto g = std::make_shared<scene::MeshGeometry>();
        constexpr int Columns = 200, Rows = 200;
        for (int r = 0; r <= Rows; ++r)
            for (int c = 0; c <= Columns; ++c) {
                // a runs once around and b from pole to pole. Column 200 repeats the positions of
                // column 0, and a whole row falls on one point at each pole. On a unit sphere the
                // position is also the normal.
                const float a = 6.2831853f * c / Columns, b = 3.1415927f * (static_cast<float>(r) / Rows - 0.5f);
                const Vector3 n{std::cos(a) * std::cos(b), std::sin(b), std::sin(a) * std::cos(b)};
                g->Positions.push_back(n);
                g->Normals.push_back(n);
            }
        for (int r = 0; r < Rows; ++r)
            for (int c = 0; c < Columns; ++c) {
                const int a = r * (Columns + 1) + c, b = a + 1, d = a + Columns + 1, e = d + 1;
                // Triangles turn counter-clockwise seen from outside. At a = 0, b = 0 the vertex
                // is (1, 0, 0); the edge to e points along +y and +z, the edge to b along +z, and
                // their cross product points along +x.
                g->Indices.insert(g->Indices.end(), {a, e, b, a, d, e});
            }
        auto s = std::make_shared<scene::MeshScene>();
        s->Add(scene::MeshNode("sphere", g, 1));
        s->UpdateStatistics();
        return s;
    }

    // The second of two frames, drawn once the coarser levels are built.
    Picture Settled(const std::shared_ptr<scene::MeshScene>& s, bool levels, const std::function<void()>& set) {
        // A new renderer for each picture keeps a style, transparency or explosion set by one case
        // out of the next.
        renderer_ = std::make_unique<Mesh3DRenderer>(context_.get());
        renderer_->GroundShadow = false;
        renderer_->DetailLevels = levels;
        // Counted against every triangle of the mesh, not only those that cover a sample.
        renderer_->SkipUncoveredTriangles = false;
        renderer_->SetScene(s);
        set();
        // This frame's picture is dropped; both settings go through the same two draws and the
        // same wait, so their second frames can be compared.
        Draw();
        renderer_->WaitForDetailLevels();
        return Draw();
    }
};

TEST_F(DetailLevelsRenderTest, FarDenseMeshIsDrawnCoarserOnlyWhereItLooksTheSame) {
    const auto s = Sphere();
    const float fitted = scene::Mesh3DCamera::ForScene(s.get()).Distance;
    enum Drawn { Coarser, Full, Either };
    struct Case {
        const char* Name;
        float Distance;  // times the fitted one
        std::function<void(Mesh3DRenderer&)> Set;
        Drawn Expected;
    };
    const Case cases[] = {
        {"far", 3, [](Mesh3DRenderer&) {}, Coarser},
        {"far parallel", 3, [&](Mesh3DRenderer&) { camera_->Orthographic = true; }, Coarser},
        {"near", 0.4f, [](Mesh3DRenderer&) {}, Either},
        {"outline over surfaces", 3, [](Mesh3DRenderer& r) { r.DrawingStyle = MeshDrawingStyle::OutlineOverSurfaces; },
         Full},
        {"see-through", 3, [](Mesh3DRenderer& r) { r.Transparency = 0.5f; }, Full},
        {"wireframe", 3, [](Mesh3DRenderer& r) { r.RenderMode = MeshRenderMode::Wireframe; }, Full},
        {"exploded", 3, [](Mesh3DRenderer& r) { r.Explode = 0.5f; }, Full},
    };
    for (const Case& c : cases) {
        Picture pictures[2];
        std::size_t drawn[2] = {};
        for (const bool levels : {false, true}) {
            *camera_ = scene::Mesh3DCamera::ForScene(s.get());
            camera_->Distance = fitted * c.Distance;
            // levels also serves as the array index: 0 holds the full mesh, 1 the picture with
            // levels allowed.
            pictures[levels] = Settled(s, levels, [&] { c.Set(*renderer_); });
            drawn[levels] = renderer_->DrawnTriangles();
        }
        if (c.Expected == Coarser) {
            // Fewer than a quarter of the triangles may remain: of 80,000, fewer than 20,000. An
            // Either case leaves the count open and compares only the pictures.
            EXPECT_LT(drawn[1] * 4, drawn[0]) << c.Name;
        } else if (c.Expected == Full) {
            EXPECT_EQ(drawn[1], drawn[0]) << c.Name;
        }
        if (c.Name == std::string("far")) pictures[1].Save("detail-levels-far-sphere");
        int differ = 0, covered = pictures[0].CountNot(White);
        // The count runs over single channel values, so a pixel that changes in red, green and
        // blue adds three. With 10,000 covered pixels the limit below is 200.
        for (std::size_t k = 0; k < pictures[0].Rgba.size(); ++k)
            differ += std::abs(pictures[0].Rgba[k] - pictures[1].Rgba[k]) > 12;
        EXPECT_GT(covered, 300) << c.Name;
        EXPECT_LE(differ, covered / 50) << c.Name;  // a few silhouette pixels may round apart
    }
}

}  // namespace
}  // namespace tessaly::render::testing
