#pragma once
// The orbit camera of every view: target, distance, yaw, pitch, field of view, projection kind.
#include <optional>
#include <string>

#include "scene/model/Bounds3.h"
#include "scene/model/Matrix4x4.h"
#include "scene/model/Vector.h"

namespace tessaly::scene {

class MeshScene;

enum class MeshFitMode : std::int32_t { Both = 0, Width = 1, Height = 2 };
enum class MeshViewKind : std::int32_t { Perspective = 0, Front = 1, Side = 2, Back = 3 };

struct MeshOrbitOptions {
    bool TurnCamera = false;
    bool AroundPointer = false;
    float Speed = 1;
    friend bool operator==(const MeshOrbitOptions&, const MeshOrbitOptions&) = default;
    std::string ToString() const;
};

class Mesh3DCamera {
public:
    float Distance = 100;
    float Yaw = 0.7f;
    float Pitch = -0.35f;
    float FieldOfView = 0.7f;
    float MinimumEyeDistance = 0;
    bool Orthographic = false;
    Vector3 Target;

    float EyeDistance() const { return Distance > MinimumEyeDistance ? Distance : MinimumEyeDistance; }
    // Rx(Pitch) x Ry(Yaw); its third row points from the target towards the eye.
    Matrix4x4 Orientation() const;
    Vector3 Eye() const;

    // Eye distances and clip planes are small multiples of a radius: up to this one they stay
    // finite in single precision. Larger boxes are framed as if they had this radius.
    static constexpr double LargestRadius = 3.40282347e38 / 32;
    // Half the diagonal, in double so that a box of huge but finite coordinates does not overflow.
    static double RadiusOf(const Bounds3& bounds);

    static Mesh3DCamera ForScene(const MeshScene* scene);
    static Mesh3DCamera ForBounds(const Bounds3& bounds);
    float FitDistance(const Bounds3& bounds, float aspect, MeshFitMode mode) const;
    float WorldPerPixel(float pixels) const;
    // Right-handed projection with depth 0..1, in the row-vector convention.
    Matrix4x4 Projection(float aspect) const;
    // Turns by pointer movement (pixels); with a pivot the target turns about it.
    void Orbit(float dx, float dy, const MeshOrbitOptions& options, std::optional<Vector3> pivot = std::nullopt);
    void LookFrom(Vector3 direction);
    Mesh3DCamera StraightOn(MeshViewKind kind, float distance, float radius) const;
};

}  // namespace tessaly::scene
