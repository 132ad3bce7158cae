// Drawings of the public sample files, read the way a user reads them: rasterised by outside
// renderers at their own size and zoomed in. A flat face is one path of one colour, no
// background shows between the shapes of the model, and the outline lines are those of the
// renderer's picture at every size.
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
#include "platform/pictures/PictureEncoder.h"
#include "scene/render/Mesh3DGpuRenderer.h"
#include "tests/TestSupport.h"
#include "tests/export/DrawingScenes.h"
#include "tests/export/DrawingSupport.h"

namespace tessaly::exporting {
namespace {

using drawingscenes::View;
using scene::Vector2;
using scene::Vector3;
using scene::Vector4;
namespace fs = std::filesystem;

// Creates the folder on demand, which does nothing when it already exists, so callers can write
// into the returned path straight away.
fs::path OutputDir() {
    const fs::path dir = testing::TestOutputDir() / "drawings";
    fs::create_directories(dir);
    return dir;
}

// Matches don't overlap, because the search resumes after the end of the last one: "aa" is found
// twice in "aaaa". The part must not be empty, or the position would never advance.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The planes of the scene's triangles that face the eye (normals to a thousandth).
std::size_t FacesTowardTheEye(const scene::MeshScene& s, const scene::Mesh3DCamera& camera) {
    // The key is the rounded normal alone, without the plane's distance, so the two triangles of a
    // square face fall together as one entry. Parallel faces at different depths would also count
    // once, which doesn't matter for a cube, whose parallel faces point opposite ways.
    std::set<std::array<long, 3>> planes;
    const Vector3 eye = camera.Eye();
    for (const auto& node : s.Nodes()) {
        const auto& g = *node.Geometry;
        if (g.PrimitiveKind != scene::MeshPrimitiveKind::Triangles) continue;
        for (const auto& t : g.EnumerateTriangles()) {
            const Vector3 a = node.Transform.TransformPoint(g.Positions[t.A]);
            const Vector3 b = node.Transform.TransformPoint(g.Positions[t.B]);
            const Vector3 c = node.Transform.TransformPoint(g.Positions[t.C]);
            // The cross product points to the side from which the corners run counter-clockwise,
            // so the test below relies on triangles wound that way as seen from outside the solid.
            Vector3 n = Vector3::Cross(b - a, c - a);
            n = n * (1 / n.Length());
            // Any corner will do here, since the sign of the dot product is the same for every
            // point of the triangle's plane. A plane seen exactly edge-on gives 0 and is left out.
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
    // A cube seen from a general direction shows three faces. Fixing the number here keeps the
    // comparisons below from agreeing on a wrong count, such as zero on both sides.
    ASSERT_EQ(faces, 3u);
    const auto projection = MeshProjection::Project(s.get(), &camera, 512, 512, nullptr, false);

    const std::string svg = MeshSvgWriter::Document(projection, 512, 512, std::nullopt, nullptr);
    EXPECT_EQ(Count(svg, "<path "), faces) << svg;
    // One absolute move command per path means that each face is a single contour. A face left as
    // two triangles inside one path would pass the check above but give two moves here.
    EXPECT_EQ(Count(svg, "M"), faces) << svg;
    std::set<std::string> fills;
    // Collects the distinct fill colours. The 13 characters taken are the 7 of the search text and
    // the 6 hex digits after it, so equal colours fall together and each face must have a shade of
    // its own.
    for (std::size_t at = svg.find("fill=\"#"); at != std::string::npos; at = svg.find("fill=\"#", at + 1))
        fills.insert(svg.substr(at, 13));
    EXPECT_EQ(fills.size(), faces) << svg;

    const fs::path pdf = OutputDir() / "simple-basic-cube.pdf";
    MeshPdfWriter::Write(pdf.string(), &projection, 512, 512, std::nullopt, nullptr);
    std::ifstream in(pdf, std::ios::binary);
    // The drawing's operators are read from object 4 of the written file, so this depends on the
    // order in which the PDF writer numbers its objects.
    const std::string content =
        drawing::StreamOf(drawing::ParsePdf(std::string(std::istreambuf_iterator<char>(in), {})).Objects.at(4));
    // In a PDF content stream B fills and strokes the current path and m begins a subpath. One of
    // each per face is the counterpart of the SVG checks above.
    EXPECT_EQ(Count(content, "\nB\n"), faces) << content;
    EXPECT_EQ(Count(content, " m\n"), faces) << content;
}

// The share of the background in each pixel of a drawing, from two rasterisations on magenta
// and on green (a pixel blends the two by the same share); none without the outside renderer.
std::optional<std::vector<float>> BackgroundShares(const MeshProjection& projection, int size, int zoom, bool pdf,
                                                   const std::string& stem) {
    std::optional<drawing::Picture> pictures[2];
    // Magenta and green are opposite in all three channels, so a pixel of pure background differs
    // by the full 255 in each, and a pixel covered by the model doesn't differ at all.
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
        // A picture of another size couldn't be compared pixel by pixel with the mask from Inside,
        // so it gives no result either, and the caller passes over that format.
        if (pictures[k]->Width != size * zoom || pictures[k]->Height != size * zoom) return std::nullopt;
    }
    std::vector<float> shares(static_cast<std::size_t>(size * zoom) * (size * zoom));
    for (int y = 0; y < size * zoom; ++y)
        for (int x = 0; x < size * zoom; ++x) {
            const auto m = pictures[0]->At(x, y), g = pictures[1]->At(x, y);
            int most = 0;
            // The model's part of a pixel is the same in both pictures and cancels out. With a
            // quarter of background over a model value of 100, red is about 139 on magenta and 75
            // on green; the difference of 64 over 255 gives a share of 0.25.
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
            // The corners are in drawing units, for a picture of the unzoomed size; ScanLoops gets
            // the zoom to bring them to the n by n pixel grid.
            const Vector2 loop[3] = {
                drawingscenes::ScreenOf(camera, node.Transform.TransformPoint(g.Positions[t.A]), size),
                drawingscenes::ScreenOf(camera, node.Transform.TransformPoint(g.Positions[t.B]), size),
                drawingscenes::ScreenOf(camera, node.Transform.TransformPoint(g.Positions[t.C]), size)};
            const std::span<const Vector2> loops[1] = {loop};
            // Each triangle marks its pixels whichever way it faces and whatever lies in front of
            // it, so the mask is the union of all triangles on screen.
            drawing::ScanLoops(loops, n, n, static_cast<float>(zoom),
                               [&](int x, int y) { covered[static_cast<std::size_t>(y) * n + x] = 1; });
        }
    }
    // A second array is needed because clearing pixels in place would make later neighbours look
    // uncovered and eat further into the model. A covered block of 5 by 5 pixels keeps its inner 3
    // by 3.
    std::vector<std::uint8_t> inside(covered.size(), 0);
    // The outermost rows and columns stay 0, which also keeps the neighbour lookups within the
    // array.
    for (int y = 1; y + 1 < n; ++y)
        for (int x = 1; x + 1 < n; ++x) {
            bool all = true;
            for (int j = -1; j <= 1 && all; ++j)
                for (int i = -1; i <= 1 && all; ++i) all = covered[static_cast<std::size_t>(y + j) * n + x + i] != 0;
            inside[static_cast<std::size_t>(y) * n + x] = all;
        }
    return inside;
}

// Size is the side of the square drawing in drawing units and Zoom the pixels per unit, so 256 at
// zoom 4 is examined as 1024 by 1024 pixels.
struct CrackCase {
    const char* File;
    int Size, Zoom;
};

// GoogleTest finds this by argument-dependent lookup and prints the case in readable form instead
// of as raw bytes, so it has to stay in the namespace of the type.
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
    // Without enough interior pixels the loop below would find no background simply because it
    // looked at nothing.
    ASSERT_GT(interior, 1000u);
    bool checked = false;
    for (const bool pdf : {false, true}) {
        const std::string kind = pdf ? "PDF" : "SVG";
        const std::string stem =
            fs::path(c.File).stem().string() + "-" + std::to_string(c.Size) + "x" + std::to_string(c.Zoom);
        const auto shares = BackgroundShares(projection, c.Size, c.Zoom, pdf, stem);
        // A format without a usable rasterisation is passed over, so one installed renderer is
        // enough for the test to count. It is skipped only when neither format could be checked.
        if (!shares) continue;
        checked = true;
        std::size_t shown = 0;
        float most = 0;
        for (std::size_t i = 0; i < inside.size(); ++i) {
            if (!inside[i]) continue;
            shown += (*shares)[i] >= 0.1f;
            // The largest share goes only into the printed line, where it tells how close a
            // passing drawing is to the limit of a tenth.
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
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so hyphens are replaced, and stem() has already removed the
                             // dot and extension: "tray-with-loft.step" at 256 and zoom 4 becomes
                             // "tray_with_loft_256x4".
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Line pixels of a picture: a quarter inked or more.
std::vector<std::uint8_t> LinePixels(const drawing::Picture& picture) {
    std::vector<std::uint8_t> ink(static_cast<std::size_t>(picture.Width) * picture.Height);
    for (int y = 0; y < picture.Height; ++y)
        for (int x = 0; x < picture.Width; ++x) {
            const auto p = picture.At(x, y);
            ink[static_cast<std::size_t>(y) * picture.Width + x] = std::min({p[0], p[1], p[2]}) <= 191;
        }
    return ink;
}

// The share of the line pixels of one picture that have a line pixel of the other within a
// pixel.
double Matched(const std::vector<std::uint8_t>& from, const std::vector<std::uint8_t>& to, int size) {
    std::size_t lines = 0, matched = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            if (!from[static_cast<std::size_t>(y) * size + x]) continue;
            ++lines;
            bool near = false;
            for (int j = std::max(0, y - 1); j <= std::min(size - 1, y + 1) && !near; ++j)
                for (int i = std::max(0, x - 1); i <= std::min(size - 1, x + 1) && !near; ++i)
                    near = to[static_cast<std::size_t>(j) * size + i] != 0;
            matched += near;
        }
    return lines == 0 ? 1.0 : static_cast<double>(matched) / static_cast<double>(lines);
}

// The picture size isn't part of the case, because the test itself goes through its sizes with one
// renderer and one camera.
struct LineCase {
    const char* File;
    View ViewKind;
};

void PrintTo(const LineCase& c, std::ostream* out) {
    *out << c.File << " " << drawingscenes::ViewName(c.ViewKind);
}

class DrawingLineTest : public ::testing::TestWithParam<LineCase> {};

// The outline drawing has the lines of the renderer's outline picture, at every size.
TEST_P(DrawingLineTest, OutlinesAgreeWithThePictureAtEverySize) {
    const LineCase& c = GetParam();
    const auto s = drawingscenes::SampleScene(c.File);
    if (!s) GTEST_SKIP() << c.File << " is not among the public sample files";
    const auto camera = drawingscenes::CameraFor(*s, c.ViewKind);
    // One set of options feeds both sides: it is copied into the renderer's settings below and
    // passed to the projection. A setting changed on one side alone would make the two pictures
    // differ for reasons other than the drawing.
    const MeshOutlineOptions options;
    // The optional lets construction happen inside the try block, where a missing device turns
    // into a skip, while the renderer lives on for the rest of the test.
    std::optional<render::Mesh3DGpuRenderer> gpu;
    try {
        gpu.emplace(4, true);
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no graphics device for the picture: " << e.what();
    }
    auto& r = gpu->Renderer();
    r.DrawingStyle = render::MeshDrawingStyle::Outline;
    r.EdgeColor = options.Color;
    r.OutlineWidth = options.Width;
    r.CreaseAngle = options.CreaseAngle;
    r.DepthFade = options.ScaleWithDepth;
    r.OutlineWeighting = options.Weighting;
    // A shadow would darken pixels that LinePixels could then take for lines.
    r.GroundShadow = false;
    gpu->SetScene(s);
    bool checked = false;
    for (const int size : {256, 512, 1024}) {
        const auto bitmap =
            gpu->RenderToBitmap(size, size, std::make_shared<const scene::Mesh3DCamera>(camera), Vector4{1, 1, 1, 1});
        drawing::Picture picture{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4)};
        // Reverses the first three bytes of each pixel, since the bitmap holds blue first: k = 0
        // takes byte 2 as red and k = 2 takes byte 0 as blue. Rows are stepped by Stride, which
        // needn't equal the width times 4. Alpha stays 0, as LinePixels doesn't read it.
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                for (int k = 0; k < 3; ++k)
                    picture.Rgba[(static_cast<std::size_t>(y) * size + x) * 4 + k] =
                        bitmap.Pixels[static_cast<std::size_t>(y) * bitmap.Stride + x * 4 + 2 - k];
        const auto expected = LinePixels(picture);
        const std::string stem = fs::path(c.File).stem().string() + "-" + drawingscenes::ViewName(c.ViewKind) +
                                 "-lines-" + std::to_string(size);
        // The picture beside the drawings, for a person to compare.
        platform::PictureEncoder::ForExtension(".png")->EncodeToFile(bitmap.View(), {},
                                                                     OutputDir() / (stem + ".render.png"));

        // Projected anew for each size, with the outline options given where the face tests pass
        // null.
        const auto projection = MeshProjection::Project(s.get(), &camera, static_cast<float>(size),
                                                        static_cast<float>(size), &options, false);
        const fs::path svg = OutputDir() / (stem + ".svg"), pdf = OutputDir() / (stem + ".pdf");
        MeshSvgWriter::Write(svg.string(), &projection, size, size, Vector4{1, 1, 1, 1}, nullptr);
        MeshPdfWriter::Write(pdf.string(), &projection, size, size, Vector4{1, 1, 1, 1}, nullptr);
        // Both drawings are rasterised while this list is built, before the first pass of the
        // loop, so both files must have been written by then.
        for (const auto& [kind, drawn] :
             {std::pair{"SVG", drawing::RenderSvg(svg)}, std::pair{"PDF", drawing::RenderPdf(pdf)}}) {
            if (!drawn) continue;
            checked = true;
            // The line arrays are indexed with size as the row length, so a picture of another
            // width would be compared at the wrong places.
            ASSERT_EQ(drawn->Width, size);
            const auto lines = LinePixels(*drawn);
            // The two shares catch opposite errors: a line missing from the drawing lowers found,
            // and a line the renderer doesn't show lowers kept. With 1000 line pixels, at most 10
            // may go unmatched in either direction.
            const double found = Matched(expected, lines, size), kept = Matched(lines, expected, size);
            std::cout << kind << " " << stem << ": " << found * 100 << " % of the picture's line pixels drawn, "
                      << kept * 100 << " % of the drawing's in the picture\n";
            EXPECT_GE(found, 0.99) << kind << " " << stem;
            EXPECT_GE(kept, 0.99) << kind << " " << stem;
        }
    }
    if (!checked) GTEST_SKIP() << "neither rsvg-convert nor pdftoppm is installed";
}

INSTANTIATE_TEST_SUITE_P(Samples, DrawingLineTest,
                         ::testing::Values(LineCase{"tray-with-loft.step", View::Front},
                                           LineCase{"tray-with-loft.step", View::Perspective},
                                           LineCase{"as1-tu-203.stp", View::Perspective}),
                         [](const auto& info) {
                             // The view belongs in the name because the same file appears with
                             // more than one view, and test names must be unique.
                             std::string name = fs::path(info.param.File).stem().string() + "_" +
                                                drawingscenes::ViewName(info.param.ViewKind);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace tessaly::exporting
