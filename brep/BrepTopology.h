#pragma once
// Faces, loops, coedges, edges and vertices of the exact model. Every object is held by shared
// reference: an edge is shared by the coedges that use it, a vertex by the edges that end in it.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brep/BrepCurve.h"
#include "brep/BrepSurface.h"
#include "brep/CurveSegment.h"
#include "brep/TessellationTolerance.h"
#include "brep/Vector2D.h"
#include "brep/Vector3D.h"
#include "scene/model/Vector.h"

namespace tessaly::brep {

// RGBA in 0..1; none means the file gave no colour.
using BrepColor = std::optional<scene::Vector4>;

class BrepVertex {
public:
    explicit BrepVertex(const Vector3D& point) : Point(point) {}
    Vector3D Point;
    std::string ToString() const { return Point.ToString(); }
};
using BrepVertexPtr = std::shared_ptr<BrepVertex>;

class BrepEdge {
public:
    // One polyline of the edge for one tolerance; immutable once published.
    struct Sampling {
        TessellationTolerance Tolerance;
        std::shared_ptr<const std::vector<Vector3D>> Points;      // from Start to End
        std::shared_ptr<const std::vector<Vector2D>> Parameters;  // surface parameters, or null

        friend bool operator==(const Sampling& a, const Sampling& b) noexcept {
            return a.Tolerance == b.Tolerance && a.Points == b.Points && a.Parameters == b.Parameters;
        }
        std::string ToString() const;
    };

    BrepEdge(BrepCurvePtr curve, BrepVertexPtr start, BrepVertexPtr end, bool sameSense = true);

    BrepCurvePtr Curve;  // none: a straight edge between the vertices
    BrepVertexPtr Start;
    BrepVertexPtr End;
    double T0;  // NaN: the range is found from the vertices
    double T1;
    bool SameSense = true;

    bool IsClosed() const noexcept { return Start == End; }
    double Gap() const noexcept { return gap_.load(std::memory_order_relaxed); }

    // The sampling for a tolerance, computed at most once per distinct tolerance in a row. Safe to
    // call from many threads: a complete sampling is published with one atomic store.
    std::shared_ptr<const Sampling> Sampled(const TessellationTolerance& tolerance);
    // The curve parameter range; false when the edge cannot be sampled along its curve.
    bool TryGetRange(const TessellationTolerance& tolerance, double& t0, double& t1) const;
    // A curve that is not periodic but ends where it starts (a closed B-spline): a range from t0
    // down to t1 on it runs forward over the seam.
    static bool ClosesOnItself(const BrepCurve& curve, const TessellationTolerance& tolerance);

private:
    void Compute(const TessellationTolerance& tolerance, std::vector<Vector3D>& points,
                 std::vector<Vector2D>& parameters, bool& hasParameters);
    void Ends(std::vector<Vector3D>& points);

    std::atomic<double> gap_{0};
    std::atomic<std::shared_ptr<const Sampling>> sampling_;
};
using BrepEdgePtr = std::shared_ptr<BrepEdge>;

class BrepCoedge {
public:
    BrepCoedge(BrepEdgePtr edge, bool sense) : Edge(std::move(edge)), Sense(sense) {}
    BrepEdgePtr Edge;
    bool Sense = true;
    const BrepVertexPtr& First() const { return Sense ? Edge->Start : Edge->End; }
    const BrepVertexPtr& Last() const { return Sense ? Edge->End : Edge->Start; }
};

class BrepLoop {
public:
    std::vector<BrepCoedge> Coedges;
    BrepVertexPtr Vertex;  // only for a loop of a single vertex
    bool IsOuter = false;

    // A closed loop of new edges and vertices through the segments, turned to run head to tail.
    static std::shared_ptr<BrepLoop> Chain(const std::vector<CurveSegment>& segments, bool outer);
    // The outer loop around a parameter rectangle of the surface.
    static std::shared_ptr<BrepLoop> Natural(BrepSurfacePtr surface, Vector2D minimum, Vector2D maximum);

    static std::vector<CurveSegment> Oriented(const std::vector<CurveSegment>& segments);
    static CurveSegment Turned(const CurveSegment& segment) { return {segment.Curve, segment.Last, segment.First}; }
};
using BrepLoopPtr = std::shared_ptr<BrepLoop>;

class BrepFace {
public:
    explicit BrepFace(BrepSurfacePtr surface, std::string label = {}, bool sameSense = true)
        : Surface(std::move(surface)), Label(std::move(label)), SameSense(sameSense) {}
    BrepSurfacePtr Surface;
    std::vector<BrepLoopPtr> Loops;
    std::string Label;
    bool SameSense = true;
    BrepColor Color;
};
using BrepFacePtr = std::shared_ptr<BrepFace>;

}  // namespace tessaly::brep
