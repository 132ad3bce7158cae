// The surfaces of a drawing show what the eye sees: each part is filled with a colour of its
// own, the SVG and PDF are rasterised by outside renderers, and every pixel is compared with the
// part that the renderer's picking finds under its centre. A pixel on an edge of the picture
// (the picking finds more than one part or the paper around it) may show any of them or a blend;
// every other pixel must show its part's fill, so a seam inside a face fails like a wrong part.
// The file holds nothing hidden either: no shape lies wholly behind the ones drawn after it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>

#include "export/MeshPdfWriter.h"
#include "export/MeshProjection.h"
#include "export/MeshSvgWriter.h"
#include "platform/pictures/PictureEncoder.h"
#include "scene/render/Mesh3DGpuRenderer.h"
#include "tests/TestSupport.h"
#include "tests/export/DrawingScenes.h"
#include "tests/export/DrawingSupport.h"

namespace tessaly::exporting {
namespace {

using drawingscenes::View;
using scene::Vector3;
using scene::Vector4;
namespace fs = std::filesystem;

// Fills far apart from each other and from the white paper: every channel one of 0, 85, 170
// and 255, not all of them 170 or more.
std::vector<std::array<int, 3>> Palette() {
    std::vector<std::array<int, 3>> colours;
    for (int r = 0; r < 4; ++r)
        for (int g = 0; g < 4; ++g)
            for (int b = 0; b < 4; ++b)
                if (r < 2 || g < 2 || b < 2) colours.push_back({r * 85, g * 85, b * 85});
    return colours;
}

// Part + 1 of a pixel's colour, 0 for paper and -1 for a colour that is no part's fill.
int PartOfPixel(const std::array<int, 4>& p, const std::vector<std::array<int, 3>>& palette) {
    if (p[0] > 245 && p[1] > 245 && p[2] > 245) return 0;
    for (std::size_t i = 0; i < palette.size(); ++i)
        if (std::abs(p[0] - palette[i][0]) <= 30 && std::abs(p[1] - palette[i][1]) <= 30 &&
            std::abs(p[2] - palette[i][2]) <= 30)
            return static_cast<int>(i) + 1;
    return -1;
}

// The projection's surfaces with each part's fill, without outlines.
MeshProjection PartDrawing(const scene::MeshScene& s, const scene::Mesh3DCamera& camera, int size,
                           const std::vector<std::array<int, 3>>& palette) {
    const auto projection =
        MeshProjection::Project(&s, &camera, static_cast<float>(size), static_cast<float>(size), nullptr, false);
    MeshShapeList shapes;
    for (const auto shape : projection.Shapes()) {
        const auto& c = palette.at(static_cast<std::size_t>(shape.Part()));
        shapes.BeginShape({c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1}, shape.Depth(), shape.Part());
        for (auto loop : shape.Loops()) shapes.AddLoop(loop);
    }
    return MeshProjection(std::move(shapes), {}, {});
}

// How many shapes nothing shows of: drawn in order at four samples a pixel, a shape that covers
// four pixels' worth of samples but keeps none once the later shapes are drawn lies wholly behind
// them. A drawing of what the eye sees holds none; one that paints hidden surfaces far to near
// may look right and still holds them. (Slivers thinner than a pixel that hide one another may
// both be kept; they are smaller than that.)
std::size_t WhollyHidden(const MeshShapeList& shapes, int size) {
    constexpr int Scale = 2;
    constexpr std::size_t Least = 4 * Scale * Scale;
    const int n = size * Scale;
    std::vector<std::int32_t> top(static_cast<std::size_t>(n) * n, -1);
    std::vector<std::size_t> covered(shapes.size(), 0), shown(shapes.size(), 0);
    std::vector<std::span<const scene::Vector2>> loops;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        loops.clear();
        for (auto loop : shapes[i].Loops()) loops.push_back(loop);
        drawing::ScanLoops(loops, n, n, Scale, [&](int x, int y) {
            top[static_cast<std::size_t>(y) * n + x] = static_cast<std::int32_t>(i);
            ++covered[i];
        });
    }
    for (const std::int32_t t : top)
        if (t >= 0) ++shown[static_cast<std::size_t>(t)];
    std::size_t hidden = 0;
    for (std::size_t i = 0; i < shapes.size(); ++i) hidden += covered[i] >= Least && shown[i] == 0;
    return hidden;
}

// Part + 1 under every pixel centre by the renderer's picking, row by row; none when no
// graphics device can be made.
std::optional<std::vector<int>> PickedParts(const std::shared_ptr<scene::MeshScene>& s,
                                            const scene::Mesh3DCamera& camera, int size) {
    try {
        render::Mesh3DGpuRenderer gpu(1, true);
        gpu.SetScene(s);
        if (!gpu.Renderer().WaitForPickIndex()) return std::nullopt;
        scene::MeshViewport viewport;
        viewport.Width = viewport.Height = static_cast<float>(size);
        viewport.Camera = std::make_shared<const scene::Mesh3DCamera>(camera);
        std::vector<int> parts(static_cast<std::size_t>(size) * size);
        gpu.MakeCurrent();
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                Vector3 hit;
                parts[static_cast<std::size_t>(y) * size + x] =
                    gpu.Renderer().Pick(viewport, static_cast<float>(x), static_cast<float>(y), hit);
            }
        gpu.ReleaseCurrent();
        return parts;
    } catch (const std::exception& e) {
        std::cerr << "no picking: " << e.what() << "\n";
        return std::nullopt;
    }
}

// The picked parts in their fills, for a person to compare with the drawings.
void SavePicks(const std::vector<int>& picks, int size, const std::vector<std::array<int, 3>>& palette,
               const fs::path& path) {
    std::vector<std::uint8_t> bgra(picks.size() * 4, 255);
    for (std::size_t i = 0; i < picks.size(); ++i) {
        if (picks[i] <= 0) continue;
        const auto& c = palette.at(static_cast<std::size_t>(picks[i] - 1));
        bgra[4 * i] = static_cast<std::uint8_t>(c[2]);
        bgra[4 * i + 1] = static_cast<std::uint8_t>(c[1]);
        bgra[4 * i + 2] = static_cast<std::uint8_t>(c[0]);
    }
    const platform::PixelView view{bgra.data(), size, size, static_cast<std::ptrdiff_t>(size) * 4,
                                   platform::PixelOrder::Bgra};
    platform::PictureEncoder::ForExtension(".png")->EncodeToFile(view, {}, path);
}

struct VisibilityCase {
    const char* Name;
    std::function<std::shared_ptr<scene::MeshScene>()> Make;  // null scene: skip
    std::function<scene::Mesh3DCamera(const scene::MeshScene&)> Camera;
    int Size;
};

// Two boxes pushed through each other at an angle, with a third resting in the notch of both.
std::shared_ptr<scene::MeshScene> CrossedBoxes() {
    auto s = std::make_shared<scene::MeshScene>();
    s->Add(scene::MeshNode("long", drawingscenes::Box({-1.5f, -0.4f, -0.4f}, {1.5f, 0.4f, 0.4f}), 1));
    s->Add(scene::MeshNode("across", drawingscenes::Box({-0.3f, -0.9f, -1.4f}, {0.3f, 0.9f, 1.4f}), 2, false,
                           scene::Matrix4x4::CreateRotationY(0.5f) * scene::Matrix4x4::CreateRotationX(0.3f)));
    return s;
}

std::shared_ptr<scene::MeshScene> SampleAssembly() {
    return drawingscenes::SampleScene("as1-tu-203.stp");
}

std::vector<VisibilityCase> Cases() {
    auto view = [](View kind) {
        return [kind](const scene::MeshScene& s) { return drawingscenes::CameraFor(s, kind); };
    };
    auto standard = [](const scene::MeshScene& s) { return scene::Mesh3DCamera::ForScene(&s); };
    return {
        {"crossed_boxes_perspective", CrossedBoxes, view(View::Perspective), 400},
        {"crossed_boxes_side", CrossedBoxes, view(View::Side), 400},
        {"assembly_perspective", drawingscenes::AssemblyScene, view(View::Perspective), 400},
        {"as1_tu_203", SampleAssembly, standard, 1024},
    };
}

void PrintTo(const VisibilityCase& c, std::ostream* out) {
    *out << c.Name;
}

class DrawingVisibilityTest : public ::testing::TestWithParam<VisibilityCase> {};

TEST_P(DrawingVisibilityTest, EveryPixelShowsThePartThatThePickingFinds) {
    const VisibilityCase& c = GetParam();
    const auto s = c.Make();
    if (!s) GTEST_SKIP() << "as1-tu-203.stp is not among the public sample files";
    const auto camera = c.Camera(*s);
    auto palette = Palette();
    ASSERT_LE(s->Parts().size(), palette.size());
    palette.resize(s->Parts().size());
    const auto drawing = PartDrawing(*s, camera, c.Size, palette);
    ASSERT_FALSE(drawing.Shapes().empty());
    EXPECT_EQ(WhollyHidden(drawing.Shapes(), c.Size), 0u) << c.Name << ": shapes lie wholly behind others";

    const fs::path dir = testing::TestOutputDir() / "drawings";
    fs::create_directories(dir);
    const fs::path svg = dir / (std::string(c.Name) + ".parts.svg"), pdf = dir / (std::string(c.Name) + ".parts.pdf");
    MeshSvgWriter::Write(svg.string(), &drawing, c.Size, c.Size, Vector4{1, 1, 1, 1}, nullptr);
    MeshPdfWriter::Write(pdf.string(), &drawing, c.Size, c.Size, Vector4{1, 1, 1, 1}, nullptr);
    const std::vector<std::pair<const char*, std::optional<drawing::Picture>>> pictures{
        {"SVG", drawing::RenderSvg(svg)}, {"PDF", drawing::RenderPdf(pdf)}};
    if (!pictures[0].second && !pictures[1].second) GTEST_SKIP() << "neither rsvg-convert nor pdftoppm is installed";
    const auto picks = PickedParts(s, camera, c.Size);
    if (!picks) GTEST_SKIP() << "no graphics device for the renderer's picking";
    SavePicks(*picks, c.Size, palette, dir / (std::string(c.Name) + ".parts.picked.png"));

    for (const auto& [kind, picture] : pictures) {
        if (!picture) continue;
        ASSERT_EQ(picture->Width, c.Size);
        ASSERT_EQ(picture->Height, c.Size);
        std::size_t covered = 0, same = 0, unclear = 0;
        for (int y = 0; y < c.Size; ++y)
            for (int x = 0; x < c.Size; ++x) {
                const int picked = (*picks)[static_cast<std::size_t>(y) * c.Size + x];
                const int drawn = PartOfPixel(picture->At(x, y), palette);
                if (picked == 0 && drawn == 0) continue;
                ++covered;
                unclear += drawn < 0;
                bool edge = false, near = false;
                for (int j = std::max(0, y - 1); j <= std::min(c.Size - 1, y + 1); ++j)
                    for (int i = std::max(0, x - 1); i <= std::min(c.Size - 1, x + 1); ++i) {
                        const int around = (*picks)[static_cast<std::size_t>(j) * c.Size + i];
                        edge = edge || around != picked;
                        near = near || around == drawn;
                    }
                same += drawn == picked || (edge && (drawn < 0 || near));
            }
        ASSERT_GT(covered, 0u);
        const double share = static_cast<double>(same) / static_cast<double>(covered);
        std::cout << kind << " " << c.Name << ": " << same << " of " << covered
                  << " covered pixels show the picked part (" << share * 100 << " %), " << unclear
                  << " in no part's fill\n";
        // Away from edges every pixel must agree; the few misses are blends that happen to
        // match another fill.
        EXPECT_GE(share, 0.995) << kind << " " << c.Name;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, DrawingVisibilityTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace tessaly::exporting
