/*
 * Inverts an affine map, classifies it and converts it to the scene's matrix. The tests are
 * written so that a NaN in an axis fails them.
 */
#include "brep/Transform3D.h"

#include <cmath>

namespace tessaly::brep {

std::optional<Transform3D> Transform3D::TryInverse() const {
    double d = Determinant();
    if (!(std::abs(d) >= 1e-300) || !std::isfinite(d)) return std::nullopt;
    // These are the rows of the inverse: Cross(Y, Z) / d gives 1 against X and 0 against Y and Z.
    // The constructor wants columns, hence the regrouping below.
    Vector3D r0 = Vector3D::Cross(Y, Z) / d;
    Vector3D r1 = Vector3D::Cross(Z, X) / d;
    Vector3D r2 = Vector3D::Cross(X, Y) / d;
    Vector3D x{r0.X, r1.X, r2.X};
    Vector3D y{r0.Y, r1.Y, r2.Y};
    Vector3D z{r0.Z, r1.Z, r2.Z};
    const Vector3D& t = Translation;
    // The inverse must undo the translation after the axes: scale 2 with translation (4, 0, 0)
    // gives scale 0.5 and translation (-2, 0, 0).
    return Transform3D(x, y, z, -(x * t.X + y * t.Y + z * t.Z));
}

bool Transform3D::IsIdentity() const {
    return X.X == 1 && X.Y == 0 && X.Z == 0 && Y.X == 0 && Y.Y == 1 && Y.Z == 0 && Z.X == 0 && Z.Y == 0 && Z.Z == 1 &&
           Translation.X == 0 && Translation.Y == 0 && Translation.Z == 0;
}

bool Transform3D::IsRigid() const {
    if (!(std::abs(X.LengthSquared() - 1) < 1e-9)) return false;
    if (!(std::abs(Y.LengthSquared() - 1) < 1e-9)) return false;
    if (!(std::abs(Z.LengthSquared() - 1) < 1e-9)) return false;
    if (!(std::abs(Vector3D::Dot(X, Y)) < 1e-9)) return false;
    if (!(std::abs(Vector3D::Dot(Y, Z)) < 1e-9)) return false;
    if (!(std::abs(Vector3D::Dot(X, Z)) < 1e-9)) return false;
    // A mirror passes the six tests above but has determinant -1.
    return Determinant() > 0;
}

scene::Matrix4x4 Transform3D::ToMatrix4x4() const {
    auto f = [](double v) { return static_cast<float>(v); };
    scene::Matrix4x4 m;
    const Vector3D* rows[] = {&X, &Y, &Z, &Translation};
    for (int r = 0; r < 4; ++r) {
        m.M[r][0] = f(rows[r]->X);
        m.M[r][1] = f(rows[r]->Y);
        m.M[r][2] = f(rows[r]->Z);
        m.M[r][3] = r == 3 ? 1.0f : 0.0f;
    }
    return m;
}

}  // namespace tessaly::brep
