#pragma once
// Base of every face surface: evaluation, projection, derivatives, the normal with its fallback at
// degenerate points, and the estimate of the parameter steps that tessellation may take.
#include <memory>
#include <optional>
#include <vector>

#include "brep/TessellationTolerance.h"
#include "brep/Vector2D.h"
#include "brep/Vector3D.h"

namespace tessaly::brep {

class BrepSurface {
public:
    virtual ~BrepSurface() = default;

    virtual Vector3D Evaluate(double u, double v) const = 0;
    // Parameters of the surface point nearest to the point; hint is a pair near the answer.
    virtual Vector2D Project(const Vector3D& point, std::optional<Vector2D> hint) const = 0;
    virtual double UPeriod() const { return 0; }
    virtual double VPeriod() const { return 0; }
    virtual bool IsPlanar() const { return false; }
    // The v values at which a whole u parameter line collapses to a point.
    virtual std::vector<double> SingularV() const { return {}; }
    // The u values at which a whole v parameter line collapses to a point.
    virtual std::vector<double> SingularU() const { return {}; }
    // The bounded natural parameter rectangle, when the surface has one.
    virtual bool TryGetDomain(Vector2D& min, Vector2D& max) const;
    // Central differences with a step of 1e-6.
    virtual void Derivatives(double u, double v, Vector3D& du, Vector3D& dv) const;
    // The largest u and v steps over [min, max] that keep parameter lines within the tolerance.
    virtual Vector2D GridStep(const TessellationTolerance& tolerance, Vector2D min, Vector2D max) const;
    // Model length per unit of u and of v, each at least 1e-9.
    virtual Vector2D Metric(Vector2D uv) const;
    // The class name, for diagnostics texts.
    virtual const char* TypeName() const = 0;

    // Unit normal du x dv. At a degenerate point it is taken from a neighbouring point inside the
    // domain, first along v, then along u (which leaves a pole of a collapsed u row); (0, 0, 1) when
    // every neighbour is degenerate too.
    Vector3D Normal(double u, double v) const;
    // Refinement from the hint within the natural domain.
    Vector2D ProjectNear(const Vector3D& point, Vector2D hint) const;
    // Gauss-Newton with step halving; non-periodic directions are clamped to [min, max].
    Vector2D RefineProjection(const Vector3D& point, Vector2D start, Vector2D min, Vector2D max) const;
    // The step allowed by a second derivative of length k and a first derivative of length s.
    static double Step(const TessellationTolerance& tolerance, double k, double s);

protected:
    BrepSurface() = default;
    BrepSurface(const BrepSurface&) = default;
    BrepSurface& operator=(const BrepSurface&) = default;
};

using BrepSurfacePtr = std::shared_ptr<const BrepSurface>;

}  // namespace tessaly::brep
