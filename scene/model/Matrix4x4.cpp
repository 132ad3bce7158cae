/*
 * Builds, multiplies and inverts single-precision transforms that keep the translation in the
 * bottom row, the layout for row vectors. The factories write only the cells that matter to them
 * and rely on a default Matrix4x4 being the identity. Determinant and Inverted each compute in
 * double on their own copy of the cells.
 */
#include "scene/model/Matrix4x4.h"

#include <cmath>

namespace tessaly::scene {

// Expands along row 0 with alternating signs. Each minor takes rows 1 to 3 without one column, so
// skipColumn 1 leaves columns 0, 2 and 3.
double Matrix4x4::Determinant() const {
    double m[4][4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[r][c] = M[r][c];
    auto minor3 = [&](int skipColumn) {
        int cols[3];
        for (int c = 0, k = 0; c < 4; ++c)
            if (c != skipColumn) cols[k++] = c;
        return m[1][cols[0]] * (m[2][cols[1]] * m[3][cols[2]] - m[2][cols[2]] * m[3][cols[1]]) -
               m[1][cols[1]] * (m[2][cols[0]] * m[3][cols[2]] - m[2][cols[2]] * m[3][cols[0]]) +
               m[1][cols[2]] * (m[2][cols[0]] * m[3][cols[1]] - m[2][cols[1]] * m[3][cols[0]]);
    };
    return m[0][0] * minor3(0) - m[0][1] * minor3(1) + m[0][2] * minor3(2) - m[0][3] * minor3(3);
}

Matrix4x4 Matrix4x4::CreateTranslation(Vector3 t) {
    Matrix4x4 m;
    m.M[3][0] = t.X;
    m.M[3][1] = t.Y;
    m.M[3][2] = t.Z;
    return m;
}

Matrix4x4 Matrix4x4::CreateScale(float s) {
    Matrix4x4 m;
    m.M[0][0] = m.M[1][1] = m.M[2][2] = s;
    return m;
}

// The angle is in radians; for row vectors a positive quarter turn takes +Y to +Z.
Matrix4x4 Matrix4x4::CreateRotationX(float angle) {
    float c = std::cos(angle), s = std::sin(angle);
    Matrix4x4 m;
    m.M[1][1] = c;
    m.M[1][2] = s;
    m.M[2][1] = -s;
    m.M[2][2] = c;
    return m;
}

// The signs are mirrored against the X and Z rotations, so that a positive quarter turn takes +Z
// to +X.
Matrix4x4 Matrix4x4::CreateRotationY(float angle) {
    float c = std::cos(angle), s = std::sin(angle);
    Matrix4x4 m;
    m.M[0][0] = c;
    m.M[0][2] = -s;
    m.M[2][0] = s;
    m.M[2][2] = c;
    return m;
}

Matrix4x4 Matrix4x4::CreateRotationZ(float angle) {
    float c = std::cos(angle), s = std::sin(angle);
    Matrix4x4 m;
    m.M[0][0] = c;
    m.M[0][1] = s;
    m.M[1][0] = -s;
    m.M[1][1] = c;
    return m;
}

// With row vectors the product applies a first, then b: a translation by 1 times a scale of 2
// moves by 2, the reverse order by 1.
Matrix4x4 operator*(const Matrix4x4& a, const Matrix4x4& b) {
    Matrix4x4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.M[i][j] = a.M[i][0] * b.M[0][j] + a.M[i][1] * b.M[1][j] + a.M[i][2] * b.M[2][j] + a.M[i][3] * b.M[3][j];
    return r;
}

std::optional<Matrix4x4> Matrix4x4::Inverted() const {
    // Gauss-Jordan elimination with partial pivoting, in double for accuracy.
    double a[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            a[i][j] = M[i][j];
            // The right half starts as the identity and goes through the same row operations, so
            // it holds the inverse once the left half is reduced to the identity.
            a[i][j + 4] = i == j ? 1.0 : 0.0;
        }
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        // The negated test also turns away a NaN pivot, which a plain "less or equal" would let
        // through.
        if (!(std::fabs(a[pivot][col]) > 1e-30)) return std::nullopt;
        if (pivot != col)
            for (int j = 0; j < 8; ++j) std::swap(a[pivot][j], a[col][j]);
        double inv = 1.0 / a[col][col];
        for (int j = 0; j < 8; ++j) a[col][j] *= inv;
        for (int r = 0; r < 4; ++r) {
            if (r == col || a[r][col] == 0.0) continue;
            // The factor is copied first because the loop overwrites a[r][col] while later columns
            // still need it.
            double f = a[r][col];
            for (int j = 0; j < 8; ++j) a[r][j] -= f * a[col][j];
        }
    }
    Matrix4x4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.M[i][j] = static_cast<float>(a[i][j + 4]);
    return r;
}

}  // namespace tessaly::scene
