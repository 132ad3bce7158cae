// Drawings of the public sample files, read the way a user reads them: rasterised by outside
// renderers at their own size and zoomed in. A flat face is one path of one colour, and no
// background shows between the shapes of the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <span>

#include "export/MeshPdfWriter.h"
#include "export/MeshProjection.h"
#include "export/MeshSvgWriter.h"
#include "tests/TestSupport.h"
#include "tests/export/DrawingScenes.h"
#include "tests/export/DrawingSupport.h"

namespace tessaly::exporting {
namespace {

using scene::Vector2;
using scene::Vector3;
using scene::Vector4;
namespace fs = std::filesystem;

fs::path OutputDir() {
    const fs::path dir = testing::TestOutputDir() / "drawings";
    fs::create_directories(dir);
    return dir;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The planes of the scene's triangles that face the eye (normals to a thousandth).
std::size_t FacesTowardTheEye(const scene::MeshScene& s, const scene::Mesh3DCamera& camera) {
    std::set<std::array<long, 3>> planes;
    const Vector3 eye = camera.Eye();
    for (const auto& node : s.Nodes()) {
        const auto& g = *node.Geometry;
        if (g.PrimitiveKind != scene::MeshPrimitiveKind::Triangles) continue;
        for (const auto& t : g.EnumerateTriangles()) {
            const Vector3 a = node.Transform.TransformPoint(g.Positions[t.A]);
            const Vector3 b = node.Transform.TransformPoint(g.Positions[t.B]);
            const Vector3 c = node.Transform.TransformPoint(g.Positions[t.C]);
            Vector3 n = Vector3::Cross(b - a, c - a);
            n = n * (1 / n.Length());
            if (Vector3::Dot(n, eye - a) <= 0) continue;
            planes.insert({std::lround(n.X * 1000), std::lround(n.Y * 1000), std::lround(n.Z * 1000)});
        }
    }
    return planes.size();
}

TEST(DrawingSampleTest, CubeHasOnePathPerVisibleFace) {
    const auto s = drawingscenes::SampleScene("simple-basic-cube.stp");
    if (!s) GTEST_SKIP() << "simple-basic-cube.stp is not among the public sample files";
    const auto camera = scene::Mesh3DCamera::ForScene(s.get());
    const std::size_t faces = FacesTowardTheEye(*s, camera);
    ASSERT_EQ(faces, 3u);
    const auto projection = MeshProjection::Project(s.get(), &camera, 512, 512, nullptr, false);

    const std::string svg = MeshSvgWriter::Document(projection, 512, 512, std::nullopt, nullptr);
    EXPECT_EQ(Count(svg, "<path "), faces) << svg;
    EXPECT_EQ(Count(svg, "M"), faces) << svg;
    std::set<std::string> fills;
    for (std::size_t at = svg.find("fill=\"#"); at != std::string::npos; at = svg.find("fill=\"#", at + 1))
        fills.insert(svg.substr(at, 13));
    EXPECT_EQ(fills.size(), faces) << svg;

    const fs::path pdf = OutputDir() / "simple-basic-cube.pdf";
    MeshPdfWriter::Write(pdf.string(), &projection, 512, 512, std::nullopt, nullptr);
    std::ifstream in(pdf, std::ios::binary);
    const std::string content =
        drawing::StreamOf(drawing::ParsePdf(std::string(std::istreambuf_iterator<char>(in), {})).Objects.at(4));
    EXPECT_EQ(Count(content, "\nB\n"), faces) << content;
    EXPECT_EQ(Count(content, " m\n"), faces) << content;
}

// The share of the background in each pixel of a drawing, from two rasterisations on magenta
// and on green (a pixel blends the two by the same share); none without the outside renderer.
std::optional<std::vector<float>> BackgroundShares(const MeshProjection& projection, int size, int zoom, bool pdf,
                                                   const std::string& stem) {
    std::optional<drawing::Picture> pictures[2];
    const Vector4 backgrounds[2] = {{1, 0, 1, 1}, {0, 1, 0, 1}};
    for (int k = 0; k < 2; ++k) {
        const fs::path path = OutputDir() / (stem + (k == 0 ? ".magenta" : ".green") + (pdf ? ".pdf" : ".svg"));
        if (pdf) {
            MeshPdfWriter::Write(path.string(), &projection, size, size, backgrounds[k], nullptr);
            pictures[k] = drawing::RenderPdf(path, zoom);
        } else {
            MeshSvgWriter::Write(path.string(), &projection, size, size, backgrounds[k], nullptr);
            pictures[k] = drawing::RenderSvg(path, zoom);
        }
        if (!pictures[k]) return std::nullopt;
        if (pictures[k]->Width != size * zoom || pictures[k]->Height != size * zoom) return std::nullopt;
    }
    std::vector<float> shares(static_cast<std::size_t>(size * zoom) * (size * zoom));
    for (int y = 0; y < size * zoom; ++y)
        for (int x = 0; x < size * zoom; ++x) {
            const auto m = pictures[0]->At(x, y), g = pictures[1]->At(x, y);
            int most = 0;
            for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(m[c] - g[c]));
            shares[static_cast<std::size_t>(y) * size * zoom + x] = static_cast<float>(most) / 255.0f;
        }
    return shares;
}

// The pixels inside the model at zoom pixels per drawing unit: those whose centre and whose
// neighbours' centres lie in one of the scene's triangles on screen, so that the anti-aliased
// silhouette is left out.
std::vector<std::uint8_t> Inside(const scene::MeshScene& s, const scene::Mesh3DCamera& camera, int size, int zoom) {
    const int n = size * zoom;
    std::vector<std::uint8_t> covered(static_cast<std::size_t>(n) * n, 0);
    for (const auto& node : s.Nodes()) {
        const auto& g = *node.Geometry;
        if (g.PrimitiveKind != scene::MeshPrimitiveKind::Triangles) continue;
        for (const auto& t : g.EnumerateTriangles()) {
            const Vector2 loop[3] = {
                drawingscenes::ScreenOf(camera, node.Transform.TransformPoint(g.Positions[t.A]), size),
                drawingscenes::ScreenOf(camera, node.Transform.TransformPoint(g.Positions[t.B]), size),
                drawingscenes::ScreenOf(camera, node.Transform.TransformPoint(g.Positions[t.C]), size)};
            const std::span<const Vector2> loops[1] = {loop};
            drawing::ScanLoops(loops, n, n, static_cast<float>(zoom),
                               [&](int x, int y) { covered[static_cast<std::size_t>(y) * n + x] = 1; });
        }
    }
    std::vector<std::uint8_t> inside(covered.size(), 0);
    for (int y = 1; y + 1 < n; ++y)
        for (int x = 1; x + 1 < n; ++x) {
            bool all = true;
            for (int j = -1; j <= 1 && all; ++j)
                for (int i = -1; i <= 1 && all; ++i) all = covered[static_cast<std::size_t>(y + j) * n + x + i] != 0;
            inside[static_cast<std::size_t>(y) * n + x] = all;
        }
    return inside;
}

struct CrackCase {
    const char* File;
    int Size, Zoom;
};

void PrintTo(const CrackCase& c, std::ostream* out) {
    *out << c.File << " " << c.Size << " x" << c.Zoom;
}

class DrawingCrackTest : public ::testing::TestWithParam<CrackCase> {};

// No background inside the model: neighbouring shapes meet without a gap, at the drawing's
// size and zoomed in. A pixel shows the background when a tenth of it or more is background.
TEST_P(DrawingCrackTest, NoBackgroundShowsInsideTheModel) {
    const CrackCase& c = GetParam();
    const auto s = drawingscenes::SampleScene(c.File);
    if (!s) GTEST_SKIP() << c.File << " is not among the public sample files";
    const auto camera = scene::Mesh3DCamera::ForScene(s.get());
    const auto projection = MeshProjection::Project(s.get(), &camera, static_cast<float>(c.Size),
                                                    static_cast<float>(c.Size), nullptr, false);
    const auto inside = Inside(*s, camera, c.Size, c.Zoom);
    const std::size_t interior = static_cast<std::size_t>(std::count(inside.begin(), inside.end(), 1));
    ASSERT_GT(interior, 1000u);
    bool checked = false;
    for (const bool pdf : {false, true}) {
        const std::string kind = pdf ? "PDF" : "SVG";
        const std::string stem =
            fs::path(c.File).stem().string() + "-" + std::to_string(c.Size) + "x" + std::to_string(c.Zoom);
        const auto shares = BackgroundShares(projection, c.Size, c.Zoom, pdf, stem);
        if (!shares) continue;
        checked = true;
        std::size_t shown = 0;
        float most = 0;
        for (std::size_t i = 0; i < inside.size(); ++i) {
            if (!inside[i]) continue;
            shown += (*shares)[i] >= 0.1f;
            most = std::max(most, (*shares)[i]);
        }
        std::cout << kind << " " << stem << ": " << shown << " of " << interior
                  << " pixels inside the model show the background (most " << most << ")\n";
        EXPECT_EQ(shown, 0u) << kind << " " << stem;
    }
    if (!checked) GTEST_SKIP() << "neither rsvg-convert nor pdftoppm is installed";
}

INSTANTIATE_TEST_SUITE_P(Samples, DrawingCrackTest,
                         ::testing::Values(CrackCase{"screw.step", 512, 1}, CrackCase{"screw.step", 256, 4},
                                           CrackCase{"tray-with-loft.step", 512, 1},
                                           CrackCase{"tray-with-loft.step", 256, 4},
                                           CrackCase{"rounded-cube.step", 512, 1},
                                           CrackCase{"rounded-cube.step", 256, 4}, CrackCase{"as1-tu-203.stp", 512, 1},
                                           CrackCase{"as1-tu-203.stp", 256, 4}),
                         [](const auto& info) {
                             std::string name = fs::path(info.param.File).stem().string() + "_" +
                                                std::to_string(info.param.Size) + "x" + std::to_string(info.param.Zoom);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace tessaly::exporting
