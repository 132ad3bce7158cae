#pragma once
#include <memory>
#include <string>
#include <vector>

#include "brep/BrepCurve.h"

namespace tessaly::brep {

// The part of a curve from First to Last; First may exceed Last (the segment runs backwards).
struct CurveSegment {
    BrepCurvePtr Curve;
    double First = 0;
    double Last = 0;

    Vector3D StartPoint() const { return Curve->Evaluate(First); }
    Vector3D EndPoint() const { return Curve->Evaluate(Last); }

    // Same curve object and equal parameters (NaN equal to NaN).
    friend bool operator==(const CurveSegment& a, const CurveSegment& b) noexcept {
        return a.Curve == b.Curve && detail::SameDouble(a.First, b.First) && detail::SameDouble(a.Last, b.Last);
    }

    // The segments in reverse order, each with First and Last exchanged.
    static std::vector<CurveSegment> Reverse(const std::vector<CurveSegment>& segments);

    // "CurveSegment { Curve = LineCurve, First = 0, Last = 1, StartPoint = (..), EndPoint = (..) }".
    std::string ToString() const;
};

}  // namespace tessaly::brep
