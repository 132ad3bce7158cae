/*
 * Places an orbit camera around a target and derives its eye point and projection matrix from a
 * few public fields. ForBounds sets a starting distance from a box's bounding sphere, and Orbit
 * and LookFrom then change the angles. Distance sets how much of the world is visible, while
 * EyeDistance, never below MinimumEyeDistance, sets where the eye stands. Eye, Projection and
 * WorldPerPixel must agree on that split, or picking and zooming would drift from the picture.
 */
#include "scene/presentation/Mesh3DCamera.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/Exceptions.h"
#include "scene/model/MeshScene.h"

namespace tessaly::scene {

namespace {
constexpr float SmallestPositive = 1.4e-45f;
constexpr float Pi = 3.1415927f;
// Keeps the far plane finite: the larger one, 6 * e + 1, reaches only about 0.375 of the float
// maximum here.
constexpr float LargestEyeDistance = std::numeric_limits<float>::max() / 16;

// Clamped at both ends: a single-point box still gives a radius above zero, and a huge one stays
// within float range.
float Radius(const Bounds3& bounds) {
    return std::max(static_cast<float>(std::min(Mesh3DCamera::RadiusOf(bounds), Mesh3DCamera::LargestRadius)),
                    SmallestPositive);
}

std::string BoolText(bool value) {
    return value ? "True" : "False";
}
}  // namespace

std::string MeshOrbitOptions::ToString() const {
    char speed[32];
    std::snprintf(speed, sizeof speed, "%.9g", static_cast<double>(Speed));
    return "MeshOrbitOptions { TurnCamera = " + BoolText(TurnCamera) + ", AroundPointer = " + BoolText(AroundPointer) +
           ", Speed = " + speed + " }";
}

Matrix4x4 Mesh3DCamera::Orientation() const {
    return Matrix4x4::CreateRotationX(Pitch) * Matrix4x4::CreateRotationY(Yaw);
}

// The direction is the third row of Orientation written out, so the two must change together. A
// negative pitch raises the eye: -0.35 gives Y = +0.34.
Vector3 Mesh3DCamera::Eye() const {
    float cp = std::cos(Pitch);
    Vector3 toEye{cp * std::sin(Yaw), -std::sin(Pitch), cp * std::cos(Yaw)};
    return Target + toEye * EyeDistance();
}

double Mesh3DCamera::RadiusOf(const Bounds3& bounds) {
    if (bounds.IsEmpty()) return 0;
    const double dx = static_cast<double>(bounds.Max.X) - bounds.Min.X;
    const double dy = static_cast<double>(bounds.Max.Y) - bounds.Min.Y;
    const double dz = static_cast<double>(bounds.Max.Z) - bounds.Min.Z;
    return 0.5 * std::sqrt(dx * dx + dy * dy + dz * dz);
}

Mesh3DCamera Mesh3DCamera::ForScene(const MeshScene* scene) {
    if (scene == nullptr) throw ArgumentNullError("scene");
    return ForBounds(scene->Bounds());
}

// An empty box keeps the default camera. With the default field of view, radius 1 gives a Distance
// of about 3.21 (1 / sin 0.35 * 1.1) and a minimum eye distance of 1.5.
Mesh3DCamera Mesh3DCamera::ForBounds(const Bounds3& bounds) {
    Mesh3DCamera camera;
    if (bounds.IsEmpty()) return camera;
    camera.Target = bounds.Center();
    float r = Radius(bounds);
    camera.Distance = r / std::sin(camera.FieldOfView / 2) * 1.1f;
    camera.MinimumEyeDistance = r * 1.5f;
    return camera;
}

float Mesh3DCamera::FitDistance(const Bounds3& bounds, float aspect, MeshFitMode mode) const {
    if (bounds.IsEmpty()) return Distance;
    float r = Radius(bounds);
    float vertical = r / std::sin(FieldOfView / 2);
    // Half the horizontal angle follows from the vertical one and the aspect. At aspect 2 this is
    // about 1.70 r against 2.92 r vertically, so Both takes the vertical; at aspect 0.5 it is 5.57
    // r and the horizontal wins.
    float horizontal = r / std::sin(std::atan(std::tan(FieldOfView / 2) * std::max(0.1f, aspect)));
    float fit = mode == MeshFitMode::Width    ? horizontal
                : mode == MeshFitMode::Height ? vertical
                                              : std::max(horizontal, vertical);
    return fit * 1.1f;
}

// Measured at the target's depth. Uses Distance, not EyeDistance, because Projection keeps the
// visible height there tied to Distance.
float Mesh3DCamera::WorldPerPixel(float pixels) const {
    return std::tan(FieldOfView / 2) * 2 * Distance / std::max(1.0f, pixels);
}

Matrix4x4 Mesh3DCamera::Projection(float aspect) const {
    aspect = std::max(aspect, 0.1f);
    float e = std::min(EyeDistance(), LargestEyeDistance);
    Matrix4x4 m;
    m.M[0][0] = m.M[1][1] = m.M[2][2] = m.M[3][3] = 0;
    if (Orthographic) {
        float h = std::tan(FieldOfView / 2) * 2 * Distance;
        float nearPlane = std::max(0.001f, 0.001f * e);
        float farPlane = 2 * e + 1;
        m.M[0][0] = 2 / (aspect * h);
        m.M[1][1] = 2 / h;
        m.M[2][2] = 1 / (nearPlane - farPlane);
        m.M[3][2] = nearPlane / (nearPlane - farPlane);
        m.M[3][3] = 1;
        return m;
    }
    // Once the eye stops at its minimum, zooming in narrows the lens instead, keeping tan(fov / 2)
    // * e equal to tan(FieldOfView / 2) * Distance. With Distance 1 and e 3, a field of 0.7
    // becomes about 0.24.
    float fov = e > Distance ? 2 * std::atan(std::tan(FieldOfView / 2) * Distance / e) : FieldOfView;
    float nearPlane = std::max(0.001f, 0.01f * e);
    float farPlane = 6 * e + 1;
    // Phrased as a negated range so that NaN is rejected too.
    if (!(fov > 0 && fov < Pi)) throw ArgumentOutOfRangeError("fieldOfView");
    if (!(nearPlane > 0) || !(farPlane > 0) || !(nearPlane < farPlane) || !std::isfinite(farPlane)) {
        throw ArgumentOutOfRangeError("nearPlaneDistance");
    }
    float yScale = 1 / std::tan(fov / 2);
    m.M[1][1] = yScale;
    m.M[0][0] = yScale / aspect;
    m.M[2][2] = farPlane / (nearPlane - farPlane);
    m.M[2][3] = -1;
    // The ratio first: near times far overflows for the eye distances of huge models.
    m.M[3][2] = nearPlane * (farPlane / (nearPlane - farPlane));
    return m;
}

void Mesh3DCamera::Orbit(float dx, float dy, const MeshOrbitOptions& options, std::optional<Vector3> pivot) {
    float speed = std::isnan(options.Speed) ? 1.0f : std::clamp(options.Speed, 0.25f, 4.0f);
    float k = 0.01f * speed;
    if (!options.TurnCamera) k = -k;
    // Must be taken before the angles change, since the turn below is the difference between the
    // old and new orientation.
    Matrix4x4 before = Orientation();
    Yaw += dx * k;
    Pitch = std::clamp(Pitch + dy * k, -1.45f, 1.45f);
    if (!pivot) return;
    auto inverse = before.Inverted();
    if (!inverse) return;
    // Undoes the old orientation and applies the new, already clamped one, so the pivot keeps its
    // place in the view even when the pitch hits its limit.
    Matrix4x4 turn = *inverse * Orientation();
    Target = *pivot + turn.TransformVector(Target - *pivot);
}

// Inverts the direction used by Eye; a zero or NaN length leaves the camera unchanged. Straight up
// gives a pitch of -1.57, outside Orbit's limit, so the next Orbit pulls it back to -1.45 or
// beyond.
void Mesh3DCamera::LookFrom(Vector3 direction) {
    float length = direction.Length();
    if (!(length >= SmallestPositive)) return;
    Vector3 d = direction * (1.0f / length);
    Yaw = std::atan2(d.X, d.Z);
    Pitch = -std::asin(std::clamp(d.Y, -1.0f, 1.0f));
}

Mesh3DCamera Mesh3DCamera::StraightOn(MeshViewKind kind, float distance, float radius) const {
    Mesh3DCamera camera;
    camera.Target = Target;
    camera.FieldOfView = FieldOfView;
    camera.Distance = distance;
    camera.Yaw = kind == MeshViewKind::Side ? 1.5707964f : kind == MeshViewKind::Back ? Pi : 0.0f;
    camera.Pitch = 0;
    camera.Orthographic = true;
    // Keeps the eye outside a sphere of this radius around the target at any zoom; the
    // orthographic scale depends on Distance alone.
    camera.MinimumEyeDistance = std::max(radius, SmallestPositive) * 3;
    return camera;
}

}  // namespace tessaly::scene
