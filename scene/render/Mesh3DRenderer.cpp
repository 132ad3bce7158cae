/*
 * Prepares and orders the passes that draw a mesh scene into a caller's framebuffer. Render guards
 * RenderFrame, which clears the target, brings derived data such as edges, guides and shadow up to
 * date, and then draws each viewport: guides and shadow first, surfaces next, edges and
 * annotations last. Settings are public fields read while drawing, and unset optional ones follow
 * the current appearance. The GL state lives in gpu_, which also marks the renderer as usable:
 * once Dispose has reset it, Render throws.
 */
#include "scene/render/Mesh3DRenderer.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "scene/presentation/Mesh3DCamera.h"
#include "scene/render/detail/CoveredTriangles.h"
#include "scene/render/detail/DetailLevels.h"
#include "scene/render/detail/PickIndex.h"
#include "scene/render/detail/ProgramCache.h"
#include "scene/render/detail/RendererDraw.h"
#include "scene/render/detail/RendererState.h"
#include "scene/render/detail/SplitDrawing.h"

namespace tessaly::render {

using namespace detail;

namespace {

// A vector of length 0 stays zero instead of being divided by 0. (0, 3, 4) has length 5 and
// becomes (0, 0.6, 0.8).
Vector3 Normalize(Vector3 v) {
    const float length = v.Length();
    return length > 0 ? v * (1 / length) : Vector3{};
}

// Turns about the Y axis, leaving Y alone: a quarter turn takes (0, 0, 1) to (1, 0, 0).
Vector3 RotateY(Vector3 v, float theta) {
    const float c = std::cos(theta), s = std::sin(theta);
    return {v.X * c + v.Z * s, v.Y, -v.X * s + v.Z * c};
}

// Clears the bound target to the background, premultiplied: every draw blends straight colours
// over premultiplied ones, so the frame holds premultiplied alpha throughout and edges, shadows
// and see-through surfaces over a transparent background keep their own colours.
void ClearTarget(Vector4 background) {
    // The factor for premultiplying: a background of (1, 0.5, 0) with alpha 0.5 clears to (0.5,
    // 0.25, 0, 0.5).
    const float a = std::clamp(background.W, 0.0f, 1.0f);
    // glClear obeys the write masks, so a pass that left colour or depth writing off would
    // otherwise keep old contents in the target.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glClearColor(background.X * a, background.Y * a, background.Z * a, a);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

}  // namespace

// ---- construction and settings ----

Mesh3DRenderer::Mesh3DRenderer(platform::GlContext* device) : device_(device) {
    if (device == nullptr) throw ArgumentNullError("device");
    SkipUncoveredTriangles = device->Info().Software;
    gpu_ = std::make_unique<GpuState>();
    GpuState& g = *gpu_;
    g.Throttle = device->Info().Software;
    if (ProgramCache::Supported()) programCache_ = std::make_unique<ProgramCache>();
    const ProgramCache* cache = programCache_.get();
    g.Main = LinkProgram("VSMain", nullptr, "PSMain", "", cache, &cachedPrograms_);
    g.Plain = LinkProgram("VSMain", nullptr, "PSMain", "#define PLAIN\n", cache, &cachedPrograms_);
    g.Id = LinkProgram("VSMain", nullptr, "PSId", "", cache, &cachedPrograms_);
    g.Shadow = LinkProgram("VSMain", nullptr, "PSShadow", "", cache, &cachedPrograms_);
    g.Point = LinkProgram("VSMain", "GSPoint", "PSEdge", "", cache, &cachedPrograms_);
    g.Edge = LinkProgram("VSMain", "GSEdge", "PSEdge", "", cache, &cachedPrograms_);

    GLint alignment = 256;
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
    alignment = std::max(alignment, 16);
    // Rounds the size of one constants block up to a multiple of the alignment, because uniform
    // buffer ranges may only start at such offsets. With an alignment of 256, a block of 300 bytes
    // would take a slot of 512.
    g.Stride = (sizeof(Constants) + static_cast<std::size_t>(alignment) - 1) / static_cast<std::size_t>(alignment) *
               static_cast<std::size_t>(alignment);
    g.CreateRing(GpuState::FirstRingSlots);
    g.ZeroIds = MakeIdBuffer(nullptr, 0);
    g.MaxTextureSide = std::max(device->Info().MaxTextureSize, 2048);
    ThrowOnGlError("create the renderer's objects");
}

Mesh3DRenderer::~Mesh3DRenderer() {
    Dispose();
}

// The batches and helpers are released before gpu_. Resetting gpu_ also makes a second call return
// at once.
void Mesh3DRenderer::Dispose() {
    if (!gpu_) return;
    ClearBatches();
    split_.Drawing.reset();
    covered_.reset();
    gpu_.reset();
}

const platform::GlDeviceInfo& Mesh3DRenderer::Device() const {
    return device_->Info();
}

// 6 threads give 3 contexts, and 8 or more give 4. Fewer than four give 0, as does a count the
// library cannot determine, which it reports as 0.
int Mesh3DRenderer::DefaultSplitContexts() {
    const unsigned threads = std::thread::hardware_concurrency();
    return threads < 4 ? 0 : static_cast<int>(std::min(threads / 2, 4u));
}

bool Mesh3DRenderer::AnnotationsDrawn() const {
    return Annotations.value_or(scene::Mesh3DAppearance::Current().ShowAnnotations);
}
bool Mesh3DRenderer::GroundShadowDrawn() const {
    return GroundShadow.value_or(scene::Mesh3DAppearance::Current().GroundShadow);
}
bool Mesh3DRenderer::MatteDrawn() const {
    return Matte.value_or(scene::Mesh3DAppearance::Current().MatteSurfaces);
}
MeshPartColors Mesh3DRenderer::PartColorsDrawn() const {
    return PartColors.value_or(scene::Mesh3DAppearance::Current().PartColors);
}
bool Mesh3DRenderer::TransparentDrawn() const {
    return Transparency > 0 && EffectiveDrawingStyle() != MeshDrawingStyle::Outline;
}
bool Mesh3DRenderer::ShadowDrawn() const {
    return GroundShadowDrawn() && EffectiveDrawingStyle() != MeshDrawingStyle::Outline &&
           RenderMode != MeshRenderMode::Points;
}
// A transparency of 0.3 gives an alpha of 0.7. The floor of 0.04 keeps surfaces faintly visible
// even at a transparency of 1.
float Mesh3DRenderer::SurfaceAlpha() const {
    return std::clamp(1 - Transparency, 0.04f, 1.0f);
}

float Mesh3DRenderer::Reach() const {
    const float reach = scene::Mesh3DAppearance::Current().ExplodeReach;
    return reach > 0 ? reach : 0;  // negative or NaN counts as 0
}

// ---- frame passes ----

void Mesh3DRenderer::Render(const Mesh3DTargetView& target, const std::vector<scene::MeshViewport>* viewports,
                            Vector4 background) {
    if (viewports == nullptr) throw ArgumentNullError("viewports");
    if (!gpu_) throw ObjectDisposedError("Mesh3DRenderer");
    try {
        RenderFrame(target, *viewports, background);
        ThrowOnGlError("draw the frame");
    } catch (const platform::GraphicsError&) {
        // Never hand out a half-drawn frame: the target shows the background only.
        while (glGetError() != GL_NO_ERROR) {
        }
        glBindFramebuffer(GL_FRAMEBUFFER, target.Framebuffer);
        ClearTarget(background);
        // ClearTarget changes the masks through GL directly, so remembered state must not be
        // relied on by the next draw.
        gpu_->ResetStateCache();
        throw;
    }
}

void Mesh3DRenderer::RenderFrame(const Mesh3DTargetView& target, const std::vector<scene::MeshViewport>& viewports,
                                 Vector4 background) {
    GpuState& g = *gpu_;
    g.ResetStateCache();
    g.FitRing();
    drawnTriangles_ = 0;
    split_.Viewports = 0;
    glBindFramebuffer(GL_FRAMEBUFFER, target.Framebuffer);
    // The scissor test limits glClear too, so it goes off before the target is cleared.
    glDisable(GL_SCISSOR_TEST);
    ClearTarget(background);
    // Without batches the frame is done: the target shows the background.
    if (nodeBatches_.empty()) return;

    // A fully transparent background has no colour to set lines against, so guides, outlines and
    // annotations are worked out against white.
    const Vector4 ground = background.W > 0 ? background : Vector4{1, 1, 1, 1};
    const auto appearance = scene::Mesh3DAppearance::Current();
    // The batches were built for one surface colour. When the appearance changes it they are built
    // again, and this comes before the steps below because SetScene drops the edges and the
    // shadow.
    if (!(appearance.SurfaceColor == builtColor_)) SetScene(std::shared_ptr<const scene::MeshScene>(scene_));
    if (nodeBatches_.empty()) return;
    EnsureGuides(ground);
    EnsureEdges();
    EnsureShadow();
    ApplyDetailLevels();
    if (Explode > 0) EnsurePartOffsets();
    if (PartColorsDrawn() == MeshPartColors::Surfaces) EnsureSurfaceIds();
    // Levels pay off only for a scene drawn again and again: a single picture never builds them.
    if (DetailLevels && !levels_.Started && ++levels_.SceneFrames >= 2) StartDetailLevels();

    // Depth 0..1 as the projection gives it; no depth clipping; GL's window origin is bottom-left.
    if (epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_clip_control"))
        glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    glEnable(GL_DEPTH_CLAMP);
    glFrontFace(GL_CCW);
    glDisable(GL_MULTISAMPLE);
    glEnable(GL_MULTISAMPLE);
    glDepthRange(0.0, 1.0);
    g.SetDepth(DepthWrite);
    g.SetBlend(BlendNone);
    g.UseProgram(g.Main);
    glActiveTexture(GL_TEXTURE0);

    const MeshDrawingStyle style = EffectiveDrawingStyle();
    if (covered_) covered_->NewFrame();
    GLint targetSamples = 0;
    // Read while the target is still bound, so it is the sample count of the framebuffer being
    // drawn into.
    glGetIntegerv(GL_SAMPLES, &targetSamples);
    for (const scene::MeshViewport& viewport : viewports) {
        // An empty rectangle is skipped before its height is used as the divisor of the aspect
        // ratio.
        if (viewport.Width <= 0 || viewport.Height <= 0 || !viewport.Camera) continue;
        const scene::Mesh3DCamera& camera = *viewport.Camera;
        // Viewports count Y from the top and GL counts it from the bottom. In a target 600 high, a
        // viewport at Y 0 with height 200 starts at GL row 400.
        const int glViewportRect[4] = {static_cast<GLint>(viewport.X),
                                       static_cast<GLint>(target.Height - viewport.Y - viewport.Height),
                                       static_cast<GLsizei>(viewport.Width), static_cast<GLsizei>(viewport.Height)};
        glViewport(glViewportRect[0], glViewportRect[1], glViewportRect[2], glViewportRect[3]);
        Frame frame;
        const Vector3 eye = camera.Eye();
        const Matrix4x4 projection = camera.Projection(viewport.Width / viewport.Height);
        frame.ViewProjection = ViewOf(BasisOf(camera)) * projection;
        frame.Eye = {eye.X, eye.Y, eye.Z, 0};
        // Coarser levels only where nothing is drawn against the surfaces' exact depth.
        frame.Coarse = RenderMode == MeshRenderMode::Shaded && style == MeshDrawingStyle::Shaded &&
                       !TransparentDrawn() && !(Explode > 0);
        frame.Perspective = !camera.Orthographic;
        frame.Forward = Normalize(camera.Target - eye);
        // Towards the corners of a perspective view a unit spans more pixels than at the centre.
        const float tanX = 1 / projection.M[0][0], tanY = 1 / projection.M[1][1];
        // For a perspective view this holds at distance 1. A square viewport 600 high with a 90
        // degree field of view has 300 pixels per unit at the centre, and the corner factor, the
        // root of 3, raises that to about 520.
        frame.PixelsPerUnit = projection.M[1][1] * viewport.Height / 2 *
                              (frame.Perspective ? std::sqrt(1 + tanX * tanX + tanY * tanY) : 1.0f);
        // Both lights turn with the camera's yaw, so the shading keeps its side as the view goes
        // round. At a yaw of 0.7 the directions are used as written.
        const float theta = camera.Yaw - 0.7f;
        const Vector3 key = RotateY({0.3522082f, 0.5534701f, 0.7547319f}, theta);
        const Vector3 fill = RotateY({-0.745356f, 0.2981424f, 0.5962848f}, theta);
        // The fill light's fourth component is not part of the direction: it carries the matte
        // switch.
        frame.Lights = {{key.X, key.Y, key.Z, 0}, {fill.X, fill.Y, fill.Z, MatteDrawn() ? 1.0f : 0.0f}};
        frame.Viewport = &viewport;
        frame.Samples = targetSamples;

        if (outlines_.Guides) DrawBatch(frame, *outlines_.Guides, std::nullopt, false, 1);
        // A shadow made for another explode amount would not match the parts, so it is left out.
        // With no shadow the stored amount is NaN, which equals nothing.
        if (shadow_.Quad && ShadowDrawn() && shadow_.Explode == Explode) DrawShadow(frame);
        if (style == MeshDrawingStyle::Outline) {
            // Outline style shows no surfaces but still needs their depth, so that lines behind
            // them can be hidden. They are drawn here with colour writing off, and the loop below
            // leaves the same batches out.
            g.SetBlend(NoColorWrite);
            for (const auto& batch : nodeBatches_)
                if (batch->Kind == 0) DrawBatch(frame, *batch, std::nullopt, true, 1);
            g.SetBlend(BlendNone);
        }
        std::vector<const Batch*> surfaces;
        for (const auto& batch : nodeBatches_) {
            if (batch->IsOwnEdge()) continue;
            if (style == MeshDrawingStyle::Outline && batch->Kind == 0) continue;
            surfaces.push_back(batch.get());
        }
        if (RenderMode == MeshRenderMode::Points) {
            DrawPoints(frame, surfaces);
        } else if (TransparentDrawn() && RenderMode == MeshRenderMode::Wireframe) {
            // Wires have no surface to compose: the see-through path's depth pre-pass would hide
            // the front wires behind their own filled triangles. Blend them over one another.
            g.SetBlend(AlphaBlend);
            for (const Batch* batch : surfaces) DrawBatch(frame, *batch, std::nullopt, false, SurfaceAlpha());
            g.SetBlend(BlendNone);
        } else if (TransparentDrawn()) {
            // Blended surfaces take their own path, which also gets the eye position. The split
            // drawing below is only tried for opaque ones.
            DrawSeeThrough(frame, surfaces, eye);
        } else if (!DrawSplit(frame, surfaces, target, glViewportRect)) {
            for (const Batch* batch : surfaces) DrawBatch(frame, *batch, std::nullopt, false, 1);
        }
        // Edges come after the surfaces, whose depth they are drawn against. Their contrast is
        // taken from what lies behind them: the ground in outline style, the surface colour
        // otherwise.
        if (style != MeshDrawingStyle::Shaded)
            DrawEdges(frame, style == MeshDrawingStyle::Outline ? ground : appearance.SurfaceColor);
        if (AnnotationsDrawn() && !annotationBatches_.empty()) DrawAnnotations(frame, ground);
    }
    // Leaves no vertex array bound, so later buffer bindings cannot alter one that belongs to a
    // batch.
    glBindVertexArray(0);
}

}  // namespace tessaly::render
