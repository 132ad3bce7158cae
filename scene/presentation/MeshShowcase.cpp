/*
 * Plans a tour of camera poses around a scene and plays it back for a given time. Plan derives the
 * poses from the scene's proportions and parts, with yaw growing from pose to pose so the view
 * keeps turning one way. At is stateful: it steps through the list as time passes, blends from the
 * previous pose to the current one, and plans a new round from the last yaw when the list runs
 * out. FromView makes the current camera view the starting pose.
 */
#include "scene/presentation/MeshShowcase.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "scene/presentation/Mesh3DCamera.h"
#include "scene/presentation/MeshPieces.h"

#include "platform/Exceptions.h"

namespace tessaly::scene {

namespace {
constexpr float Pi = 3.1415927f;
constexpr float SmallestPositive = 1.4e-45f;

std::string Number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}
float Lerp(float a, float b, float t) {
    return a + (b - a) * t;
}
}  // namespace

std::string MeshShowcasePose::ToString() const {
    return "MeshShowcasePose { Yaw = " + Number(Yaw) + ", Pitch = " + Number(Pitch) + ", Zoom = " + Number(Zoom) +
           ", Target = <" + Number(Target.X) + ", " + Number(Target.Y) + ", " + Number(Target.Z) +
           ">, Explode = " + Number(Explode) + ", Part = " + std::to_string(Part) + ", Seconds = " + Number(Seconds) +
           ", Hold = " + Number(Hold) + " }";
}

MeshShowcase::MeshShowcase(std::shared_ptr<const MeshScene> scene, PartCentreFunction partCentre, bool allowExplode,
                           const MeshShowcasePose& startPose, double startTime)
    : scene_(std::move(scene)),
      partCentre_(std::move(partCentre)),
      allowExplode_(allowExplode),
      travelStart_(std::isfinite(startTime) ? startTime : 0),
      previous_(startPose) {
    // Both checks must come before Plan, which dereferences the scene and may call partCentre.
    if (!scene_) throw ArgumentNullError("scene");
    if (!partCentre_) throw ArgumentNullError("partCentre");
    poses_ = Plan(startPose.Yaw);
}

// Rounds the angle up to the next half turn counted from base, then adds 0.25. For angle 4 and
// base 0, 4 / Pi is 1.27, so the result is 2 * Pi + 0.25, about 6.53.
float MeshShowcase::NextFacing(float angle, float base) {
    return std::ceil((angle - base) / Pi) * Pi + base + 0.25f;
}

std::vector<MeshShowcasePose> MeshShowcase::Plan(float yaw0) const {
    const Bounds3& bounds = scene_->Bounds();
    Vector3 s = bounds.Size();
    Vector3 c = bounds.Center();
    float y = yaw0;
    std::vector<MeshShowcasePose> poses;
    auto pose = [&](float yaw, float pitch, float zoom, Vector3 target, float explode, std::int32_t part,
                    double seconds, double hold) {
        poses.push_back({yaw, pitch, zoom, target, explode, part, seconds, hold});
    };

    float tallness = s.Y / std::max(std::max(s.X, s.Z), SmallestPositive);
    // Flat scenes get the steepest pitch value and tall ones the slightest. A box of 10 x 2 x 8
    // has tallness 0.2 and gets -0.6.
    float u = tallness < 0.3f ? -0.6f : tallness > 1.6f ? -0.12f : -0.38f;

    y += Pi;
    pose(y, u, 1, c, 0, -1, 9, 0);
    y += Pi;
    pose(y, u, 1, c, 0, -1, 9, 0.5);

    bool longZ = s.Z > s.X;
    float length = longZ ? s.Z : s.X;
    float breadth = std::max(s.Y, longZ ? s.X : s.Z);
    // An elongated scene gets a pass along its longer horizontal axis. For 10 x 2 x 3 the ratio is
    // 10 / 3 = 3.3, so the target moves from 3 before the centre to 3 beyond it along X.
    if (length / std::max(breadth, SmallestPositive) > 2.2f) {
        Vector3 axis = longZ ? Vector3{0, 0, 1} : Vector3{1, 0, 0};
        y = NextFacing(y, longZ ? 1.5707964f : 0.0f);
        pose(y, -0.25f, 2, c - axis * (0.3f * length), 0, -1, 4, 0.5);
        pose(y, -0.25f, 2, c + axis * (0.3f * length), 0, -1, 7, 0.5);
        y += 0.6f;
        pose(y, u, 1, c, 0, -1, 4, 0.5);
    }

    if (allowExplode_) {
        y += 0.8f;
        pose(y, u - 0.15f, 0.7f, c, 0.6f, -1, 5, 1);
        const auto& parts = scene_->Parts();
        if (parts.size() >= 2) {
            float sceneDiagonal = s.Length();
            std::vector<std::pair<float, std::int32_t>> candidates;
            for (std::size_t i = 0; i < parts.size(); ++i) {
                if (parts[i].Bounds.IsEmpty()) continue;
                float diagonal = parts[i].Bounds.Size().Length();
                // Small parts get no pose of their own: with a scene diagonal of 100, a part needs
                // at least 8.
                if (diagonal >= 0.08f * sceneDiagonal) candidates.emplace_back(diagonal, static_cast<std::int32_t>(i));
            }
            // The stable sort keeps parts of equal size in index order, so the plan is repeatable.
            std::stable_sort(candidates.begin(), candidates.end(),
                             [](const auto& a, const auto& b) { return a.first > b.first; });
            if (candidates.size() > 5) candidates.resize(5);
            for (const auto& [diagonal, part] : candidates) {
                // The centre is asked for at the same explode amount the pose uses, so that it
                // fits the displaced part. The target then goes only 40% of the way towards it.
                Vector3 p = partCentre_(part, 0.6f);
                y += 0.35f;
                pose(y, u, 0.85f, c * 0.6f + p * 0.4f, 0.6f, part, 2.5, 1.5);
            }
        }
        y += 0.6f;
        pose(y, u, 1, c, 0, -1, 5, 1);
    }

    y += 0.9f;
    pose(y, u - 0.2f, 1.6f, c, 0, -1, 5, 1.5);
    // The extra turn need not be kept in y, because the next plan starts from the yaw of this last
    // pose.
    pose(y + 1.4f, u, 1, c, 0, -1, 4, 1);
    return poses;
}

MeshShowcasePose MeshShowcase::At(double time) {
    if (!std::isfinite(time)) time = travelStart_;
    // A long jump restarts the current pose instead of stepping through every pose in between.
    if (time - travelStart_ > MaximumStep) travelStart_ = time;
    // Time running backwards also restarts the current pose, so e is never negative.
    if (time < travelStart_) travelStart_ = time;
    double e = time - travelStart_;
    // Ends because each planned pose lasts longer than zero seconds. For spans of 9 and 9.5, e =
    // 20 drops to 11 and then to 1.5 within the third pose.
    for (;;) {
        const MeshShowcasePose& pose = poses_[index_];
        double span = pose.Seconds + pose.Hold;
        if (e < span) break;
        // Copied before the list may be replaced, since pose refers into it.
        previous_ = pose;
        travelStart_ += span;
        if (++index_ >= poses_.size()) {
            poses_ = Plan(previous_.Yaw);
            index_ = 0;
        }
        e = time - travelStart_;
    }
    const MeshShowcasePose& pose = poses_[index_];
    // During the hold the pose is returned unblended.
    if (e >= pose.Seconds) return pose;
    auto v = static_cast<float>(e / pose.Seconds);
    // Eases in and out: a quarter of the way in time gives 0.156 of the way in movement. Part,
    // Seconds and Hold are not blended and switch at once.
    v = v * v * (3 - 2 * v);
    MeshShowcasePose blended = pose;
    blended.Yaw = Lerp(previous_.Yaw, pose.Yaw, v);
    blended.Pitch = Lerp(previous_.Pitch, pose.Pitch, v);
    blended.Zoom = Lerp(previous_.Zoom, pose.Zoom, v);
    blended.Target = previous_.Target + (pose.Target - previous_.Target) * v;
    blended.Explode = Lerp(previous_.Explode, pose.Explode, v);
    return blended;
}

std::unique_ptr<MeshShowcase> MeshShowcase::FromView(std::shared_ptr<const MeshScene> scene,
                                                     PartCentreFunction partCentre, const MeshPieces* pieces,
                                                     const Mesh3DCamera& camera, float fittedDistance, float explode) {
    if (!scene) throw ArgumentNullError("scene");
    MeshShowcasePose start;
    start.Yaw = camera.Yaw;
    start.Pitch = camera.Pitch;
    // Zoom is relative to the fitted distance: fitted 10 and camera distance 5 give 2. The lower
    // bound avoids a division by zero.
    start.Zoom = fittedDistance / std::max(camera.Distance, std::numeric_limits<float>::min());
    start.Target = camera.Target;
    start.Explode = explode;
    start.Part = -1;
    // The parts are ensured before they are counted here and before the constructor plans from
    // them.
    scene->EnsureParts();
    const bool allowExplode = scene->Parts().size() >= 2 || (pieces != nullptr && pieces->PieceCount > 1);
    return std::make_unique<MeshShowcase>(std::move(scene), std::move(partCentre), allowExplode, start, 0.0);
}

}  // namespace tessaly::scene
