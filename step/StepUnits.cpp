/*
 * Works out how many millimetres and radians one file unit stands for in a representation context.
 * Resolve walks the units the context lists, Factor follows each through its conversions down to
 * an SI unit, and the scale is cached under the context's instance number. Both write missing_,
 * which Resolve clears before an uncached run and files after it, so Missed has an answer for a
 * context once Resolve has handled it.
 */
#include "step/StepUnits.h"

#include <cmath>
#include <string_view>

namespace tessaly::step {

namespace {
bool SameDouble(double a, double b) noexcept {
    return a == b || (std::isnan(a) && std::isnan(b));
}
}  // namespace

bool operator==(const StepUnitScale& a, const StepUnitScale& b) noexcept {
    return SameDouble(a.Length, b.Length) && SameDouble(a.Angle, b.Angle) && a.Unit == b.Unit;
}

StepUnitScale StepUnits::Resolve(const StepValue& context) {
    if (context.Kind() != StepValueKind::Reference) return {};
    const std::int32_t number = context.Reference();
    if (auto found = cache_.find(number); found != cache_.end()) return found->second;

    StepUnitScale scale;
    // Factor writes this member too, so a record left from an earlier context would otherwise be
    // reported for this one.
    missing_ = -1;
    const auto record = records_.Find(number);
    if (!record) missing_ = IfMissing(number);
    const StepEntityPart* assigned = record ? record->Part("GLOBAL_UNIT_ASSIGNED_CONTEXT") : nullptr;
    if (assigned) {
        // List is empty for a value that is not a list, which leaves the default scale. Of two
        // usable units of one sort, the later wins.
        for (const StepValue& element : assigned->Item(0).List()) {
            if (element.Kind() != StepValueKind::Reference) continue;
            const auto unit = records_.Find(element.Reference());
            if (!unit) {
                if (const std::int32_t missing = IfMissing(element.Reference()); missing >= 0) missing_ = missing;
                continue;
            }
            if (unit->Is("LENGTH_UNIT")) {
                // A base of 1000 makes an unprefixed metre 1000 mm; with MILLI it is 0.001 * 1000
                // = 1.
                const double factor = Factor(*unit, 1000, 0);
                if (factor > 0) {
                    scale.Length = factor;
                    scale.Unit = UnitOf(factor);
                }
            } else if (unit->Is("PLANE_ANGLE_UNIT")) {
                const double factor = Factor(*unit, 1, 0);
                if (factor > 0) scale.Angle = factor;
            }
        }
    }
    // Default and partial scales are cached too, so a context with a missing record is not walked
    // again.
    cache_.emplace(number, scale);
    if (missing_ >= 0) missed_.emplace(number, missing_);
    return scale;
}

std::int32_t StepUnits::Missed(const StepValue& context) const {
    if (missed_.empty() || context.Kind() != StepValueKind::Reference) return -1;
    const auto found = missed_.find(context.Reference());
    return found == missed_.end() ? -1 : found->second;
}

std::int32_t StepUnits::IfMissing(std::int32_t number) const {
    return records_.File().Lacks(number) ? number : -1;
}

double StepUnits::Factor(const StepEntity& unit, double base, int depth) {
    // Units that refer back to each other would recurse without end. The 0 returned here carries
    // through the products and turns the whole chain into 0.
    if (depth > MaximumDepth) return 0;
    if (const StepEntityPart* si = unit.Part("SI_UNIT")) {
        // A plain record has three arguments: dimensions, prefix and name. As part of a complex
        // record it lacks the dimensions, and the prefix comes first.
        const StepValue& prefix = si->Arguments.size() >= 3 ? si->Item(1) : si->Item(0);
        return Prefix(prefix) * base;
    }
    if (const StepEntityPart* converted = unit.Part("CONVERSION_BASED_UNIT")) {
        const StepValue& measureValue = converted->Item(1);
        if (measureValue.Kind() != StepValueKind::Reference) return 0;
        const auto measure = records_.Find(measureValue.Reference());
        if (!measure) {
            if (const std::int32_t missing = IfMissing(measureValue.Reference()); missing >= 0) missing_ = missing;
            return 0;
        }
        double value = 0;
        StepValue inner;
        if (!Measure(*measure, value, inner)) return 0;
        const auto innerUnit = inner.Kind() == StepValueKind::Reference ? records_.Find(inner.Reference()) : nullptr;
        if (!innerUnit && inner.Kind() == StepValueKind::Reference)
            if (const std::int32_t missing = IfMissing(inner.Reference()); missing >= 0) missing_ = missing;
        if (!innerUnit || !std::isfinite(value)) return 0;
        // An inch given as 25.4 of a MILLI metre yields 25.4 * (0.001 * 1000) = 25.4, and a foot
        // of 12 such inches 12 * 25.4 = 304.8.
        const double result = value * Factor(*innerUnit, base, depth + 1);
        return std::isfinite(result) ? result : 0;
    }
    return 0;
}

bool StepUnits::Measure(const StepEntity& measure, double& value, StepValue& unit) const {
    // A measure written as a complex record (a length measure with unit beside a measure
    // representation item) holds its value in the MEASURE_WITH_UNIT part, not in the first one.
    const StepEntityPart* part = measure.Part("MEASURE_WITH_UNIT");
    if (!part) {
        if (measure.Parts.empty()) return false;
        part = &measure.Parts.front();
    }
    // Number looks inside a typed value such as LENGTH_MEASURE(25.4); anything without a number
    // gives NaN, which Factor rejects.
    value = part->Item(0).Number();
    unit = part->Item(1);
    return true;
}

double StepUnits::Prefix(const StepValue& prefix) {
    const auto text = prefix.String();
    if (!text) return 1;
    struct Entry {
        std::string_view Name;
        double Factor;
    };
    static constexpr Entry Table[] = {
        {"EXA", 1e18},    {"PETA", 1e15},  {"TERA", 1e12}, {"GIGA", 1e9},   {"MEGA", 1e6},
        {"KILO", 1000},   {"HECTO", 100},  {"DECA", 10},   {"DECI", 0.1},   {"CENTI", 0.01},
        {"MILLI", 0.001}, {"MICRO", 1e-6}, {"NANO", 1e-9}, {"PICO", 1e-12},
    };
    for (const Entry& entry : Table)
        if (entry.Name == *text) return entry.Factor;
    return 1;
}

scene::SceneUnit StepUnits::UnitOf(double factor) {
    struct Entry {
        double Factor;
        scene::SceneUnit Unit;
    };
    static constexpr Entry Table[] = {
        {1, scene::SceneUnit::Millimeter}, {10, scene::SceneUnit::Centimeter}, {1000, scene::SceneUnit::Meter},
        {25.4, scene::SceneUnit::Inch},    {304.8, scene::SceneUnit::Foot},    {0.001, scene::SceneUnit::Micron},
    };
    // The tolerance absorbs rounding from the products in Factor, yet 304.8006 is 0.0006 away from
    // a foot and stays Unknown.
    for (const Entry& entry : Table)
        if (std::abs(factor - entry.Factor) <= 1e-6) return entry.Unit;
    return scene::SceneUnit::Unknown;
}

}  // namespace tessaly::step
