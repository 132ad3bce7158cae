#pragma once
// Writes a scene's triangles as an IGES file of one bilinear patch per triangle, each referring to
// the colour definition of its part colour.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export/base/ExchangeMesh.h"
#include "export/base/MeshWriteOptions.h"
#include "scene/loading/IMeshWriter.h"

namespace tessaly::exporting {

class IgesFileWriter;

class MeshIgesWriter : public scene::IMeshWriter {
public:
    std::string Name() const override { return "IGES"; }
    std::vector<std::string> Extensions() const override { return {".igs", ".iges"}; }

    // The file is created only after every entity was built and appears only when complete.
    // Throws InvalidDataError for a node with a coordinate that is not finite, OverflowError
    // when the model needs more lines than IGES can number, IoError for write failures.
    void Write(const scene::MeshScene& scene, const std::string& filePath, MeshWriteOptions& options) const override;

    // One patch per triangle whose corners are three distinct points (corners A, B, C, C).
    // A trailing incomplete triple and triples with an index outside the positions are skipped.
    static void Triangles(IgesFileWriter& iges, std::span<const ExchangePoint> positions,
                          std::span<const std::int32_t> indices, std::int32_t transformation,
                          const std::optional<ExchangeColor>& color);
};

}  // namespace tessaly::exporting
