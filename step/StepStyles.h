#pragma once
// Colours that styled items give to bodies, shells, faces, surfaces and meshes, curve colours of
// annotations, and the set of items declared invisible. Everything but curve colours is read when
// the object is made, before any body.
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "brep/BrepTopology.h"
#include "step/StepFile.h"
#include "step/StepValue.h"

namespace tessaly::step {

class StepStyles {
public:
    // Style chains deeper than this give no colour.
    static constexpr int MaximumDepth = 10;

    // Reads the colours of STYLED_ITEM, then OVER_RIDING_STYLED_ITEM records, then INVISIBILITY.
    explicit StepStyles(StepFile& file);

    // The colour the file gives to an instance, or none.
    brep::BrepColor ColorOf(std::int32_t number) const;
    bool IsInvisible(std::int32_t number) const { return invisible_.contains(number); }
    // The curve colour of a style value (a CURVE_STYLE, possibly inside presentation styles).
    brep::BrepColor CurveColor(const StepValue& value) { return CurveColor(value, 0); }

    // The surface colour of a style value, or none.
    brep::BrepColor StyleColor(const StepValue& value, int depth);
    // One of the eight named draughting colours (any case), or none.
    static brep::BrepColor PredefinedColor(std::optional<std::string_view> name);

    // The presentation-style entity names searched for a colour.
    static bool IsStyleType(std::string_view name);

    std::size_t ColorCount() const noexcept { return colors_.size(); }
    std::size_t InvisibleCount() const noexcept { return invisible_.size(); }

private:
    void ReadColors(std::string_view typeName);
    void ReadInvisibility();
    brep::BrepColor CurveColor(const StepValue& value, int depth);
    brep::BrepColor RecordColor(const StepEntity& record, int depth);

    StepFile& file_;
    std::unordered_map<std::int32_t, scene::Vector4> colors_;
    std::unordered_map<std::int32_t, brep::BrepColor> styleCache_;
    std::unordered_set<std::int32_t> inProgress_;
    std::unordered_set<std::int32_t> invisible_;
};

}  // namespace tessaly::step
