/*
 * Takes written drawings apart again, either as text and inflated streams or as pixels, so that
 * tests can compare them with what was meant. The PDF functions search for fixed markers and
 * expect the exact line layout of the writer, so they are no general parser. Rendering goes
 * through a command-line program and a PNG file placed beside the drawing, which is then read back
 * into a Picture. ScanLoops needs no outside program: it fills outlines itself and reports each
 * covered sample.
 */
#pragma once
// Reading what the drawing writers wrote: PDF objects and streams, PNG pixels from the
// outside renderers, and polygons sampled on a grid.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "scene/model/Vector.h"
#include "tests/export/ReadBack.h"

namespace tessaly::exporting::drawing {

// XrefOffsets[i - 1] belongs to object i and is kept even if no object is found there. StartXref
// is the number the file states and XrefPosition the place where the table really begins, so a
// caller can compare the two.
struct Pdf {
    std::map<int, std::string> Objects;  // number -> text between "obj\n" and "\nendobj"
    std::vector<std::size_t> XrefOffsets;
    std::string Trailer;
    std::size_t StartXref = 0;
    std::size_t XrefPosition = 0;
};

// Parses the simple layout the writer produces; checks every offset on the way.
inline Pdf ParsePdf(const std::string& file) {
    Pdf pdf;
    // The leading newline keeps the search from matching inside "startxref"; adding 1 then steps
    // over it to the word itself.
    pdf.XrefPosition = file.rfind("\nxref\n") + 1;
    const std::size_t startxref = file.rfind("startxref\n");
    pdf.StartXref = std::stoul(file.substr(startxref + 10));
    const std::size_t trailer = file.find("trailer\n", pdf.XrefPosition);
    pdf.Trailer = file.substr(trailer + 8, file.find('\n', trailer + 8) - trailer - 8);
    std::size_t pos = pdf.XrefPosition + 5;
    const std::size_t lineEnd = file.find('\n', pos);
    // Skips the "0 " before the count. A line "0 7" means entries 0 to 6, so objects 1 to 6 are
    // read.
    const int count = std::stoi(file.substr(pos + 2, lineEnd - pos - 2));
    // Table entries are 20 bytes each, and the first 10 are the offset digits.
    pos = lineEnd + 1 + 20;  // entry 0
    for (int i = 1; i < count; ++i, pos += 20) {
        const std::size_t offset = std::stoul(file.substr(pos, 10));
        pdf.XrefOffsets.push_back(offset);
        const std::string head = std::to_string(i) + " 0 obj\n";
        // An offset that does not point at its own object header leaves that number out of
        // Objects, which is how a caller notices it. An offset beyond the end of the file throws.
        if (file.compare(offset, head.size(), head) != 0) continue;
        const std::size_t start = offset + head.size();
        const std::size_t end = file.find("\nendobj\n", start);
        pdf.Objects[i] = file.substr(start, end - start);
    }
    return pdf;
}

// The inflated bytes of a stream object.
inline std::string StreamOf(const std::string& object) {
    const std::size_t start = object.find("stream\n") + 7;
    // Searched from the back, because packed bytes could contain the same text by chance.
    const std::size_t end = object.rfind("\nendstream");
    const std::string packed = object.substr(start, end - start);
    // Room for 4 MiB of output; a stream that inflates to more is reported as bad.
    std::string out(1 << 22, '\0');
    uLongf size = out.size();
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(packed.data()),
                   packed.size()) != Z_OK)
        return "<bad stream>";
    out.resize(size);
    return out;
}
inline std::string DictionaryOf(const std::string& object) {
    const std::size_t s = object.find("\nstream\n");
    return s == std::string::npos ? object : object.substr(0, s);
}

struct Picture {
    int Width = 0, Height = 0;
    std::vector<std::uint8_t> Rgba;
    // Returns ints, so channels print as numbers, not characters. In a picture 400 wide, (3, 2)
    // starts at byte (2 * 400 + 3) * 4 = 3212. The caller must keep x and y inside the picture.
    std::array<int, 4> At(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * Width + x) * 4;
        return {Rgba[i], Rgba[i + 1], Rgba[i + 2], Rgba[i + 3]};
    }
};

inline std::optional<Picture> ReadPng(const std::filesystem::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
    // Set between the two read calls, this makes libpng convert whatever the file holds to four
    // 8-bit channels. PNG_IMAGE_SIZE depends on it, so the buffer is sized afterwards.
    image.format = PNG_FORMAT_RGBA;
    Picture picture;
    picture.Width = static_cast<int>(image.width);
    picture.Height = static_cast<int>(image.height);
    picture.Rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.Rgba.data(), 0, nullptr)) return std::nullopt;
    return picture;
}

// The SVG rasterised by rsvg-convert (zoom pixels per unit), or none when it is not installed.
inline std::optional<Picture> RenderSvg(const std::filesystem::path& svg, int zoom = 1) {
    if (!readback::HasProgram("rsvg-convert")) return std::nullopt;
    // Keeps the .svg in the name, so the PDF's picture of the same stem does not overwrite it.
    const auto png = svg.string() + ".png";
    const auto r = readback::Run("rsvg-convert -z " + std::to_string(zoom) + " -o " + readback::Quote(png) + " " +
                                 readback::Quote(svg));
    if (r.Status != 0) return std::nullopt;
    return ReadPng(png);
}

// The PDF's page rasterised by pdftoppm at 72 dpi times zoom (zoom pixels per unit), or none.
inline std::optional<Picture> RenderPdf(const std::filesystem::path& pdf, int zoom = 1) {
    if (!readback::HasProgram("pdftoppm")) return std::nullopt;
    const auto stem = pdf.string();
    // A PDF unit is 1/72 inch, so 72 dpi gives one pixel per unit. pdftoppm adds ".png" itself,
    // and -singlefile keeps a page number out of the name.
    const auto r = readback::Run("pdftoppm -png -r " + std::to_string(72 * zoom) + " -singlefile " +
                                 readback::Quote(stem) + " " + readback::Quote(stem));
    if (r.Status != 0) return std::nullopt;
    return ReadPng(stem + ".png");
}

// Calls visit(column, row) for every sample of a width x height grid (scale samples per
// drawing unit) whose centre lies inside the loops, filled with the nonzero rule.
template <class Visit>
void ScanLoops(std::span<const std::span<const scene::Vector2>> loops, int width, int height, float scale,
               Visit&& visit) {
    float top = 1e30f, bottom = -1e30f;
    for (const auto& loop : loops)
        for (const auto p : loop) top = std::min(top, p.Y * scale), bottom = std::max(bottom, p.Y * scale);
    const int first = std::max(0, static_cast<int>(std::floor(top))),
              last = std::min(height - 1, static_cast<int>(bottom));
    std::vector<std::pair<double, int>> crossings;
    for (int row = first; row <= last; ++row) {
        // The row's centre in drawing units: at scale 2, row 3 is tested at 3.5 / 2 = 1.75.
        const double y = (row + 0.5) / scale;
        crossings.clear();
        for (const auto& loop : loops)
            for (std::size_t i = 0; i < loop.size(); ++i) {
                const scene::Vector2 a = loop[i], b = loop[(i + 1) % loop.size()];
                // Counts an edge only if its ends fall on different sides, with a point on the
                // line taken as above it. A corner shared by two edges is thus not counted twice
                // in passing, and level edges drop out before the division below.
                if ((a.Y <= y) == (b.Y <= y)) continue;
                const double x = a.X + (y - a.Y) * (double(b.X) - a.X) / (double(b.Y) - a.Y);
                crossings.emplace_back(x * scale, b.Y > a.Y ? 1 : -1);
            }
        std::sort(crossings.begin(), crossings.end());
        int winding = 0;
        // The running sum is the winding between this crossing and the next. A hole that runs
        // against its outline brings it back to 0 and stays empty.
        for (std::size_t k = 0; k + 1 < crossings.size(); ++k) {
            winding += crossings[k].second;
            if (winding == 0) continue;
            // Takes columns whose centre is at or after this crossing and before the next: from
            // 1.2 to 4.5 that is columns 1 to 3, and column 4 goes to the following span. No
            // sample is visited twice in one call.
            const int from = std::max(0, static_cast<int>(std::ceil(crossings[k].first - 0.5)));
            const int to = std::min(width - 1, static_cast<int>(std::ceil(crossings[k + 1].first - 0.5)) - 1);
            for (int column = from; column <= to; ++column) visit(column, row);
        }
    }
}

}  // namespace tessaly::exporting::drawing
