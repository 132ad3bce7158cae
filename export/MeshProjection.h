#pragma once
// A scene seen through an orbit camera as a flat drawing with hidden lines removed: filled
// surface shapes, lines and dots, and outline strokes clipped against a software depth buffer.
// Screen coordinates are pixels of the drawing, origin top-left, y down; a depth is the distance
// from the eye. Project uses every core for the per-triangle work; its result does not depend
// on scheduling.
#include <cstdint>
#include <span>
#include <vector>

#include "export/MeshOutlineOptions.h"
#include "export/MeshProjectedShape.h"
#include "export/detail/TriangleScan.h"
#include "scene/model/Matrix4x4.h"
#include "scene/model/Vector.h"

namespace tessaly::scene {
class MeshScene;
class Mesh3DCamera;
}  // namespace tessaly::scene

namespace tessaly::exporting {

struct MeshProjectedLine {
    scene::Vector2 A, B;  // a dot has A equal to B
    scene::Vector4 Color;
    float Depth = 0;
    float Width = 0;
    friend bool operator==(const MeshProjectedLine&, const MeshProjectedLine&) = default;
};

struct MeshProjectedTriangle {
    scene::Vector2 A, B, C;
    scene::Vector4 Color;
    float Depth = 0;  // mean of the corner depths
    friend bool operator==(const MeshProjectedTriangle&, const MeshProjectedTriangle&) = default;
};

class MeshProjection {
public:
    // Welded vertex numbers of a triangle's corners.
    struct WeldedTriangle {
        std::int32_t A = 0, B = 0, C = 0;
        friend bool operator==(const WeldedTriangle&, const WeldedTriangle&) = default;
    };
    struct CornerPair {
        std::int32_t From = 0, To = 0;
        friend bool operator==(const CornerPair&, const CornerPair&) = default;
    };
    // A piece of the model's own edge lines, kept until the depth buffer exists.
    struct OverlaySegment {
        scene::Vector2 Start, End;
        float StartDepth = 0, EndDepth = 0;
        float StartNearness = 0, EndNearness = 0;  // what the depth buffer of a projection holds
    };
    struct CornerDepths {
        float A = 0, B = 0, C = 0;
    };

    // Depths of the triangles at twice the drawing size (at most 4096 samples a side). Any
    // value that grows with the distance from the eye serves as depth; a projection stores the
    // nearness of its triangles, which is exact between their corners, so that a line lying on
    // a surface is found on it however large the surface.
    class DepthBuffer {
    public:
        // Writes every triangle (as far as both lists reach).
        DepthBuffer(float width, float height, std::span<const MeshProjectedTriangle> triangles,
                    std::span<const CornerDepths> depths);
        // The same over the triangles in `order`.
        DepthBuffer(float width, float height, std::span<const MeshProjectedTriangle> triangles,
                    std::span<const CornerDepths> depths, std::span<const std::uint32_t> order);

        // Writing keeps the nearer depth and returns 1. Testing returns 0 when every covered
        // sample is visible, 2 when every one is hidden (also off the buffer or degenerate), and
        // 1 when both occur or no sample centre is covered.
        int Walk(const MeshProjectedTriangle& triangle, CornerDepths depths, bool write);
        int Test(const MeshProjectedTriangle& triangle, CornerDepths depths) const;
        // A point is visible when its depth is within the point bias of the farthest depth
        // around it.
        bool IsVisible(scene::Vector2 point, float depth) const;
        // Appends the visible pieces of a segment as strokes in the outline colour.
        void AddVisible(std::vector<MeshProjectedLine>& lines, scene::Vector2 start, scene::Vector2 end,
                        float startDepth, float endDepth, const MeshOutlineOptions& options, bool silhouette,
                        float reference) const;
        // The same along a polyline, sampled as one line so that short segments of a curve are
        // judged together: values are what the buffer holds at the points (tested), depths
        // their distances from the eye (for the widths). Each visible piece is cut at the
        // polyline's points, and each stroke takes the width of its own middle.
        void AddVisible(std::vector<MeshProjectedLine>& lines, std::span<const scene::Vector2> points,
                        std::span<const float> values, std::span<const float> depths, const MeshOutlineOptions& options,
                        bool silhouette, float reference) const;

        int ResolutionX() const noexcept { return grid_.ResolutionX; }
        int ResolutionY() const noexcept { return grid_.ResolutionY; }
        float ScaleX() const noexcept { return grid_.ScaleX; }
        float ScaleY() const noexcept { return grid_.ScaleY; }
        float PointBias() const noexcept { return pointBias_; }
        float CoverBias() const noexcept { return coverBias_; }
        float At(int column, int row) const {
            return depths_[static_cast<std::size_t>(column) + static_cast<std::size_t>(row) * grid_.ResolutionX];
        }

    private:
        template <class Visit>
        int Scan(const MeshProjectedTriangle& triangle, Visit&& visit) const;
        // A part of a polyline, sampled as one.
        void AddVisiblePart(std::vector<MeshProjectedLine>& lines, std::span<const scene::Vector2> points,
                            std::span<const float> values, std::span<const float> depths,
                            const MeshOutlineOptions& options, bool silhouette, float reference) const;
        void Build(std::span<const MeshProjectedTriangle> triangles, std::span<const CornerDepths> depths,
                   std::span<const std::uint32_t> order);

        detail::SampleGrid grid_;
        float pointBias_ = 0, coverBias_ = 0;
        std::vector<float> depths_;
    };

    MeshProjection() = default;
    // A drawing made elsewhere (the writers draw any such lists).
    MeshProjection(MeshShapeList shapes, std::vector<MeshProjectedLine> lines, std::vector<MeshProjectedLine> edgeLines)
        : shapes_(std::move(shapes)), lines_(std::move(lines)), edgeLines_(std::move(edgeLines)) {}

    // Filled polygons, back to front.
    const MeshShapeList& Shapes() const noexcept { return shapes_; }
    // Line geometry and dots, farthest first.
    const std::vector<MeshProjectedLine>& Lines() const noexcept { return lines_; }
    // Outline strokes, thin ones first, then the visible pieces of the model's own edge lines.
    const std::vector<MeshProjectedLine>& EdgeLines() const noexcept { return edgeLines_; }

    // Null scene or camera raise ArgumentNullError. Without options there are no outlines; with
    // points every vertex is drawn as a dot instead of surfaces, lines and outlines.
    static MeshProjection Project(const scene::MeshScene* scene, const scene::Mesh3DCamera* camera, float width,
                                  float height, const MeshOutlineOptions* options, bool points);
    // Triangles, points and line segments of every node.
    static std::int64_t CountPrimitives(const scene::MeshScene* scene);
    // The look-at matrix of the camera, built from its own orientation so that it holds for a
    // camera looking straight up or down (row vectors).
    static scene::Matrix4x4 ViewMatrix(const scene::Mesh3DCamera& camera);

    // The triangles the surface step reads, as parallel lists. A nearness of a corner grows
    // with its distance from the eye and is affine on screen over a flat triangle (the view
    // depth in an orthographic view, minus its reciprocal in a perspective one), so that the
    // line where two triangles meet is found exactly.
    struct SurfaceTriangles {
        std::span<const MeshProjectedTriangle> Triangles;
        std::span<const CornerDepths> Nearness;
        std::span<const WeldedTriangle> Welded;
        std::span<const std::int32_t> Parts;  // empty: no parts
    };

    // The surface step: what of the triangles is visible, cut exactly where a nearer triangle
    // covers it, with the pieces of one colour and part merged along welded edges into
    // polygons (with holes), farthest first. `order` lists the triangles farthest first
    // (empty: list order).
    static MeshShapeList Surfaces(const SurfaceTriangles& triangles, std::span<const std::uint32_t> order, float width,
                                  float height);
    // The same over triangles whose nearness is their depth, at the size of the buffer; empty
    // without a depth buffer.
    static MeshShapeList Surfaces(std::span<const MeshProjectedTriangle> triangles,
                                  std::span<const CornerDepths> depths, std::span<const WeldedTriangle> welded,
                                  const DepthBuffer* buffer);
    // A colour channel as a byte: clamped to 0..1, x 255, rounded half to even; NaN gives 0.
    static int Component(float channel);

private:
    MeshShapeList shapes_;
    std::vector<MeshProjectedLine> lines_;
    std::vector<MeshProjectedLine> edgeLines_;
};

}  // namespace tessaly::exporting
