/*
 * Builds and draws the line work of a mesh scene: feature edges, silhouettes that depend on the
 * view, and a ground grid with axis lines. EnsureEdges turns each distinct triangle geometry into
 * shared line buffers, places them with one batch per node and keeps the batches in outlines_,
 * from which DrawEdges gathers them for DrawLines. EnsureGuides caches a single grid batch in the
 * same place. EnsureEdges has to run before DrawEdges, which draws only what outlines_ holds at
 * that moment. DrawLines ends by handing the GPU state back with the main program, no blending and
 * depth writing.
 */
#include "scene/render/Mesh3DRenderer.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "scene/presentation/MeshEdgeGraph.h"
#include "scene/render/detail/RendererDraw.h"

namespace tessaly::render {

using namespace detail;
using scene::MeshGeometry;
using scene::MeshNode;
using scene::MeshPrimitiveKind;

// ---- outlines, silhouettes and guides ----

void Mesh3DRenderer::ClearEdges() {
    // The guides stay: they follow the basis colour and the scene bounds, not the crease angle.
    outlines_.Features.clear();
    outlines_.Silhouettes.clear();
    outlines_.Built = false;
}

// Wraps line buffers in a flat batch of kind 2, the kind drawn as lines. The buffers are shared,
// so many nodes can place one geometry, each with its own transform. A part outside partOffsets_,
// such as the -1 passed for the guides and the shadow quad, leaves PartOffset at its default.
std::unique_ptr<Batch> Mesh3DRenderer::CreateLineBatch(std::shared_ptr<GeometryBuffers> buffers,
                                                       const Matrix4x4& transform, int part) {
    auto batch = std::make_unique<Batch>();
    batch->Geometry = std::move(buffers);
    batch->Kind = 2;
    batch->Flat = true;
    batch->Part = part;
    batch->WorldMatrix = transform;
    if (part >= 0 && static_cast<std::size_t>(part) < partOffsets_.size())
        batch->PartOffset = partOffsets_[static_cast<std::size_t>(part)];
    return batch;
}

namespace {
// The edges of one geometry's graph as line points: feature edges, and the silhouette candidates
// (edges between two faces that are not coplanar) with the normals of both faces.
struct EdgeLines {
    std::vector<Vector3> PlainPoints, CandidatePoints, CandidateNormals;
};

// Sorts the edges of one geometry, in its own coordinates, into lines drawn from any view and
// candidates that depend on the view. With ownEdges set no edge becomes a plain line: feature
// edges then take the candidate test like the others. That test drops an edge without exactly two
// faces, and a graph that cannot be built gives empty lists.
EdgeLines LinesOf(const MeshGeometry& g, float cosine, bool ownEdges) {
    EdgeLines lines;
    const scene::Bounds3 box = g.ComputeBounds();
    // The tolerance follows the size of the mesh: a box diagonal of 2 gives 0.000002. The smallest
    // positive float keeps it above zero when the box has no extent.
    const float tolerance = std::max(std::numeric_limits<float>::denorm_min(), 0.000001f * box.Size().Length());
    const auto graph = scene::MeshEdgeGraph::Build(&g, Matrix4x4::Identity(), tolerance);
    if (!graph) return lines;
    for (const scene::MeshEdge& edge : graph->Edges) {
        const Vector3 a = graph->Points[static_cast<std::size_t>(edge.From)];
        const Vector3 b = graph->Points[static_cast<std::size_t>(edge.To)];
        if (graph->IsFeature(edge, cosine) && !ownEdges) {
            lines.PlainPoints.insert(lines.PlainPoints.end(), {a, b});
        } else if (edge.FaceCount == 2) {
            const Vector3 n1 = graph->FaceNormals[static_cast<std::size_t>(edge.FirstFace)];
            const Vector3 n2 = graph->FaceNormals[static_cast<std::size_t>(edge.SecondFace)];
            // Faces within about 0.8 degrees of each other count as coplanar, which keeps the
            // inner edges of flat areas out of the candidates.
            if (Vector3::Dot(n1, n2) < 0.9999f) {
                lines.CandidatePoints.insert(lines.CandidatePoints.end(), {a, b});
                lines.CandidateNormals.insert(lines.CandidateNormals.end(), {n1, n2});
            }
        }
    }
    return lines;
}

// Line buffers of the points. Silhouette candidates carry the normals of both faces: the first
// as the normal, the second in the colour.
std::shared_ptr<GeometryBuffers> UploadLines(const std::vector<Vector3>& points, const std::vector<Vector3>& normals,
                                             Vector4 colour) {
    // Points come in pairs, one pair per line. The normals are either empty or as many as the
    // points, since a candidate edge stores two of each.
    auto buffers = std::make_shared<GeometryBuffers>();
    const bool candidates = !normals.empty();
    buffers->Vertices = UploadVertices(
        points.size(),
        [&](auto&& visit) {
            VertexValues v;
            v.Normal = {0, 1, 0};
            v.Colour = colour;
            for (std::size_t k = 0; k < points.size(); ++k) {
                v.Position = points[k];
                if (candidates) {
                    // Both ends of an edge need the same two normals, so k is rounded down to the
                    // start of its pair: k = 5 gives 5 / 2 * 2 = 4 and reads normals 4 and 5.
                    const Vector3 second = normals[k / 2 * 2 + 1];
                    v.Normal = normals[k / 2 * 2];
                    v.Colour = {second.X, second.Y, second.Z, 0};
                }
                visit(v);
            }
        },
        buffers->Format, candidates);
    buffers->VertexCount = static_cast<std::int32_t>(points.size());
    buffers->DrawCount = buffers->VertexCount;
    FinishBuffers(*buffers);
    return buffers;
}
}  // namespace

// Returns early for the Shaded style, without a scene, or when the batches are already built for
// the current crease angle. The edges of a geometry are worked out at the first node that uses it;
// later nodes find the buffers in the map and only add their own batches.
void Mesh3DRenderer::EnsureEdges() {
    if (outlines_.Built && outlines_.Crease != CreaseAngle) ClearEdges();
    if (EffectiveDrawingStyle() == MeshDrawingStyle::Shaded || outlines_.Built || !scene_) return;
    const bool ownEdges = scene_->HasOwnEdges();
    const float cosine = scene::MeshEdgeGraph::CreaseCosine(CreaseAngle);
    const Vector4 surface = scene::Mesh3DAppearance::Current().SurfaceColor;

    // One edge graph and one pair of line buffers per geometry, however many nodes place it; the
    // points stay for the exploded offsets of the nodes while the batches are made.
    struct Lines {
        std::shared_ptr<GeometryBuffers> Features, Silhouettes;
        std::vector<Vector3> FeaturePoints, SilhouettePoints;
    };
    std::unordered_map<const MeshGeometry*, Lines> built;
    // Counted in line vertices, two per edge, and charged once per geometry, not per node. With
    // 100 left, 60 feature vertices leave 40, so 50 silhouette vertices are dropped, while a later
    // geometry with 30 feature vertices still fits.
    std::size_t budget = LineVertexBudget;
    const auto& nodes = scene_->Nodes();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const MeshNode& node = nodes[i];
        const MeshGeometry& g = *node.Geometry;
        if (node.OwnEdges || g.PrimitiveKind != MeshPrimitiveKind::Triangles || g.Positions.empty()) continue;
        auto it = built.find(&g);
        if (it == built.end()) {
            Lines lines;
            EdgeLines edges = LinesOf(g, cosine, ownEdges);
            // Past the budget the silhouettes go first, then the feature edges.
            const std::size_t plainCount = edges.PlainPoints.size(), candidateCount = edges.CandidatePoints.size();
            if (plainCount <= budget) {
                budget -= plainCount;
                if (!edges.PlainPoints.empty()) {
                    lines.Features = UploadLines(edges.PlainPoints, {}, {surface.X, surface.Y, surface.Z, 1});
                    // The move has to follow the upload, which still reads the points.
                    if (pieces_) lines.FeaturePoints = std::move(edges.PlainPoints);
                }
                if (candidateCount <= budget && !edges.CandidatePoints.empty()) {
                    budget -= candidateCount;
                    lines.Silhouettes = UploadLines(edges.CandidatePoints, edges.CandidateNormals, {});
                    if (pieces_) lines.SilhouettePoints = std::move(edges.CandidatePoints);
                }
            }
            // Stored even when both buffers are null, so that a geometry over the budget isn't
            // analysed again for its next node.
            it = built.emplace(&g, std::move(lines)).first;
        }
        const int part = scene_->PartOf(static_cast<std::int64_t>(i));
        auto add = [&](std::vector<std::unique_ptr<Batch>>& list, const std::shared_ptr<GeometryBuffers>& buffers,
                       const std::vector<Vector3>& own) {
            if (!buffers) return;
            auto batch = CreateLineBatch(buffers, node.Transform, part);
            if (pieces_ && part >= 0) {
                std::vector<Vector3> points;
                points.reserve(own.size());
                // The line buffers hold geometry coordinates, but the offsets are looked up for
                // points placed in the world.
                for (Vector3 p : own) points.push_back(node.Transform.TransformPoint(p));
                const auto offsets = pieces_->LineOffsets(part, points);
                batch->Offsets =
                    MakeBuffer(GL_ARRAY_BUFFER, offsets.data(), std::max<std::size_t>(1, offsets.size()) * 12);
            }
            list.push_back(std::move(batch));
        };
        add(outlines_.Features, it->second.Features, it->second.FeaturePoints);
        add(outlines_.Silhouettes, it->second.Silhouettes, it->second.SilhouettePoints);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Marked only once built, so that a failure midway is tried again on the next frame.
    outlines_.Built = true;
    outlines_.Crease = CreaseAngle;
}

// Gives the line width in pixels. A width set on the renderer wins over the one in the appearance;
// either is used as given, but at least 1, and isn't multiplied by PixelScale. Otherwise the width
// grows slowly as the camera comes nearer than fitDistance_, and shrinks when the shorter viewport
// side is under 720 pixels before scaling.
float Mesh3DRenderer::PixelWidth(const scene::MeshViewport& viewport) const {
    std::optional<float> fixed = OutlineWidth;
    if (!fixed) fixed = scene::Mesh3DAppearance::Current().OutlineWidth;
    if (fixed) return std::max(1.0f, *fixed);
    float zoom = 1;
    if (viewport.Camera && fitDistance_ > 0 && viewport.Camera->Distance > 0)
        zoom = fitDistance_ / viewport.Camera->Distance;
    const float s = std::max(1.0f, PixelScale);
    const float size = std::clamp(std::min(viewport.Width, viewport.Height) / s / 720, 0.0f, 1.0f);
    // The limits 1 and 5 apply before scaling. A 1440 by 1440 viewport at PixelScale 2 and zoom 1
    // has size 1 and gives 1.75 * 2 = 3.5 pixels; at zoom 8 it is about 3.27 * 2 = 6.5.
    return std::clamp(1.75f * std::pow(zoom, 0.3f) * size, 1.0f, 5.0f) * s;
}

void Mesh3DRenderer::DrawEdges(const Frame& frame, Vector4 contrast) {
    const auto appearance = scene::Mesh3DAppearance::Current();
    const Vector4 colour = EdgeColor ? *EdgeColor : scene::Mesh3DAppearance::EdgeInk(contrast);
    const bool weighting = OutlineWeighting.value_or(appearance.OutlineWeighting);
    bool depthFade = false;
    // Lines fade with depth only while weighting is on. An explicit DepthFade decides first;
    // without one, a fixed width on the renderer or in the appearance turns fading off, so only
    // automatic widths fade by default.
    if (weighting) {
        if (DepthFade)
            depthFade = *DepthFade;
        else if (OutlineWidth)
            depthFade = false;
        else
            depthFade = !appearance.OutlineWidth.has_value();
    }
    const scene::MeshViewport& viewport = *frame.Viewport;
    // X is half the line width. Y is the camera distance while fading and 0 otherwise, so the
    // camera is read only for fading.
    const Vector4 style{PixelWidth(viewport) * 0.5f, depthFade ? viewport.Camera->Distance : 0.0f, viewport.Width,
                        viewport.Height};
    std::vector<const Batch*> batches;
    std::vector<bool> silhouettes;
    for (const auto& batch : nodeBatches_)
        if (batch->IsOwnEdge()) batches.push_back(batch.get()), silhouettes.push_back(false);
    for (const auto& batch : outlines_.Features) batches.push_back(batch.get()), silhouettes.push_back(false);
    for (const auto& batch : outlines_.Silhouettes) batches.push_back(batch.get()), silhouettes.push_back(true);
    DrawLines(frame, batches, style, DepthTest, std::vector<Vector4>(batches.size(), colour), silhouettes, weighting);
}

// The colours and silhouette flags run parallel to the batches: entry k of each belongs to batch
// k, so all three lists need the same length.
void Mesh3DRenderer::DrawLines(const Frame& frame, const std::vector<const Batch*>& batches, Vector4 lineStyle,
                               int depthState, const std::vector<Vector4>& colours,
                               const std::vector<bool>& silhouettes, bool widenSilhouettes) {
    GpuState& g = *gpu_;
    g.SetBlend(AlphaBlend);
    g.SetDepth(depthState);
    g.SetRaster(SolidFill);
    g.UseProgram(g.Edge);
    for (std::size_t k = 0; k < batches.size(); ++k) {
        const Batch& batch = *batches[k];
        Constants c{};
        c.ViewProjection = frame.ViewProjection;
        c.World = World(batch);
        c.Eye = frame.Eye;
        c.Options = {silhouettes[k] ? 1.0f : 0.0f, 0, 0, 0};
        c.KeyLight = frame.Lights.Key;
        c.FillLight = frame.Lights.Fill;
        c.WireColor = {colours[k].X, colours[k].Y, colours[k].Z, 1};
        c.LineStyle = lineStyle;
        // Only this batch's copy is widened: a half width of 1.75 becomes 2.8, and the next batch
        // starts again from lineStyle.
        if (widenSilhouettes && silhouettes[k]) c.LineStyle.X *= 1.6f;
        c.Motion = Motion(batch, 1);
        g.Upload(c);
        Submit(g, batch, GL_LINES);
    }
    g.UseProgram(g.Main);
    g.SetBlend(BlendNone);
    g.SetDepth(DepthWrite);
}

// Rounds up to 1, 2, 5 or 10 times a power of ten. For 0.37 the power is 0.1 and the ratio 3.7,
// which gives 0.5; for 70 they are 10 and 7, which gives 100. Zero, negative, infinite and NaN
// input gives 1, so the result can be used as a divisor.
float Mesh3DRenderer::NiceStep(float x) {
    if (!(x > 0) || !std::isfinite(x)) return 1;
    const float p = std::pow(10.0f, std::floor(std::log10(x)));
    const float r = x / p;
    return p * (r <= 1 ? 1 : r <= 2 ? 2 : r <= 5 ? 5 : 10);
}

// Moves the basis 35 percent towards black when it is light and towards white otherwise, so the
// grid stands out a little from it. A grey of 0.9 becomes 0.585 and black becomes 0.35. A basis
// with zero alpha counts as dark whatever its colour.
Vector4 Mesh3DRenderer::GuideColor(Vector4 basis) {
    const float target = basis.W > 0 && Luminance(basis) > 0.5f ? 0.0f : 1.0f;
    return {basis.X + (target - basis.X) * 0.35f, basis.Y + (target - basis.Y) * 0.35f,
            basis.Z + (target - basis.Z) * 0.35f, 1};
}

void Mesh3DRenderer::EnsureGuides(Vector4 basis) {
    if (!ShowGuides || !scene_ || scene_->Bounds().IsEmpty()) {
        outlines_.Guides.reset();
        return;
    }
    // The basis colour is the only thing compared, so any other change to the grid's inputs needs
    // Guides reset before this call.
    if (outlines_.Guides && outlines_.GuideBasis == basis) return;
    outlines_.Guides.reset();
    outlines_.GuideBasis = basis;
    const scene::Bounds3& bounds = scene_->Bounds();
    const Vector3 size = bounds.Size();
    // Half the wanted grid width. Bounds of 10 by 4 by 6 have a diagonal of about 12.3, so the
    // larger term is 5 and l is 7.5. NiceStep(0.75) then gives a step of 1, and rounding up gives
    // n = 8.
    const float l = 1.5f * std::max(0.35f * size.Length(), 0.5f * std::max(size.X, size.Z));
    if (!(l > 0) || !std::isfinite(l)) return;
    const float step = NiceStep(l * 2 / 20);
    const float count = std::ceil(l / step);
    // Converting a float beyond the int range is undefined, so large counts are capped and NaN is
    // replaced before the cast.
    int n = count >= 2147483648.0f ? std::numeric_limits<int>::max() : std::isnan(count) ? 0 : static_cast<int>(count);
    n = std::clamp(n, 1, 10000);  // a grid never needs more lines than a screen has pixels
    const Vector3 centre{bounds.Center().X, bounds.Min.Y, bounds.Center().Z};
    const Vector4 grid = GuideColor(basis);
    // The axis lines take the colours of the file's own axes.
    const auto appearance = scene::Mesh3DAppearance::Current();
    const auto inverse = scene_->FileToWorld(scene_->EffectiveUp()).Inverted().value_or(Matrix4x4::Identity());
    auto axisColour = [&](Vector3 axis) {
        const Vector3 d = inverse.TransformVector(axis);
        const float x = std::abs(d.X), y = std::abs(d.Y), z = std::abs(d.Z);
        // The largest component tells which file axis the world axis lies along. If world Y maps
        // back to (0, 0, 1), the upright line takes AxisColorZ. Ties go to X first, then Y.
        if (x >= y && x >= z) return appearance.AxisColorX;
        return y >= z ? appearance.AxisColorY : appearance.AxisColorZ;
    };
    std::vector<PlainVertex> vertices;
    auto push = [&](Vector3 p, Vector4 c) { vertices.push_back({p, {0, 1, 0}, {c.X, c.Y, c.Z, 1}, {}}); };
    const float extent = static_cast<float>(n) * step;
    // Each step adds one line along X and one along Z. The pair at i = 0 crosses in the centre and
    // is coloured as axes; n = 8 gives 17 lines each way.
    for (int i = -n; i <= n; ++i) {
        const float at = static_cast<float>(i) * step;
        const Vector4 cx = i == 0 ? axisColour({1, 0, 0}) : grid;
        push(centre + Vector3{-extent, 0, at}, cx);
        push(centre + Vector3{extent, 0, at}, cx);
        const Vector4 cz = i == 0 ? axisColour({0, 0, 1}) : grid;
        push(centre + Vector3{at, 0, -extent}, cz);
        push(centre + Vector3{at, 0, extent}, cz);
    }
    const Vector4 cy = axisColour({0, 1, 0});
    push(centre, cy);
    push(centre + Vector3{0, extent, 0}, cy);
    outlines_.Guides = CreateLineBatch(UploadPlain(vertices, false, false), Matrix4x4::Identity(), -1);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

}  // namespace tessaly::render
