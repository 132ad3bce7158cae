#pragma once
// The point list of a COORDINATES_LIST, shared by the mesh and annotation readers. An entry that
// cannot be read stays in place as a bad entry, so every later index still names its own point;
// users skip the triangles and segments that name a bad entry.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "brep/Vector3D.h"
#include "step/StepValue.h"

namespace tessaly::step::detail {

// Points and corners that one load may read from coordinate lists: items that share a list read
// it again each time, so the total is bounded by a multiple of the file's size.
inline std::int64_t ReadingBudget(std::size_t fileBytes) {
    return 4 * static_cast<std::int64_t>(fileBytes) + (std::int64_t{1} << 16);
}

struct StepCoordinates {
    std::vector<brep::Vector3D> Points;
    std::vector<bool> Bad;

    std::size_t Count() const noexcept { return Points.size(); }
    // A 0-based index that names a good entry.
    bool IsGood(std::int64_t index) const noexcept {
        return index >= 0 && static_cast<std::size_t>(index) < Points.size() && !Bad[static_cast<std::size_t>(index)];
    }
    void Add(const brep::Vector3D& point, bool bad) {
        Points.push_back(bad ? brep::Vector3D() : point);
        Bad.push_back(bad);
    }
};

// One entry of a point list, or false when it has fewer than `minimum` numbers or a number
// (after scaling) that is not finite; missing coordinates up to three are 0.
inline bool ReadCoordinate(const StepValue& entry, std::size_t minimum, double length, brep::Vector3D& point) {
    const auto numbers = entry.List();
    if (numbers.size() < minimum) return false;
    double xyz[3] = {0, 0, 0};
    for (std::size_t i = 0; i < 3 && i < numbers.size(); ++i) {
        const StepValueKind kind = numbers[i].Kind();
        if (kind != StepValueKind::Integer && kind != StepValueKind::Real) return false;
        xyz[i] = numbers[i].Number() * length;
        if (!std::isfinite(xyz[i])) return false;
    }
    point = {xyz[0], xyz[1], xyz[2]};
    return true;
}

// The entries of a point list, each of at least `minimum` numbers, times the length factor.
inline StepCoordinates ReadCoordinates(std::span<const StepValue> entries, std::size_t minimum, double length) {
    StepCoordinates result;
    result.Points.reserve(entries.size());
    result.Bad.reserve(entries.size());
    for (const StepValue& entry : entries) {
        brep::Vector3D point;
        const bool good = ReadCoordinate(entry, minimum, length, point);
        result.Add(point, !good);
    }
    return result;
}

// The entries named by a 1-based point index; an index outside the list gives a bad entry.
inline StepCoordinates Indexed(const StepCoordinates& positions, std::span<const StepValue> index) {
    StepCoordinates result;
    result.Points.reserve(index.size());
    result.Bad.reserve(index.size());
    for (const StepValue& entry : index) {
        const std::int64_t i = entry.Integer() - 1;  // not a number: 0, so -1
        if (positions.IsGood(i))
            result.Add(positions.Points[static_cast<std::size_t>(i)], false);
        else
            result.Add({}, true);
    }
    return result;
}

}  // namespace tessaly::step::detail
