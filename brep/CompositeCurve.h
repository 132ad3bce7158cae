#pragma once
#include "brep/CurveSegment.h"

namespace tessaly::brep {

// Trimmed pieces of other curves; t is the segment index plus the fraction within the segment.
class CompositeCurve final : public BrepCurve {
public:
    // Argument errors for a missing segment curve or an empty list ("segments.Count").
    explicit CompositeCurve(std::vector<CurveSegment> segments);

    const std::vector<CurveSegment> Segments;

    Vector3D Evaluate(double t) const override;
    double Start() const override { return 0; }
    double End() const override { return static_cast<double>(Segments.size()); }
    double Project(const Vector3D& point) const override;
    std::shared_ptr<const BrepCurve> Transformed(const Transform3D& transform) const override;
    void Sample(double t0, double t1, const TessellationTolerance& tolerance,
                std::vector<Vector3D>& points) const override;
    const char* TypeName() const override { return "CompositeCurve"; }

    // The curve parameter of a segment at a fraction of it.
    static double Local(const CurveSegment& segment, double fraction) {
        return segment.First + fraction * (segment.Last - segment.First);
    }

private:
    // The segment that a global parameter falls in.
    std::size_t SegmentIndex(double t) const;
};

}  // namespace tessaly::brep
