#include "brep/ExtrusionSurface.h"

#include <cmath>

#include "platform/Exceptions.h"

namespace tessaly::brep {

ExtrusionSurface::ExtrusionSurface(BrepCurvePtr profile, const Vector3D& direction)
    : Profile(std::move(profile)), Direction(direction) {
    if (!Profile) throw ArgumentNullError("profile");
}

Vector2D ExtrusionSurface::Project(const Vector3D& point, std::optional<Vector2D>) const {
    double lengthSquared = Direction.LengthSquared();
    if (lengthSquared == 0) return {Profile->Project(point), 0};
    double s = std::isfinite(Profile->Start()) ? Profile->Start() : 0;
    Vector3D q = Profile->Evaluate(s);
    Vector3D flattened = point - Direction * (Vector3D::Dot(point - q, Direction) / lengthSquared);
    double u = Profile->Project(flattened);
    double v = Vector3D::Dot(point - Profile->Evaluate(u), Direction) / lengthSquared;
    // The flattening is exact only when the direction is perpendicular to the profile's plane; an
    // oblique extrusion needs a refinement from there.
    Vector2D guess{u, v};
    Vector2D refined = ProjectNear(point, guess);
    if ((Evaluate(refined.X, refined.Y) - point).LengthSquared() < (Evaluate(u, v) - point).LengthSquared())
        return refined;
    return guess;
}

}  // namespace tessaly::brep
