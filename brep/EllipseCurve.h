#pragma once
#include <numbers>

#include "brep/BrepCurve.h"
#include "brep/Frame3D.h"

namespace tessaly::brep {

// An ellipse in its frame's X-Y plane; t is the eccentric angle.
class EllipseCurve final : public BrepCurve {
public:
    EllipseCurve(const Frame3D& frame, double semiAxis1, double semiAxis2)
        : SemiAxis1(semiAxis1), SemiAxis2(semiAxis2), Frame(frame) {}

    // Along the frame's X.
    const double SemiAxis1;
    // Along the frame's Y.
    const double SemiAxis2;
    const Frame3D Frame;

    Vector3D Evaluate(double t) const override {
        return Frame.ToWorld(SemiAxis1 * std::cos(t), SemiAxis2 * std::sin(t), 0);
    }
    double Period() const override { return 2 * std::numbers::pi; }
    // In [0, 2 pi).
    double Project(const Vector3D& point) const override;
    std::shared_ptr<const BrepCurve> Transformed(const Transform3D& transform) const override;
    void Sample(double t0, double t1, const TessellationTolerance& tolerance,
                std::vector<Vector3D>& points) const override;
    const char* TypeName() const override { return "EllipseCurve"; }
};

}  // namespace tessaly::brep
