#pragma once
// An automatic presentation of a model: a planned list of poses, answered for any time.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scene/model/MeshScene.h"
#include "scene/model/Vector.h"

namespace tessaly::scene {

class Mesh3DCamera;
class MeshPieces;

struct MeshShowcasePose {
    float Yaw = 0;
    float Pitch = 0;
    float Zoom = 1;
    Vector3 Target;
    float Explode = 0;
    std::int32_t Part = -1;
    double Seconds = 0;
    double Hold = 0;
    friend bool operator==(const MeshShowcasePose&, const MeshShowcasePose&) = default;
    std::string ToString() const;
};

class MeshShowcase {
public:
    using PartCentreFunction = std::function<Vector3(std::int32_t part, float explode)>;

    // Longest time step taken at once; a larger jump (resume from sleep) restarts the current pose.
    static constexpr double MaximumStep = 3600;

    MeshShowcase(std::shared_ptr<const MeshScene> scene, PartCentreFunction partCentre, bool allowExplode,
                 const MeshShowcasePose& startPose, double startTime);

    // A showcase that starts from the current view at time 0: the camera's turn and target, its
    // zoom against the fitted distance, and the explode amount. It may explode a scene of two or
    // more parts, or one whose pieces (may be null) number more than one.
    static std::unique_ptr<MeshShowcase> FromView(std::shared_ptr<const MeshScene> scene, PartCentreFunction partCentre,
                                                  const MeshPieces* pieces, const Mesh3DCamera& camera,
                                                  float fittedDistance, float explode);
    MeshShowcasePose At(double time);
    static float NextFacing(float angle, float base);

    const std::vector<MeshShowcasePose>& Poses() const { return poses_; }
    std::vector<MeshShowcasePose> Plan(float yaw0) const;

private:
    std::shared_ptr<const MeshScene> scene_;
    PartCentreFunction partCentre_;
    bool allowExplode_;
    std::vector<MeshShowcasePose> poses_;
    double travelStart_;
    std::size_t index_ = 0;
    MeshShowcasePose previous_;
};

}  // namespace tessaly::scene
