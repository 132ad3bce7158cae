/*
 * Handles a line whose parameter counts multiples of Direction, which is why a transform maps that
 * vector without normalizing it.
 */
#include "brep/LineCurve.h"

namespace tessaly::brep {

double LineCurve::Project(const Vector3D& point) const {
    double lengthSquared = Direction.LengthSquared();
    // With Direction (2, 0, 0) and an offset of (6, 1, 0) this is 12 / 4 = 3.
    return lengthSquared > 0 ? Vector3D::Dot(point - Origin, Direction) / lengthSquared : 0;
}

std::shared_ptr<const BrepCurve> LineCurve::Transformed(const Transform3D& transform) const {
    return std::make_shared<LineCurve>(transform.Apply(Origin), transform.ApplyDirection(Direction));
}

void LineCurve::Sample(double t0, double t1, const TessellationTolerance&, std::vector<Vector3D>& points) const {
    points.push_back(Evaluate(t0));
    points.push_back(Evaluate(t1));
}

}  // namespace tessaly::brep
