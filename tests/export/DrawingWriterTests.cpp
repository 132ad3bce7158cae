/*
 * Checks the drawing text that the SVG and PDF mesh writers produce, mostly against exact strings.
 * Small projections are built by hand and written to a string on a 100 by 100 page. SVG text is
 * searched directly, while PDF text is first split by drawing::ParsePdf into numbered objects, of
 * which number 4 holds the page's drawing operators. Later tests write real files and have
 * external programs read or render them. Where such a program is missing the test skips, but only
 * after the checks on the text itself have run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "export/MeshPdfWriter.h"
#include "export/MeshProjection.h"
#include "export/MeshSvgWriter.h"
#include "export/detail/DrawingText.h"
#include "platform/Exceptions.h"
#include "tests/TestSupport.h"
#include "tests/export/DrawingSupport.h"

namespace tessaly::exporting {
namespace {

using scene::Vector2;
using scene::Vector4;
namespace fs = std::filesystem;

constexpr Vector4 Black{0, 0, 0, 1}, Red{1, 0, 0, 1}, White{1, 1, 1, 1};

// Takes the list by value and hands it back with one more shape, so calls can be chained with
// std::move or nested. A nested call runs first, so its shape stands before the outer one in the
// list.
MeshShapeList Triangle(Vector2 a, Vector2 b, Vector2 c, Vector4 color, MeshShapeList list = {}) {
    const Vector2 loop[3] = {a, b, c};
    list.AddShape(loop, color, 1);
    return list;
}

std::string Svg(const MeshProjection& p, std::optional<Vector4> background = std::nullopt,
                const MeshExportMetadata* metadata = nullptr) {
    std::ostringstream out;
    MeshSvgWriter::Write(out, &p, 100, 100, background, metadata);
    return out.str();
}

// The string holds the raw bytes of the file, compressed streams included. No line ends are
// translated on the way, so positions in it can be compared with the offsets in the
// cross-reference table.
std::string PdfFile(const MeshProjection& p, std::optional<Vector4> background = std::nullopt,
                    const MeshExportMetadata* metadata = nullptr) {
    std::ostringstream out;
    MeshPdfWriter::Write(out, &p, 100, 100, background, metadata);
    return out.str();
}

// The search goes on one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

TEST(DrawingTextTest, NumberForms) {
    struct Case {
        double Value;
        const char* Svg;
        const char* Pdf;
    };
    // The two formats round differently. 0.125 is an exact tie, which gives 0.12 in SVG and 0.13
    // in PDF, and -0.001 keeps its sign only in SVG. The doubles nearest to -2.675 and 0.995 lie
    // slightly closer to zero than written, so plain printf rounding would give -2.67 and 0.99 and
    // fail here. NaN becomes 0 in both, since neither format has a number for it.
    const Case cases[] = {{2, "2", "2"},
                          {0.5, "0.5", "0.5"},
                          {1.0 / 3, "0.33", "0.33"},
                          {12.5, "12.5", "12.5"},
                          {0.125, "0.12", "0.13"},
                          {-0.001, "-0", "0"},
                          {-2.675, "-2.68", "-2.68"},
                          {1e6 + 0.005, "1000000", "1000000.01"},
                          {0.995, "1", "1"},
                          {199.999, "200", "200"},
                          {std::nan(""), "0", "0"}};
    for (const auto& c : cases) {
        std::string svg, pdf;
        detail::AppendSvgNumber(svg, c.Value);
        detail::AppendPdfNumber(pdf, c.Value);
        EXPECT_EQ(svg, c.Svg) << c.Value;
        EXPECT_EQ(pdf, c.Pdf) << c.Value;
    }
    std::string opacity;
    // Opacities keep three decimals where coordinates keep two.
    detail::AppendSvgOpacity(opacity, 0.12345);
    EXPECT_EQ(opacity, "0.123");
    std::string b64;
    // Five bytes are one full group of three and a rest of two, so the result must end with a
    // single padding sign.
    const std::uint8_t bytes[] = {'M', 'a', 'n', 'M', 'a'};
    detail::AppendBase64(b64, bytes);
    EXPECT_EQ(b64, "TWFuTWE=");
}

TEST(MeshSvgWriterTest, DocumentHeadStyleAndMetadata) {
    const MeshProjection empty;
    const std::string svg = Svg(empty);
    // The whole document is compared, so a change to the head, the attribute order or the CRLF
    // line ends shows up here. An empty projection still gets its group element.
    EXPECT_EQ(svg,
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\r\n"
              "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"100\" "
              "height=\"100\" viewBox=\"0 0 100 100\">\r\n"
              "<style type=\"text/css\">g.s "
              "path{fill-rule:nonzero;stroke-linejoin:round}</style>\r\n"
              "<g class=\"s\">\r\n</g>\r\n</svg>\r\n");
    // The seams scale with the drawing (no vector-effect), and no SVG version is claimed.
    EXPECT_EQ(svg.find("version=\"1.1\""), std::string::npos);
    EXPECT_EQ(svg.find("DOCTYPE"), std::string::npos);

    MeshExportMetadata metadata;
    // The title consists of characters that XML has to escape. The author is blank, which counts
    // as no author and must not leave an empty dc:creator element.
    metadata.Title = "<&\"";
    metadata.Author = "   ";
    const std::string withTitle = Svg(empty, std::nullopt, &metadata);
    EXPECT_NE(withTitle.find("<cc:Work rdf:about=\"\">\r\n<dc:title>&lt;&amp;&quot;</dc:title>\r\n</cc:Work>"),
              std::string::npos);
    EXPECT_EQ(withTitle.find("dc:creator"), std::string::npos);
    EXPECT_EQ(svg.find("<metadata>"), std::string::npos);

    // Alpha 0 draws no background rectangle at all, a value between 0 and 1 adds fill-opacity, and
    // alpha 1 leaves the attribute out because opaque is its default.
    EXPECT_EQ(Count(Svg(empty, Vector4{1, 0, 0, 0}), "<rect"), 0u);
    EXPECT_NE(Svg(empty, Vector4{1, 0, 0, 0.5f})
                  .find("<rect x=\"0\" y=\"0\" width=\"100\" height=\"100\" fill=\"#ff0000\" fill-opacity=\"0.5\" />"),
              std::string::npos);
    EXPECT_EQ(Svg(empty, Vector4{1, 0, 0, 1}).find("fill-opacity"), std::string::npos);
}

TEST(MeshSvgWriterTest, PathsBatchByColourAndWidth) {
    // Colours that differ below 1/255 share a path; widths 1 and 1.0000001 do not.
    MeshShapeList shapes = Triangle({0, 0}, {10, 0}, {0, 10}, {0.5f, 0.5f, 0.5f, 1});
    // Scaled to 255, 0.5 gives 127.5 and 0.5001 gives 127.53. Both round to 128, which is
    // hexadecimal 80, hence one path with two closed loops in #808080.
    shapes = Triangle({20, 0}, {30, 0}, {20, 10}, {0.5001f, 0.5f, 0.5f, 1}, std::move(shapes));
    // 1.0000001f is the next float above 1. Both widths print as 1, so the lines stay apart only
    // because the widths are compared as numbers and not as text.
    std::vector<MeshProjectedLine> lines{{{0, 0}, {5, 5}, Black, 1, 1}, {{5, 5}, {9, 9}, Black, 1, 1.0000001f}};
    const MeshProjection p(std::move(shapes), lines, {});
    const std::string svg = Svg(p);
    EXPECT_NE(svg.find("<path d=\"M0 0L10 0L0 10ZM20 0L30 0L20 10Z\" fill=\"#808080\" stroke=\"#808080\" "
                       "stroke-width=\"1\" />"),
              std::string::npos)
        << svg;
    EXPECT_NE(
        svg.find("<path d=\"M0 0L5 5\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\" stroke-linecap=\"round\" "
                 "stroke-linejoin=\"round\" />"),
        std::string::npos);
    // One path for the two grey triangles together and one for each line.
    EXPECT_EQ(Count(svg, "<path"), 3u);
}

TEST(MeshSvgWriterTest, RasterFormAndNullArguments) {
    std::ostringstream out;
    // These three bytes are no real picture. They are embedded as given, in base64, where 1, 2, 3
    // reads AQID.
    const std::uint8_t png[] = {1, 2, 3};
    MeshSvgWriter::WriteImage(out, png, 4, 3, std::nullopt, nullptr);
    EXPECT_NE(out.str().find("<image x=\"0\" y=\"0\" width=\"4\" height=\"3\" href=\"data:image/png;base64,AQID\" />"),
              std::string::npos);
    // A missing projection is an error in both writers, unlike a projection without shapes, which
    // gives a valid empty drawing.
    EXPECT_THROW(MeshSvgWriter::Write(out, static_cast<const MeshProjection*>(nullptr), 1, 1, std::nullopt, nullptr),
                 ArgumentNullError);
    EXPECT_THROW(MeshPdfWriter::Write(out, static_cast<const MeshProjection*>(nullptr), 1, 1, std::nullopt, nullptr),
                 ArgumentNullError);
}

// Object numbers, dictionaries, cross-reference offsets and trailer of a vector page with a
// half-transparent background, one shape, one line and a title.
TEST(MeshPdfWriterTest, GoldenObjectsAndCrossReference) {
    MeshExportMetadata metadata;
    // Parentheses delimit PDF strings, so they must come out with a backslash, as object 8 shows
    // below.
    metadata.Title = "a(b)";
    metadata.Created = common::DateTime(2026, 3, 4, 5, 6, 7);
    const MeshProjection p(Triangle({10, 10}, {50, 10}, {10, 50}, Red), {{{0, 0}, {100, 100}, Black, 1, 1}}, {});
    const std::string file = PdfFile(p, Vector4{1, 1, 1, 0.5f}, &metadata);
    ASSERT_EQ(file.substr(0, 9), "%PDF-1.4\n");
    ASSERT_EQ(file.substr(file.size() - 5), "%%EOF");
    const auto pdf = drawing::ParsePdf(file);
    // Object 4 is missing from this table because its content is compressed; it is checked further
    // down. Each distinct opacity gets one graphics state: GS0 for the half-transparent
    // background, and GS1 shared by the opaque shape and the opaque line.
    const std::map<int, std::string> golden{
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources 7 0 R /Contents 4 0 R >>"},
        {5, "<< /Type /ExtGState /ca 0.5 /CA 0.5 >>"},
        {6, "<< /Type /ExtGState /ca 1 /CA 1 >>"},
        {7, "<< /ExtGState << /GS0 5 0 R /GS1 6 0 R >> >>"},
        {8, "<< /Title (a\\(b\\)) /CreationDate (D:20260304050607) >>"},
    };
    ASSERT_EQ(pdf.Objects.size(), 8u);
    for (const auto& [number, text] : golden) EXPECT_EQ(pdf.Objects.at(number), text) << number;
    const std::string content = pdf.Objects.at(4);
    // The 7 skips "stream" and its newline. What follows still ends with a newline and
    // "endstream", so their 10 characters are taken off again to get the expected /Length.
    const std::string packed = content.substr(content.find("stream\n") + 7);
    EXPECT_EQ(
        drawing::DictionaryOf(content),
        "<< /Length " + std::to_string(packed.size() - std::string("\nendstream").size()) + " /Filter /FlateDecode >>");
    // The cm matrix turns the y axis round, y becoming 100 - y, so the operators after it can use
    // the projection's downward coordinates unchanged. The line carries no w operator because the
    // width 1 set for the shape still holds.
    EXPECT_EQ(drawing::StreamOf(content),
              "1 J\n1 j\n1 0 0 -1 0 100 cm\n"
              "/GS0 gs\n1 1 1 rg\n0 0 100 100 re f\n"
              "/GS1 gs\n1 0 0 rg\n1 0 0 RG\n1 w\n10 10 m\n50 10 l\n10 50 l\nh\nB\n"
              "/GS1 gs\n0 0 0 RG\n0 0 m\n100 100 l\nS\n");
    // /Size counts the unused entry 0 as well, so eight objects give 9.
    EXPECT_EQ(pdf.Trailer, "<< /Size 9 /Root 1 0 R /Info 8 0 R >>");
    EXPECT_EQ(pdf.StartXref, pdf.XrefPosition);
    ASSERT_EQ(pdf.XrefOffsets.size(), 8u);
    // The header line takes 9 bytes, newline included, so object 1 starts at offset 9.
    EXPECT_EQ(pdf.XrefOffsets[0], 9u);
    // A table entry is exactly 20 bytes long, including the blank before its newline. The 49
    // characters are 5 for "xref", 4 for "0 9", both with newline, and two entries of 20.
    EXPECT_EQ(file.substr(pdf.XrefPosition, 49), "xref\n0 9\n0000000000 65535 f \n0000000009 00000 n \n");
}

TEST(MeshPdfWriterTest, EmptyPageSeamWidthsAndRaster) {
    const auto empty = drawing::ParsePdf(PdfFile(MeshProjection()));
    // Catalog, page tree, page, content and an empty resource dictionary. Without metadata there
    // is no information object and no /Info in the trailer.
    ASSERT_EQ(empty.Objects.size(), 5u);
    EXPECT_EQ(empty.Objects.at(5), "<< >>");
    EXPECT_EQ(empty.Trailer, "<< /Size 6 /Root 1 0 R >>");

    // Seams are in page units, so that they grow with the page when it is zoomed: a large shape
    // strokes with 1, a thin one with at least 0.75, one without perimeter only fills. The line
    // width is set again only when it changes.
    auto contentOf = [](MeshShapeList shapes) {
        return drawing::StreamOf(drawing::ParsePdf(PdfFile(MeshProjection(std::move(shapes), {}, {}))).Objects.at(4));
    };
    // By the formula given below, legs of 40 yield 0.4 x 1600 / 136.57 = 4.69, which is limited to
    // 1.
    EXPECT_NE(contentOf(Triangle({0, 0}, {40, 0}, {0, 40}, Red)).find("1 w\n0 0 m\n40 0 l\n0 40 l\nh\nB\n"),
              std::string::npos);
    const std::string two =
        contentOf(Triangle({0, 0}, {40, 0}, {0, 40}, Red, Triangle({50, 0}, {90, 0}, {50, 40}, Black)));
    EXPECT_EQ(Count(two, " w\n"), 1u) << two;
    // A right triangle of legs 2 x 12: seam 0.4 x 24 / (14 + 12.17) = 0.37, raised to 0.75.
    EXPECT_NE(contentOf(Triangle({0, 0}, {12, 0}, {0, 2}, Red)).find("0.75 w\n"), std::string::npos);
    // Three equal corners leave no perimeter to divide by, so the path is closed and filled
    // without a stroke.
    EXPECT_NE(contentOf(Triangle({0, 0}, {0, 0}, {0, 0}, Red)).find("h\nf\n"), std::string::npos);

    // Opaque pixels: no soft mask; one transparent pixel adds it as the last image object.
    std::vector<std::uint8_t> bgra(2 * 2 * 4, 255);
    std::ostringstream opaque;
    MeshPdfWriter::WriteImage(opaque, bgra, 8, 2, 2, std::nullopt, nullptr);
    const auto o = drawing::ParsePdf(opaque.str());
    EXPECT_EQ(o.Objects.size(), 6u);
    EXPECT_EQ(drawing::DictionaryOf(o.Objects.at(5)).find("/SMask"), std::string::npos);
    // Four pixels of three colour bytes each; the alpha bytes are not part of the image data.
    EXPECT_EQ(drawing::StreamOf(o.Objects.at(5)), std::string(12, '\xff'));
    // The matrix puts the top edge of the image at y = 0 and its bottom edge at y = 2.
    EXPECT_NE(drawing::StreamOf(o.Objects.at(4)).find("q 2 0 0 -2 0 2 cm /Im0 Do Q\n"), std::string::npos);
    EXPECT_EQ(o.Objects.at(6), "<< /XObject << /Im0 5 0 R >> >>");
    // The bytes run blue, green, red, alpha with colours already multiplied by alpha. The writer
    // reverses the order and divides alpha out: 50 x 255 / 128 = 99.6 is stored as 99, or 0x63. A
    // pixel with alpha 0 stays black.
    bgra = {10, 20, 30, 255, 50, 50, 50, 128, 0, 0, 0, 0, 1, 2, 3, 255};
    std::ostringstream masked;
    MeshPdfWriter::WriteImage(masked, bgra, 8, 2, 2, std::nullopt, nullptr);
    const auto m = drawing::ParsePdf(masked.str());
    ASSERT_EQ(m.Objects.size(), 7u);
    EXPECT_NE(m.Objects.at(5).find("/SMask 6 0 R"), std::string::npos);
    // The length is passed explicitly because the expected bytes contain zeros, at which a plain
    // literal would end.
    EXPECT_EQ(drawing::StreamOf(m.Objects.at(5)), std::string("\x1e\x14\x0a\x63\x63\x63\0\0\0\x03\x02\x01", 12));
    EXPECT_EQ(drawing::StreamOf(m.Objects.at(6)), std::string("\xff\x80\0\xff", 4));
}

// Texts outside ISO 8859-1 go into the information dictionary as UTF-16BE with a byte-order
// mark instead of question marks.
TEST(MeshPdfWriterTest, JapaneseTitleSurvives) {
    EXPECT_EQ(MeshPdfWriter::PdfString("a\\b"), "(a\\\\b)");
    // Text within ISO 8859-1 stays a literal string with one byte per character, so the two UTF-8
    // bytes of the accented letter shrink to E9.
    EXPECT_EQ(MeshPdfWriter::PdfString("caf\xc3\xa9"), "(caf\xe9)");
    EXPECT_EQ(MeshPdfWriter::PdfString("\xe8\xa8\xad\xe8\xa8\x88\xe5\x9b\xb3"), "<FEFF8A2D8A0856F3>");
    // U+1F600 does not fit into 16 bits and is split into the surrogate pair D83D DE00.
    EXPECT_EQ(MeshPdfWriter::PdfString("\xf0\x9f\x98\x80"), "<FEFFD83DDE00>");

    testing::TempDir dir;
    const std::string title =
        "\xe8\xa8\xad\xe8\xa8\x88\xe5\x9b\xb3 \xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88";  // 設計図 テスト
    MeshExportMetadata metadata;
    metadata.Title = title;
    metadata.Author = "\xe5\xb1\xb1\xe7\x94\xb0";
    const auto path = dir / "japanese.pdf";
    // The temporary projection lives until the end of this statement, so the raw pointer stays
    // valid during the call.
    MeshPdfWriter::Write(path.string(), std::make_unique<MeshProjection>().get(), 50, 50, std::nullopt, &metadata);
    if (!readback::HasProgram("pdfinfo")) GTEST_SKIP() << "pdfinfo is not installed";
    // The output encoding is fixed to UTF-8, so that it can be compared with the UTF-8 bytes of
    // the title.
    const auto info = readback::Run("pdfinfo -enc UTF-8 '" + path.string() + "'");
    ASSERT_EQ(info.Status, 0) << info.Output;
    const auto line = info.Output.find("Title:");
    ASSERT_NE(line, std::string::npos) << info.Output;
    EXPECT_EQ(info.Output.substr(line, info.Output.find('\n', line) - line).find(title) != std::string::npos, true)
        << info.Output;
    EXPECT_NE(info.Output.find("\xe5\xb1\xb1\xe7\x94\xb0"), std::string::npos) << info.Output;
}

// Files appear complete under their name: nothing is left beside them, and a folder that
// cannot take the file gets nothing.
TEST(DrawingWriterFileTest, WritesThroughATemporaryName) {
    testing::TempDir dir;
    const MeshProjection p(Triangle({0, 0}, {10, 0}, {0, 10}, Red), {}, {});
    MeshSvgWriter::Write((dir / "a.svg").string(), &p, 20, 20, White, nullptr);
    MeshPdfWriter::Write((dir / "a.pdf").string(), &p, 20, 20, White, nullptr);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.Path())) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.pdf", "a.svg"}));
    EXPECT_EQ(testing::ReadFile(dir / "a.svg"), MeshSvgWriter::Document(p, 20, 20, White, nullptr));
    // The writer does not create missing folders; the last check confirms that the failed attempt
    // did not make one.
    EXPECT_THROW(MeshPdfWriter::Write((dir / "missing" / "b.pdf").string(), &p, 20, 20, White, nullptr), IoError);
    EXPECT_THROW(MeshSvgWriter::Write("  ", &p, 20, 20, White, nullptr), ArgumentError);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// Two shapes of one colour that overlap, given with opposite turning, drawn in one path: the
// overlap stays filled in both writers.
TEST(DrawingWriterFileTest, OverlappingShapesOfOneColourShowNoHole) {
    // The corners of the first triangle turn one way and those of the second the other. Under the
    // nonzero rule the windings +1 and -1 would cancel where the two overlap, so the shapes must
    // be brought to one turning before they share a path.
    std::vector<MeshProjectedTriangle> triangles{{{10, 10}, {70, 10}, {10, 70}, Red, 5},
                                                 {{30, 30}, {30, 90}, {90, 30}, Red, 5}};
    std::vector<MeshProjection::CornerDepths> depths{{5, 5, 5}, {5, 5, 5}};
    // The triangles have no corner number in common, so they are not joined into one outline and
    // stay two shapes.
    std::vector<MeshProjection::WeldedTriangle> welded{{0, 1, 2}, {3, 4, 5}};
    const MeshProjection::DepthBuffer buffer(100, 100, triangles, depths);
    const MeshProjection p(MeshProjection::Surfaces(triangles, depths, welded, &buffer), {}, {});
    ASSERT_EQ(p.Shapes().size(), 2u);
    const std::string svg = Svg(p, White);
    EXPECT_EQ(Count(svg, "<path"), 1u);
    EXPECT_NE(svg.find("fill-rule:nonzero"), std::string::npos);
    const std::string content = drawing::StreamOf(drawing::ParsePdf(PdfFile(p, White)).Objects.at(4));
    // A single B means that both shapes are painted as one path. B* would fill by the even-odd
    // rule and open a hole wherever two shapes cover the same spot.
    EXPECT_EQ(Count(content, "B\n"), 1u);
    EXPECT_EQ(content.find("B*"), std::string::npos);

    const fs::path out = testing::TestOutputDir() / "drawings";
    fs::create_directories(out);
    MeshSvgWriter::Write((out / "overlap.svg").string(), &p, 100, 100, White, nullptr);
    MeshPdfWriter::Write((out / "overlap.pdf").string(), &p, 100, 100, White, nullptr);
    const auto svgPicture = drawing::RenderSvg(out / "overlap.svg");
    const auto pdfPicture = drawing::RenderPdf(out / "overlap.pdf");
    // One renderer is enough to go on; the loop below passes over the picture that could not be
    // made.
    if (!svgPicture && !pdfPicture) GTEST_SKIP() << "neither rsvg-convert nor pdftoppm is installed";
    for (const auto& picture : {svgPicture, pdfPicture}) {
        if (!picture) continue;
        const auto overlap = picture->At(40, 40);
        EXPECT_GT(overlap[0], 200);
        EXPECT_LT(overlap[1], 60);
        const auto outside = picture->At(80, 80);
        EXPECT_GT(outside[1], 200);
    }
}

}  // namespace
}  // namespace tessaly::exporting
