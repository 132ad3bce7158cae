#pragma once
// Graphical presentation of product and manufacturing information (draughting models, annotation
// occurrences, callouts, tessellated curve and surface sets) and the curve sets of wireframe shape
// representations, read as annotations of the model in model coordinates.
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "brep/BrepModel.h"
#include "brep/Transform3D.h"
#include "step/StepFile.h"
#include "step/StepGeometry.h"
#include "step/StepStyles.h"
#include "step/StepUnits.h"
#include "step/detail/StepCoordinates.h"

namespace tessaly::step {

class StepAnnotations {
public:
    // Placements of shape representations by instance number.
    using Placements = std::unordered_map<std::int32_t, brep::Transform3D>;
    // Annotation planes and callouts nested deeper than this below a draughting model are not read.
    static constexpr int MaximumDepth = 8;

    StepAnnotations(StepFile& file, StepUnits& units, StepGeometry& geometry, StepStyles& styles)
        : file_(file),
          units_(units),
          geometry_(geometry),
          styles_(styles),
          pointBudget_(detail::ReadingBudget(file.Bytes().size())) {}

    // Adds every annotation of the file to the model.
    void Read(brep::BrepModel& model, const Placements& placements);
    // The number of annotations added.
    std::int32_t Count() const noexcept { return count_; }

    // The placement of the shape a draughting model is related to, or the identity.
    brep::Transform3D PlacementOf(std::int32_t draughtingModel, const Placements& placements);
    void Collect(const StepValue& value, const brep::Transform3D& placement, brep::BrepModel& model,
                 std::unordered_set<std::int32_t>& visited, int depth);
    void Occurrence(const StepEntity& occurrence, const brep::Transform3D& placement, brep::BrepModel& model);
    void Item(const StepEntity& item, const brep::Transform3D& placement, brep::BrepAnnotation& annotation);
    void Tessellated(const StepEntity& instance, const brep::Transform3D& placement, brep::BrepAnnotation& annotation);
    void Curve(const StepValue& value, const brep::Transform3D& placement, brep::BrepAnnotation& annotation);
    // The curve sets of wireframe shape representations.
    void Supplemental(brep::BrepModel& model, const Placements& placements);
    // The colour of a curve set, else of its first coloured element, else none.
    brep::BrepColor ColorOfSet(const StepEntity& set) const;

private:
    void Add(brep::BrepModel& model, brep::BrepAnnotation annotation);
    // Takes points from the load's budget; false (traced once) when it is spent.
    bool Take(std::int64_t points);

    StepFile& file_;
    StepUnits& units_;
    StepGeometry& geometry_;
    StepStyles& styles_;
    std::int32_t count_ = 0;
    // Points that annotations may still read; occurrences sharing one large set read it each time.
    std::int64_t pointBudget_;
    bool budgetReported_ = false;
};

}  // namespace tessaly::step
