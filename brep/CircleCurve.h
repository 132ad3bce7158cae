#pragma once
#include <numbers>

#include "brep/BrepCurve.h"
#include "brep/Frame3D.h"

namespace tessaly::brep {

// A circle in its frame's X-Y plane; t is the angle from X towards Y.
class CircleCurve final : public BrepCurve {
public:
    CircleCurve(const Frame3D& frame, double radius) : Radius(radius), Frame(frame) {}

    const double Radius;
    const Frame3D Frame;

    Vector3D Evaluate(double t) const override { return Frame.ToWorld(Radius * std::cos(t), Radius * std::sin(t), 0); }
    double Period() const override { return 2 * std::numbers::pi; }
    // In [0, 2 pi).
    double Project(const Vector3D& point) const override;
    std::shared_ptr<const BrepCurve> Transformed(const Transform3D& transform) const override;
    void Sample(double t0, double t1, const TessellationTolerance& tolerance,
                std::vector<Vector3D>& points) const override;
    const char* TypeName() const override { return "CircleCurve"; }
};

// Appends n + 1 evenly spaced points of an arc sampled with the angular step allowed on a circle of
// the given radius; n is kept within [1, 4096].
void SampleArc(const BrepCurve& curve, double t0, double t1, double radius, const TessellationTolerance& tolerance,
               std::vector<Vector3D>& points);

}  // namespace tessaly::brep
