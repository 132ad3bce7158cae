#pragma once
// Base of every edge curve: evaluation, projection, transformation, and adaptive sampling within a
// chord and angle tolerance.
#include <limits>
#include <memory>
#include <vector>

#include "brep/TessellationTolerance.h"
#include "brep/Transform3D.h"
#include "brep/Vector3D.h"

namespace tessaly::brep {

class BSplineCurve;

class BrepCurve {
public:
    virtual ~BrepCurve() = default;

    virtual Vector3D Evaluate(double t) const = 0;
    // 0 when the curve is not periodic.
    virtual double Period() const { return 0; }
    virtual double Start() const { return -std::numeric_limits<double>::infinity(); }
    virtual double End() const { return std::numeric_limits<double>::infinity(); }
    // The parameter of the curve point nearest to the point.
    virtual double Project(const Vector3D& point) const = 0;
    // The curve carried through a transform, or none when this kind cannot be carried.
    virtual std::shared_ptr<const BrepCurve> Transformed(const Transform3D& transform) const;
    // Appends the polyline from t0 to t1 (both ends included).
    virtual void Sample(double t0, double t1, const TessellationTolerance& tolerance,
                        std::vector<Vector3D>& points) const;
    virtual int InitialSegments(double t0, double t1) const { return 8; }
    // The class name, for diagnostics texts.
    virtual const char* TypeName() const = 0;

    // A B-spline that follows the curve from t0 to t1 within the tolerance, or none when fewer than
    // two distinct sample points exist.
    std::shared_ptr<const BSplineCurve> Fitted(double t0, double t1, const TessellationTolerance& tolerance) const;

    // The sampling engine behind Sample; parameters (when given) receive the parameter of every point.
    void SampleAdaptively(double t0, double t1, const TessellationTolerance& tolerance, std::vector<Vector3D>& points,
                          std::vector<double>* parameters) const;

    // The best of count + 1 even trials in [lo, hi]; lo when count < 0.
    double CoarseProjection(const Vector3D& point, double lo, double hi, int count) const;
    // Newton refinement of a projection parameter; clamped to [lo, hi] unless the curve is periodic.
    double RefineProjection(const Vector3D& point, double t, double lo, double hi) const;

    // Samples from t0 to t1 in that direction.
    std::vector<Vector3D> Samples(double t0, double t1, const TessellationTolerance& tolerance) const;
    // The first point and every point farther than Chord * 0.001 from the last one kept.
    static std::vector<Vector3D> Distinct(const std::vector<Vector3D>& points, const TessellationTolerance& tolerance);
    // Whether a fitted curve stays within Chord of the samples it must reproduce.
    static bool Follows(const BSplineCurve& curve, const std::vector<Vector3D>& samples,
                        const TessellationTolerance& tolerance);
    static double SegmentDistance(const Vector3D& p, const Vector3D& a, const Vector3D& b);

protected:
    BrepCurve() = default;
    BrepCurve(const BrepCurve&) = default;
    BrepCurve& operator=(const BrepCurve&) = default;

private:
    void Subdivide(double a, double b, const Vector3D& pa, const Vector3D& pb, int depth,
                   const TessellationTolerance& tolerance, std::vector<Vector3D>& points,
                   std::vector<double>* parameters) const;
};

using BrepCurvePtr = std::shared_ptr<const BrepCurve>;

// Converts a non-negative count held in a double to an int: 2^31 and above give the largest int,
// NaN gives 0.
int SaturatingCount(double value);

}  // namespace tessaly::brep
