/*
 * Presents a base surface shifted along its normals while keeping the base's parameters. Only
 * Evaluate uses the distance; the other queries go to the base, which the constructor guarantees
 * is present.
 */
#pragma once
#include "brep/BrepSurface.h"

namespace tessaly::brep {

// The base surface moved along its normal by a distance.
class OffsetSurface final : public BrepSurface {
public:
    // A missing base surface is an argument-null error.
    OffsetSurface(BrepSurfacePtr baseSurface, double distance);

    const BrepSurfacePtr BaseSurface;
    const double Distance;

    Vector3D Evaluate(double u, double v) const override {
        return BaseSurface->Evaluate(u, v) + BaseSurface->Normal(u, v) * Distance;
    }
    Vector2D Project(const Vector3D& point, std::optional<Vector2D> hint) const override {
        // A point of the offset lies on the base's normal at the same u and v, so the base's
        // projection supplies the parameters.
        return BaseSurface->Project(point, hint);
    }
    double UPeriod() const override { return BaseSurface->UPeriod(); }
    double VPeriod() const override { return BaseSurface->VPeriod(); }
    bool IsPlanar() const override { return BaseSurface->IsPlanar(); }
    std::vector<double> SingularV() const override { return BaseSurface->SingularV(); }
    std::vector<double> SingularU() const override { return BaseSurface->SingularU(); }
    const char* TypeName() const override { return "OffsetSurface"; }
};

}  // namespace tessaly::brep
