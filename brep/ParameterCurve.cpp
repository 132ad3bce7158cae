/*
 * Handles a curve given in a surface's u and v: finding parameters for model points, sampling it
 * together with its surface parameters, and turning it into a model-space curve on a plane.
 */
#include "brep/ParameterCurve.h"

#include "brep/PlaneSurface.h"
#include "platform/Exceptions.h"

namespace tessaly::brep {

ParameterCurve::ParameterCurve(BrepSurfacePtr surface, BrepCurvePtr curve, double start, double end)
    : Surface(std::move(surface)), Curve(std::move(curve)), start_(start), end_(end) {
    if (!Surface) throw ArgumentNullError("surface");
    if (!Curve) throw ArgumentNullError("curve");
}

double ParameterCurve::Project(const Vector3D& point) const {
    // The coarse search supplies the starting parameter; both steps get the curve's own range.
    return RefineProjection(point, CoarseProjection(point, start_, end_, 32), start_, end_);
}

void ParameterCurve::Sample(double t0, double t1, const TessellationTolerance& tolerance, std::vector<Vector3D>& points,
                            std::vector<Vector2D>& uv) const {
    std::vector<double> parameters;
    SampleAdaptively(t0, t1, tolerance, points, &parameters);
    // Both outputs are appended to, so only this call's parameters are turned into pairs.
    uv.reserve(uv.size() + parameters.size());
    for (double t : parameters) {
        Vector3D q = Curve->Evaluate(t);
        uv.emplace_back(q.X, q.Y);
    }
}

std::shared_ptr<const BrepCurve> ParameterCurve::ModelCurve() const {
    const auto* plane = dynamic_cast<const PlaneSurface*>(Surface.get());
    if (!plane) return nullptr;
    // On a plane u and v are lengths along the frame's axes, so moving the curve by the frame is
    // enough.
    return Curve->Transformed(plane->Frame.ToTransform());
}

}  // namespace tessaly::brep
