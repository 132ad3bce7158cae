#pragma once
#include "brep/BrepCurve.h"

namespace tessaly::brep {

// The unbounded line Origin + Direction * t.
class LineCurve final : public BrepCurve {
public:
    LineCurve(const Vector3D& origin, const Vector3D& direction) : Origin(origin), Direction(direction) {}

    const Vector3D Origin;
    // Not necessarily a unit vector.
    const Vector3D Direction;

    Vector3D Evaluate(double t) const override { return Origin + Direction * t; }
    double Project(const Vector3D& point) const override;
    std::shared_ptr<const BrepCurve> Transformed(const Transform3D& transform) const override;
    // The two end points, whatever the tolerance.
    void Sample(double t0, double t1, const TessellationTolerance& tolerance,
                std::vector<Vector3D>& points) const override;
    const char* TypeName() const override { return "LineCurve"; }
};

}  // namespace tessaly::brep
