/*
 * Answers plane queries directly from the frame, with no search or hint.
 */
#include "brep/PlaneSurface.h"

#include <limits>

namespace tessaly::brep {

Vector2D PlaneSurface::Project(const Vector3D& point, std::optional<Vector2D>) const {
    // Dropping local Z gives the perpendicular foot: local (3, 4, 5) becomes (3, 4).
    Vector3D local = Frame.ToLocal(point);
    return {local.X, local.Y};
}

void PlaneSurface::Derivatives(double, double, Vector3D& du, Vector3D& dv) const {
    du = Frame.X;
    dv = Frame.Y;
}

Vector2D PlaneSurface::GridStep(const TessellationTolerance&, Vector2D, Vector2D) const {
    // A plane has no curvature, so it sets no limit on the grid step.
    double inf = std::numeric_limits<double>::infinity();
    return {inf, inf};
}

}  // namespace tessaly::brep
