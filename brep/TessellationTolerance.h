#pragma once
// How closely polylines and triangles must follow the exact geometry.
#include <cstddef>
#include <string>

#include "brep/detail/NumberText.h"

namespace tessaly::brep {

struct TessellationTolerance {
    // Largest distance between the exact geometry and its approximation, model units.
    double Chord = 0;
    // Largest turning between neighbouring segments or facets, radians.
    double Angle = 0;

    // Smallest angular step that sampling ever takes.
    static constexpr double MinimumAngleStep = 0.001;

    // Smallest model size (millimetres) that sets the chord; below it the size counts as none.
    static constexpr double MinimumSize = 1e-6;
    // Chord size * 1e-4 (0.01 when size is not above MinimumSize and finite) and 15 degrees.
    static TessellationTolerance ForSize(double size);

    // The angular step on an arc of the given radius whose chord stays within Chord; always within
    // [MinimumAngleStep, max(Angle, MinimumAngleStep)], so a tiny or NaN Angle never stops sampling.
    double AngleStep(double radius) const;

    friend bool operator==(const TessellationTolerance& a, const TessellationTolerance& b) noexcept {
        return detail::SameDouble(a.Chord, b.Chord) && detail::SameDouble(a.Angle, b.Angle);
    }
    std::size_t Hash() const noexcept {
        return detail::HashCombine(detail::HashDouble(Chord), detail::HashDouble(Angle));
    }

    // "TessellationTolerance { Chord = 0.01, Angle = 0.2617993877991494 }".
    std::string ToString() const;
};

}  // namespace tessaly::brep

template <>
struct std::hash<tessaly::brep::TessellationTolerance> {
    std::size_t operator()(const tessaly::brep::TessellationTolerance& t) const noexcept { return t.Hash(); }
};
