#pragma once
// Writes a projection as an SVG drawing, or a PNG picture wrapped in SVG. The document is UTF-8
// with CR LF line ends; it uses vector-effect for strokes that keep their width when the
// drawing is scaled, so it claims no SVG version.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

#include "export/base/MeshExportMetadata.h"
#include "scene/model/Vector.h"

namespace tessaly::exporting {

class MeshProjection;

class MeshSvgWriter {
public:
    // A null projection raises ArgumentNullError ("projection"); stream errors propagate.
    static void Write(std::ostream& stream, const MeshProjection* projection, int width, int height,
                      std::optional<scene::Vector4> background, const MeshExportMetadata* metadata);
    static void WriteImage(std::ostream& stream, std::span<const std::uint8_t> png, int width, int height,
                           std::optional<scene::Vector4> background, const MeshExportMetadata* metadata);
    // The same into a file that appears under its name only when complete. ArgumentError
    // naming "filePath" for a blank path; IoError for write failures.
    static void Write(const std::string& filePath, const MeshProjection* projection, int width, int height,
                      std::optional<scene::Vector4> background, const MeshExportMetadata* metadata);
    static void WriteImage(const std::string& filePath, std::span<const std::uint8_t> png, int width, int height,
                           std::optional<scene::Vector4> background, const MeshExportMetadata* metadata);

    // The document as text.
    static std::string Document(const MeshProjection& projection, int width, int height,
                                std::optional<scene::Vector4> background, const MeshExportMetadata* metadata);
};

}  // namespace tessaly::exporting
