#pragma once
// Writes a scene as a 3MF package: a zip in the Open Packaging Conventions layout with one 3D
// model part (core format of 2015/02, the material extension's namespace declared). One object
// per triangle node in world space, turned Z-up, in millimetres, each referring to the base
// material of its part colour.
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/base/MeshWriteOptions.h"
#include "scene/loading/IMeshWriter.h"
#include "scene/model/Vector.h"

namespace tessaly::exporting {

class MeshThreeMfWriter : public scene::IMeshWriter {
public:
    // A texture part of the package.
    struct WrittenTexture {
        std::string Part;
        std::string ContentType;
        std::string Extension;
        friend bool operator==(const WrittenTexture&, const WrittenTexture&) = default;
    };

    std::string Name() const override { return "3MF"; }
    std::vector<std::string> Extensions() const override { return {".3mf"}; }

    // The package appears only when complete. Throws IoError for file and zip failures.
    void Write(const scene::MeshScene& scene, const std::string& filePath, MeshWriteOptions& options) const override;
    // The package onto a stream, which stays the caller's.
    static void Write(const scene::MeshScene& scene, std::ostream& stream,
                      const std::optional<MeshExportMetadata>& metadata);

    // The float widened, rounded to six decimals, shortest text.
    static std::string Number(float value);
    // "#RRGGBB", or "#RRGGBBAA" for a translucent colour.
    static std::string Hex(const scene::Vector4& color);
    // & < > and " as entities.
    static std::string Escape(std::string_view text);
};

}  // namespace tessaly::exporting
