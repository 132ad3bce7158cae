#pragma once
#include "brep/BrepCurve.h"
#include "brep/BrepSurface.h"

namespace tessaly::brep {

// A profile swept along a direction: the point at (u, v) is Profile(u) + Direction * v.
class ExtrusionSurface final : public BrepSurface {
public:
    // A missing profile is an argument-null error.
    ExtrusionSurface(BrepCurvePtr profile, const Vector3D& direction);

    const BrepCurvePtr Profile;
    // Not normalised.
    const Vector3D Direction;

    Vector3D Evaluate(double u, double v) const override { return Profile->Evaluate(u) + Direction * v; }
    Vector2D Project(const Vector3D& point, std::optional<Vector2D> hint) const override;
    double UPeriod() const override { return Profile->Period(); }
    const char* TypeName() const override { return "ExtrusionSurface"; }
};

}  // namespace tessaly::brep
