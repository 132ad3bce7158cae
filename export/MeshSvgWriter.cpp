/*
 * Builds an SVG document as one string and then sends it to a stream or an atomically written
 * file. Open writes the prologue shared by drawings and pictures: root element, optional metadata
 * and background. For a drawing, Document adds filled shapes first and the two sets of lines after
 * them, so lines are painted on top. Neighbouring items of equal style are gathered in a path data
 * buffer, which is written out when the style changes and once more after the last item.
 */
#include "export/MeshSvgWriter.h"

#include <cmath>
#include <ostream>

#include "common/Utf8.h"
#include "export/MeshProjection.h"
#include "export/detail/DrawingText.h"
#include "export/detail/WriterSupport.h"
#include "platform/Exceptions.h"

namespace tessaly::exporting {

namespace {

using detail::AppendSvgNumber;

constexpr const char* Eol = "\r\n";

// Leaves the svg element open: the caller adds the content and the closing tag. The metadata block
// and the background rectangle are optional, and the rectangle comes first so that later content
// covers it.
void Open(std::string& text, int width, int height, std::optional<scene::Vector4> background,
          const MeshExportMetadata* metadata) {
    const std::string w = std::to_string(width), h = std::to_string(height);
    text += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>";
    text += Eol;
    // The view box repeats the pixel size, so one user unit is one pixel at the natural size and
    // coordinates need no scaling.
    text += "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"" + w +
            "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h + "\">";
    text += Eol;
    if (metadata) {
        text += "<metadata>";
        text += Eol;
        text +=
            "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
            "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:cc=\"http://creativecommons.org/ns#\">";
        text += Eol;
        text += "<cc:Work rdf:about=\"\">";
        text += Eol;
        auto element = [&](const char* name, const std::optional<std::string>& value) {
            // An absent or blank value leaves out its element instead of writing an empty one.
            if (!detail::HasText(value)) return;
            text += std::string("<") + name + ">";
            detail::AppendXmlText(text, *value);
            text += std::string("</") + name + ">";
            text += Eol;
        };
        element("dc:title", metadata->Title);
        element("dc:creator", metadata->Author);
        element("dc:description", metadata->Subject);
        element("dc:subject", metadata->Keywords);
        element("dc:publisher", metadata->Producer);
        element("dc:source", metadata->Creator);
        if (metadata->Created) element("dc:date", detail::RoundTripText(*metadata->Created));
        text += "</cc:Work>";
        text += Eol;
        text += "</rdf:RDF>";
        text += Eol;
        text += "</metadata>";
        text += Eol;
    }
    // Alpha 0 draws no rectangle, 0.5 draws one with a fill-opacity, and 1 draws one without,
    // since SVG fills are opaque by default.
    if (background && background->W > 0) {
        text += "<rect x=\"0\" y=\"0\" width=\"" + w + "\" height=\"" + h + "\" fill=\"";
        detail::AppendHexColor(text, *background);
        text += "\"";
        if (background->W < 1) {
            text += " fill-opacity=\"";
            detail::AppendSvgOpacity(text, background->W);
            text += "\"";
        }
        text += " />";
        text += Eol;
    }
}

void Opacity(std::string& text, const char* name, float alpha) {
    // Written as a negation so that NaN, like an alpha of 1 or more, adds no attribute.
    if (!(alpha < 1)) return;
    text += ' ';
    text += name;
    text += "=\"";
    detail::AppendSvgOpacity(text, alpha);
    text += '"';
}

void AppendPoint(std::string& text, scene::Vector2 p) {
    AppendSvgNumber(text, p.X);
    text.push_back(' ');
    AppendSvgNumber(text, p.Y);
}

double RoundedSeam(float seam) {
    return std::nearbyint(static_cast<double>(seam) * 100) / 100;
}

// A path element: its data, fill (a colour, or none when absent), an optional stroke of the
// colour with its width, further attributes and the opacity attribute of the colour's alpha.
void PathElement(std::string& text, const std::string& data, scene::Vector4 color, bool fill, double strokeWidth,
                 const char* extra) {
    // Lets callers flush without checking whether anything was collected.
    if (data.empty()) return;
    text += "<path d=\"";
    text += data;
    text += "\" fill=\"";
    if (fill)
        detail::AppendHexColor(text, color);
    else
        text += "none";
    text += '"';
    // A fill gets a stroke of its own colour when the seam is positive, which widens the shape by
    // half the seam along its outline. An unfilled path needs the stroke whatever its width, as it
    // has nothing else to show.
    if (strokeWidth > 0 || !fill) {
        text += " stroke=\"";
        detail::AppendHexColor(text, color);
        text += "\" stroke-width=\"";
        AppendSvgNumber(text, strokeWidth);
        text += '"';
    }
    text += extra;
    Opacity(text, fill ? "fill-opacity" : "stroke-opacity", color.W);
    text += " />";
    text += Eol;
}

void FillPath(std::string& text, const std::string& data, scene::Vector4 color, double seam) {
    PathElement(text, data, color, true, seam, "");
}

void StrokePath(std::string& text, const std::string& data, scene::Vector4 color, float width) {
    PathElement(text, data, color, false, width, " stroke-linecap=\"round\" stroke-linejoin=\"round\"");
}

// Joins consecutive lines of equal colour and width into one path and keeps their order. Lines
// (0,0)-(1,0) and (1,0)-(1,1) become one move and two line commands. The data string is a scratch
// buffer: it is cleared on entry and left empty.
void Strokes(std::string& text, std::string& data, const std::vector<MeshProjectedLine>& lines) {
    data.clear();
    scene::Vector4 color;
    scene::Vector2 last;
    float width = 0;
    for (const auto& line : lines) {
        // The collected path has to go out before the new style is stored, because it is still
        // drawn with the old one.
        if (!data.empty() && !(detail::SameBytes(line.Color, color) && line.Width == width)) {
            StrokePath(text, data, color, width);
            data.clear();
        }
        // A line that starts where the one before ended goes on from there.
        const bool onward = !data.empty() && line.A == last;
        // Style is taken when a path starts; the lines that join it later have been found equal to
        // it.
        if (data.empty()) color = line.Color, width = line.Width;
        if (!onward) {
            data.push_back('M');
            AppendPoint(data, line.A);
        }
        data.push_back('L');
        AppendPoint(data, line.B);
        last = line.B;
    }
    // Writes the path still being collected; with no lines the buffer is empty and nothing is
    // added.
    StrokePath(text, data, color, width);
    data.clear();
}

void Emit(std::ostream& stream, const std::string& text) {
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

std::string MeshSvgWriter::Document(const MeshProjection& projection, int width, int height,
                                    std::optional<scene::Vector4> background, const MeshExportMetadata* metadata) {
    std::string text;
    text.reserve(1 << 16);
    Open(text, width, height, background, metadata);
    // Shapes of one path are filled with the nonzero rule: their loops are oriented so that
    // overlapping shapes add up and holes stay open.
    text +=
        "<style type=\"text/css\">g.s "
        "path{fill-rule:nonzero;stroke-linejoin:round}</style>";
    text += Eol;
    text += "<g class=\"s\">";
    text += Eol;
    std::string data;
    scene::Vector4 color;
    double seam = 0;
    for (const auto shape : projection.Shapes()) {
        const double shapeSeam = RoundedSeam(shape.DrawnSeam());
        // Merging stops at the first different neighbour. Shapes in red, red, blue, red give three
        // paths: adding the last red to the first path would paint it beneath the blue.
        if (!data.empty() && !(detail::SameBytes(shape.Color(), color) && shapeSeam == seam)) {
            FillPath(text, data, color, seam);
            data.clear();
        }
        if (data.empty()) color = shape.Color(), seam = shapeSeam;
        for (auto loop : shape.Loops()) {
            // The first point is read without a check below, so an empty loop must be skipped
            // here.
            if (loop.empty()) continue;
            data.push_back('M');
            AppendPoint(data, loop[0]);
            for (std::size_t i = 1; i < loop.size(); ++i) {
                data.push_back('L');
                AppendPoint(data, loop[i]);
            }
            // Closes this loop but not the path, so outlines and holes stay subpaths of one
            // element and the fill rule sees them together.
            data.push_back('Z');
        }
    }
    FillPath(text, data, color, seam);
    text += "</g>";
    text += Eol;
    // The last shape's data is still in the buffer here; Strokes clears it on entry.
    Strokes(text, data, projection.Lines());
    Strokes(text, data, projection.EdgeLines());
    text += "</svg>";
    text += Eol;
    return text;
}

void MeshSvgWriter::Write(std::ostream& stream, const MeshProjection* projection, int width, int height,
                          std::optional<scene::Vector4> background, const MeshExportMetadata* metadata) {
    if (projection == nullptr) throw ArgumentNullError("projection");
    Emit(stream, Document(*projection, width, height, background, metadata));
}

void MeshSvgWriter::WriteImage(std::ostream& stream, std::span<const std::uint8_t> png, int width, int height,
                               std::optional<scene::Vector4> background, const MeshExportMetadata* metadata) {
    // Refuses a null span; an empty span with a non-null address passes and gives an image without
    // data.
    if (png.data() == nullptr && png.empty()) throw ArgumentNullError("png");
    std::string text;
    Open(text, width, height, background, metadata);
    // The picture is embedded as a data URI, so the drawing refers to no second file. Base64 turns
    // 3 bytes into 4 characters: 300 bytes take 400.
    text += "<image x=\"0\" y=\"0\" width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) +
            "\" href=\"data:image/png;base64,";
    detail::AppendBase64(text, png);
    text += "\" />";
    text += Eol;
    text += "</svg>";
    text += Eol;
    Emit(stream, text);
}

void MeshSvgWriter::Write(const std::string& filePath, const MeshProjection* projection, int width, int height,
                          std::optional<scene::Vector4> background, const MeshExportMetadata* metadata) {
    // Checked before the file is begun, although the stream overload checks again.
    if (projection == nullptr) throw ArgumentNullError("projection");
    detail::WriteFileAtomically(
        filePath, [&](std::ostream& stream) { Write(stream, projection, width, height, background, metadata); });
}

void MeshSvgWriter::WriteImage(const std::string& filePath, std::span<const std::uint8_t> png, int width, int height,
                               std::optional<scene::Vector4> background, const MeshExportMetadata* metadata) {
    detail::WriteFileAtomically(
        filePath, [&](std::ostream& stream) { WriteImage(stream, png, width, height, background, metadata); });
}

}  // namespace tessaly::exporting
