/*
 * Maps longitude and latitude on a sphere to model points and back, working in the local axes of a
 * frame. Evaluate is the forward map. Radius and Frame are const, so a surface keeps its shape
 * once built.
 */
#pragma once
#include <numbers>

#include "brep/BrepSurface.h"
#include "brep/Frame3D.h"

namespace tessaly::brep {

// u: longitude about the frame's Z from X; v: latitude in [-pi/2, pi/2].
class SphereSurface final : public BrepSurface {
public:
    SphereSurface(const Frame3D& frame, double radius) : Radius(radius), Frame(frame) {}

    const double Radius;
    const Frame3D Frame;

    // Radius * cv is the radius of the latitude circle: for radius 2 and v = pi/6 it is about
    // 1.732, at height 1. At the poles it shrinks to zero, so u no longer matters there.
    Vector3D Evaluate(double u, double v) const override {
        double cv = std::cos(v);
        return Frame.ToWorld(Radius * cv * std::cos(u), Radius * cv * std::sin(u), Radius * std::sin(v));
    }
    Vector2D Project(const Vector3D& point, std::optional<Vector2D> hint) const override;
    double UPeriod() const override { return 2 * std::numbers::pi; }
    // The two poles.
    std::vector<double> SingularV() const override { return {-std::numbers::pi / 2, std::numbers::pi / 2}; }
    bool TryGetDomain(Vector2D& min, Vector2D& max) const override;
    void Derivatives(double u, double v, Vector3D& du, Vector3D& dv) const override;
    Vector2D GridStep(const TessellationTolerance& tolerance, Vector2D min, Vector2D max) const override;
    Vector2D Metric(Vector2D uv) const override;
    const char* TypeName() const override { return "SphereSurface"; }
};

}  // namespace tessaly::brep
