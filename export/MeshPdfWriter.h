#pragma once
// Writes a one-page PDF 1.4 file: a vector drawing of a projection, or a BGRA picture. One
// drawing pixel is one PDF unit; content and image planes are zlib-compressed.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

#include "export/base/MeshExportMetadata.h"
#include "scene/model/Vector.h"

namespace tessaly::exporting {

class MeshProjection;

class MeshPdfWriter {
public:
    // A null projection raises ArgumentNullError ("projection"); stream errors propagate.
    static void Write(std::ostream& stream, const MeshProjection* projection, int width, int height,
                      std::optional<scene::Vector4> background, const MeshExportMetadata* metadata);
    // Pixels are 8-bit BGRA with premultiplied alpha, rows of `stride` bytes.
    static void WriteImage(std::ostream& stream, std::span<const std::uint8_t> bgra, int stride, int width, int height,
                           std::optional<scene::Vector4> background, const MeshExportMetadata* metadata);
    // The same into a file that appears under its name only when complete. ArgumentError
    // naming "filePath" for a blank path; IoError for write failures.
    static void Write(const std::string& filePath, const MeshProjection* projection, int width, int height,
                      std::optional<scene::Vector4> background, const MeshExportMetadata* metadata);
    static void WriteImage(const std::string& filePath, std::span<const std::uint8_t> bgra, int stride, int width,
                           int height, std::optional<scene::Vector4> background, const MeshExportMetadata* metadata);

    // The file's bytes.
    static std::string Document(const MeshProjection& projection, int width, int height,
                                std::optional<scene::Vector4> background, const MeshExportMetadata* metadata);
    // The information dictionary ("" when it has no entry). Texts outside ISO 8859-1 are
    // written as UTF-16BE with a byte-order mark.
    static std::string InfoDictionary(const MeshExportMetadata* metadata);
    // A text string: a literal string when every character is ISO 8859-1, else a hexadecimal
    // UTF-16BE string with a byte-order mark. `utf8` is UTF-8.
    static std::string PdfString(std::string_view utf8);
};

}  // namespace tessaly::exporting
