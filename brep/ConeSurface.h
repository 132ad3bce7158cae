#pragma once
#include <numbers>

#include "brep/BrepSurface.h"
#include "brep/Frame3D.h"

namespace tessaly::brep {

// u: angle about the frame's Z; v: height along Z; the radius at height v is Radius + v * Slope.
class ConeSurface final : public BrepSurface {
public:
    ConeSurface(const Frame3D& frame, double radius, double semiAngle)
        : Slope(std::tan(semiAngle)), Radius(radius), SemiAngle(semiAngle), Frame(frame) {}

    // Tangent of the semi-angle.
    const double Slope;
    // Radius at v = 0.
    const double Radius;
    const double SemiAngle;
    const Frame3D Frame;

    Vector3D Evaluate(double u, double v) const override {
        double r = Radius + v * Slope;
        return Frame.ToWorld(r * std::cos(u), r * std::sin(u), v);
    }
    Vector2D Project(const Vector3D& point, std::optional<Vector2D> hint) const override;
    double UPeriod() const override { return 2 * std::numbers::pi; }
    // The apex height, unless the cone is a cylinder.
    std::vector<double> SingularV() const override;
    void Derivatives(double u, double v, Vector3D& du, Vector3D& dv) const override;
    Vector2D GridStep(const TessellationTolerance& tolerance, Vector2D min, Vector2D max) const override;
    Vector2D Metric(Vector2D uv) const override;
    const char* TypeName() const override { return "ConeSurface"; }
};

}  // namespace tessaly::brep
