#pragma once
// The interactive 3D view of the application: draws a mesh scene through the scene renderer on
// its own GL context (a hardware device, else the software rasteriser) and shows the frame; orbit,
// pan and zoom by pointer and wheel, the orientation cube, hover naming, exploded pieces with their
// ground shadow and the automatic showcase. Everything runs on the UI thread except the piece
// finding and the exploded shadow, whose results come back only while the scene and explode are
// unchanged.
#include <QElapsedTimer>
#include <QImage>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Controls/MeshViewState.h"
#include "export/run/MeshViewSnapshot.h"
#include "scene/Mesh3DCamera.h"
#include "scene/MeshPieces.h"
#include "scene/MeshScene.h"
#include "scene/MeshShowcase.h"
#include "scene/MeshViews.h"
#include "scene/OrientationCube.h"
#include "scene/render/Mesh3DRenderer.h"

class QLabel;
class QSlider;
class QTimer;

namespace tessaly::platform {
class GlContext;
}
namespace tessaly::render {
class Mesh3DFlatRenderer;
class Mesh3DFrameTarget;
class Mesh3DSampleTarget;
}

namespace tessaly::app {

struct RendererGate;

// The view at one moment, for the export page.
using exporting::MeshViewSnapshot;

class MeshView3D : public QWidget {
public:
    using Handler = std::function<void()>;

    static constexpr scene::Vector4 DefaultBackground{20 / 255.0f, 20 / 255.0f, 26 / 255.0f, 1};
    static constexpr int HoverDelayMs = 50;
    static constexpr int ShadowDelayMs = 150;

    explicit MeshView3D(QWidget* parent = nullptr);
    ~MeshView3D() override;

    const std::shared_ptr<scene::MeshScene>& Scene() const { return scene_; }
    void SetScene(std::shared_ptr<scene::MeshScene> scene);

    // A, R, G, B bytes; alpha 0 draws the default background.
    std::array<std::uint8_t, 4> BackgroundColor() const { return background_; }
    void SetBackgroundColor(std::array<std::uint8_t, 4> argb);

    bool IsShowcasing() const { return showcasing_; }
    void SetIsShowcasing(bool value);

    std::function<int()> SampleCountProvider;
    std::function<std::optional<scene::Vector4>(scene::Vector4 background)> WireframeColorProvider;
    std::function<scene::MeshOrbitOptions()> OrbitProvider;

    float Zoom() const;
    void SetZoom(float value);

    render::MeshRenderMode RenderMode() const { return renderMode_; }
    void SetRenderMode(render::MeshRenderMode mode);
    scene::MeshViewLayout Layout() const { return views_.Layout; }
    void SetLayout(scene::MeshViewLayout layout);
    bool ShowGuides() const { return showGuides_; }
    void SetShowGuides(bool value) { showGuides_ = value; }
    bool ShowOrientationCube() const { return showCube_; }
    void SetShowOrientationCube(bool value);
    std::optional<render::MeshDrawingStyle> DrawingStyle() const { return drawingStyle_; }
    void SetDrawingStyle(std::optional<render::MeshDrawingStyle> style);
    bool HasMesh() const { return hasMesh_; }
    float Explode() const { return explode_; }
    void SetExplode(float value);
    float Transparency() const { return transparency_; }
    void SetTransparency(float value);

    // Null in picture mode or without a scene.
    std::shared_ptr<const MeshViewSnapshot> Snapshot() const;
    // What the view shows of its model; SetState shows it again (nothing without a model shown).
    MeshViewState State() const;
    void SetState(const MeshViewState& state);
    // The box the model takes as drawn at an explode amount (0 to 1): the scene's box moved
    // apart; it holds every exploded part, so fitting to it shows the whole model.
    scene::Bounds3 ShownBounds(float explode);
    void Fit(scene::MeshFitMode mode);
    void ResetView();
    // Draws one frame now and shows it.
    void Render();
    // Turns the camera, explode and hover to a pose of the showcase and draws it; the
    // showcase's frames run through here.
    void ShowPose(const scene::MeshShowcasePose& pose);
    void SetHovered(int part, int piece);

    // Raised after every change of the camera or zoom made by the user or a command.
    int AddViewChanged(Handler handler);
    void RemoveViewChanged(int token);
    // Raised after every change of IsShowcasing.
    int AddShowcasingChanged(Handler handler);
    void RemoveShowcasingChanged(int token);

    // State the page and the tests read.
    const scene::Mesh3DCamera& Camera() const { return *camera_; }
    float HomeDistance() const { return homeDistance_; }
    float SceneRadius() const { return sceneRadius_; }
    int HoveredPart() const { return hoveredPart_; }
    int HoveredPiece() const { return hoveredPiece_; }
    std::optional<scene::Vector3> HoveredCubeDirection() const { return hoveredCube_; }
    const std::shared_ptr<const scene::MeshPieces>& Pieces() const { return pieces_; }
    QString HoverText() const;
    bool IsHoverLabelVisible() const;
    QString OrientationText() const;
    bool IsExplodeGroupVisible() const;
    bool IsTransparencyEnabled() const;
    bool TransparencyApplies() const;
    scene::Vector4 ResolveBackground() const;
    // Frames drawn so far, and the last one (physical pixels).
    int FramesShown() const { return framesShown_; }
    const QImage& Picture() const { return frame_; }
    // The last frame drawn (physical pixels), with the overlay widgets when withChrome is set.
    QImage Frame(bool withChrome = true);
    // Whether a GL device could be made; tries once.
    bool EnsureDevice();
    // The shadow of the renderer was set for this explode value (NaN when none was).
    float AppliedShadowExplode() const { return appliedShadowExplode_; }
    int ShadowsCast() const { return shadowsCast_; }
    // Evaluates a pending hover request at once (the timer does it after 50 ms).
    void UpdateHover();
    // The part (-1 for none) and exploded piece (0 for none) under a point of the widget: the
    // pick that hovering makes.
    std::pair<int, int> PartAt(QPointF position);
    // Waits until the renderer's picking tree for the scene is built (benchmarks, tests).
    void WaitForPicking() const;
    // Waits until the renderer's coarser levels of large meshes are built; the next frame
    // draws with them (benchmarks).
    void WaitForDetailLevels() const;

    static QString ViewLabel(scene::MeshViewKind kind);
    // A yaw in degrees as the overlay shows it: whole degrees from 0 to 359.
    static double Heading(double degrees);
    static QString CubeLabel(scene::Vector3 direction);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::vector<scene::MeshViewport> Viewports() const;
    float FittedDistance(float distance) const;
    // Width over height of the view (1 without a height).
    float Aspect() const;
    // Makes several changes that each would draw, drawing none of them.
    void WithoutDrawing(const std::function<void()>& changes);
    float Scale() const;
    int PixelWidth() const;
    int PixelHeight() const;
    void RaiseViewChanged();
    void RaiseShowcasingChanged();
    void UpdateChrome();
    void UpdateOrientationText();
    void LayoutOverlay();
    void RenderMesh(int width, int height);
    void RenderPicture(int width, int height);
    void EnsureTargets(int width, int height);
    void OnSceneChanged();
    void OnShowcaseFrame();
    // The distance that frames the whole model at an explode amount around the scene's centre,
    // which every showcase pose's zoom is measured against.
    float ShowcaseDistance(float explode);

    scene::MeshViewKind KindAt(QPointF position) const;
    std::optional<scene::Vector3> CubeAt(QPointF position) const;
    std::optional<scene::MeshViewport> ViewportAt(float x, float y) const;
    std::optional<scene::Vector3> PointAt(QPointF position);
    void Pan(scene::MeshViewKind kind, float dx, float dy);
    void ScheduleHover(QPointF position);
    void EnsurePieces();
    void BuildPiecesAsync(std::shared_ptr<scene::MeshScene> scene);
    void ScheduleShadow();
    void CastShadowAsync();
    // Runs work on the UI thread later when this view still exists.
    void Post(std::function<void()> work);

    std::shared_ptr<scene::MeshScene> scene_;
    std::array<std::uint8_t, 4> background_{0, 0, 0, 0};
    bool showcasing_ = false;
    render::MeshRenderMode renderMode_ = render::MeshRenderMode::Shaded;
    bool showGuides_ = false;
    bool showCube_ = true;
    std::optional<render::MeshDrawingStyle> drawingStyle_;
    bool hasMesh_ = false;
    float explode_ = 0;
    float transparency_ = 0;

    std::unique_ptr<platform::GlContext> device_;
    bool deviceFailed_ = false;
    std::unique_ptr<render::Mesh3DRenderer> renderer_;
    std::unique_ptr<render::Mesh3DFlatRenderer> flat_;
    std::unique_ptr<render::Mesh3DSampleTarget> sampleTarget_;
    std::unique_ptr<render::Mesh3DFrameTarget> resolveTarget_;

    std::shared_ptr<scene::Mesh3DCamera> camera_;
    scene::MeshViews views_;
    scene::OrientationCube cube_;
    std::shared_ptr<const scene::MeshPieces> pieces_;
    std::unique_ptr<scene::MeshShowcase> showcase_;
    QElapsedTimer showcaseClock_;
    QTimer* showcaseTimer_ = nullptr;
    QTimer* hoverTimer_ = nullptr;
    QTimer* shadowTimer_ = nullptr;

    float homeDistance_ = 1;
    float sceneRadius_ = 1;
    int hoveredPart_ = -1;
    int hoveredPiece_ = 0;
    std::optional<QPointF> pendingHover_;
    std::optional<scene::Vector3> hoveredCube_;
    bool dragging_ = false;
    bool panning_ = false;
    scene::MeshViewKind pressedKind_ = scene::MeshViewKind::Perspective;
    QPointF lastPosition_;
    scene::MeshOrbitOptions dragOrbit_;
    std::optional<scene::Vector3> pivot_;
    bool suppressDrawing_ = false;
    float appliedShadowExplode_;
    int shadowsCast_ = 0;

    QImage frame_;
    int framesShown_ = 0;
    QWidget* explodeGroup_ = nullptr;
    QSlider* explodeSlider_ = nullptr;
    QWidget* transparencyGroup_ = nullptr;
    QSlider* transparencySlider_ = nullptr;
    QLabel* busy_ = nullptr;
    QLabel* hoverLabel_ = nullptr;
    QLabel* orientation_ = nullptr;

    std::vector<std::pair<int, Handler>> viewChanged_;
    std::vector<std::pair<int, Handler>> showcasingChanged_;
    int nextToken_ = 1;
    // Lets worker continuations find out that the view is gone.
    std::shared_ptr<MeshView3D*> alive_;
    std::shared_ptr<RendererGate> gate_;
    // The scene whose pieces the renderer holds.
    const scene::MeshScene* appliedPiecesScene_ = nullptr;
    // The box of the scene fully exploded, for the pieces and reach it was found with; dropped
    // with the scene.
    struct ExplodedBox {
        const scene::MeshPieces* Pieces = nullptr;
        float Reach = 0;
        scene::Bounds3 Box;
    };
    std::optional<ExplodedBox> explodedBox_;
};

}  // namespace tessaly::app
