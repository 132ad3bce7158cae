/*
 * Describes a cylinder as an angle and a height in a local frame, with closed formulas in place of
 * iteration.
 */
#pragma once
#include <numbers>

#include "brep/BrepSurface.h"
#include "brep/Frame3D.h"

namespace tessaly::brep {

// u: angle about the frame's Z from X towards Y; v: height along Z.
class CylinderSurface final : public BrepSurface {
public:
    CylinderSurface(const Frame3D& frame, double radius) : Radius(radius), Frame(frame) {}

    const double Radius;
    const Frame3D Frame;

    Vector3D Evaluate(double u, double v) const override {
        // With Radius 2, u = pi/2 and v = 3 the local point is (0, 2, 3).
        return Frame.ToWorld(Radius * std::cos(u), Radius * std::sin(u), v);
    }
    Vector2D Project(const Vector3D& point, std::optional<Vector2D> hint) const override;
    // Project can jump by this much between neighbouring points across the seam at u = pi.
    double UPeriod() const override { return 2 * std::numbers::pi; }
    void Derivatives(double u, double v, Vector3D& du, Vector3D& dv) const override;
    Vector2D GridStep(const TessellationTolerance& tolerance, Vector2D min, Vector2D max) const override;
    // Model length per unit of u and of v, kept non-negative for a negative radius.
    Vector2D Metric(Vector2D uv) const override { return {std::abs(Radius), 1}; }
    const char* TypeName() const override { return "CylinderSurface"; }
};

}  // namespace tessaly::brep
