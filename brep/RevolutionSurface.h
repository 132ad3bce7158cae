#pragma once
#include <mutex>
#include <numbers>

#include "brep/BrepCurve.h"
#include "brep/BrepSurface.h"

namespace tessaly::brep {

// A profile curve turned about an axis; u: rotation angle (right-handed), v: profile parameter.
class RevolutionSurface final : public BrepSurface {
public:
    // The axis direction is stored as a unit vector (zero stays zero); a missing profile is an
    // argument-null error.
    RevolutionSurface(BrepCurvePtr profile, const Vector3D& axisPoint, const Vector3D& axisDirection);

    const BrepCurvePtr Profile;
    const Vector3D AxisPoint;
    const Vector3D AxisDirection;

    Vector3D Evaluate(double u, double v) const override;
    Vector2D Project(const Vector3D& point, std::optional<Vector2D> hint) const override;
    double UPeriod() const override { return 2 * std::numbers::pi; }
    bool TryGetDomain(Vector2D& min, Vector2D& max) const override;
    // The profile ends that lie on the axis.
    std::vector<double> SingularV() const override;
    const char* TypeName() const override { return "RevolutionSurface"; }

    // Unit direction, perpendicular to the axis, of the half-plane that holds the profile.
    Vector3D HalfPlane() const;
    double DistanceToAxis(const Vector3D& point) const;

private:
    Vector3D Radial(const Vector3D& point) const;

    mutable std::once_flag halfPlaneOnce_;
    mutable Vector3D halfPlane_;
};

}  // namespace tessaly::brep
