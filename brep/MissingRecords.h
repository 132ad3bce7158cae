#pragma once
// Geometry that a reader lost, or built around defaults, for references leading to records the
// file does not hold, per part, and the one warning of a load that tells it.
#include <cstdint>
#include <string>
#include <vector>

namespace tessaly::brep {

struct MissingRecordsPart {
    std::string Name;             // the solid's or the product's name
    std::int64_t Records = 0;     // the records referred to that the file does not hold
    std::int64_t Faces = 0;       // faces left out
    std::int64_t Solids = 0;      // solids left out before their faces were known
    std::int64_t Shells = 0;      // shells left out before their faces were known
    std::int64_t Parts = 0;       // products whose shape is drawn nowhere
    std::int64_t Components = 0;  // assembly components that could not be placed
    std::int64_t Edges = 0;       // edges drawn straight
    // Drawn, but with a default where the file's record is missing (an axis, a point, a unit).
    std::int64_t ShapedFaces = 0;
    std::int64_t ShapedEdges = 0;
    std::int64_t PlacedComponents = 0;
    std::int64_t PlacedSolids = 0;
    std::int64_t SizedSolids = 0;  // in the default units

    // Adds another part's counts (the name stays).
    MissingRecordsPart& operator+=(const MissingRecordsPart& other) noexcept {
        Records += other.Records;
        Faces += other.Faces;
        Solids += other.Solids;
        Shells += other.Shells;
        Parts += other.Parts;
        Components += other.Components;
        Edges += other.Edges;
        ShapedFaces += other.ShapedFaces;
        ShapedEdges += other.ShapedEdges;
        PlacedComponents += other.PlacedComponents;
        PlacedSolids += other.PlacedSolids;
        SizedSolids += other.SizedSolids;
        return *this;
    }
    bool Any() const noexcept {
        return Records > 0 || Faces > 0 || Solids > 0 || Shells > 0 || Parts > 0 || Components > 0 || Edges > 0 ||
               ShapedFaces > 0 || ShapedEdges > 0 || PlacedComponents > 0 || PlacedSolids > 0 || SizedSolids > 0;
    }
};

class MissingRecords {
public:
    // One line naming the first part (and how many others), the records and what became of the
    // geometry; empty for no part.
    static std::string Text(const std::vector<MissingRecordsPart>& parts);
    // Files that line as a warning, and counts the faces lost and the solids, shells, parts and
    // components lost before their faces were known, in the current load report.
    static void Report(const std::vector<MissingRecordsPart>& parts);
};

}  // namespace tessaly::brep
