#include "brep/TessellationTolerance.h"

#include <algorithm>
#include <cmath>

namespace tessaly::brep {

TessellationTolerance TessellationTolerance::ForSize(double size) {
    // Under a nanometre a model is points apart only by rounding (a face collapsed onto a line or a
    // point); a chord below that noise would ask every surface for its largest grid, seconds a face.
    double chord = size > MinimumSize && std::isfinite(size) ? size * 1e-4 : 0.01;
    return {chord, 0.2617993877991494};
}

double TessellationTolerance::AngleStep(double radius) const {
    // An angle below the minimum step (or NaN) would make the range empty; it counts as the minimum.
    double largest = Angle > MinimumAngleStep ? Angle : MinimumAngleStep;
    if (radius <= Chord) return largest;
    double step = 2 * std::acos(1 - Chord / radius);
    if (std::isnan(step)) return largest;
    return std::clamp(step, MinimumAngleStep, largest);
}

std::string TessellationTolerance::ToString() const {
    return "TessellationTolerance { Chord = " + detail::ShortestText(Chord) +
           ", Angle = " + detail::ShortestText(Angle) + " }";
}

}  // namespace tessaly::brep
