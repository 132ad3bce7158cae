#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "RendererTestSupport.h"
#include "scene/render/detail/ProgramCache.h"
#include "scene/render/detail/VertexFormat.h"
#include "tests/TestSupport.h"

namespace tessaly::render::testing {
namespace {

using scene::Matrix4x4;

// Pixels whose channels differ by more than tolerance.
int Differing(const Picture& a, const Picture& b, int tolerance) {
    int count = 0;
    for (std::size_t k = 0; k < a.Rgba.size(); k += 4)
        for (std::size_t c = 0; c < 4; ++c)
            if (std::abs(a.Rgba[k + c] - b.Rgba[k + c]) > tolerance) {
                ++count;
                break;
            }
    return count;
}

TEST(VertexFormatTest, NormalsKeepTheirDirectionAndNoneStaysNone) {
    // Directions all around the sphere, the axes and the folded lower half included.
    float worst = 0;
    for (int i = 0; i < 2000; ++i) {
        const float z = 1 - 2 * (i + 0.5f) / 2000, r = std::sqrt(1 - z * z), a = 2.39996f * i;
        const Vector3 n{r * std::cos(a), r * std::sin(a), z};
        const Vector3 back = detail::DecodeNormal(detail::EncodeNormal(n * 3.5f));
        worst = std::max(worst, std::atan2(Vector3::Cross(n, back).Length(), Vector3::Dot(n, back)));
    }
    EXPECT_LT(worst, 1e-4f);
    for (const Vector3 axis : {Vector3{1, 0, 0}, Vector3{0, -1, 0}, Vector3{0, 0, 1}, Vector3{0, 0, -1}})
        EXPECT_EQ(detail::DecodeNormal(detail::EncodeNormal(axis)), axis);
    // What the fragment stage lights as having no normal.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Vector3 none : {Vector3{}, Vector3{0.00005f, 0, 0}, Vector3{nan, 0, 1}, Vector3{INFINITY, 0, 0}})
        EXPECT_EQ(detail::EncodeNormal(none)[0], detail::NoNormal);
}

// The 24-vertex cube of the tests, each face in a colour of its own, placed by a turn: once as
// six faces of one colour each with the axes as normals, turned by the vertex stage (every value
// exact), once as one mesh turned beforehand with its normals and colours per vertex (kept to
// the compact formats' precision), merged with others or drawn on its own.
TEST_F(RendererTest, CompactVerticesDrawAsExactOnes) {
    const Matrix4x4 turn = Matrix4x4::CreateRotationY(0.5f) * Matrix4x4::CreateRotationX(0.35f);
    const Vector4 colours[6] = {{0.91f, 0.3137f, 0.2f, 1}, {0.2f, 0.777777f, 0.4f, 1}, {0.3f, 0.41f, 0.93f, 1},
                                {0.6f, 0.6f, 0.1234f, 1},  {0.55f, 0.2f, 0.66f, 1},    {0.123f, 0.7f, 0.7f, 1}};
    const auto cube = MakeCube({0, 0, 0}, 1);
    auto exact = std::make_shared<scene::MeshScene>();
    auto compact = std::make_shared<scene::MeshScene>();
    auto whole = std::make_shared<scene::MeshGeometry>();
    for (int f = 0; f < 6; ++f) {
        auto face = std::make_shared<scene::MeshGeometry>();
        for (int k = 0; k < 4; ++k) {
            const std::size_t v = static_cast<std::size_t>(4 * f + k);
            face->Positions.push_back(cube->Positions[v]);
            face->Normals.push_back(cube->Normals[v]);
            face->Colors.push_back(colours[f]);
            whole->Positions.push_back(turn.TransformPoint(cube->Positions[v]));
            whole->Normals.push_back(turn.TransformVector(cube->Normals[v]));
            whole->Colors.push_back(colours[f]);
        }
        face->Indices = {0, 1, 2, 0, 2, 3};
        exact->Add(scene::MeshNode("face", face, 1, false, turn));
    }
    whole->Indices = cube->Indices;
    compact->Add(scene::MeshNode("cube", whole, 1));
    auto small = std::make_shared<scene::MeshGeometry>(*MakeCube({0, 0, 0}, 0.05f));
    compact->Add(scene::MeshNode("beside", small, 2, false, Matrix4x4::CreateTranslation({0, 5, 0})));
    *camera_ = scene::Mesh3DCamera::ForScene(exact.get());

    auto draw = [&](const std::shared_ptr<scene::MeshScene>& s, std::size_t merged) {
        renderer_ = std::make_unique<Mesh3DRenderer>(context_.get());
        renderer_->GroundShadow = false;
        renderer_->MergedNodeVertices = merged;
        renderer_->SetScene(s);
        return Draw({0.1f, 0.1f, 0.1f, 1});
    };
    const Picture reference = draw(exact, 0);
    reference.Save("compact-reference");
    EXPECT_GT(reference.CountNot({0.1f, 0.1f, 0.1f, 1}), 10000);
    for (const std::size_t merged : {std::size_t{0}, std::size_t{1024}}) {
        const Picture p = draw(compact, merged);
        p.Save(merged > 0 ? "compact-merged" : "compact");
        // Within a step of 8 bits inside the faces; the vertex stage turns the exact cube's
        // corners, the processor the other's, so a few pixels along the edges may go either way.
        EXPECT_LE(Differing(reference, p, 1), 24) << merged;
    }
}

// A sheet of more vertices than 16-bit indices reach, drawn in one mesh (32-bit indices, and on
// the software device in several slices), looks as the same sheet cut into four meshes of 16-bit
// indices, in a plain frame and in a thumbnail-sized picture that draws only the triangles that
// cover a sample.
TEST_F(RendererTest, IndicesOfEveryWidthAndSlicedDrawsDrawAlike) {
    constexpr int Side = 300;  // 90601 vertices, 180000 triangles
    auto point = [](int x, int z) {
        const float fx = x / static_cast<float>(Side), fz = z / static_cast<float>(Side);
        return Vector3{4 * fx - 2, 0.3f * std::sin(9 * fx) * std::cos(7 * fz), 4 * fz - 2};
    };
    auto normal = [&](int x, int z) {
        const Vector3 dx = point(x + 1, z) - point(x - 1, z), dz = point(x, z + 1) - point(x, z - 1);
        const Vector3 n = Vector3::Cross(dz, dx);
        return n * (1 / n.Length());
    };
    // Quads [x0, x1) x [z0, z1) of the sheet, its own vertices counted from 0.
    auto sheet = [&](int x0, int x1, int z0, int z1) {
        auto g = std::make_shared<scene::MeshGeometry>();
        const int across = x1 - x0 + 1;
        for (int z = z0; z <= z1; ++z)
            for (int x = x0; x <= x1; ++x) {
                g->Positions.push_back(point(x, z));
                g->Normals.push_back(normal(x, z));
            }
        for (int z = 0; z < z1 - z0; ++z)
            for (int x = 0; x < x1 - x0; ++x) {
                const int a = z * across + x;
                g->Indices.insert(g->Indices.end(), {a, a + across, a + 1, a + 1, a + across, a + across + 1});
            }
        return g;
    };
    auto one = std::make_shared<scene::MeshScene>();
    one->Add(scene::MeshNode("sheet", sheet(0, Side, 0, Side), 1));
    auto four = std::make_shared<scene::MeshScene>();
    for (const auto& [x, z] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}})
        four->Add(
            scene::MeshNode("quarter", sheet(x * Side / 2, (x + 1) * Side / 2, z * Side / 2, (z + 1) * Side / 2), 1));
    ASSERT_GT(one->Nodes().front().Geometry->Positions.size(), 65536u);
    ASSERT_LT(four->Nodes().front().Geometry->Positions.size(), 65536u);
    *camera_ = scene::Mesh3DCamera::ForScene(one.get());
    camera_->Pitch = 0.6f;

    struct Case {
        const char* Name;
        bool Skip;
    };
    for (const Case c : {Case{"all triangles", false}, Case{"covering triangles", true}}) {
        Picture pictures[2];
        int k = 0;
        for (const auto& s : {one, four}) {
            renderer_ = std::make_unique<Mesh3DRenderer>(context_.get());
            renderer_->GroundShadow = false;
            renderer_->SkipUncoveredTriangles = c.Skip;
            renderer_->SetScene(s);
            pictures[k++] = Draw();
        }
        pictures[0].Save(std::string("sheet-") + (c.Skip ? "covered" : "all"));
        EXPECT_GT(pictures[0].CountNot({1, 1, 1, 1}), 8000) << c.Name;
        EXPECT_EQ(Differing(pictures[0], pictures[1], 0), 0) << c.Name;
    }
}

// Parts numbered past 16 bits still tell the nodes of a merged batch apart.
TEST_F(RendererTest, MergedBatchesKeepPartsPastSixteenBits) {
    auto s = std::make_shared<scene::MeshScene>();
    const auto tiny = MakeCube({0, 0, 0}, 0.01f);
    constexpr int Count = 70000;
    for (int i = 0; i < Count - 1; ++i)
        s->Add(scene::MeshNode("far", tiny, i + 1, false, Matrix4x4::CreateTranslation({0, -50.0f - 0.001f * i, 0})));
    s->Add(scene::MeshNode("last", MakeCube({0, 0, 0}, 1), Count));
    s->Add(
        scene::MeshNode("first", MakeCube({0, 0, 0}, 0.5f), Count + 1, false, Matrix4x4::CreateTranslation({0, 0, 3})));
    renderer_->SetScene(s);
    renderer_->RayPicking = false;  // the id pass reads the parts of the merged vertices
    camera_->Target = {0, 0, 1};
    camera_->Distance = 12;
    const scene::MeshViewport view = View();
    Vector3 hit;
    const scene::Vector2 centre = Project(view, {1, 0, 0});
    EXPECT_EQ(renderer_->Pick(view, centre.X, centre.Y, hit), s->PartOf(Count - 1) + 1);
    const scene::Vector2 front = Project(view, {0, 0, 3.5f});
    EXPECT_EQ(renderer_->Pick(view, front.X, front.Y, hit), s->PartOf(Count) + 1);
    EXPECT_GT(s->PartOf(Count - 1), 0xFFFF);
}

// Every node drawn on its own: far more draws in one frame than the constant ring first holds,
// so the first frame goes round it and the next ones draw with a grown ring. Each cube has to
// be where its own constants put it in every frame, as when the nodes are merged into a few draws.
TEST_F(RendererTest, FramesOfMoreDrawsThanTheRingHoldsPlaceEveryNode) {
    constexpr int Columns = 60, Rows = 50;
    auto s = std::make_shared<scene::MeshScene>();
    const auto cube = MakeCube({0, 0, 0}, 0.3f);
    for (int j = 0; j < Rows; ++j)
        for (int i = 0; i < Columns; ++i)
            s->Add(scene::MeshNode("cell", cube, j * Columns + i + 1, false,
                                   Matrix4x4::CreateTranslation({static_cast<float>(i), static_cast<float>(j), 0})));
    camera_->Target = {(Columns - 1) / 2.0f, (Rows - 1) / 2.0f, 0};
    camera_->LookFrom({0, 0, 1});
    camera_->Distance = 100;
    const scene::MeshViewport view = View();
    const Vector4 white{1, 1, 1, 1};

    renderer_->MergedNodeVertices = 0;
    renderer_->SetScene(s);
    const Picture first = Draw(white), second = Draw(white), third = Draw(white);
    renderer_->MergedNodeVertices = 1024;
    renderer_->SetScene(s);
    const Picture merged = Draw(white);

    int missing = 0;
    for (int j = 0; j < Rows; ++j)
        for (int i = 0; i < Columns; ++i) {
            const scene::Vector2 at = Project(view, {static_cast<float>(i), static_cast<float>(j), 0.3f});
            ASSERT_TRUE(at.X >= 0 && at.Y >= 0 && at.X < Size && at.Y < Size) << i << ", " << j;
            const Vector4 c = first.At(static_cast<int>(at.X), static_cast<int>(at.Y));
            if (c.X > 0.99f && c.Y > 0.99f && c.Z > 0.99f) ++missing;
        }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(Differing(first, second, 0), 0);
    EXPECT_EQ(Differing(first, third, 0), 0);
    EXPECT_LE(Differing(first, merged, 2), Size * Size / 1000);
}

// An entry whose header holds, with a binary the driver cannot take: the bytes after the 32-byte
// header garbled, and the header's checksum (FNV-1a, 64 bits, at byte 24) made to match.
void Garble(std::string& entry) {
    if (entry.size() <= 32) return;
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t k = 32; k < entry.size(); ++k) {
        entry[k] = static_cast<char>(k * 7 + 3);
        hash ^= static_cast<unsigned char>(entry[k]);
        hash *= 1099511628211ull;
    }
    std::memcpy(entry.data() + 24, &hash, sizeof hash);
}

// Programs come from the product's cache folder once compiled; a damaged or foreign entry is
// compiled again and replaced. Every way draws the same picture.
TEST_F(RendererTest, CachedProgramsDrawAsFreshlyCompiledOnes) {
    if (!detail::ProgramCache::Supported()) GTEST_SKIP() << "the device hands out no program binaries";
    tessaly::testing::TempDir cache;
    tessaly::testing::ScopedEnv home("XDG_CACHE_HOME", cache.Path().string());
    const auto folder = detail::ProgramCache::DefaultFolder();
    ASSERT_EQ(folder, cache.Path() / "Tessaly" / "programs");
    auto s = MakeScene({{{0, 0, 0}, 1}, {{2.5f, 0, 0}, 0.7f}});
    *camera_ = scene::Mesh3DCamera::ForScene(s.get());
    auto entries = [&] {
        std::vector<std::filesystem::path> found;
        if (std::filesystem::exists(folder))
            for (const auto& entry : std::filesystem::directory_iterator(folder)) found.push_back(entry.path());
        return found;
    };
    auto damage = [&](const std::function<void(std::string&)>& change) {
        for (const auto& path : entries()) {
            std::string bytes = tessaly::testing::ReadFile(path);
            change(bytes);
            tessaly::testing::WriteFile(path, bytes);
        }
    };
    struct Case {
        const char* Name;
        std::function<void()> Before;
        bool FromCache;
    };
    const Case cases[] = {
        {"fresh", [] {}, false},
        {"cached", [] {}, true},
        {"flipped byte", [&] { damage([](std::string& b) { b[b.size() / 2] ^= 0x5A; }); }, false},
        {"truncated", [&] { damage([](std::string& b) { b.resize(b.size() / 3); }); }, false},
        {"not ours", [&] { damage([](std::string& b) { b.assign(b.size(), 'x'); }); }, false},
        {"refused by the driver", [&] { damage(Garble); }, false},
        {"written again", [] {}, true},
    };
    Picture first;
    for (const Case& c : cases) {
        c.Before();
        renderer_ = std::make_unique<Mesh3DRenderer>(context_.get());
        renderer_->SetScene(s);
        const Picture p = Draw();
        EXPECT_EQ(renderer_->CachedPrograms() > 0, c.FromCache) << c.Name;
        EXPECT_GE(entries().size(), 6u) << c.Name;
        if (first.Rgba.empty()) first = p;
        EXPECT_EQ(Differing(first, p, 0), 0) << c.Name;
    }
    // A cache folder that cannot be made: compiled every time, drawn all the same.
    tessaly::testing::WriteFile(cache / "file", "not a folder");
    tessaly::testing::ScopedEnv blocked("XDG_CACHE_HOME", (cache / "file").string());
    renderer_ = std::make_unique<Mesh3DRenderer>(context_.get());
    renderer_->SetScene(s);
    EXPECT_EQ(renderer_->CachedPrograms(), 0);
    EXPECT_EQ(Differing(first, Draw(), 0), 0);
}

}  // namespace
}  // namespace tessaly::render::testing
