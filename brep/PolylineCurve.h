#pragma once
#include "brep/BrepCurve.h"

namespace tessaly::brep {

// Straight segments through points; t is the point index, from 0 to count - 1.
class PolylineCurve final : public BrepCurve {
public:
    explicit PolylineCurve(std::vector<Vector3D> points) : Points(std::move(points)) {}

    const std::vector<Vector3D> Points;

    Vector3D Evaluate(double t) const override;
    double Start() const override { return 0; }
    double End() const override { return Points.empty() ? 0 : static_cast<double>(Points.size() - 1); }
    double Project(const Vector3D& point) const override;
    std::shared_ptr<const BrepCurve> Transformed(const Transform3D& transform) const override;
    // The exact polyline between t0 and t1, whatever the tolerance.
    void Sample(double t0, double t1, const TessellationTolerance& tolerance,
                std::vector<Vector3D>& points) const override;
    const char* TypeName() const override { return "PolylineCurve"; }
};

}  // namespace tessaly::brep
