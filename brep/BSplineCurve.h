#pragma once
#include <optional>

#include "brep/BrepCurve.h"
#include "brep/KnotVector.h"

namespace tessaly::brep {

// A B-spline curve, rational when it carries one weight per control point.
class BSplineCurve final : public BrepCurve {
public:
    // Argument errors: "the knot vector does not match the control points" when the counts do not fit,
    // and for knots that are not finite and non-decreasing. Weights of another count than the points
    // are ignored (the curve is then non-rational).
    BSplineCurve(KnotVector knots, std::vector<Vector3D> points, std::vector<double> weights = {});

    const KnotVector Knots;
    const std::vector<Vector3D> Points;
    // Empty for a non-rational curve.
    const std::vector<double> Weights;

    bool IsRational() const noexcept { return !Weights.empty(); }
    // 1 for a non-rational curve.
    double Weight(std::size_t i) const { return Weights.empty() ? 1.0 : Weights.at(i); }

    Vector3D Evaluate(double t) const override;
    double Start() const override { return Knots.DomainStart(); }
    double End() const override { return Knots.DomainEnd(); }
    double Project(const Vector3D& point) const override;
    std::shared_ptr<const BrepCurve> Transformed(const Transform3D& transform) const override;
    int InitialSegments(double t0, double t1) const override;
    const char* TypeName() const override { return "BSplineCurve"; }

    // The non-rational curve of the given degree (clamped to [1, count - 1]) through the points at
    // the parameters (chord lengths when none or of another count); none when it cannot be built.
    static std::shared_ptr<const BSplineCurve> Interpolate(const std::vector<Vector3D>& points,
                                                           const std::vector<double>* parameters, int degree);
    // Cumulative chord lengths scaled to [0, 1]; none when all points coincide.
    static std::optional<std::vector<double>> ChordLengths(const std::vector<Vector3D>& points);

private:
    std::vector<double> breaks_;
};

}  // namespace tessaly::brep
