/*
 * Makes the ground shadow and draws it as one textured quad under the scene. EnsureShadow decides
 * whether the current shadow still fits the explosion, SetShadow uploads a 256 by 256 coverage map
 * and builds the quad, and DrawShadow blends it over the frame. shadow_ records which explosion
 * and reach the quad was made for, so an unchanged scene costs no new map.
 */
#include "scene/render/Mesh3DRenderer.h"

#include "scene/render/detail/RendererDraw.h"

namespace tessaly::render {

using namespace detail;

// ---- ground shadow ----

std::shared_ptr<const scene::GroundShadowMap> Mesh3DRenderer::CreateShadowMap(float explode) const {
    if (!scene_ || EffectiveDrawingStyle() == MeshDrawingStyle::Outline) return nullptr;
    return scene::GroundShadowMap::Create(scene_.get(), scene::GroundShadowMap::Light, explode * Reach(),
                                          pieces_.get());
}

void Mesh3DRenderer::EnsureShadow() {
    if (!ShadowDrawn() || !scene_) return;
    if (shadow_.Set && shadow_.Explode == Explode) {
        // The reach matters only while exploded: it scales the distance the parts move, as in
        // explode * Reach().
        if (Explode <= 0) return;
        if (shadow_.Reach == Reach()) return;
    }
    if (Explode <= 0) {
        // The map of the assembled scene is kept, so returning from an explosion needs only a new
        // upload.
        if (!shadow_.Assembled)
            shadow_.Assembled = scene::GroundShadowMap::Create(scene_.get(), scene::GroundShadowMap::Light, 0, nullptr);
        SetShadow(shadow_.Assembled, 0);
        return;
    }
    // Leaves the shadow of the earlier state in place until SetShadow is called with a new map.
    if (DeferExplodedShadows) return;
    SetShadow(CreateShadowMap(Explode), Explode);
}

void Mesh3DRenderer::SetShadow(std::shared_ptr<const scene::GroundShadowMap> map, float explode) {
    shadow_.Quad.reset();
    gpu_->ShadowTexture.Reset();
    // Recorded before the map is checked, so a null or short map counts as done: no shadow is
    // drawn and EnsureShadow doesn't try again for the same state.
    shadow_.Set = true;
    shadow_.Explode = explode;
    shadow_.Reach = Reach();
    if (!map || map->Pixels.size() < 256u * 256u) return;
    GLuint id = 0;
    glGenTextures(1, &id);
    gpu_->ShadowTexture = GlTexture(id);
    glBindTexture(GL_TEXTURE_2D, id);
    // The rows are tightly packed single bytes, so the upload mustn't assume the default alignment
    // of four.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, 256, 256, 0, GL_RED, GL_UNSIGNED_BYTE, map->Pixels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    const Vector3 o = map->Origin;
    const float s = map->Size;
    const Vector3 up{0, 1, 0};
    std::vector<PlainVertex> v;
    auto corner = [&](float x, float z, float u, float w) { v.push_back({{x, o.Y, z}, up, {1, 1, 1, 1}, {u, w}}); };
    corner(o.X, o.Z, 0, 0);
    corner(o.X + s, o.Z, 1, 0);
    corner(o.X + s, o.Z + s, 1, 1);
    corner(o.X, o.Z, 0, 0);
    corner(o.X + s, o.Z + s, 1, 1);
    corner(o.X, o.Z + s, 0, 1);
    shadow_.Quad = CreateLineBatch(UploadPlain(v, false, true), Matrix4x4::Identity(), -1);
    // CreateLineBatch makes a line batch; these six vertices are two triangles.
    shadow_.Quad->Kind = 0;
    shadow_.Quad->Geometry->TextureView = id;
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void Mesh3DRenderer::DrawShadow(const Frame& frame) {
    GpuState& g = *gpu_;
    if (!shadow_.Quad || !g.ShadowTexture) return;
    Constants c{};
    c.ViewProjection = frame.ViewProjection;
    c.World = Matrix4x4::Identity();
    c.Eye = frame.Eye;
    c.KeyLight = frame.Lights.Key;
    c.FillLight = frame.Lights.Fill;
    // The shadow fades with see-through surfaces: a surface alpha of 0.5 gives 0.7 * 0.5 = 0.35.
    c.WireColor = {0, 0, 0, 0.7f * (TransparentDrawn() ? SurfaceAlpha() : 1.0f)};
    g.Upload(c);
    g.UseProgram(g.Shadow);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g.ShadowTexture.Get());
    g.SetBlend(AlphaBlend);
    g.SetDepth(DepthTest);
    g.SetRaster(SolidFill);
    Submit(g, *shadow_.Quad, GL_TRIANGLES);
    glBindTexture(GL_TEXTURE_2D, 0);
    g.UseProgram(g.Main);
    g.SetBlend(BlendNone);
    g.SetDepth(DepthWrite);
}

}  // namespace tessaly::render
