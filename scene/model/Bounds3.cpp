#include "scene/model/Bounds3.h"

namespace tessaly::scene {

Bounds3 Bounds3::Union(const Bounds3& a, const Bounds3& b) {
    if (b.IsEmpty()) return a;
    if (a.IsEmpty()) return b;
    return {Vector3::Min(a.Min, b.Min), Vector3::Max(a.Max, b.Max)};
}

Bounds3 Bounds3::Transform(const Matrix4x4& m) const {
    if (IsEmpty()) return *this;
    if (!IsFinite()) {
        // Infinite corners would turn into NaN and drop out: what is infinite stays so.
        const float infinity = std::numeric_limits<float>::infinity();
        return {{-infinity, -infinity, -infinity}, {infinity, infinity, infinity}};
    }
    Bounds3 result;
    for (int k = 0; k < 8; ++k) result.Include(m.TransformPoint(Corner(k)));
    return result;
}

}  // namespace tessaly::scene
