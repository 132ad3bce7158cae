#pragma once
#include <array>
#include <mutex>

#include "brep/BrepCurve.h"
#include "brep/BrepSurface.h"

namespace tessaly::brep {

// Straight lines between two rails walked by the same fraction u of their ranges; v runs from the
// first rail (0) to the second (1).
class RuledSurface final : public BrepSurface {
public:
    // Missing rails are argument-null errors.
    RuledSurface(BrepCurvePtr firstRail, BrepCurvePtr secondRail);

    const BrepCurvePtr FirstRail;
    const BrepCurvePtr SecondRail;

    static constexpr int GridSize = 16;

    Vector3D Evaluate(double u, double v) const override;
    Vector2D Project(const Vector3D& point, std::optional<Vector2D> hint) const override;
    bool TryGetDomain(Vector2D& min, Vector2D& max) const override;
    const char* TypeName() const override { return "RuledSurface"; }

    static double Along(const BrepCurve& rail, double s) { return rail.Start() + (rail.End() - rail.Start()) * s; }

private:
    using GridPoints = std::array<Vector3D, (GridSize + 1) * (GridSize + 1)>;
    const GridPoints& Grid() const;

    mutable std::once_flag gridOnce_;
    mutable GridPoints grid_{};
};

}  // namespace tessaly::brep
