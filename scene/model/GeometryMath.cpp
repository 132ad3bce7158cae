/*
 * Derives normals from triangle cross products, either summed over the triangles that share a
 * vertex or, without indices, one flat normal for each triple of positions.
 */
#include "scene/model/GeometryMath.h"

namespace tessaly::scene {

namespace {
constexpr Vector3 Fallback{0, 1, 0};

// A NaN length fails the first test and an infinite one the second, so both give the fallback, as
// zero does.
Vector3 Normalized(Vector3 v) {
    float length = v.Length();
    return length > 0 && std::isfinite(length) ? v * (1.0f / length) : Fallback;
}
}  // namespace

std::vector<Vector3> GeometryMath::ComputeNormals(std::span<const Vector3> positions,
                                                  std::span<const std::int32_t> indices) {
    std::vector<Vector3> normals(positions.size());
    const auto count = static_cast<std::int64_t>(positions.size());
    if (!indices.empty()) {
        for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
            std::int32_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
            if (a < 0 || b < 0 || c < 0 || a >= count || b >= count || c >= count) continue;
            // Left unnormalized on purpose: its length is twice the triangle's area, so
            // perpendicular edges of 2 and 3 add a vector of length 6 and larger triangles weigh
            // more.
            Vector3 n = Vector3::Cross(positions[b] - positions[a], positions[c] - positions[a]);
            normals[a] += n;
            normals[b] += n;
            normals[c] += n;
        }
        // Vertices that no valid triangle touched are still zero here and become (0, 1, 0).
        for (auto& n : normals) n = Normalized(n);
        return normals;
    }
    for (std::size_t i = 0; i + 2 < positions.size(); i += 3) {
        Vector3 n = Normalized(Vector3::Cross(positions[i + 1] - positions[i], positions[i + 2] - positions[i]));
        normals[i] = normals[i + 1] = normals[i + 2] = n;
    }
    return normals;
}

}  // namespace tessaly::scene
