/*
 * Draws small scenes from fixed views as SVG and PDF, has outside programs rasterise the files,
 * and compares the colour at chosen points with what should be seen there. One camera per case
 * serves the projection, the off-screen render and the mapping of probe points to pixels, so a
 * probe given in scene coordinates lands on the same spot in both drawings. With no outside
 * program installed a case is skipped, but only after the projection has been checked and the
 * files written.
 */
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
namespace fs = std::filesystem;

// Drawing units and raster pixels at once: both renderers run at zoom 1, so a drawing 400 units
// wide becomes 400 pixels wide.
constexpr int Size = 400;

enum class Ink { Paper, Line, Red, Green, Blue, Grey, NotPaper };

// Hues are judged by the lead of one channel over the others, not by exact values, so a shaded
// face still counts: (60, 100, 170) is Blue because 170 exceeds both 60 + 30 and 100 + 30.
bool Matches(const std::array<int, 4>& p, Ink ink) {
    const int r = p[0], g = p[1], b = p[2];
    switch (ink) {
        case Ink::Paper:
            return r > 245 && g > 245 && b > 245;
        case Ink::Line:
            return r < 90 && g < 90 && b < 90;
        case Ink::Red:
            return r > g + 30 && r > b + 30;
        case Ink::Green:
            return g > r + 25 && g > b + 25;
        case Ink::Blue:
            return b > r + 30 && b > g + 30;
        // Sits between Line, which ends below 90, and Paper, which begins above 245, so a grey
        // face can pass for neither.
        case Ink::Grey:
            return std::abs(r - g) < 20 && std::abs(g - b) < 30 && r > 90 && r < 245;
        default:
            return !(r > 245 && g > 245 && b > 245);
    }
}

// World is taken after a node's own transform: the assembly's plate is lifted by 1.1, so its top
// is probed at y = 0.15 + 1.1 = 1.25.
struct Probe {
    Vector3 World;
    Ink Expected;
    const char* What;
};

struct DrawingCase {
    const char* Name;
    std::function<std::shared_ptr<scene::MeshScene>()> Make;
    View ViewKind;
    std::vector<Probe> Probes;
};

// Probes say what a person should see: surfaces in their colours, silhouettes as lines, the
// bore open, and no line where an edge lies hidden behind a face.
std::vector<DrawingCase> Cases() {
    using enum Ink;
    // A probe need not touch the surface it names, only share its line of sight. In the assembly's
    // top view {0, 1.25, 0} is empty space inside the bore, and the post of radius 0.3 shows
    // through the hole of radius 0.45. The cube's corner {-1, -1, -1} expects Grey because nearer
    // faces cover it; a Line there would mean that a hidden edge was drawn.
    return {
        {"cube",
         drawingscenes::CubeScene,
         View::Front,
         {{{0.5f, 0.3f, 1}, Grey, "front face"}, {{1, 0, 1}, Line, "right silhouette"}}},
        {"cube",
         drawingscenes::CubeScene,
         View::Side,
         {{{1, 0.2f, -0.4f}, Grey, "side face"}, {{1, 1, 0}, Line, "top silhouette"}}},
        {"cube",
         drawingscenes::CubeScene,
         View::Top,
         {{{0.2f, 1, 0.3f}, Grey, "top face"}, {{0, 1, 1}, Line, "near silhouette"}}},
        {"cube",
         drawingscenes::CubeScene,
         View::Perspective,
         {{{-1, -1, -1}, Grey, "hidden corner stays under the faces"},
          {{0, -1, -1}, Grey, "hidden bottom edge"},
          {{1, 1, 1}, Line, "visible corner"},
          {{0.3f, 0.4f, 1}, Grey, "front face"}}},
        {"plate",
         drawingscenes::PlateScene,
         View::Top,
         {{{0, 0.15f, 0}, Paper, "the bore is open"},
          {{0.7f, 0.15f, 0.1f}, Blue, "plate"},
          {{0.45f, 0.15f, 0}, Line, "bore edge"}}},
        {"plate", drawingscenes::PlateScene, View::Front, {{{0.5f, 0, 1}, Blue, "plate edge face"}}},
        {"plate", drawingscenes::PlateScene, View::Side, {{{1, 0, 0.5f}, Blue, "plate side face"}}},
        {"plate",
         drawingscenes::PlateScene,
         View::Perspective,
         {{{0.7f, 0.15f, 0.1f}, Blue, "top face"}, {{-0.3f, -0.15f, 0}, Blue, "far side of the bore"}}},
        {"assembly",
         drawingscenes::AssemblyScene,
         View::Front,
         {{{0.9f, -0.7f, 1}, Red, "base"}, {{0, 0.2f, 0.3f}, Green, "post"}, {{0.7f, 1.1f, 1}, Blue, "plate"}}},
        {"assembly",
         drawingscenes::AssemblyScene,
         View::Side,
         {{{1.5f, -0.7f, 0.6f}, Red, "base"}, {{0.3f, 0.2f, 0}, Green, "post"}}},
        {"assembly",
         drawingscenes::AssemblyScene,
         View::Top,
         {{{0.7f, 1.25f, 0.3f}, Blue, "plate"},
          {{0, 1.25f, 0}, Green, "post top through the bore"},
          {{1.3f, -0.4f, 0.5f}, Red, "base"}}},
        {"assembly",
         drawingscenes::AssemblyScene,
         View::Perspective,
         {{{1.2f, -0.7f, 1}, Red, "base"}, {{0.6f, 1.25f, 0.5f}, Blue, "plate"}}},
    };
}

// The off-screen render of the same view beside the drawings, for a person to compare; left
// out where no graphics device can be made.
void SaveRender(const std::shared_ptr<scene::MeshScene>& s, const scene::Mesh3DCamera& camera, const fs::path& path) {
    // A failure here is only reported, so the checks on the SVG and PDF go on without this
    // picture.
    try {
        render::Mesh3DGpuRenderer gpu(4, true);
        gpu.SetScene(s);
        const auto bitmap = gpu.RenderToBitmap(Size, Size, std::make_shared<const scene::Mesh3DCamera>(camera),
                                               scene::Vector4{1, 1, 1, 1});
        platform::PictureEncoder::ForExtension(".png")->EncodeToFile(bitmap.View(), {}, path);
    } catch (const std::exception& e) {
        std::cerr << "no off-screen render: " << e.what() << "\n";
    }
}

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// DrawingCase.
void PrintTo(const DrawingCase& c, std::ostream* out) {
    *out << c.Name << " " << drawingscenes::ViewName(c.ViewKind);
}

class DrawingSceneTest : public ::testing::TestWithParam<DrawingCase> {};

TEST_P(DrawingSceneTest, WritesCheckedDrawings) {
    const DrawingCase& c = GetParam();
    const auto s = c.Make();
    const auto camera = drawingscenes::CameraFor(*s, c.ViewKind);
    MeshOutlineOptions options;
    options.OverSurfaces = true;
    const auto projection = MeshProjection::Project(s.get(), &camera, Size, Size, &options, false);
    ASSERT_FALSE(projection.Shapes().empty());
    ASSERT_FALSE(projection.EdgeLines().empty());

    const fs::path dir = testing::TestOutputDir() / "drawings";
    fs::create_directories(dir);
    const std::string stem = std::string(c.Name) + "-" + drawingscenes::ViewName(c.ViewKind);
    const fs::path svg = dir / (stem + ".svg"), pdf = dir / (stem + ".pdf");
    MeshExportMetadata metadata;
    metadata.Title = stem;
    MeshSvgWriter::Write(svg.string(), &projection, Size, Size, scene::Vector4{1, 1, 1, 1}, &metadata);
    MeshPdfWriter::Write(pdf.string(), &projection, Size, Size, scene::Vector4{1, 1, 1, 1}, &metadata);

    SaveRender(s, camera, dir / (stem + ".render.png"));

    // Set by whichever outside check runs; one is enough to keep the case from being skipped at
    // the end.
    bool checked = false;
    if (readback::HasProgram("xmllint")) {
        const auto r = readback::Run("xmllint --noout '" + svg.string() + "'");
        EXPECT_EQ(r.Status, 0) << r.Output;
        checked = true;
    }
    if (readback::HasProgram("qpdf")) {
        const auto r = readback::Run("qpdf --check '" + pdf.string() + "'");
        EXPECT_EQ(r.Status, 0) << r.Output;
        checked = true;
    }
    const auto pictures = {std::pair{"SVG", drawing::RenderSvg(svg)}, std::pair{"PDF", drawing::RenderPdf(pdf)}};
    for (const auto& [kind, picture] : pictures) {
        if (!picture) continue;
        checked = true;
        // Probe positions come out in drawing units and serve as pixel indices only while the
        // raster is as wide as the drawing.
        ASSERT_EQ(picture->Width, Size);
        for (const Probe& probe : c.Probes) {
            const auto at = drawingscenes::ScreenOf(camera, probe.World, Size);
            // The cast drops the fraction, which gives the pixel containing the point: 200.7 falls
            // in column 200.
            const auto pixel = picture->At(static_cast<int>(at.X), static_cast<int>(at.Y));
            EXPECT_TRUE(Matches(pixel, probe.Expected))
                << kind << " " << stem << ": " << probe.What << " at " << at.X << ", " << at.Y << " is " << pixel[0]
                << " " << pixel[1] << " " << pixel[2];
        }
        EXPECT_TRUE(Matches(picture->At(2, 2), Ink::Paper)) << kind << " " << stem << ": corner";
    }
    if (!checked) GTEST_SKIP() << "none of xmllint, qpdf, rsvg-convert and pdftoppm is installed";
}

// Test names may hold only letters, digits and underscores, hence cube_front here but cube-front
// for the files. A pair of name and view may occur only once in Cases, since test names and file
// names are both built from it.
INSTANTIATE_TEST_SUITE_P(Scenes, DrawingSceneTest, ::testing::ValuesIn(Cases()), [](const auto& info) {
    return std::string(info.param.Name) + "_" + drawingscenes::ViewName(info.param.ViewKind);
});

}  // namespace
}  // namespace tessaly::exporting
