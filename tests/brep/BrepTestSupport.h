#pragma once
// Helpers shared by the kernel's tests.
#include <gtest/gtest.h>

#include "brep/Vector3D.h"

namespace tessaly::brep::testing {

inline void ExpectNear(const Vector3D& expected, const Vector3D& actual, double tolerance = 1e-12) {
    EXPECT_NEAR(expected.X, actual.X, tolerance);
    EXPECT_NEAR(expected.Y, actual.Y, tolerance);
    EXPECT_NEAR(expected.Z, actual.Z, tolerance);
}

}  // namespace tessaly::brep::testing
