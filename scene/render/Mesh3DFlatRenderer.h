#pragma once
// The 2D layer of a 3D view, painted over the frame the scene renderer has drawn (or instead of
// it when there is nothing to draw): the orientation cube with its labels and hover cell, the
// frames and captions of the four-view layout, a picture with its own zoom and pan, and a plain
// message. Shapes and text are drawn on a canvas the size of the surface and composited onto
// the surface's framebuffer with premultiplied alpha. Used on the thread where the surface's GL
// context is current.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/canvas/Canvas2D.h"
#include "scene/model/ScenePicture.h"
#include "scene/presentation/Mesh3DCamera.h"
#include "scene/presentation/OrientationCube.h"
#include "scene/render/Mesh3DRenderer.h"

namespace tessaly::render {

class Mesh3DFlatRenderer {
public:
    using CubeLabel = std::function<std::string(Vector3)>;
    using ViewLabel = std::function<std::string(scene::MeshViewKind)>;

    // Fixed colours.
    static constexpr Vector4 MessageColor{0.62f, 0.62f, 0.65f, 1};
    static constexpr Vector4 CaptionBackground{0, 0, 0, 0.66f};
    static constexpr Vector4 CaptionColor{0.96f, 0.96f, 0.98f, 1};
    static constexpr Vector4 FrameColor{0.36f, 0.36f, 0.42f, 1};
    static constexpr Vector4 CubeFaceDark{0.24f, 0.24f, 0.28f, 0.94f};
    static constexpr Vector4 CubeFaceLight{0.88f, 0.88f, 0.91f, 0.94f};
    static constexpr Vector4 CubeEdgeDark{0.62f, 0.62f, 0.7f, 1};
    static constexpr Vector4 CubeEdgeLight{0.46f, 0.46f, 0.52f, 1};
    static constexpr Vector4 CubeLabelDark{0.92f, 0.92f, 0.96f, 1};
    static constexpr Vector4 CubeLabelLight{0.14f, 0.14f, 0.18f, 1};

    Mesh3DFlatRenderer();
    ~Mesh3DFlatRenderer();
    Mesh3DFlatRenderer(const Mesh3DFlatRenderer&) = delete;
    Mesh3DFlatRenderer& operator=(const Mesh3DFlatRenderer&) = delete;

    // Picture zoom, fit and pan; Draw only reads them.
    float Zoom = 1;
    scene::MeshFitMode FitMode = scene::MeshFitMode::Both;
    scene::Vector2 Pan;

    // A view without a scene: clear to background, then the picture when there is one, else
    // the message when it is not empty.
    void Draw(const Mesh3DTargetView& surface, int width, int height, Vector4 background,
              const scene::ScenePicture* picture, const std::string& message);
    // The cube for one viewport, back faces first. Null cube or label: argument errors naming
    // "cube" and "label".
    void DrawOrientationCube(const Mesh3DTargetView& surface, const scene::MeshViewport& viewport,
                             const scene::OrientationCube* cube, float scale, std::optional<Vector3> hovered,
                             Vector4 background, const CubeLabel& label);
    // Frames and captions of a layout of two or more views. Null viewports or label: argument
    // errors naming "viewports" and "label".
    void DrawViewFrames(const Mesh3DTargetView& surface, const std::vector<scene::MeshViewport>* viewports,
                        const ViewLabel& label);
    // Where DrawViewFrames puts the caption of a viewport, in surface pixels.
    static platform::CanvasRect CaptionBounds(const scene::MeshViewport& viewport);
    // The transform a cube face's label is drawn with, local square (-1, -1, 1, 1) to screen:
    // along the face's right edge as wide as the face, and as tall as the face is wide where
    // the face leaves room, so a face seen at a slant keeps an upright, unsquashed label.
    static platform::CanvasMatrix LabelTransform(const scene::OrientationCubeFace& face);
    // A text line in a dark rounded box across the top (top) or along the bottom of the surface,
    // wrapped within the width and as tall as its lines need. Nothing for an empty text.
    void DrawLine(const Mesh3DTargetView& surface, int width, int height, const std::string& text, bool top);
    // Draws over the surface inside region: draw paints on the canvas (cleared there), which is
    // then blended over the surface.
    void DrawOverlay(const Mesh3DTargetView& surface, platform::CanvasRect region,
                     const std::function<void(platform::Canvas2D&)>& draw);
    // The two contents of Draw, on a canvas between BeginDraw and EndDraw.
    void DrawImage(platform::Canvas2D& target, const scene::ScenePicture& picture, int width, int height);
    void DrawMessage(platform::Canvas2D& target, const std::string& text, int width, int height);
    // Where DrawImage puts a picture of that size in a width x height view.
    platform::CanvasRect ImageBounds(int pictureWidth, int pictureHeight, int width, int height) const;

    // colour with amount added to r, g and b, each clamped to 0..1; alpha kept.
    static Vector4 Shade(Vector4 colour, float amount);
    // Whether a background counts as light (luminance above 0.5).
    static bool IsLight(Vector4 background);

    // The canvas of the surface, made on first use; none without a surface or when it cannot be
    // made (traced).
    platform::Canvas2D* EnsureTarget(const Mesh3DTargetView& surface);
    const platform::CanvasTextFormat* EnsureTextFormat();
    const platform::CanvasTextFormat* EnsureCubeFormat();

    void ResetView();
    // Drops the canvas and its texture; the next draw makes them for the current surface.
    void Invalidate();
    void Dispose();

    // How many canvases have been made so far (one per surface and size).
    int TargetsCreated() const { return targetsCreated_; }

private:
    struct Target;
    struct Compositor;
    // Uploads the drawn region and blends it over the surface (or replaces it).
    void Present(const platform::CanvasRect& region, bool replace);

    std::unique_ptr<Target> target_;
    std::unique_ptr<Compositor> compositor_;
    std::unique_ptr<platform::CanvasTextFormat> textFormat_;
    std::unique_ptr<platform::CanvasTextFormat> cubeFormat_;
    int targetsCreated_ = 0;
};

}  // namespace tessaly::render
