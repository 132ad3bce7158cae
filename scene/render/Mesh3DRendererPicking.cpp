/*
 * Finds which part or piece lies under a view position and where it was hit. Pick prefers a ray
 * cast against an index that is built apart from drawing, through CastPick; while that index isn't
 * ready, or when separate pieces are exploded, it renders ids into a one-texel framebuffer and
 * reads them back. Both ways return 0 for a miss and a part as its index plus 1. WaitForPickIndex
 * starts the same build and blocks until it ends. picking_ keeps the build and the placements
 * moved for the last explosion amount.
 */
#include "scene/render/Mesh3DRenderer.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "scene/render/detail/PickIndex.h"
#include "scene/render/detail/RendererDraw.h"

namespace tessaly::render {

using namespace detail;

// ---- picking ----

int Mesh3DRenderer::Pick(const scene::MeshViewport& viewport, float x, float y, Vector3& hit) {
    hit = {};
    if (!gpu_) throw ObjectDisposedError("Mesh3DRenderer");
    if (nodeBatches_.empty() || viewport.Width <= 0 || viewport.Height <= 0 || !viewport.Camera) return 0;
    // Exploded pieces move vertex by vertex: only the id pass knows where.
    const bool exploded = Explode > 0;
    if (RayPicking && !(exploded && pieces_)) {
        // The tree is made for a scene that is picked at all: a picture never needs it.
        if (!picking_.Build) picking_.Build = PickIndexBuild::Start(scene_);
        // Ready gives null while the index isn't available, and the pick then falls through to the
        // id pass below.
        if (const PickIndex* index = picking_.Build->Ready()) {
            if (!exploded) return CastPick(*index, nullptr, viewport, x, y, hit);
            // Every node moves with its part, as World and the merged batches' offsets move it.
            const float amount = Reach() * Explode;
            // The moved placements are kept between picks and made again only when the explosion
            // distance differs.
            if (!picking_.Exploded || picking_.ExplodedAmount != amount) {
                picking_.Exploded =
                    index->Move([&](std::int32_t node) { return PartOffsetOf(scene_->PartOf(node)) * amount; });
                picking_.ExplodedAmount = amount;
            }
            return CastPick(*index, picking_.Exploded.get(), viewport, x, y, hit);
        }
    }
    GpuState& g = *gpu_;
    // The target is created at the first pick that needs it and kept in the GPU state. One texel
    // is enough because the viewport is shifted, not the texel.
    if (!g.PickFramebuffer) {
        GLuint framebuffer = 0, texture = 0, depth = 0;
        glGenFramebuffers(1, &framebuffer);
        g.PickFramebuffer = GlFramebuffer(framebuffer);
        glGenTextures(1, &texture);
        g.PickIds = GlTexture(texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32UI, 1, 1, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenRenderbuffers(1, &depth);
        g.PickDepth = GlRenderbuffer(depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT32F, 1, 1);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            // Dropped so that the next pick tries to create the target again instead of drawing
            // into an incomplete one.
            g.PickFramebuffer.Reset();
            throw platform::GraphicsError("Cannot create the picking target: the framebuffer is incomplete");
        }
    }
    if (Explode > 0) EnsurePartOffsets();
    g.ResetStateCache();
    glBindFramebuffer(GL_FRAMEBUFFER, g.PickFramebuffer.Get());
    const GLuint zero[4] = {0, 0, 0, 0};
    // Clears obey the write masks, so a mask left off by earlier drawing would keep an old id or
    // depth in the texel.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glClearBufferuiv(GL_COLOR, 0, zero);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    g.SetDepth(DepthWrite);
    g.SetBlend(BlendNone);
    if (epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_clip_control"))
        glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    // With depth clamping, surfaces beyond the near and far planes aren't clipped away and can
    // still be picked.
    glEnable(GL_DEPTH_CLAMP);
    // Shift the viewport so that pixel (floor x, floor y) of the view lands on the one texel;
    // rows counted from the top as in the view, GL's from the bottom.
    const float fx = std::floor(x), fy = std::floor(y);
    // In an 800 by 600 view at the origin, the position (100.7, 50.2) gives the offset -100 and 1
    // - (0 - 50 + 600) = -549. Row 50 from the top is row 549 from the bottom, which lands on
    // texel row 0.
    glViewport(static_cast<GLint>(viewport.X - fx), static_cast<GLint>(1 - (viewport.Y - fy + viewport.Height)),
               static_cast<GLsizei>(viewport.Width), static_cast<GLsizei>(viewport.Height));
    g.SetRaster(BiasedFill);
    g.UseProgram(g.Id);
    const scene::Mesh3DCamera& camera = *viewport.Camera;
    const Matrix4x4 viewProjection = ViewOf(BasisOf(camera)) * camera.Projection(viewport.Width / viewport.Height);
    for (const auto& batch : nodeBatches_) {
        // Only triangle batches that aren't flat and belong to a part, or are merged, can be
        // picked.
        if ((batch->Part < 0 && !batch->IsMerged()) || batch->Flat || batch->Kind != 0) continue;
        Constants c{};
        c.ViewProjection = viewProjection;
        c.World = World(*batch);
        c.Motion = Motion(*batch, 1);
        c.WireColor = {static_cast<float>(batch->Part + 1), 0, 0, 0};
        g.Upload(c);
        Submit(g, *batch, GL_TRIANGLES);
    }
    glBindVertexArray(0);
    g.UseProgram(g.Main);
    GLuint texel[4] = {0, 0, 0, 0};
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glReadPixels(0, 0, 1, 1, GL_RGBA_INTEGER, GL_UNSIGNED_INT, texel);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    ThrowOnGlError("pick");
    const int result = static_cast<int>(texel[0]);
    // The first channel holds the id and the other three the bits of the hit point's floats, so
    // they are copied bytewise and not converted.
    if (result != 0) {
        float world[3];
        std::memcpy(world, texel + 1, sizeof world);
        hit = {world[0], world[1], world[2]};
    }
    return result;
}

// Returns whether an index is there once the build has ended; false also when there is no scene.
bool Mesh3DRenderer::WaitForPickIndex() {
    if (!scene_) return false;
    if (!picking_.Build) picking_.Build = PickIndexBuild::Start(scene_);
    return picking_.Build->Wait() != nullptr;
}

// The ray through the pixel's centre as the id pass sees it: from the eye (in front of it only)
// in perspective, along the view direction through the pixel in parallel projection.
int Mesh3DRenderer::CastPick(const PickIndex& index, const MovedPlacements* moved, const scene::MeshViewport& viewport,
                             float x, float y, Vector3& hit) const {
    const float px = std::floor(x) + 0.5f - viewport.X, py = std::floor(y) + 0.5f - viewport.Y;
    // Written as a negated test so that NaN coordinates are refused too, as is any position
    // outside the viewport.
    if (!(px >= 0 && px < viewport.Width && py >= 0 && py < viewport.Height)) return 0;
    const float ndcX = px / viewport.Width * 2 - 1, ndcY = 1 - py / viewport.Height * 2;
    const scene::Mesh3DCamera& camera = *viewport.Camera;
    const Matrix4x4 projection = camera.Projection(viewport.Width / viewport.Height);
    const auto [right, up, back, eye] = BasisOf(camera);
    // Undoes the projection's offset and scale, which turns the pixel into steps along the
    // camera's right and up axes at unit depth, or directly in the view plane when orthographic.
    const float sx = (ndcX - projection.M[3][0]) / projection.M[0][0];
    const float sy = (ndcY - projection.M[3][1]) / projection.M[1][1];
    std::optional<PickIndex::Hit> found;
    if (camera.Orthographic)
        found = index.Cast(eye + right * sx + up * sy, back * -1.0f, -std::numeric_limits<float>::infinity(), moved);
    else
        found = index.Cast(eye, right * sx + up * sy - back, 0.0f, moved);
    if (!found) return 0;
    const auto node = static_cast<std::size_t>(found->Node);
    int id = scene_->PartOf(found->Node) + 1;
    // A piece number above 0 at the hit vertex replaces the part's id. Nodes or vertices without
    // an entry keep the part's id.
    if (pieces_ && node < pieces_->VertexPieces.size()) {
        const auto& pieces = pieces_->VertexPieces[node];
        if (found->Vertex < pieces.size() && pieces[found->Vertex] > 0) id = pieces[found->Vertex];
    }
    hit = found->Point;
    return id;
}

}  // namespace tessaly::render
