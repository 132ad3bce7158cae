/*
 * Draws the surfaces, points and annotations of the scene. DrawBatch is the centre: it works out
 * constants, program, raster state and index range for one batch, then either submits it or, while
 * split_.Recording is set, stores it for later. DrawSplit uses that recording to share heavy
 * frames among helper contexts and returns false when the ordinary path must draw instead.
 * DrawSeeThrough orders transparent surfaces and calls DrawBatch several times per surface.
 * FinerThanSamples and SelectCovered let DrawBatch leave out triangles of very dense meshes. State
 * set for a special pass is put back to no blending and depth writing at its end.
 */
#include "scene/render/Mesh3DRenderer.h"

#include <algorithm>
#include <cmath>

#include "scene/loading/Mesh3DTrace.h"
#include "scene/render/detail/CoveredTriangles.h"
#include "scene/render/detail/RendererDraw.h"
#include "scene/render/detail/SplitDrawing.h"

namespace tessaly::render {

using namespace detail;
using scene::MeshGeometry;
using scene::MeshNode;

// ---- surfaces ----

// The nearest surfaces' depth first; then every node far to near over what lies behind it; then
// the nearest surfaces once more at their own depth.
void Mesh3DRenderer::DrawSeeThrough(const Frame& frame, const std::vector<const Batch*>& surfaces, Vector3 eye) {
    GpuState& g = *gpu_;
    g.SetBlend(NoColorWrite);
    // This pass lays down depth without colour. It sets no depth state itself, so the caller has
    // to leave one that writes depth.
    for (const Batch* batch : surfaces) DrawBatch(frame, *batch, std::nullopt, true, 1);
    g.SetBlend(AlphaBlend);
    g.SetDepth(DepthBehind);
    // Far to near node by node, also within merged batches.
    struct Entry {
        float Distance;
        const Batch* Drawn;
        const BatchMember* Member;
    };
    std::vector<Entry> order;
    const float reach = Reach() * Explode;
    for (const Batch* batch : surfaces) {
        if (batch->IsMerged()) {
            for (const BatchMember& member : batch->Members) {
                Vector3 c = member.Centre;
                // The centre has to move with the exploded part or the order would follow the
                // assembled scene. Members with piece offsets keep their unmoved centre.
                if (reach > 0 && !member.PieceOffsets) c = c + PartOffsetOf(member.Part) * reach;
                const Vector3 d = c - eye;
                order.push_back({Vector3::Dot(d, d), batch, &member});
            }
            continue;
        }
        const Vector3 c = World(*batch).TransformPoint(batch->Geometry->Centre);
        const Vector3 d = c - eye;
        order.push_back({Vector3::Dot(d, d), batch, nullptr});
    }
    // Squared distances sort like real ones. The stable sort keeps surfaces at equal distance in
    // the same order from frame to frame, which avoids flicker.
    std::stable_sort(order.begin(), order.end(),
                     [](const Entry& a, const Entry& b) { return a.Distance > b.Distance; });
    for (const Entry& entry : order) DrawTransparent(frame, *entry.Drawn, entry.Member);
    // Only fragments at exactly the depth of the first pass get through, so the nearest surface is
    // blended last and once.
    g.SetDepth(DepthEqual);
    for (const Batch* batch : surfaces) DrawBatch(frame, *batch, std::nullopt, false, SurfaceAlpha());
    g.SetBlend(BlendNone);
    g.SetDepth(DepthWrite);
}

// An override colour beats WireColor, which applies only to wireframe batches that aren't flat. A
// rasterState below 0 means that the state is chosen here, and a member limits the draw to its
// range of a merged batch. depthOnly leaves out highlight and triangle count.
void Mesh3DRenderer::DrawBatch(const Frame& frame, const Batch& batch, std::optional<Vector4> overrideColor,
                               bool depthOnly, float alpha, int rasterState, const BatchMember* member) {
    GpuState& g = *gpu_;
    const bool overrideGiven = overrideColor.has_value();
    std::optional<Vector4> colour = overrideColor;
    if (!colour && !batch.Flat && RenderMode == MeshRenderMode::Wireframe && WireColor) colour = WireColor;
    Constants c;
    c.ViewProjection = frame.ViewProjection;
    c.World = World(batch);
    c.Eye = frame.Eye;
    const bool textured = batch.Geometry->TextureView != 0;
    c.Options = {textured ? 1.0f : 0.0f, colour ? 1.0f : 0.0f, std::clamp(batch.Metal, 0.0f, 1.0f),
                 batch.Flat && !overrideGiven ? 1.0f : 0.0f};
    c.KeyLight = frame.Lights.Key;
    c.FillLight = frame.Lights.Fill;
    c.WireColor = colour ? Vector4{colour->X, colour->Y, colour->Z, 1} : Vector4{};
    c.LineStyle = {};
    const bool hovered = HoverPart >= 0 && (member != nullptr ? member->Part == HoverPart : batch.HasPart(HoverPart));
    // The highlight is a colour pass matter; a depth pass has no use for it.
    if (hovered && !depthOnly) {
        const Vector4 hover = scene::Mesh3DAppearance::Current().HoverColor;
        c.Highlight = {hover.X, hover.Y, hover.Z, 0.35f};
    }
    c.Motion = Motion(batch, batch.Flat ? 1.0f : alpha);
    // Within a merged batch only the hovered part's vertices are highlighted.
    if (hovered && batch.IsMerged()) c.Motion.W = static_cast<float>(HoverPart + 1);
    c.Tint = Tint(batch, depthOnly || (batch.Flat && !overrideGiven));

    int raster = rasterState;
    if (raster < 0) {
        // Triangle surfaces get the biased fill in both the depth and the colour pass, so their
        // depths agree for the later equality test; lines and points stay unbiased.
        if (depthOnly || (batch.Flat && batch.Kind == 0))
            raster = BiasedFill;
        else if (RenderMode == MeshRenderMode::Wireframe)
            raster = WireFill;
        else if (batch.Kind != 0)
            raster = SolidFill;
        else
            raster = BiasedFill;
    }
    // Per-vertex ids, texture coordinates and the hover mask are read only by the full program.
    const bool plain = !textured && c.Tint.X < 0.5f && (c.Highlight.W == 0 || (c.Motion.Y < 0.5f && c.Motion.W < 0.5f));
    const GlProgram& program = plain ? g.Plain : g.Main;
    // A member has its own index range, so neither a coarser level nor the covered selection is
    // used for it.
    const LevelRange* level = member == nullptr ? LevelFor(frame, batch) : nullptr;
    const CoveredTriangles* covered = nullptr;
    if (level == nullptr && SkipUncoveredTriangles && raster != WireFill && batch.Kind == 0 && member == nullptr &&
        batch.Indexed() && c.Motion.X == 0 && scene_ && FinerThanSamples(frame, batch))
        covered = SelectCovered(batch, frame);
    const GLenum topology = Topology(batch.Kind);
    // Counted before the recording branch, because DrawSplit reads the difference to see how many
    // triangles were really recorded.
    if (batch.Kind == 0 && !depthOnly)
        drawnTriangles_ += static_cast<std::size_t>(RangeOf(batch, false, member, covered, level).Count) / 3;
    if (split_.Recording != nullptr) {
        // Drawn later by the helper contexts.
        SplitDraw draw;
        draw.Values = c;
        draw.Program = program.Get();
        draw.Raster = raster;
        // The record keeps plain pointers and GL names, not ownership, so the batches must outlive
        // it. DrawSplit uses the records up before it returns.
        draw.Geometry = batch.Geometry.get();
        draw.Offsets = OffsetsOf(batch);
        draw.PieceIds = batch.PieceIds.Texture.Get();
        draw.SurfaceIds = batch.Geometry->SurfaceIds.Texture.Get();
        draw.Texture = textured ? batch.Geometry->TextureView : 0;
        draw.Topology = topology;
        const DrawRange range = RangeOf(batch, false, member, covered, level);
        draw.Elements = range.Elements;
        draw.IndexType = range.Type;
        draw.First = range.First;
        draw.Count = range.Count;
        split_.Recording->push_back(draw);
        return;
    }
    g.Upload(c);
    if (textured) glBindTexture(GL_TEXTURE_2D, batch.Geometry->TextureView);
    g.SetRaster(raster);
    g.UseProgram(program);
    Submit(g, batch, topology, false, member, covered, level);
    if (textured) glBindTexture(GL_TEXTURE_2D, 0);
}

// Returns true once the surfaces are on the target. False means nothing was drawn and the triangle
// count is as before, so the caller can draw them normally. A failure while drawing is thrown, and
// split_.Broken then keeps later frames away from the helpers.
bool Mesh3DRenderer::DrawSplit(const Frame& frame, const std::vector<const Batch*>& surfaces,
                               const Mesh3DTargetView& target, const int viewport[4]) {
    if (SplitContexts < 2 || split_.Broken || !device_->Info().Software || RenderMode != MeshRenderMode::Shaded ||
        target.Framebuffer == 0)
        return false;
    // The helpers read back and the composite covers the viewport: it must lie within the target.
    if (viewport[0] < 0 || viewport[1] < 0 || viewport[2] <= 0 || viewport[3] <= 0 ||
        viewport[0] + viewport[2] > target.Width || viewport[1] + viewport[3] > target.Height)
        return false;
    std::size_t triangles = 0;
    for (const Batch* batch : surfaces)
        if (batch->Kind == 0) triangles += static_cast<std::size_t>(batch->DrawCount()) / 3;
    // The helpers' targets are read back and put together pixel by pixel: that pays only for
    // many triangles per pixel.
    const double least = std::max(static_cast<double>(SplitTriangles),
                                  SplitTrianglesPerPixel * static_cast<double>(viewport[2]) * viewport[3]);
    // A cheap test on the full triangle counts, before anything is recorded. At 2 triangles per
    // pixel a viewport of 1000 by 800 needs 1,600,000, unless SplitTriangles asks for more.
    if (static_cast<double>(triangles) < least || !SplitDrawing::Fits(target.Width, target.Height)) return false;
    // Only single-sample targets whose depth the composite can write exactly.
    GLint samples = 0, depthBits = 0, redBits = 0, colourType = 0;
    glGetIntegerv(GL_SAMPLES, &samples);
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                          GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &depthBits);
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE,
                                          &redBits);
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE, &colourType);
    // A failed query, as for a target without depth, also refuses the target.
    if (glGetError() != GL_NO_ERROR || samples > 1 || depthBits != 24 || redBits != 8 ||
        colourType != GL_UNSIGNED_NORMALIZED)
        return false;

    std::vector<SplitDraw> draws;
    const std::size_t drawnBefore = drawnTriangles_;
    // From here on DrawBatch appends to draws. The pointer must be cleared on every way out, since
    // draws is local and later draws would otherwise write into a dead vector.
    split_.Recording = &draws;
    try {
        for (const Batch* batch : surfaces) DrawBatch(frame, *batch, std::nullopt, false, 1);
    } catch (...) {
        split_.Recording = nullptr;
        throw;
    }
    split_.Recording = nullptr;
    if (static_cast<double>(drawnTriangles_ - drawnBefore) < least) {
        // Coarser levels or skipped triangles left too few to pay for the helpers.
        drawnTriangles_ = drawnBefore;
        return false;
    }
    GpuState& g = *gpu_;
    // A changed SplitContexts needs a new set of helpers. The comparison uses the capped number,
    // or a setting above the cap would rebuild them every frame.
    if (split_.Drawing && split_.Drawing->Helpers() != std::min(SplitContexts, SplitDrawing::MostHelpers))
        split_.Drawing.reset();
    if (!split_.Drawing) {
        try {
            split_.Drawing = std::make_unique<SplitDrawing>(*device_, SplitContexts, g.Stride, programCache_.get());
        } catch (const platform::GraphicsError& e) {
            // No helpers to be had: this renderer draws on its own context from now on.
            scene::Mesh3DTrace::Error(std::string("Cannot create helper contexts: ") + e.what(), __func__, __FILE__);
            split_.Broken = true;
            drawnTriangles_ = drawnBefore;
            // Errors left by the failed attempt are drained so that a later check doesn't report
            // them as its own.
            while (glGetError() != GL_NO_ERROR) {
            }
            g.ResetStateCache();
            return false;
        }
    }
    try {
        g.SetDepth(DepthWrite);
        g.SetBlend(BlendNone);
        g.SetRaster(SolidFill);
        split_.Drawing->Draw(draws, target.Width, target.Height, viewport);
    } catch (const platform::GraphicsError& e) {
        // This frame fails; later ones are drawn on the renderer's own context.
        scene::Mesh3DTrace::Error(std::string("Cannot draw on helper contexts: ") + e.what(), __func__, __FILE__);
        split_.Drawing.reset();
        split_.Broken = true;
        g.ResetStateCache();
        throw;
    }
    g.CurrentProgram = 0;  // the composite's program is current
    ++split_.Viewports;
    return true;
}

// Estimates whether the batch has more triangles than the samples its box covers on screen, by
// projecting the eight corners and comparing the clipped rectangle with the triangle count. An
// empty box or a frame without a viewport gives false.
bool Mesh3DRenderer::FinerThanSamples(const Frame& frame, const Batch& batch) const {
    const GeometryBuffers& g = *batch.Geometry;
    if (g.Box.IsEmpty() || frame.Viewport == nullptr) return false;
    const Matrix4x4 toClip = World(batch) * frame.ViewProjection;
    // The ranges start reversed at the viewport borders. A box wholly to the right, say from 2 to
    // 3, ends as x0 = 1 and x1 = 1 after clipping: an empty range, recognised as off the viewport.
    float x0 = 1, x1 = -1, y0 = 1, y1 = -1;
    for (int k = 0; k < 8; ++k) {
        const Vector3 corner = g.Box.Corner(k);
        const Vector3 p = toClip.TransformPoint(corner);
        const float w =
            corner.X * toClip.M[0][3] + corner.Y * toClip.M[1][3] + corner.Z * toClip.M[2][3] + toClip.M[3][3];
        // Reaching behind the eye: the mesh is close and its triangles are likely large.
        if (!(w > 0)) return false;
        x0 = std::min(x0, p.X / w), x1 = std::max(x1, p.X / w);
        y0 = std::min(y0, p.Y / w), y1 = std::max(y1, p.Y / w);
    }
    x0 = std::max(x0, -1.0f), x1 = std::min(x1, 1.0f), y0 = std::max(y0, -1.0f), y1 = std::min(y1, 1.0f);
    if (!(x1 > x0 && y1 > y0)) return true;  // off the viewport: every triangle goes
    // The rectangle spans at most 2 by 2, hence the division by 4. A box from -0.5 to 0.5 both
    // ways covers a quarter of an 800 by 600 viewport, 120,000 samples without multisampling. The
    // result is true if that is below CoveredSelectionSamples per triangle.
    const double samples = static_cast<double>(x1 - x0) * (y1 - y0) / 4 * frame.Viewport->Width *
                           frame.Viewport->Height * std::max(frame.Samples, 1);
    return samples < CoveredSelectionSamples * (static_cast<double>(batch.DrawCount()) / 3);
}

const CoveredTriangles* Mesh3DRenderer::SelectCovered(const Batch& batch, const Frame& frame) {
    // The meshes as the batch's buffers hold them: a node's own, or the nodes baked into world
    // space in a merged batch.
    std::vector<CoverageMesh> meshes;
    const auto& nodes = scene_->Nodes();
    if (batch.IsMerged()) {
        // The members are already placed by their node transforms, so a further batch transform
        // would put the tested positions somewhere else than the drawn ones.
        if (!World(batch).IsIdentity()) return nullptr;
        for (const BatchMember& member : batch.Members) {
            const MeshNode& node = nodes[static_cast<std::size_t>(member.Node)];
            const MeshGeometry& g = *node.Geometry;
            meshes.push_back({g.Positions, g.Indices, g.IsIndexed(), node.Transform, member.FirstVertex});
        }
    } else if (batch.Node >= 0) {
        const MeshGeometry& g = *nodes[static_cast<std::size_t>(batch.Node)].Geometry;
        // The selection for a single node works on indices, so a mesh without them is drawn whole.
        if (!g.IsIndexed()) return nullptr;
        meshes.push_back({g.Positions, g.Indices, true, World(batch), 0});
    } else {
        return nullptr;
    }
    // One object serves all batches. The pointer returned stands for the latest selection, so it
    // must be used before the next call.
    if (!covered_) covered_ = std::make_unique<CoveredTriangles>();
    return covered_->Select(&batch, meshes, frame.ViewProjection, batch.Geometry->IndexType) ? covered_.get() : nullptr;
}

// Draws closed shapes in two passes, so that both sides show through in the right order. Flat
// batches, lines, points and wireframes have no such sides and take one pass with the raster state
// left to DrawBatch.
void Mesh3DRenderer::DrawTransparent(const Frame& frame, const Batch& batch, const BatchMember* member) {
    const float alpha = SurfaceAlpha();
    if (batch.Flat || batch.Kind != 0 || RenderMode == MeshRenderMode::Wireframe) {
        DrawBatch(frame, batch, std::nullopt, false, alpha, -1, member);
        return;
    }
    // Culling the front faces first draws the far side, which the near side is then blended over.
    DrawBatch(frame, batch, std::nullopt, false, alpha, CullFrontFill, member);
    DrawBatch(frame, batch, std::nullopt, false, alpha, CullBackFill, member);
}

void Mesh3DRenderer::DrawPoints(const Frame& frame, const std::vector<const Batch*>& set) {
    GpuState& g = *gpu_;
    g.SetBlend(AlphaBlend);
    g.SetRaster(SolidFill);
    g.UseProgram(g.Point);
    for (const Batch* batch : set) {
        Constants c{};
        c.ViewProjection = frame.ViewProjection;
        c.World = World(*batch);
        c.Eye = frame.Eye;
        c.KeyLight = frame.Lights.Key;
        c.FillLight = frame.Lights.Fill;
        if (WireColor) c.WireColor = {WireColor->X, WireColor->Y, WireColor->Z, 1};
        // The size grows with PixelScale but never falls below 1.6: a scale of 2 gives 3.2.
        c.LineStyle = {std::max(1.0f, PixelScale) * 1.6f, 0, frame.Viewport->Width, frame.Viewport->Height};
        c.Motion = Motion(*batch, 1);
        g.Upload(c);
        Submit(g, *batch, GL_POINTS, true);
    }
    g.UseProgram(g.Main);
    g.SetBlend(BlendNone);
}

// Annotations ignore depth and so stay visible through the model. Batches of kind 0 are drawn at
// once and lines are collected for one DrawLines call at the end; other kinds are skipped.
void Mesh3DRenderer::DrawAnnotations(const Frame& frame, Vector4 ground) {
    GpuState& g = *gpu_;
    g.SetDepth(DepthOff);
    auto colourOf = [&](const Batch& batch) {
        const Vector4 own = batch.Geometry->Color;
        // A colour too close to the ground is replaced by ink: luminance 0.9 on 0.95 differs by
        // only 0.05, below the limit of 0.25.
        return std::abs(Luminance(own) - Luminance(ground)) >= 0.25f ? own : scene::Mesh3DAppearance::EdgeInk(ground);
    };
    std::vector<const Batch*> lines;
    std::vector<Vector4> colours;
    for (const auto& batch : annotationBatches_) {
        if (batch->Kind == 0) {
            DrawBatch(frame, *batch, colourOf(*batch), false, 1);
        } else if (batch->Kind == 2) {
            lines.push_back(batch.get());
            colours.push_back(colourOf(*batch));
        }
    }
    // The lines wait until all fills are done, because DrawLines switches depth writing back on
    // and later fills would then be hidden by the model.
    if (!lines.empty()) {
        const Vector4 style{std::max(1.0f, PixelScale) * 0.5f, 0, frame.Viewport->Width, frame.Viewport->Height};
        DrawLines(frame, lines, style, DepthOff, colours, std::vector<bool>(lines.size(), false), false);
    }
    g.SetDepth(DepthWrite);
}

}  // namespace tessaly::render
