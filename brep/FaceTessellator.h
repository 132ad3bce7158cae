#pragma once
// Triangulates one face in its parameter space: boundary loops through the shared edge samplings,
// mapped to (u, v) and kept continuous across seams and poles, loops that wind around a periodic
// direction joined into closed regions, then a constrained Delaunay triangulation with interior grid
// points on curved surfaces.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brep/BrepTopology.h"
#include "brep/ConstrainedDelaunay.h"
#include "brep/MeshBuilder.h"
#include "brep/TessellationTolerance.h"
#include "brep/Vector2D.h"
#include "brep/Vector3D.h"

namespace tessaly::brep {

class FaceTessellator {
public:
    struct LoopPoint {
        Vector3D Position;
        std::optional<Vector2D> Parameters;  // only when the edge gives the surface parameters itself
    };

    struct Pole {
        Vector3D Point;
        double Parameter = 0;
        bool AlongU = false;  // true: the line u = Parameter; false: the line v = Parameter
    };

    // The periods, domain and pole lines of a surface; Swapped exchanges u and v.
    struct Space {
        double UPeriod = 0;
        double VPeriod = 0;
        bool HasDomain = false;
        Vector2D Min, Max;
        std::vector<double> SingularU, SingularV;

        static Space Of(const BrepSurface& surface);
        Space Swapped() const;
    };

    // One closed loop in parameter space.
    class UvLoop {
    public:
        std::vector<Vector2D> Points;
        std::vector<std::optional<Vector3D>> Positions;  // known model positions, one per point
        // Per point: the segment to the next point lies inside the face (a seam, cap or domain side),
        // so it may take extra points without cracking against a neighbouring face.
        std::vector<std::uint8_t> Inner;
        int UTurns = 0;
        int VTurns = 0;

        void Add(Vector2D point, std::optional<Vector3D> position, bool inner = false) {
            Points.push_back(point);
            Positions.push_back(position);
            Inner.push_back(inner ? 1 : 0);
        }
        std::size_t Size() const noexcept { return Points.size(); }
        double MeanV() const;
        double Width() const;
        double Centre(bool alongU) const;
        void Reverse();
        void ShiftNear(const UvLoop& reference, double uPeriod, double vPeriod);
        void SwapDirections();
    };

    struct Segment {
        Vector2D A, B;
        friend bool operator==(const Segment&, const Segment&) = default;
    };

    // Uniform buckets over loop segments, answering whether a point lies near any of them.
    class SegmentGrid {
    public:
        SegmentGrid(Vector2D minimum, Vector2D maximum, std::vector<Segment> segments);
        bool IsNear(Vector2D point, double r) const;
        static double DistanceSquared(Vector2D p, Vector2D a, Vector2D b);

    private:
        int Column(double x) const;
        int Row(double y) const;
        template <typename F>
        void Cover(const Segment& segment, F&& target) const;
        static double At(Vector2D a, Vector2D b, double x);

        std::vector<Segment> segments_;
        int n_ = 1;
        Vector2D origin_;
        double cellWidth_ = 1e-12, cellHeight_ = 1e-12;
        std::vector<int> cellStarts_;
        std::vector<int> index_;
    };

    explicit FaceTessellator(const TessellationTolerance& tolerance) : tolerance_(tolerance) {}

    // True when the face is done (triangles written, or a sliver with nothing to draw); false when it
    // failed, and then nothing was written.
    bool Tessellate(const BrepFace& face, MeshBuilder& builder, const scene::Vector4& colour);
    // Why a face is not drawn.
    enum class Loss : std::uint8_t {
        None,
        Sliver,      // narrower than the tolerance: done, drawn as a strip or not at all
        NoBoundary,  // no loop and no domain to fill
        OffSurface,  // a loop that cannot be placed in the surface's parameters
        EnclosesNothing,
        NotFinite,       // points or parameters that are not numbers
        Error,           // the surface or a curve failed (set by the caller)
        OpenBoundary,    // a loop whose edges do not close
        BoundaryShrank,  // loops were given, but their edges left no length to go round
    };
    static constexpr int LossKinds = 9;

    // After Tessellate: loops whose edges had to be put in order or turned, and why the face drew
    // nothing (None when it drew).
    int RepairedLoops() const noexcept { return repairedLoops_; }
    Loss Lost() const noexcept { return lost_; }
    // The face is drawn facing the side its outer loop runs counterclockwise round, when that loop
    // tells it surely; Flipped tells when that is against its flag.
    void OrientByLoops(bool on) noexcept { orientByLoops_ = on; }
    bool Flipped() const noexcept { return flipped_; }
    // Whether the loop runs counterclockwise in the parameters (round the surface's normal); none
    // when it cannot tell surely (it winds round a period, or encloses next to no area).
    static std::optional<bool> TurnOf(const UvLoop& loop);

    // The loop's coedges chained head to tail through shared vertices: edges listed out of order
    // are put in order and coedges whose sense contradicts the chain are turned, the loop keeping the
    // direction most of its coedges give. Repaired is set when anything changed; a loop that does
    // not close that way is returned as it stands.
    std::vector<BrepCoedge> Chained(const BrepLoop& loop, bool& repaired) const;
    std::vector<LoopPoint> LoopPoints(const std::vector<BrepCoedge>& coedges, const BrepSurface& surface) const;
    std::vector<LoopPoint> WithoutTinySteps(std::vector<LoopPoint> points) const;
    std::optional<UvLoop> ToParameterSpace(const BrepSurface& surface, const std::vector<LoopPoint>& points) const;
    static std::vector<UvLoop> Assemble(const Space& space, bool sameSense, std::vector<UvLoop> loops);
    bool Triangulate(const BrepFace& face, std::vector<UvLoop>& loops, MeshBuilder& builder,
                     const scene::Vector4& colour);

    // The loops with a point added at every place where two of their segments cross, so that the
    // pieces meet there instead of crossing; none when no segments cross.
    static std::optional<std::vector<UvLoop>> SplitAtCrossings(const std::vector<UvLoop>& loops, Vector2D scale);
    // The triangles (input indices, three each) whose centres lie inside the loops by the even-odd
    // rule, for a triangulation whose constraints could not all be recovered.
    static std::vector<int> InsideByParity(const ConstrainedDelaunay& triangulation,
                                           const std::vector<std::vector<int>>& loops);

    // Grid cell counts (nu, nv) over the parameter box, or none for no grid.
    std::optional<std::pair<int, int>> GridSizeOf(const BrepSurface& surface, Vector2D minimum, Vector2D maximum,
                                                  Vector2D scale) const;
    bool IsSliver(const std::vector<UvLoop>& loops, Vector2D scale) const;
    // Whether the coedges run head to tail round to the first one (within the chord).
    bool Closes(const std::vector<BrepCoedge>& coedges) const;
    // A strip of triangles along a single thin loop (indices into the loop, three each, in the
    // loop's sense of turning), zipping its two sides together from one far end to the other.
    static std::vector<int> Strip(const UvLoop& loop, Vector2D scale);
    // The area a closed polygon encloses, positive when it runs counterclockwise.
    static double SignedArea(const std::vector<Vector2D>& points, Vector2D scale);
    static double Area(const std::vector<Vector2D>& points, Vector2D scale);
    static std::uint64_t SegmentKey(int a, int b);

    static UvLoop JoinBand(const Space& space, const UvLoop& lower, const UvLoop& upper);
    static std::optional<UvLoop> CloseCap(const Space& space, bool sameSense, const UvLoop& band);
    static bool Leaps(const Space& space, Vector2D a, Vector2D b);
    static Vector2D Slide(const BrepSurface& surface, const Space& space, const Vector3D& point, Vector2D start,
                          bool alongU);
    static double Span(double period, double minimum, double maximum, bool hasDomain);

    // Most grid cells of one face; bounds its interior points.
    static constexpr std::int64_t MaximumGridCells = 40000;
    // Most coedges of a loop that Chained puts in order.
    static constexpr std::size_t MaximumRepairedCoedges = 4096;
    // Most extra points on one inner segment.
    static constexpr int MaximumSplits = 256;

private:
    // One triangulation of the loops: the loop points, interior grid points and constraints.
    struct Layout;
    std::optional<Layout> Lay(const std::vector<UvLoop>& loops, Vector2D minimum, Vector2D maximum, Vector2D scale,
                              const std::optional<std::pair<int, int>>& grid) const;

    TessellationTolerance tolerance_;
    int repairedLoops_ = 0;
    Loss lost_ = Loss::None;
    bool open_ = false;  // a loop of the face does not close: no strip for it
    bool orientByLoops_ = false;
    bool flipped_ = false;
    bool sameSense_ = true;  // the sense the face is drawn in
};

}  // namespace tessaly::brep
