#pragma once
#include <mutex>

#include "brep/Array2D.h"
#include "brep/BrepSurface.h"
#include "brep/KnotVector.h"

namespace tessaly::brep {

// A B-spline surface over a control net [u index, v index], rational when it carries a weight net.
class BSplineSurface final : public BrepSurface {
public:
    // Argument errors: "the knot vectors do not match the control points" when a knot vector does not
    // fit its net dimension, and for knots that are not finite and non-decreasing. A weight net of
    // another shape than the points is ignored.
    BSplineSurface(KnotVector uKnots, KnotVector vKnots, Array2D<Vector3D> points, Array2D<double> weights = {});

    const KnotVector UKnots;
    const KnotVector VKnots;
    const Array2D<Vector3D> Points;
    // Empty for a non-rational surface.
    const Array2D<double> Weights;

    bool IsRational() const noexcept { return !Weights.Empty(); }
    Vector2D Min() const { return {UKnots.DomainStart(), VKnots.DomainStart()}; }
    Vector2D Max() const { return {UKnots.DomainEnd(), VKnots.DomainEnd()}; }

    Vector3D Evaluate(double u, double v) const override;
    Vector2D Project(const Vector3D& point, std::optional<Vector2D> hint) const override;
    double UPeriod() const override { return uPeriod_; }
    double VPeriod() const override { return vPeriod_; }
    std::vector<double> SingularU() const override { return singularU_; }
    std::vector<double> SingularV() const override { return singularV_; }
    bool TryGetDomain(Vector2D& min, Vector2D& max) const override;
    // Exact first derivatives from the basis derivatives.
    void Derivatives(double u, double v, Vector3D& du, Vector3D& dv) const override;
    Vector2D GridStep(const TessellationTolerance& tolerance, Vector2D min, Vector2D max) const override;
    const char* TypeName() const override { return "BSplineSurface"; }

    // value moved by whole periods into [start, start + period); itself when period <= 0.
    static double Wrap(double value, double start, double period);

    // Most evaluated points of the projection grid (before the + 1 of each side).
    static constexpr std::int64_t GridLimit = 16384;

private:
    enum class Direction { U, V };
    struct ProjectionGrid {
        int CountU = 0;
        int CountV = 0;
        std::vector<Vector3D> Points;
    };

    bool IsClosed(Direction direction) const;
    std::vector<double> Collapsed(Direction direction) const;
    bool IsPoint(Direction direction, std::size_t index, double tolerance) const;
    const ProjectionGrid& Grid() const;

    double uPeriod_ = 0;
    double vPeriod_ = 0;
    std::vector<double> singularU_;
    std::vector<double> singularV_;
    double diagonalSquared_ = 0;
    mutable std::once_flag gridOnce_;
    mutable ProjectionGrid grid_;
};

}  // namespace tessaly::brep
