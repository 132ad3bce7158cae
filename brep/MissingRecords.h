#pragma once
// Geometry that a reader lost to references leading to records the file does not hold, per part,
// and the one warning of a load that tells it.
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
    std::int64_t Components = 0;  // assembly components that could not be placed
    std::int64_t Edges = 0;       // edges drawn straight

    // Adds another part's counts (the name stays).
    MissingRecordsPart& operator+=(const MissingRecordsPart& other) noexcept {
        Records += other.Records;
        Faces += other.Faces;
        Solids += other.Solids;
        Shells += other.Shells;
        Components += other.Components;
        Edges += other.Edges;
        return *this;
    }
};

class MissingRecords {
public:
    // One line naming the first part (and how many others), the records and what became of the
    // geometry; empty for no part.
    static std::string Text(const std::vector<MissingRecordsPart>& parts);
    // Files that line as a warning, and counts the faces lost and the solids, shells and
    // components lost before their faces were known, in the current load report.
    static void Report(const std::vector<MissingRecordsPart>& parts);
};

}  // namespace tessaly::brep
