#pragma once
// A soft contact shadow: the (possibly exploded) model's coverage projected along a fixed light
// onto the floor at its lowest point, faded by height and blurred; 256 x 256 coverage bytes.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "scene/model/MeshScene.h"
#include "scene/presentation/MeshPieces.h"

namespace tessaly::scene {

struct GroundShadowMovement {
    const std::vector<Vector3>* PerVertex = nullptr;  // none, or the node's piece offsets
    float Explode = 0;
    Vector3 PartShift;
};

class GroundShadowMap {
public:
    static constexpr int Resolution = 256;
    // Unit direction of (0.32, 0.52, -0.1): from the model towards the light.
    static constexpr Vector3 Light{0.51720655f, 0.8404606f, -0.16162705f};

    std::vector<std::uint8_t> Pixels;  // rows follow world z, columns world x
    float Size = 0;
    Vector3 Origin;

    // Null scene is an argument error naming "scene". explode is already scaled by the reach.
    static std::shared_ptr<GroundShadowMap> Create(const MeshScene* scene, Vector3 light, float explode,
                                                   const MeshPieces* pieces);

    static GroundShadowMovement MovementOf(const MeshScene& scene, std::size_t node, float explode,
                                           const std::vector<Vector3>* offsets, const MeshPieces* pieces);
    // The box of the shadowed (triangle) nodes moved by explode, or of every node with points
    // when shadowedOnly is false; the scene's own box when that holds nothing.
    static Bounds3 ExplodedBounds(const MeshScene& scene, float explode, const std::vector<Vector3>* offsets,
                                  const MeshPieces* pieces, bool shadowedOnly = true);
    static void Fill(std::span<float> coverage, Vector2 a, Vector2 b, Vector2 c, float value);
    static void Blur(std::span<float> coverage, int radius);
    static void BoxBlur(std::span<const float> source, std::span<float> target, int radius, bool horizontal);
};

}  // namespace tessaly::scene
