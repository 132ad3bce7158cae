/*
 * Pins down the small value types beneath the geometry code: vectors, frames, transforms and
 * tessellation tolerances. The tests feed them ordinary numbers along with NaN, signed zeros,
 * zero-length vectors and singular matrices, and compare with results worked out by hand. Each
 * test builds its own values, so order does not matter. ExpectNear compares vectors within a
 * tolerance; EXPECT_EQ on these types goes through their own equality, which differs from plain
 * double comparison for NaN.
 */
#include <gtest/gtest.h>

#include "BrepTestSupport.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_set>

#include "brep/Frame3D.h"
#include "brep/TessellationTolerance.h"
#include "brep/Transform3D.h"
#include "brep/Vector2D.h"
#include "brep/Vector3D.h"

using namespace tessaly::brep;
using tessaly::brep::testing::ExpectNear;

namespace {
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(VectorTests, TextFormHasAtMostSixDecimalsWithoutTrailingZeros) {
    EXPECT_EQ("(1.5, -0.333333)", Vector2D(1.5, -1.0 / 3).ToString());
    EXPECT_EQ("(1, 0, -2.25)", Vector3D(1, 0, -2.25).ToString());
    EXPECT_EQ("(0.333333, 0, -2)", Vector3D(1.0 / 3, 0, -2).ToString());
    // -1e-9 rounds to zero at six decimals and must lose its minus sign, while 1e6 is written out
    // without an exponent.
    EXPECT_EQ("(0, 1000000, NaN)", Vector3D(-1e-9, 1e6, NaN).ToString());
}

TEST(VectorTests, EqualityTreatsNaNAsEqualAndSignedZerosAsEqual) {
    EXPECT_EQ(Vector3D(NaN, 0.0, 1), Vector3D(NaN, -0.0, 1));
    EXPECT_NE(Vector3D(NaN, 0, 1), Vector3D(NaN, 0, 2));
    EXPECT_EQ(Vector2D(-0.0, NaN), Vector2D(0.0, NaN));
    // Equal values must hash alike, or an unordered_set would keep both. NaN and -NaN can differ
    // in their sign bit, as 0.0 and -0.0 do, so hashing the raw bits would not do.
    EXPECT_EQ(Vector3D(NaN, 0.0, 1).Hash(), Vector3D(-NaN, -0.0, 1).Hash());
    EXPECT_EQ(Vector2D(-0.0, NaN).Hash(), Vector2D(0.0, NaN).Hash());
    std::unordered_set<Vector3D> set{{1, 2, 3}, {1, 2, 3}, {NaN, 0, 0}, {NaN, -0.0, 0}};
    EXPECT_EQ(2u, set.size());
}

TEST(VectorTests, NormalizedAndAnyPerpendicular) {
    // A zero vector has no direction and comes back as zero instead of NaN.
    EXPECT_EQ(Vector3D(), Vector3D().Normalized());
    ExpectNear({0.6, 0.8, 0}, Vector3D(3, 4, 0).Normalized());
    // The exact direction matters, not just the right angle: Frame3D shows the same choices when
    // its reference is unusable, as the frame cases for axes X and Z expect.
    struct Case {
        Vector3D input, expected;
    } cases[] = {{{1, 0, 0}, {0, 0, 1}}, {{0, 0, 1}, {0, 1, 0}}, {{0, 0, 0}, {0, 0, 0}}};
    for (const auto& c : cases) ExpectNear(c.expected, c.input.AnyPerpendicular());
    for (Vector3D v : {Vector3D(0.3, -2, 5), Vector3D(-7, 0.1, 0), Vector3D(0, 1e-3, 0)}) {
        Vector3D p = v.AnyPerpendicular();
        EXPECT_NEAR(1, p.Length(), 1e-12);
        EXPECT_NEAR(0, Vector3D::Dot(v, p), 1e-12);
    }
    ExpectNear({0, 0, 1}, Vector3D::Cross({1, 0, 0}, {0, 1, 0}));
    // Division by zero follows floating-point rules and gives infinity; nothing is thrown.
    EXPECT_TRUE(std::isinf((Vector3D(1, 0, 0) / 0.0).X));
}

TEST(FrameTests, ConstructionCases) {
    // The rows cover, in order: a zero axis, replaced by +Z; a reference parallel to the axis; a
    // slanted reference, where (1, 1, 7) loses its part along Z and (1, 1, 0) is normalized; and a
    // zero reference. Y is Z cross X throughout.
    struct Case {
        Vector3D axis, reference, x, y, z;
    } cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0, 0, 1}, {0, 0, 5}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
        {{0, 0, 2}, {1, 1, 7}, {std::sqrt(0.5), std::sqrt(0.5), 0}, {-std::sqrt(0.5), std::sqrt(0.5), 0}, {0, 0, 1}},
        {{1, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, -1, 0}, {1, 0, 0}},
    };
    for (const auto& c : cases) {
        Frame3D frame({1, 2, 3}, c.axis, c.reference);
        ExpectNear(c.x, frame.X);
        ExpectNear(c.y, frame.Y);
        ExpectNear(c.z, frame.Z);
    }
    Frame3D frame({1, 2, 3}, {0, 0, 1}, {1, 0, 0});
    EXPECT_EQ("origin (1, 2, 3) z (0, 0, 1) x (1, 0, 0)", frame.ToString());
    Vector3D p = frame.ToWorld(0.5, -2, 4);
    ExpectNear({0.5, -2, 4}, frame.ToLocal(p));
    ExpectNear(p, frame.ToTransform().Apply({0.5, -2, 4}));
}

TEST(FrameTests, TransformedReportsScaleOrNone) {
    Frame3D frame({1, 0, 0}, {0, 0, 1}, {1, 0, 0});
    double scale = 0;
    // The scale comes back through the second argument and the frame's axes stay unit length; only
    // the origin moves, from (1, 0, 0) to (2, 0, 0).
    auto scaled = frame.Transformed(Transform3D::Scale(2), scale);
    ASSERT_TRUE(scaled);
    EXPECT_DOUBLE_EQ(2, scale);
    EXPECT_NEAR(1, scaled->X.Length(), 1e-15);
    ExpectNear({2, 0, 0}, scaled->Origin);

    // The constructor takes the images of X, Y and Z, then the translation. Here X keeps length 1
    // and Y becomes 2, so no single scale describes the result and none is returned.
    Transform3D stretchY({1, 0, 0}, {0, 2, 0}, {0, 0, 1}, {});
    EXPECT_FALSE(frame.Transformed(stretchY, scale));

    double c = std::cos(0.3), s = std::sin(0.3);
    Transform3D rotation({c, s, 0}, {-s, c, 0}, {0, 0, 1}, {5, 0, 0});
    auto rotated = frame.Transformed(rotation, scale);
    ASSERT_TRUE(rotated);
    EXPECT_NEAR(1, scale, 1e-15);

    // A mirror keeps a right-handed frame whose Z points against the mirrored old Z.
    Transform3D mirror({1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {});
    // The mirror leaves X and Y alone, and their cross product is (0, 0, 1), although the old Z
    // itself maps to (0, 0, -1).
    auto mirrored = frame.Transformed(mirror, scale);
    ASSERT_TRUE(mirrored);
    ExpectNear({0, 0, 1}, mirrored->Z);

    Transform3D nan({NaN, 0, 0}, {0, 1, 0}, {0, 0, 1}, {});
    EXPECT_FALSE(frame.Transformed(nan, scale));
}

TEST(TransformTests, CompositionInverseAndTests) {
    // Swaps axes, scales unevenly and shifts, so a wrong order of multiplication cannot pass
    // unnoticed. In a * b, b is applied first.
    Transform3D a({0, 1, 0}, {-2, 0, 0}, {0, 0, 0.5}, {1, 2, 3});
    Transform3D b({1, 0, 0}, {0, 0, 1}, {0, -1, 0}, {-4, 0, 1});
    Vector3D p{0.3, -1.2, 7};
    ExpectNear(a.Apply(b.Apply(p)), (a * b).Apply(p));
    auto inverse = a.TryInverse();
    ASSERT_TRUE(inverse);
    for (Vector3D q : {p, Vector3D(100, -3, 0), Vector3D()}) ExpectNear(q, (a * *inverse).Apply(q), 1e-12);
    EXPECT_EQ(Transform3D::Scale(6), Transform3D::Scale(2) * Transform3D::Scale(3));

    // Singular and non-finite transforms have no inverse; callers can tell.
    Transform3D singular({1, 0, 0}, {2, 0, 0}, {0, 0, 1}, {1, 1, 1});
    // The image of Y is twice the image of X, so the determinant is 0.
    EXPECT_FALSE(singular.TryInverse());
    // Inverse falls back to the identity, which looks like a valid answer; code that must notice
    // the failure needs TryInverse.
    EXPECT_TRUE(singular.Inverse().IsIdentity());
    EXPECT_FALSE(Transform3D({NaN, 0, 0}, {0, 1, 0}, {0, 0, 1}, {}).TryInverse());

    EXPECT_TRUE(Transform3D().IsIdentity());
    EXPECT_FALSE(Transform3D({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, NaN}).IsIdentity());
    EXPECT_TRUE(Transform3D::Scale(1).IsRigid());
    EXPECT_FALSE(Transform3D::Scale(1.0001).IsRigid());
    double c = std::cos(1.0), s = std::sin(1.0);
    Transform3D rotation({c, s, 0}, {-s, c, 0}, {0, 0, 1}, {3, 2, 1});
    EXPECT_TRUE(rotation.IsRigid());
    // A mirror keeps all lengths but reverses handedness, so it is not rigid.
    EXPECT_FALSE((Transform3D({1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {}) * rotation).IsRigid());

    // The matrix is laid out for row vectors: row 1 holds the image of Y, hence -s at [1][0], and
    // row 3 holds the translation.
    auto m = rotation.ToMatrix4x4();
    EXPECT_FLOAT_EQ(static_cast<float>(c), m.M[0][0]);
    EXPECT_FLOAT_EQ(static_cast<float>(-s), m.M[1][0]);
    EXPECT_FLOAT_EQ(3.0f, m.M[3][0]);
    EXPECT_FLOAT_EQ(1.0f, m.M[3][3]);
    // The exchange form must keep doubles: 1e300 does not fit a float, and 0.1 would change its
    // value.
    auto exchange = Vector3D(1e300, -2, 0.1).ToExchange();
    EXPECT_EQ(1e300, exchange.X);
    EXPECT_EQ(0.1, exchange.Z);
    EXPECT_EQ(Transform3D(), Transform3D::Identity());
    EXPECT_EQ(Transform3D({NaN, 0, 0}, {}, {}, {}).Hash(), Transform3D({NaN, -0.0, 0}, {}, {}, {}).Hash());
}

TEST(TessellationToleranceTests, ForSizeAndText) {
    // The chord is a ten-thousandth of the size: 250 gives 0.025. Zero, negative, non-finite and
    // vanishingly small sizes get 0.01 instead.
    struct Case {
        double size, chord;
    } cases[] = {{0, 0.01}, {NaN, 0.01}, {Inf, 0.01}, {-5, 0.01}, {250, 0.025}, {4.9e-16, 0.01}, {1e-3, 1e-7}};
    for (const auto& c : cases) {
        auto t = TessellationTolerance::ForSize(c.size);
        EXPECT_DOUBLE_EQ(c.chord, t.Chord) << c.size;
        EXPECT_DOUBLE_EQ(0.2617993877991494, t.Angle);
    }
    EXPECT_EQ("TessellationTolerance { Chord = 0.01, Angle = 0.2617993877991494 }",
              TessellationTolerance::ForSize(0).ToString());
    EXPECT_EQ("TessellationTolerance { Chord = 1E-05, Angle = NaN }", (TessellationTolerance{1e-5, NaN}).ToString());
    EXPECT_EQ((TessellationTolerance{NaN, 1}), (TessellationTolerance{NaN, 1}));
    EXPECT_NE((TessellationTolerance{0.1, 1}), (TessellationTolerance{0.1, 2}));
}

TEST(TessellationToleranceTests, AngleStepCases) {
    const double deg15 = 0.2617993877991494, deg30 = 0.5235987755982988;
    // The step is the smaller of the angle and 2 * acos(1 - chord / radius), but at least 0.001.
    // Chord 0.01 on radius 1 gives 2 * acos(0.99), about 0.2831, which exceeds 15 degrees (0.2618)
    // but not 30 (0.5236). A NaN radius leaves the angle in charge, and a NaN angle yields the
    // minimum.
    struct Case {
        double chord, angle, radius, expected;
    } cases[] = {
        {0.01, deg15, 0.01, deg15},             // radius equal to the chord
        {0.01, deg15, 1, deg15},                // chord allows 0.2831, angle limits
        {0.01, deg30, 1, 2 * std::acos(0.99)},  // chord limits
        {1e-12, deg15, 1e6, 0.001},             // never below the minimum step
        {0.01, 0.0001, 1, 0.001},               // a tiny angle is clamped, not an error
        {0.01, 0, 0.001, 0.001},                // also where the radius is within the chord
        {0.01, NaN, 1, 0.001},
        {0.01, deg15, NaN, deg15},
    };
    for (const auto& c : cases) {
        TessellationTolerance t{c.chord, c.angle};
        EXPECT_NEAR(c.expected, t.AngleStep(c.radius), 1e-12) << c.chord << " " << c.angle << " " << c.radius;
    }
}
