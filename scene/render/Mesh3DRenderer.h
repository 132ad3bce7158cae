#pragma once
// Draws a mesh scene with OpenGL into a caller's framebuffer: shaded, wireframe or dots, with
// outlines, see-through surfaces, exploded parts and pieces, hover highlight, part colours, a
// ground shadow and guides; picks the part under a pixel. One renderer belongs to one GL context
// and is used on the thread where that context is current.
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/gl/GlContext.h"
#include "scene/model/MeshScene.h"
#include "scene/presentation/GroundShadowMap.h"
#include "scene/presentation/Mesh3DAppearance.h"
#include "scene/presentation/MeshPieces.h"
#include "scene/presentation/MeshViews.h"

namespace tessaly::render {

using scene::Matrix4x4;
using scene::MeshPartColors;
using scene::Vector3;
using scene::Vector4;

enum class MeshRenderMode : std::int32_t { Shaded = 0, Wireframe = 1, Points = 2 };
enum class MeshDrawingStyle : std::int32_t { Shaded = 0, Outline = 1, OutlineOverSurfaces = 2 };

// Where a frame goes: a framebuffer of the current context and its size in pixels.
struct Mesh3DTargetView {
    unsigned Framebuffer = 0;
    int Width = 0;
    int Height = 0;
};

namespace detail {
struct GpuState;
struct Batch;
struct BatchMember;
struct LevelRange;
struct GeometryBuffers;
class DetailLevelsBuild;
class PickIndex;
class CoveredTriangles;
class PickIndexBuild;
struct MovedPlacements;
class ProgramCache;
class SplitDrawing;
struct SplitDraw;
}  // namespace detail

class Mesh3DRenderer {
public:
    // The context must be current on this thread; null is an argument error naming "device".
    // Throws platform::GraphicsError when the program does not compile or link.
    explicit Mesh3DRenderer(platform::GlContext* device);
    ~Mesh3DRenderer();
    Mesh3DRenderer(const Mesh3DRenderer&) = delete;
    Mesh3DRenderer& operator=(const Mesh3DRenderer&) = delete;

    // Settings, read at the next Render, Pick or shadow request.
    MeshRenderMode RenderMode = MeshRenderMode::Shaded;
    std::optional<MeshDrawingStyle> DrawingStyle;
    float Transparency = 0;
    float Explode = 0;
    bool ShowGuides = false;
    float PixelScale = 1;
    int HoverPart = -1;
    int HoverPiece = 0;
    std::optional<Vector4> WireColor;
    std::optional<Vector4> EdgeColor;
    std::optional<float> OutlineWidth;
    float CreaseAngle = 30;
    std::optional<bool> DepthFade;
    std::optional<bool> OutlineWeighting;
    std::optional<bool> Annotations;
    std::optional<bool> GroundShadow;
    std::optional<bool> Matte;
    std::optional<MeshPartColors> PartColors;
    bool DeferExplodedShadows = false;
    // Untextured triangle nodes of at most this many vertices are drawn merged with their
    // neighbours (read at SetScene; 0 draws every node on its own).
    std::size_t MergedNodeVertices = 1024;
    // Filled triangles of a node are drawn only when they can cover a sample of the target: the
    // same picture with less work for a software device when meshes are finer than the pixels
    // (on by default there). Selected only for draws whose box covers fewer than
    // CoveredSelectionSamples samples per triangle: with larger triangles hardly any goes.
    bool SkipUncoveredTriangles = false;
    static constexpr double CoveredSelectionSamples = 4;
    // Large triangle meshes get coarser levels, built on pool threads from the second frame of a
    // scene on; opaque shaded frames draw a coarser level where it strays well under a pixel from
    // the full surface.
    bool DetailLevels = true;
    // On a software device the opaque surfaces of a viewport of at least SplitTriangles triangles
    // and SplitTrianglesPerPixel per pixel (as drawn: in coarser levels, without skipped ones),
    // drawn into a single-sample target, are drawn by this many helper contexts, each on a thread
    // of its own with a share of the triangles, and put together by depth: the same picture in
    // less time. Below 2 the renderer's own context draws them.
    int SplitContexts = DefaultSplitContexts();
    std::size_t SplitTriangles = 250000;
    double SplitTrianglesPerPixel = 1;
    // Half the processor's threads, from 2 to 4; 0 on fewer than four.
    static int DefaultSplitContexts();
    // Viewports of the last Render whose opaque surfaces the helper contexts drew.
    int SplitViewports() const { return split_.Viewports; }

    // Derived switches.
    MeshDrawingStyle EffectiveDrawingStyle() const { return DrawingStyle.value_or(MeshDrawingStyle::Shaded); }
    bool AnnotationsDrawn() const;
    bool GroundShadowDrawn() const;
    bool MatteDrawn() const;
    MeshPartColors PartColorsDrawn() const;
    bool TransparentDrawn() const;
    bool ShadowDrawn() const;
    float SurfaceAlpha() const;

    const platform::GlDeviceInfo& Device() const;
    // Programs that construction took from the program cache of the product's cache folder
    // instead of compiling them (0 where the device hands out no program binaries).
    int CachedPrograms() const { return cachedPrograms_; }

    // Builds the batches of a scene (null leaves the renderer empty); drops pieces, edges and
    // the shadow of the previous one.
    void SetScene(std::shared_ptr<const scene::MeshScene> scene);
    const std::shared_ptr<const scene::MeshScene>& Scene() const { return scene_; }
    // Exploded pieces of the current scene, or null.
    void SetPieces(std::shared_ptr<const scene::MeshPieces> pieces);
    // Centre of a part moved by the explode amount; 0 without a scene or for a bad index.
    Vector3 PartCentre(int part, float explode) const;
    // How far an explode of 1 moves the parts, in part offsets (the appearance's reach, at least 0).
    float Reach() const;

    // Clears the target to background and draws every viewport (top-left pixel rectangles).
    // The target holds premultiplied alpha: the clear colour is the background's times its alpha.
    // Null viewports is an argument error naming "viewports". A failing GL call clears the
    // target again and throws platform::GraphicsError.
    void Render(const Mesh3DTargetView& target, const std::vector<scene::MeshViewport>* viewports, Vector4 background);

    // Part index + 1 (or the piece id in an exploded view with pieces) under pixel (x, y) of the
    // target, 0 for none; hit is the world point, (0, 0, 0) for none.
    int Pick(const scene::MeshViewport& viewport, float x, float y, Vector3& hit);
    // Pick casts the pixel's ray through a tree of the scene's triangles, built on a pool thread
    // from the first pick of a scene on; while the tree is being built, in exploded views with
    // pieces and when this is off, it draws the triangles once more into a one-pixel id target.
    bool RayPicking = true;
    // Starts building the picking tree of the current scene if not yet started and waits until
    // it is built; false when there is none.
    bool WaitForPickIndex();
    // Starts building the coarser levels of the current scene if not yet started and waits until
    // they are built; the next frame uploads them.
    void WaitForDetailLevels();
    // Triangles of the shaded surfaces that the last Render drew (as drawn, in coarser levels).
    std::size_t DrawnTriangles() const { return drawnTriangles_; }

    // The ground shadow for an explode amount; null without a scene or in outline style. Safe
    // on a worker thread while the scene is not changed.
    std::shared_ptr<const scene::GroundShadowMap> CreateShadowMap(float explode) const;
    // Replaces the shadow (null removes it) and records the explode amount it belongs to.
    void SetShadow(std::shared_ptr<const scene::GroundShadowMap> map, float explode);

    // Outline width in device pixels for a viewport.
    float PixelWidth(const scene::MeshViewport& viewport) const;
    // 1, 2, 5 or 10 times a power of ten: the grid step for about x.
    static float NiceStep(float x);
    // Grid colour over a ground colour.
    static Vector4 GuideColor(Vector4 basis);

    // Releases every GL object; the context is left alone.
    void Dispose();

    // Most line vertices that feature edges and silhouette candidates may take; past it the
    // silhouette candidates are dropped and only feature edges remain.
    static constexpr std::size_t LineVertexBudget = 24u << 20;
    // Up to this many vertices a merged batch and this many merged vertices in all.
    static constexpr std::size_t MergedBatchVertices = 1u << 16;  // indices of 16 bits
    static constexpr std::size_t MergedVertexBudget = 8u << 20;
    // Meshes of fewer triangles are always drawn in full.
    static constexpr std::size_t LevelTriangles = 4096;
    // Largest distance, in pixels, between a coarser level and the full surface where it is drawn.
    static constexpr float LevelPixelError = 0.25f;

private:
    struct ViewLights {
        Vector4 Key;
        Vector4 Fill;
    };
    struct Frame;

    void ClearBatches();
    void ClearPieces();
    void ClearEdges();
    void EnsureEdges();
    void EnsureGuides(Vector4 basis);
    void EnsureShadow();
    void DrawBatch(const Frame& frame, const detail::Batch& batch, std::optional<Vector4> overrideColor, bool depthOnly,
                   float alpha, int rasterState = -1, const detail::BatchMember* member = nullptr);
    void DrawTransparent(const Frame& frame, const detail::Batch& batch, const detail::BatchMember* member);
    void DrawSeeThrough(const Frame& frame, const std::vector<const detail::Batch*>& surfaces, Vector3 eye);
    // The batch's triangles that can cover a sample of the current target, or null to draw all.
    const detail::CoveredTriangles* SelectCovered(const detail::Batch& batch, const Frame& frame);
    // Whether the batch's box covers fewer than CoveredSelectionSamples samples per triangle.
    bool FinerThanSamples(const Frame& frame, const detail::Batch& batch) const;
    // Draws the opaque surfaces of a viewport on the helper contexts; false where that does not
    // pay or cannot give the same picture, and nothing was drawn.
    bool DrawSplit(const Frame& frame, const std::vector<const detail::Batch*>& surfaces,
                   const Mesh3DTargetView& target, const int viewport[4]);
    void DrawPoints(const Frame& frame, const std::vector<const detail::Batch*>& set);
    void DrawEdges(const Frame& frame, Vector4 contrast);
    void DrawLines(const Frame& frame, const std::vector<const detail::Batch*>& batches, Vector4 lineStyle,
                   int depthState, const std::vector<Vector4>& colours, const std::vector<bool>& silhouettes,
                   bool widenSilhouettes);
    void DrawAnnotations(const Frame& frame, Vector4 ground);
    void DrawShadow(const Frame& frame);
    void RenderFrame(const Mesh3DTargetView& target, const std::vector<scene::MeshViewport>& viewports,
                     Vector4 background);
    Vector3 PartOffsetOf(int part) const;
    Matrix4x4 World(const detail::Batch& batch) const;
    Vector4 Motion(const detail::Batch& batch, float alpha) const;
    Vector4 Tint(const detail::Batch& batch, bool plain) const;
    int CastPick(const detail::PickIndex& index, const detail::MovedPlacements* moved,
                 const scene::MeshViewport& viewport, float x, float y, Vector3& hit) const;
    std::unique_ptr<detail::Batch> CreateMergedBatch(
        const std::vector<std::size_t>& nodes,
        const std::unordered_map<const scene::MeshGeometry*, std::int32_t>& surfaceBases);
    void StartDetailLevels();
    void ApplyDetailLevels();
    const detail::LevelRange* LevelFor(const Frame& frame, const detail::Batch& batch) const;
    void ApplyPieces(detail::Batch& batch);
    // Per-vertex data that only some frames read, made when the first such frame is drawn: the
    // part offsets of merged batches (exploded views) and surface ids (colours by surface).
    void EnsurePartOffsets();
    void EnsureSurfaceIds();
    std::unique_ptr<detail::Batch> CreateLineBatch(std::shared_ptr<detail::GeometryBuffers> buffers,
                                                   const Matrix4x4& transform, int part);

    platform::GlContext* device_;
    std::unique_ptr<detail::ProgramCache> programCache_;  // none where the device keeps no binaries
    int cachedPrograms_ = 0;
    std::unique_ptr<detail::GpuState> gpu_;
    std::shared_ptr<const scene::MeshScene> scene_;
    std::shared_ptr<const scene::MeshPieces> pieces_;
    std::vector<std::unique_ptr<detail::Batch>> nodeBatches_;
    std::vector<std::unique_ptr<detail::Batch>> annotationBatches_;
    std::vector<Vector3> partOffsets_;
    Vector4 builtColor_;
    float fitDistance_ = 0;
    std::size_t drawnTriangles_ = 0;
    std::int32_t surfaceCounter_ = 0;
    bool surfaceIdsMade_ = false;

    // What each pass keeps: picking, coarser levels, outlines and guides, the ground shadow and
    // the helper contexts that split the drawing.
    struct PickingState {
        std::shared_ptr<detail::PickIndexBuild> Build;
        // The tree's nodes where an exploded view moves them, and by how far (Reach * Explode).
        std::unique_ptr<detail::MovedPlacements> Exploded;
        float ExplodedAmount = 0;
    } picking_;
    struct LevelsState {
        std::shared_ptr<detail::DetailLevelsBuild> Build;
        std::vector<std::shared_ptr<detail::GeometryBuffers>> Meshes;  // in the build's order
        bool Started = false;
        int SceneFrames = 0;
    } levels_;
    struct OutlinesState {
        std::vector<std::unique_ptr<detail::Batch>> Features;
        std::vector<std::unique_ptr<detail::Batch>> Silhouettes;
        bool Built = false;
        float Crease = 0;
        std::unique_ptr<detail::Batch> Guides;
        Vector4 GuideBasis;
    } outlines_;
    struct ShadowState {
        std::unique_ptr<detail::Batch> Quad;
        bool Set = false;
        // The explode amount and reach that Quad was made for; NaN for none.
        float Explode = std::numeric_limits<float>::quiet_NaN();
        float Reach = std::numeric_limits<float>::quiet_NaN();
        std::shared_ptr<const scene::GroundShadowMap> Assembled;  // of the model not exploded
    } shadow_;
    struct SplitState {
        std::unique_ptr<detail::SplitDrawing> Drawing;
        bool Broken = false;
        int Viewports = 0;
        std::vector<detail::SplitDraw>* Recording = nullptr;  // set while DrawSplit collects draws
    } split_;

    std::unique_ptr<detail::CoveredTriangles> covered_;
};

}  // namespace tessaly::render
