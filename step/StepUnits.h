#pragma once
// Units of representation contexts: millimetres per file length unit, radians per file angle unit
// and the scene unit, resolved once per context.
#include <cstdint>
#include <unordered_map>

#include "scene/model/SceneEnums.h"
#include "step/StepFile.h"
#include "step/StepRecordReader.h"
#include "step/StepValue.h"

namespace tessaly::step {

struct StepUnitScale {
    // Millimetres per length unit of the file.
    double Length = 1;
    // Radians per plane-angle unit of the file.
    double Angle = 1;
    // The length unit when the kernel names it, else Unknown.
    scene::SceneUnit Unit = scene::SceneUnit::Unknown;

    // Member-wise; two NaN members count as equal.
    friend bool operator==(const StepUnitScale& a, const StepUnitScale& b) noexcept;
};

class StepUnits {
public:
    // Conversion-based units deeper than this give no factor.
    static constexpr int MaximumDepth = 8;

    explicit StepUnits(StepFile& file) : records_(file) {}
    // Units read for a parallel build, changing nothing in the file.
    explicit StepUnits(StepRecordReader& reader) : records_(reader) {}

    // The scale of the context that the value references; the default scale for any other value.
    StepUnitScale Resolve(const StepValue& context);
    // A record the file does not hold that the resolved context's units led to (the context, one of
    // its units or a unit's measure), whose part of the scale is then the default; -1 for none.
    std::int32_t Missed(const StepValue& context) const;
    // The size of a named unit in the base unit (1000 for lengths, 1 for angles); 0 when it
    // cannot be worked out.
    double Factor(const StepEntity& unit, double base, int depth);
    // The power of ten of an SI prefix; 1 for none or an unknown prefix.
    static double Prefix(const StepValue& prefix);
    // The scene unit of a length factor in millimetres, or Unknown.
    static scene::SceneUnit UnitOf(double factor);

private:
    // The measure value of a unit record or a MEASURE_WITH_UNIT part, and the unit it names.
    bool Measure(const StepEntity& measure, double& value, StepValue& unit) const;

    // The record, or -1 when the record is in the file.
    std::int32_t IfMissing(std::int32_t number) const;

    StepRecords records_;
    std::unordered_map<std::int32_t, StepUnitScale> cache_;
    std::unordered_map<std::int32_t, std::int32_t> missed_;
    // A record the units being worked out led to that the file does not hold.
    std::int32_t missing_ = -1;
};

}  // namespace tessaly::step
