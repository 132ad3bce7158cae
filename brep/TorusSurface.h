/*
 * Describes a torus as a tube circle swept around the frame's Z axis, with both angles periodic.
 * Evaluate gives the point for a pair of angles, and Project finds the angles for a point.
 */
#pragma once
#include <numbers>

#include "brep/BrepSurface.h"
#include "brep/Frame3D.h"

namespace tessaly::brep {

// u: angle about the frame's Z; v: angle around the tube, 0 on the outer equator.
class TorusSurface final : public BrepSurface {
public:
    TorusSurface(const Frame3D& frame, double majorRadius, double minorRadius)
        : MajorRadius(majorRadius), MinorRadius(minorRadius), Frame(frame) {}

    const double MajorRadius;
    const double MinorRadius;
    const Frame3D Frame;

    // w is the signed distance from the axis: with radii 5 and 1 it runs from 6 at v = 0 to 4 at v
    // = pi. Below zero, the point lies on the side opposite u.
    Vector3D Evaluate(double u, double v) const override {
        double w = MajorRadius + MinorRadius * std::cos(v);
        return Frame.ToWorld(w * std::cos(u), w * std::sin(u), MinorRadius * std::sin(v));
    }
    Vector2D Project(const Vector3D& point, std::optional<Vector2D> hint) const override;
    double UPeriod() const override { return 2 * std::numbers::pi; }
    double VPeriod() const override { return 2 * std::numbers::pi; }
    bool TryGetDomain(Vector2D& min, Vector2D& max) const override;
    void Derivatives(double u, double v, Vector3D& du, Vector3D& dv) const override;
    Vector2D GridStep(const TessellationTolerance& tolerance, Vector2D min, Vector2D max) const override;
    Vector2D Metric(Vector2D uv) const override;
    const char* TypeName() const override { return "TorusSurface"; }
};

}  // namespace tessaly::brep
