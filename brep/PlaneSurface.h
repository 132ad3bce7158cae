/*
 * Describes a plane by a fixed frame whose X and Y axes carry u and v, so that evaluation and
 * projection are plain changes of coordinates between the frame and the world.
 */
#pragma once
#include "brep/BrepSurface.h"
#include "brep/Frame3D.h"

namespace tessaly::brep {

// u along the frame's X, v along its Y.
class PlaneSurface final : public BrepSurface {
public:
    explicit PlaneSurface(const Frame3D& frame) : Frame(frame) {}

    const Frame3D Frame;

    Vector3D Evaluate(double u, double v) const override { return Frame.ToWorld(u, v, 0); }
    Vector2D Project(const Vector3D& point, std::optional<Vector2D> hint) const override;
    bool IsPlanar() const override { return true; }
    void Derivatives(double u, double v, Vector3D& du, Vector3D& dv) const override;
    Vector2D GridStep(const TessellationTolerance& tolerance, Vector2D min, Vector2D max) const override;
    // One unit of u or v is one unit of length, which relies on unit frame axes.
    Vector2D Metric(Vector2D uv) const override { return {1, 1}; }
    const char* TypeName() const override { return "PlaneSurface"; }
};

}  // namespace tessaly::brep
