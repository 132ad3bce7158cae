#pragma once
// Decides which IGES entities are drawn and where: loose faces and solids of the file's own part,
// and one placement per singular subfigure instance.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "brep/BrepModel.h"
#include "brep/MissingRecords.h"
#include "iges/IgesFile.h"
#include "iges/IgesGeometry.h"
#include "iges/IgesTopology.h"

namespace tessaly::iges {

class IgesStructure {
public:
    // Nesting levels of subfigure instances read (depth 0 to 16).
    static constexpr int MaximumInstanceDepth = 16;
    // Most placements made from subfigure instances, and most instances visited to make them.
    static constexpr std::int64_t MaximumPlacements = 100'000;
    static constexpr std::int64_t MaximumInstanceVisits = 4 * MaximumPlacements;

    IgesStructure(IgesFile& file, IgesGeometry& geometry, IgesTopology& topology)
        : file_(file), geometry_(geometry), topology_(topology) {}

    std::shared_ptr<brep::BrepModel> Build();
    // Entries that other entities refer to (drawn through them, not on their own).
    std::vector<bool> Used();
    // The load deadline stopped the walk or an entity in it.
    bool DeadlineStopped() const noexcept { return deadlineStopped_ || geometry_.DeadlineStopped(); }
    // What subfigures lost, or placed by defaults, for pointers past the entities of the file.
    const brep::MissingRecordsPart& Lost() const noexcept { return lost_; }

private:
    void Add(std::int32_t index, const brep::Transform3D& placement, brep::BrepPart& part,
             std::vector<brep::BrepFacePtr>& faces);
    void Instance(std::int32_t index, const brep::Transform3D& placement, std::vector<brep::BrepPlacement>& placements,
                  int depth);
    brep::BrepPartPtr Definition(std::int32_t index);
    // Runs one entity's step; a failure is recorded against the entity and the walk goes on.
    template <typename Step>
    void Guarded(std::int32_t index, Step&& step);

    IgesFile& file_;
    IgesGeometry& geometry_;
    IgesTopology& topology_;
    std::unordered_map<std::int32_t, brep::BrepPartPtr> definitions_;
    brep::MissingRecordsPart lost_;
    std::int64_t visits_ = 0;
    bool deadlineStopped_ = false;
    bool placementsReported_ = false;
};

}  // namespace tessaly::iges
