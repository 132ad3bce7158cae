/*
 * Builds a complete PDF in memory as one string and hands it to the stream in a single write. A
 * drawing becomes path operators and a picture becomes compressed colour and alpha planes; both
 * routes collect their page operators in a Content and end in Save, which numbers the objects and
 * records their byte offsets. Content also gathers the opacities its operators refer to, so it
 * must be finished before Save runs. The file overloads run the stream overloads inside an atomic
 * write.
 */
#include "export/MeshPdfWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "common/Utf8.h"
#include "export/MeshProjection.h"
#include "export/detail/DrawingText.h"
#include "export/detail/WriterSupport.h"
#include "platform/Exceptions.h"

namespace tessaly::exporting {

namespace {

using detail::AppendPdfNumber;

std::string Compress(std::string_view bytes) {
    // compressBound gives the worst case for this input length, so one call is enough; compress2
    // then replaces size with the length really used, and the string is cut to it below.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    const int status =
        compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                  static_cast<uLong>(bytes.size()), Z_DEFAULT_COMPRESSION);
    if (status != Z_OK)
        throw InvalidOperationError("Cannot compress the PDF content: zlib error " + std::to_string(status));
    out.resize(size);
    return out;
}

// The content stream and the opacity table it uses.
class Content {
public:
    std::string Text;
    std::vector<float> Opacities;

    // Selects an opacity through a graphics state named by its position in Opacities: with 1 and
    // 0.5 already listed, 0.5 again writes "/GS1 gs" and adds nothing. Save creates the objects in
    // the same order, so entries must not be moved or removed. A value that is not finite counts
    // as opaque.
    void Alpha(float opacity) {
        if (!std::isfinite(opacity)) opacity = 1;
        opacity = std::clamp(opacity, 0.0f, 1.0f);
        auto it = std::find(Opacities.begin(), Opacities.end(), opacity);
        const auto index = it - Opacities.begin();
        if (it == Opacities.end()) Opacities.push_back(opacity);
        Text += "/GS";
        Text += std::to_string(index);
        Text += " gs\n";
    }
    void Number(double value) { AppendPdfNumber(Text, value); }
    // The line width stays in the graphics state from path to path, so it is set only when it
    // changes (as written).
    void LineWidth(double width) {
        // The number is written first and taken back if it equals the width in force, so widths
        // that differ only beyond the written precision count as equal. The view points into Text,
        // hence the copy into lineWidth_ before the next append can move the buffer.
        const std::size_t start = Text.size();
        Number(width);
        const std::string_view written(Text.data() + start, Text.size() - start);
        if (written == lineWidth_) {
            Text.resize(start);
            return;
        }
        lineWidth_.assign(written);
        Text += " w\n";
    }
    void Rgb(scene::Vector4 c, const char* op) {
        Number(c.X);
        Text.push_back(' ');
        Number(c.Y);
        Text.push_back(' ');
        Number(c.Z);
        Text.push_back(' ');
        Text += op;
        Text.push_back('\n');
    }
    // Writes to the given string rather than to Text, because a path is gathered while its colour,
    // opacity and width are still to be written: PDF allows no such operators between the start of
    // a path and its painting.
    void Point(scene::Vector2 p, const char* op, std::string& out) {
        AppendPdfNumber(out, p.X);
        out.push_back(' ');
        AppendPdfNumber(out, p.Y);
        out.push_back(' ');
        out += op;
        out.push_back('\n');
    }

    // Must come first, since it sets round caps and joins and flips the y axis for everything
    // after it. PDF counts y upwards from the bottom edge; with a height of 100 a drawing point at
    // y = 10 lands at 90. A background with zero alpha, or none, leaves the page unpainted.
    void Open(int width, int height, std::optional<scene::Vector4> background) {
        Text += "1 J\n1 j\n1 0 0 -1 0 " + std::to_string(height) + " cm\n";
        if (background && background->W > 0) {
            Alpha(background->W);
            Rgb(*background, "rg");
            Text += "0 0 " + std::to_string(width) + " " + std::to_string(height) + " re f\n";
        }
    }

    // Shapes of one group are filled with the nonzero rule: their loops are oriented so that
    // overlapping shapes add up and holes stay open.
    void FillPath(const std::string& path, scene::Vector4 color, float seam) {
        if (path.empty()) return;
        Alpha(color.W);
        Rgb(color, "rg");
        // A positive seam also strokes the outline in the fill colour, which widens the shapes by
        // half the seam on each side. "B" fills and strokes in one step, where "f" only fills.
        if (seam > 0) {
            Rgb(color, "RG");
            LineWidth(seam);
        }
        Text += path;
        Text += seam > 0 ? "B\n" : "f\n";
    }

    void StrokePath(const std::string& path, scene::Vector4 color, float width) {
        if (path.empty()) return;
        Alpha(color.W);
        Rgb(color, "RG");
        LineWidth(width);
        Text += path;
        Text += "S\n";
    }

    // Joins consecutive lines of equal colour and width into one path, painted when the style
    // changes or the list ends. Only neighbours are merged, so the painting order stays that of
    // the list. The caller's path is a scratch buffer, cleared on entry and on return.
    void Strokes(const std::vector<MeshProjectedLine>& lines, std::string& path) {
        path.clear();
        scene::Vector4 color;
        scene::Vector2 last;
        float width = 0;
        for (const auto& line : lines) {
            if (!path.empty() && !(line.Color == color && line.Width == width)) {
                StrokePath(path, color, width);
                path.clear();
            }
            // A line that starts where the one before ended goes on from there.
            const bool onward = !path.empty() && line.A == last;
            if (path.empty()) color = line.Color, width = line.Width;
            if (!onward) Point(line.A, "m", path);
            Point(line.B, "l", path);
            last = line.B;
        }
        StrokePath(path, color, width);
        path.clear();
    }

private:
    std::string lineWidth_;  // the width set last, as written; empty before the first
};

struct Image {
    int Width = 0, Height = 0;
    std::string Color;                // compressed RGB
    std::optional<std::string> Mask;  // compressed alpha
};

// Every field is zero-padded to a fixed width, as PDF dates require. No offset from UTC is
// written, so the time zone stays unstated.
std::string DateText(const common::DateTime& value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "D:%04d%02d%02d%02d%02d%02d", value.Year(), value.Month(), value.Day(),
                  value.Hour(), value.Minute(), value.Second());
    return buffer;
}

// Lays out the objects in a fixed order: catalog, pages, page, content, opacities, image, mask,
// resources, information. References are written before their targets exist, so the numbers
// computed here must match the order of the push_back calls below; a new object in between shifts
// all that follow.
std::string Save(const Content& content, int width, int height, const Image* image,
                 const MeshExportMetadata* metadata) {
    std::vector<std::string> objects;  // dictionary text (and stream) of objects 1..n
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    const std::size_t opacityCount = content.Opacities.size();
    // Four objects come before the opacities, so two opacities take 5 and 6, the image 7, the mask
    // 8 and the resources 9. Without an image the resources follow the last opacity, at 7. Zero
    // stands for an absent image or mask.
    const std::size_t imageNumber = image ? opacityCount + 5 : 0;
    const std::size_t maskNumber = image && image->Mask ? opacityCount + 6 : 0;
    const std::size_t resources = (maskNumber ? maskNumber : imageNumber ? imageNumber : opacityCount + 4) + 1;
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " +
                      std::to_string(height) + "] /Resources " + std::to_string(resources) + " 0 R /Contents 4 0 R >>");
    // Expects a dictionary that is opened but not closed, and closes it itself. The length counts
    // the compressed bytes only, not the line break before "endstream".
    auto stream = [](const std::string& dictionaryStart, const std::string& bytes) {
        return dictionaryStart + " /Length " + std::to_string(bytes.size()) + " /Filter /FlateDecode >>\nstream\n" +
               bytes + "\nendstream";
    };
    objects.push_back(stream("<<", Compress(content.Text)));
    for (float opacity : content.Opacities) {
        const std::string value = detail::PdfNumber(opacity);
        // One state sets the fill opacity (ca) and the stroke opacity (CA) alike, so Alpha serves
        // fills, strokes and the seams drawn with both.
        objects.push_back("<< /Type /ExtGState /ca " + value + " /CA " + value + " >>");
    }
    if (image) {
        std::string head = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(image->Width) + " /Height " +
                           std::to_string(image->Height) + " /ColorSpace /DeviceRGB /BitsPerComponent 8";
        if (maskNumber) head += " /SMask " + std::to_string(maskNumber) + " 0 R";
        objects.push_back(stream(head, image->Color));
        if (image->Mask)
            objects.push_back(stream("<< /Type /XObject /Subtype /Image /Width " + std::to_string(image->Width) +
                                         " /Height " + std::to_string(image->Height) +
                                         " /ColorSpace /DeviceGray /BitsPerComponent 8",
                                     *image->Mask));
    }
    std::string resourceText = "<<";
    if (opacityCount > 0) {
        resourceText += " /ExtGState <<";
        for (std::size_t i = 0; i < opacityCount; ++i)
            resourceText += " /GS" + std::to_string(i) + " " + std::to_string(i + 5) + " 0 R";
        resourceText += " >>";
    }
    if (image) resourceText += " /XObject << /Im0 " + std::to_string(imageNumber) + " 0 R >>";
    resourceText += " >>";
    objects.push_back(resourceText);
    const std::string info = MeshPdfWriter::InfoDictionary(metadata);
    if (!info.empty()) objects.push_back(info);

    std::string file = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, counted from the first byte of the
        // file. The 9-byte header puts object 1 at offset 9, so nothing may be written ahead of
        // this string on the stream.
        offsets.push_back(file.size());
        file += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = file.size();
    // Includes object 0, the head of the free list, which the cross-reference table must start
    // with.
    const std::size_t size = objects.size() + 1;
    file += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char entry[32];
        // Each entry has to be exactly 20 bytes, the space before the line break included, because
        // readers find an entry by multiplying its number.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        file += entry;
    }
    file += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R";
    // The information dictionary was added last, so its number equals the object count.
    if (!info.empty()) file += " /Info " + std::to_string(objects.size()) + " 0 R";
    file += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF";
    return file;
}

void Emit(std::ostream& stream, const std::string& bytes) {
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// Decodes the whole text before writing, since a single character above 255 changes the form of
// the entire string. In the literal form each character becomes one byte, and brackets and
// backslashes are escaped so that they can't end or alter the string.
std::string MeshPdfWriter::PdfString(std::string_view utf8) {
    std::u32string characters;
    std::size_t pos = 0;
    bool latin1 = true;
    while (pos < utf8.size()) {
        const char32_t c = common::utf8::Next(utf8, pos);
        latin1 = latin1 && c < 256;
        characters.push_back(c);
    }
    std::string text;
    if (latin1) {
        text.push_back('(');
        for (char32_t c : characters) {
            if (c == '(' || c == ')' || c == '\\') text.push_back('\\');
            text.push_back(static_cast<char>(c));
        }
        text.push_back(')');
        return text;
    }
    static constexpr char Hex[] = "0123456789ABCDEF";
    auto unit = [&](std::uint32_t u) {
        for (int shift = 12; shift >= 0; shift -= 4) text.push_back(Hex[u >> shift & 15]);
    };
    text += "<FEFF";
    for (char32_t c : characters) {
        if (c >= 0x10000 && c <= 0x10FFFF) {
            // Characters beyond 16 bits become a surrogate pair: U+1F600 leaves 0xF600, whose
            // upper bits give D83D and whose low ten bits give DE00. Values above the Unicode
            // range turn into the replacement character FFFD.
            const std::uint32_t v = c - 0x10000;
            unit(0xD800 + (v >> 10));
            unit(0xDC00 + (v & 0x3FF));
        } else {
            unit(c <= 0xFFFF ? c : 0xFFFD);
        }
    }
    text.push_back('>');
    return text;
}

std::string MeshPdfWriter::InfoDictionary(const MeshExportMetadata* metadata) {
    if (metadata == nullptr) return {};
    std::string text = "<<";
    // Stays false while all fields are absent or blank; the result is then empty, and Save leaves
    // out both the object and the trailer's reference to it.
    bool any = false;
    auto entry = [&](const char* key, const std::optional<std::string>& value) {
        if (!detail::HasText(value)) return;
        text += std::string(" /") + key + " " + PdfString(*value);
        any = true;
    };
    entry("Title", metadata->Title);
    entry("Author", metadata->Author);
    entry("Subject", metadata->Subject);
    entry("Keywords", metadata->Keywords);
    entry("Creator", metadata->Creator);
    entry("Producer", metadata->Producer);
    if (metadata->Created) entry("CreationDate", DateText(*metadata->Created));
    if (metadata->Modified) entry("ModDate", DateText(*metadata->Modified));
    text += " >>";
    return any ? text : std::string();
}

// Shapes are painted first, then the lines, then the edge lines, each over what came before.
// Consecutive shapes with the same colour and seam share one path and one fill, which keeps the
// file small and preserves their order.
std::string MeshPdfWriter::Document(const MeshProjection& projection, int width, int height,
                                    std::optional<scene::Vector4> background, const MeshExportMetadata* metadata) {
    Content content;
    content.Text.reserve(1 << 16);
    content.Open(width, height, background);
    std::string path;
    scene::Vector4 color;
    float seam = 0;
    std::string seamText, shapeSeamText;
    for (const auto shape : projection.Shapes()) {
        const float shapeSeam = shape.DrawnSeam();
        // Seams are compared as they will be written, so tiny float differences don't split a
        // batch.
        shapeSeamText.clear();
        AppendPdfNumber(shapeSeamText, shapeSeam);
        if (!path.empty() && !(shape.Color() == color && shapeSeamText == seamText)) {
            content.FillPath(path, color, seam);
            path.clear();
        }
        // An empty path takes on the style of the current shape. This also covers a shape without
        // points, whose style is simply replaced by the next one.
        if (path.empty()) color = shape.Color(), seam = shapeSeam, seamText = shapeSeamText;
        for (auto loop : shape.Loops()) {
            if (loop.empty()) continue;
            content.Point(loop[0], "m", path);
            for (std::size_t i = 1; i < loop.size(); ++i) content.Point(loop[i], "l", path);
            path += "h\n";
        }
    }
    content.FillPath(path, color, seam);
    content.Strokes(projection.Lines(), path);
    content.Strokes(projection.EdgeLines(), path);
    return Save(content, width, height, nullptr, metadata);
}

void MeshPdfWriter::Write(std::ostream& stream, const MeshProjection* projection, int width, int height,
                          std::optional<scene::Vector4> background, const MeshExportMetadata* metadata) {
    if (projection == nullptr) throw ArgumentNullError("projection");
    Emit(stream, Document(*projection, width, height, background, metadata));
}

void MeshPdfWriter::WriteImage(std::ostream& stream, std::span<const std::uint8_t> bgra, int stride, int width,
                               int height, std::optional<scene::Vector4> background,
                               const MeshExportMetadata* metadata) {
    // An empty span is refused only when its pointer is null too. These checks precede all output,
    // so a refused call writes nothing to the stream.
    if (bgra.data() == nullptr && bgra.empty()) throw ArgumentNullError("bgra");
    if (width < 0 || height < 0) throw ArgumentOutOfRangeError(width < 0 ? "width" : "height");
    Content content;
    content.Open(width, height, background);
    // An image fills the unit square with its top row at y = 1. The negative height maps that row
    // to y = 0, the top edge in the flipped coordinates set by Open, so the picture stands
    // upright.
    content.Text += "q " + std::to_string(width) + " 0 0 -" + std::to_string(height) + " 0 " + std::to_string(height) +
                    " cm /Im0 Do Q\n";
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::string rgb(pixels * 3, '\0'), alpha(pixels, '\0');
    bool opaque = true;
    for (int j = 0; j < height; ++j)
        for (int k = 0; k < width; ++k) {
            // Computed in 64 bits, as stride times row can exceed an int. A negative stride gives
            // negative positions after the first row, which the check below catches.
            const std::int64_t at = static_cast<std::int64_t>(stride) * j + 4 * static_cast<std::int64_t>(k);
            if (at < 0 || at + 4 > static_cast<std::int64_t>(bgra.size())) {
                opaque = false;  // the rest of the row stays zero, transparent
                break;
            }
            const std::uint8_t a = bgra[at + 3];
            const std::size_t p = static_cast<std::size_t>(j) * width + k;
            alpha[p] = static_cast<char>(a);
            if (a != 255) opaque = false;
            // Undoes the premultiplication, because PDF expects plain colour beside a soft mask:
            // 64 at alpha 128 becomes 64 * 255 / 128 = 127. The cap handles colours larger than
            // their alpha, and alpha 0 is passed through to avoid dividing by zero.
            auto straight = [a](std::uint8_t v) { return a != 0 && a != 255 ? std::min(255, v * 255 / a) : v; };
            rgb[3 * p] = static_cast<char>(straight(bgra[at + 2]));
            rgb[3 * p + 1] = static_cast<char>(straight(bgra[at + 1]));
            rgb[3 * p + 2] = static_cast<char>(straight(bgra[at]));
        }
    Image image{width, height, Compress(rgb), std::nullopt};
    // The mask is left out when all pixels were present with alpha 255.
    if (!opaque) image.Mask = Compress(alpha);
    Emit(stream, Save(content, width, height, &image, metadata));
}

void MeshPdfWriter::Write(const std::string& filePath, const MeshProjection* projection, int width, int height,
                          std::optional<scene::Vector4> background, const MeshExportMetadata* metadata) {
    // Checked here as well, so that a null projection raises its error before any file work
    // starts.
    if (projection == nullptr) throw ArgumentNullError("projection");
    detail::WriteFileAtomically(
        filePath, [&](std::ostream& stream) { Write(stream, projection, width, height, background, metadata); });
}

void MeshPdfWriter::WriteImage(const std::string& filePath, std::span<const std::uint8_t> bgra, int stride, int width,
                               int height, std::optional<scene::Vector4> background,
                               const MeshExportMetadata* metadata) {
    detail::WriteFileAtomically(
        filePath, [&](std::ostream& stream) { WriteImage(stream, bgra, stride, width, height, background, metadata); });
}

}  // namespace tessaly::exporting
