/*
 * Writes sample drawings with CadWriter and has two other DWG readers, GDAL's ogrinfo and
 * LibreCAD, read them back; each test skips when its tools are missing. The ogrinfo test searches
 * the captured text for layers, header values and features. The LibreCAD test runs once per
 * version: it writes the file, waits for a screenshot, sorts its pixels by colour, then searches
 * the log of that same run. So the drawing must be written before Screenshot starts, and the log
 * read after it returns.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "export/cad/CadWriter.h"
#include "tests/TestSupport.h"
#include "tests/cad/DwgScenes.h"
#include "tests/cad/LibreCad.h"

namespace tessaly::exporting::cad {
namespace {

bool Has(const char* command) {
    return std::system((std::string("command -v ") + command + " > /dev/null 2>&1").c_str()) == 0;
}

// Collects the command's stdout; the exit status is dropped when the unique_ptr closes the pipe.
// Callers that want error text as well put 2>&1 in the command. If popen fails, the result is
// empty and pclose is not run, since unique_ptr skips its deleter for null.
std::string Output(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
    return out;
}

// Single quotes keep spaces and shell characters in the path literal; the path itself must not
// contain a single quote, which would end the quoting early.
std::string Quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

std::filesystem::path OutputFolder() {
    auto folder = tessaly::testing::TestOutputDir() / "dwg-readers";
    std::filesystem::create_directories(folder);
    return folder;
}

TEST(DwgReaders, GdalListsTheLayersLinesAndMeshesOfR2000) {
    if (!Has("ogrinfo") || Output("ogrinfo --formats 2>&1").find("CAD -") == std::string::npos)
        GTEST_SKIP() << "GDAL's ogrinfo with the CAD driver is not installed";
    const auto folder = OutputFolder();
    const auto meshPath = folder / "mesh-AC1015.dwg";
    const auto flatPath = folder / "flat-AC1015.dwg";
    CadWriter::Write(testing::MeshScene(CadVersion::AC1015), CadFormat::Dwg, meshPath.string());
    CadWriter::Write(testing::FlatScene(CadVersion::AC1015), CadFormat::Dwg, flatPath.string());

    const std::string meshes = Output("ogrinfo -al " + Quoted(meshPath) + " 2>&1");
    EXPECT_NE(meshes.find("using driver `CAD' successful"), std::string::npos) << meshes;
    // The extents are the header values MeshScene sets by hand, not measured ones: its geometry
    // reaches Y 60 at most, yet 74 is expected here. The two dates differ, so swapping them would
    // show.
    for (const char* expected : {"$ACADVER=AC1015", "$INSUNITS=4", "$EXTMIN=[0,0,0]", "$EXTMAX=[100,74,74]",
                                 "$TDCREATE=2024-03-01 12:30:00", "$TDUPDATE=2024-03-02 08:15:00",
                                 "Layer name: Base plate", "Layer name: Post", "Layer name: Kugel_\xC3\xBC"}) {
        EXPECT_NE(meshes.find(expected), std::string::npos) << expected;
    }
    // One feature per polyface mesh, in its layer's colour.
    std::size_t features = 0;
    for (std::size_t at = meshes.find("OGRFeature("); at != std::string::npos; at = meshes.find("OGRFeature(", at + 1))
        ++features;
    EXPECT_EQ(features, 3u);
    EXPECT_NE(meshes.find("color (String) = #FF0000FF"), std::string::npos) << "the red post";

    const std::string lines = Output("ogrinfo -al " + Quoted(flatPath) + " 2>&1");
    EXPECT_NE(lines.find("Layer name: VIEW"), std::string::npos) << lines;
    std::size_t strings = 0;
    // FlatScene has 4 frame sides and 9 strokes, which makes 13; its two hatches must not be
    // reported as line strings.
    for (std::size_t at = lines.find("LINESTRING"); at != std::string::npos; at = lines.find("LINESTRING", at + 1))
        ++strings;
    EXPECT_EQ(strings, 13u) << "the frame and the strokes";
    EXPECT_NE(lines.find("LINESTRING Z (10 10 0,190 10 0)"), std::string::npos);
}

class DwgLibreCad : public ::testing::TestWithParam<CadVersion> {};

TEST_P(DwgLibreCad, OpensAndShowsTheDrawing) {
    const CadVersion version = GetParam();
    if (!tessaly::testing::librecad::Installed())
        GTEST_SKIP() << "LibreCAD, Xvfb, xdotool or ImageMagick is not installed";
    if (version == CadVersion::AC1032) GTEST_SKIP() << "LibreCAD 2.2 does not read AC1032 drawings";
    const std::string code(VersionCode(version));
    const auto folder = OutputFolder();
    // The flat view with a box mesh on a layer of its own.
    CadDocument document = testing::FlatScene(version);
    const auto solid = document.AddLayer("Solid", CadColor::FromRgb({200, 40, 200}));
    // Clear of both hatches, so the colour counts below still hold: at X 150 the roof's edge is at
    // Y 142.5, while the box starts at Y 150.
    document.Add(testing::Box(solid, CadColor::FromIndex(6), {150, 150, 0}, {180, 180, 30}));
    const auto drawing = folder / ("librecad-" + code + ".dwg");
    CadWriter::Write(document, CadFormat::Dwg, drawing.string());

    // The drawing area of LibreCAD's window, left of its docks: the zoomed drawing fills it
    // with the blue plate and the red roof; a refusal shows a grey dialog there instead.
    struct Counts {
        int Blue = 0, Red = 0, Dialog = 0;
    };
    // Pixels::At does not check its coordinates, so the image must cover the whole Area, at least
    // 720 x 880. Screenshot drops smaller images before it calls this.
    auto count = [](const tessaly::testing::librecad::Pixels& pixels) {
        const tessaly::testing::librecad::Area area;
        Counts counts;
        for (int y = area.Top; y < area.Bottom; ++y) {
            for (int x = area.Left; x < area.Right; ++x) {
                const auto [r, g, b] = pixels.At(x, y);
                // The plate is (60, 120, 220): 220 > 150 and 220 > 60 + 60. The roof (220, 60, 40)
                // passes the red test on the next line, and neither is light and neutral enough to
                // count as dialog grey.
                if (b > 150 && b > r + 60) ++counts.Blue;
                if (r > 180 && g < 120 && b < 100) ++counts.Red;
                if (r > 215 && g > 215 && b > 215 && std::abs(r - b) < 12) ++counts.Dialog;
            }
        }
        return counts;
    };
    auto zoomed = [](const Counts& c) { return c.Blue > 20000 && c.Red > 5000 && c.Dialog < 2000; };
    const auto shot = tessaly::testing::librecad::Screenshot(drawing, folder / ("librecad-" + code),
                                                             [&](const auto& pixels) { return zoomed(count(pixels)); });
    // On a timeout Screenshot still returns the last image it looked at, so the limits are checked
    // again below to tell which one failed. An empty image has to stop here, because count would
    // read past its buffer.
    ASSERT_GT(shot.Screen.Width, 0) << "no screenshot";
    const Counts counts = count(shot.Screen);
    EXPECT_GT(counts.Blue, 20000) << "the plate hatch";
    EXPECT_GT(counts.Red, 5000) << "the roof hatch";
    EXPECT_LT(counts.Dialog, 2000) << "an error dialog";

    // What LibreCAD's DWG reader decoded, from its debugging log: header variables on both sides
    // of the version-dependent fields, and the page checksums it recomputes.
    const std::string log = tessaly::testing::ReadFile(folder / ("librecad-" + code) / "librecad.log");
    // FlatScene sets just the extents among these; the other values are defaults that come with
    // the document or its writer.
    std::vector<std::string> expected = {
        "INSUNITS: 4 code: 70", "LUNITS: 2 code: 70",       "DIMASO: 1 code: 70",
        "TILEMODE: 1 code: 70", "TREEDEPTH: 3020 code: 70", "EXTMAX: x= 200.000000, y= 200.000000, z= 0.000000"};
    if (AtLeast(version, CadVersion::AC1018)) expected.push_back("SORTENTS: 127 code: 70");
    if (AtLeast(version, CadVersion::AC1024)) expected.push_back("LOFTPARAM: 7 code: 70");
    for (const auto& line : expected) EXPECT_NE(log.find(line), std::string::npos) << line;
    // Each "Calc ... checksum= V" line follows the stored value's line (a page header's header or
    // data checksum, or a system page's checksum) within a few lines.
    int checked = 0;
    for (const char* calc : {"Calc header checksum= ", "Calc data checksum= "}) {
        for (std::size_t at = log.find(calc); at != std::string::npos; at = log.find(calc, at + 1)) {
            const std::size_t start = at + std::string(calc).size();
            // Without a final newline, find gives npos and the length becomes huge, which substr
            // cuts down to the rest of the log.
            const std::string value = log.substr(start, log.find('\n', start) - start);
            // Up to 400 characters before the match: a match at 1000 looks at 600 to 999, one at
            // 150 at 0 to 149. The first line in the window may be cut off.
            const std::string before = log.substr(at > 400 ? at - 400 : 0, at > 400 ? 400 : at);
            bool stored = false;
            std::istringstream lines(before);
            for (std::string line; std::getline(lines, line);) {
                // Other "Calc" lines are passed over, as one computed value must not confirm
                // another. The 10 is the length of "checksum= "; with that label in the
                // comparison, a stored 15 does not match a computed 5.
                if (line.rfind("Calc", 0) != 0 && line.size() >= value.size() + 10 &&
                    line.ends_with("checksum= " + value))
                    stored = true;
            }
            EXPECT_TRUE(stored) << calc << value;
            ++checked;
        }
    }
    // Without this, a log with no checksum lines would pass, because the loops above would have
    // nothing to compare.
    if (AtLeast(version, CadVersion::AC1018)) {
        EXPECT_GT(checked, 0) << "pages whose checksums LibreCAD recomputed";
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, DwgLibreCad,
                         ::testing::Values(CadVersion::AC1015, CadVersion::AC1018, CadVersion::AC1024,
                                           CadVersion::AC1027, CadVersion::AC1032),
                         [](const auto& info) { return std::string(VersionCode(info.param)); });

}  // namespace
}  // namespace tessaly::exporting::cad
