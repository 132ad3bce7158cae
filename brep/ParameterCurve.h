#pragma once
#include "brep/BrepCurve.h"
#include "brep/BrepSurface.h"
#include "brep/Vector2D.h"

namespace tessaly::brep {

// A curve in a surface's parameter space: Curve's X and Y are u and v (Z is ignored).
class ParameterCurve final : public BrepCurve {
public:
    // Argument-null errors for a missing surface or curve.
    ParameterCurve(BrepSurfacePtr surface, BrepCurvePtr curve, double start, double end);

    const BrepSurfacePtr Surface;
    const BrepCurvePtr Curve;

    Vector3D Evaluate(double t) const override {
        Vector3D q = Curve->Evaluate(t);
        return Surface->Evaluate(q.X, q.Y);
    }
    double Start() const override { return start_; }
    double End() const override { return end_; }
    double Project(const Vector3D& point) const override;
    const char* TypeName() const override { return "ParameterCurve"; }

    using BrepCurve::Sample;
    // Also reports the surface parameters of every point, one pair per point.
    void Sample(double t0, double t1, const TessellationTolerance& tolerance, std::vector<Vector3D>& points,
                std::vector<Vector2D>& uv) const;

    // The curve in model space when the surface is a plane; otherwise none.
    std::shared_ptr<const BrepCurve> ModelCurve() const;

private:
    double start_;
    double end_;
};

}  // namespace tessaly::brep
