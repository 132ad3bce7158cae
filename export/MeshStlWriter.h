#pragma once
// Writes a scene's triangles as STL: binary with a colour per facet, or ASCII. Facets are in
// world space and the Z-up exchange frame, unscaled.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "export/base/MeshWriteOptions.h"
#include "scene/loading/IMeshWriter.h"
#include "scene/model/Vector.h"

namespace tessaly::exporting {

class MeshStlWriter : public scene::IMeshWriter {
public:
    // The facet count field of binary STL is 32 bits wide.
    static constexpr std::int64_t MaximumBinaryFacets = 4'294'967'295;

    std::string Name() const override { return "STL"; }
    std::vector<std::string> Extensions() const override { return {".stl"}; }
    bool HasBinaryForm() const override { return true; }

    // Binary when options.Binary is set. The file appears only when complete. Throws
    // ArgumentError naming "filePath" for a blank path, OverflowError when binary STL cannot
    // count the facets, IoError for write failures.
    void Write(const scene::MeshScene& scene, const std::string& filePath, MeshWriteOptions& options) const override;
    // The same onto a stream, which stays the caller's.
    static void Write(const scene::MeshScene& scene, std::ostream& stream, bool binary);

    // The facets that Write gives for a scene.
    static std::int64_t FacetCount(const scene::MeshScene& scene);
    // The 15-bit facet colour: red in the low five bits, then green, then blue.
    static std::uint16_t Attribute(const scene::Vector4& color);
};

}  // namespace tessaly::exporting
