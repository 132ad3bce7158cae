#pragma once
// The interactive 3D view of the application: draws a mesh scene through the scene renderer on
// its own GL context (a hardware device, else the software rasteriser) and shows the frame; orbit,
// pan and zoom by pointer and wheel, the orientation cube, hover naming, exploded pieces with their
// ground shadow and the automatic showcase. Everything runs on the UI thread except the piece
// finding and the exploded shadow, whose results come back only while the scene and explode are
// unchanged. Its source files and its members below go by concern: drawing, input and navigation,
// hover and picking, the showcase and the exploded pieces.
#include <QElapsedTimer>
#include <QImage>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Controls/MeshViewState.h"
#include "export/run/MeshViewSnapshot.h"
#include "scene/model/MeshScene.h"
#include "scene/presentation/Mesh3DCamera.h"
#include "scene/presentation/MeshPieces.h"
#include "scene/presentation/MeshShowcase.h"
#include "scene/presentation/MeshViews.h"
#include "scene/presentation/OrientationCube.h"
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
}  // namespace tessaly::render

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

    const std::shared_ptr<scene::MeshScene>& Scene() const { return shown_.Scene; }
    void SetScene(std::shared_ptr<scene::MeshScene> scene);

    // A, R, G, B bytes; alpha 0 draws the default background.
    std::array<std::uint8_t, 4> BackgroundColor() const { return shown_.Background; }
    void SetBackgroundColor(std::array<std::uint8_t, 4> argb);

    bool IsShowcasing() const { return showcase_.On; }
    void SetIsShowcasing(bool value);

    std::function<int()> SampleCountProvider;
    std::function<std::optional<scene::Vector4>(scene::Vector4 background)> WireframeColorProvider;
    std::function<scene::MeshOrbitOptions()> OrbitProvider;

    float Zoom() const;
    void SetZoom(float value);

    render::MeshRenderMode RenderMode() const { return shown_.RenderMode; }
    void SetRenderMode(render::MeshRenderMode mode);
    scene::MeshViewLayout Layout() const { return nav_.Views.Layout; }
    void SetLayout(scene::MeshViewLayout layout);
    bool ShowGuides() const { return shown_.Guides; }
    void SetShowGuides(bool value) { shown_.Guides = value; }
    bool ShowOrientationCube() const { return shown_.Cube; }
    void SetShowOrientationCube(bool value);
    std::optional<render::MeshDrawingStyle> DrawingStyle() const { return shown_.Style; }
    void SetDrawingStyle(std::optional<render::MeshDrawingStyle> style);
    bool HasMesh() const { return shown_.HasMesh; }
    float Explode() const { return shown_.Explode; }
    void SetExplode(float value);
    float Transparency() const { return shown_.Transparency; }
    void SetTransparency(float value);

    // Null in picture mode or without a scene.
    std::shared_ptr<const MeshViewSnapshot> Snapshot() const;
    // What the view shows of its model; SetState shows it again (nothing without a model shown).
    MeshViewState State() const;
    void SetState(const MeshViewState& state);
    // The box the model takes as drawn at an explode amount (0 to 1): the scene's box moved
    // apart; it holds every exploded part, so fitting to it shows the whole model.
    scene::Bounds3 ShownBounds(float explode) const;
    void Fit(scene::MeshFitMode mode);
    // Whether the view shows what Fit(mode) gives now: the model as drawn framed by that fit, and
    // in four views the straight views at their own framing.
    bool IsFitted(scene::MeshFitMode mode) const;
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
    const scene::Mesh3DCamera& Camera() const { return *nav_.Camera; }
    float HomeDistance() const { return nav_.HomeDistance; }
    float SceneRadius() const { return nav_.SceneRadius; }
    int HoveredPart() const { return hover_.Part; }
    int HoveredPiece() const { return hover_.Piece; }
    std::optional<scene::Vector3> HoveredCubeDirection() const { return hover_.Cube; }
    const std::shared_ptr<const scene::MeshPieces>& Pieces() const { return explosion_.Pieces; }
    QString HoverText() const;
    bool IsHoverLabelVisible() const;
    QString OrientationText() const;
    bool IsExplodeGroupVisible() const;
    bool IsTransparencyEnabled() const;
    bool TransparencyApplies() const;
    scene::Vector4 ResolveBackground() const;
    // The views drawn (physical pixels), each with its camera.
    std::vector<scene::MeshViewport> Viewports() const;
    // Frames drawn so far, and the last one (physical pixels).
    int FramesShown() const { return drawing_.FramesShown; }
    const QImage& Picture() const { return drawing_.Frame; }
    // The last frame drawn (physical pixels), with the overlay widgets when withChrome is set.
    QImage Frame(bool withChrome = true);
    // Whether a GL device could be made; tries once.
    bool EnsureDevice();
    // The shadow of the renderer was set for this explode value (NaN when none was).
    float AppliedShadowExplode() const { return explosion_.AppliedShadowExplode; }
    int ShadowsCast() const { return explosion_.ShadowsCast; }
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
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Drawing (MeshView3DDrawing.cpp): the device, the frame and the widgets over it.
    float Scale() const;
    int PixelWidth() const;
    int PixelHeight() const;
    void EnsureTargets(int width, int height);
    void RenderMesh(int width, int height);
    void RenderPicture(int width, int height);
    void BuildOverlay();
    void UpdateChrome();
    void UpdateOrientationText();
    void LayoutOverlay();

    // Input and navigation (MeshView3DNavigation.cpp).
    float FittedDistance(float distance) const;
    // Width over height of the view (1 without a height).
    float Aspect() const;
    scene::MeshViewKind KindAt(QPointF position) const;
    std::optional<scene::Vector3> CubeAt(QPointF position) const;
    void Pan(scene::MeshViewKind kind, float dx, float dy);

    // Hover and picking (MeshView3DHover.cpp).
    std::optional<scene::MeshViewport> ViewportAt(float x, float y) const;
    std::optional<scene::Vector3> PointAt(QPointF position);
    void ScheduleHover(QPointF position);
    // No part and no side of the cube under the pointer, and none to look for.
    void ClearHover();

    // Showcase (MeshView3DShowcase.cpp).
    void OnShowcaseFrame();
    // The camera at the fit of a mode to the model as drawn (none without a model shown).
    std::optional<scene::Mesh3DCamera> FittedCamera(scene::MeshFitMode mode) const;
    // The distance that frames the whole model at an explode amount around the scene's centre,
    // which every showcase pose's zoom is measured against.
    float ShowcaseDistance(float explode) const;

    // Exploded pieces and their shadow, found on workers (MeshView3DPieces.cpp).
    void EnsurePieces();
    void BuildPiecesAsync(std::shared_ptr<scene::MeshScene> scene);
    void ScheduleShadow();
    void CastShadowAsync();
    // Runs work on the UI thread later when this view still exists.
    void Post(std::function<void()> work);

    // The rest (MeshView3D.cpp).
    // Makes several changes that each would draw, drawing none of them.
    void WithoutDrawing(const std::function<void()>& changes);
    void RaiseViewChanged();
    void RaiseShowcasingChanged();
    void OnSceneChanged();

    // What the page set the view to show, and how.
    struct Shown {
        std::shared_ptr<scene::MeshScene> Scene;
        std::array<std::uint8_t, 4> Background{0, 0, 0, 0};
        render::MeshRenderMode RenderMode = render::MeshRenderMode::Shaded;
        bool Guides = false;
        bool Cube = true;
        std::optional<render::MeshDrawingStyle> Style;
        // The scene's mesh is on the device; without it the view draws the scene's picture.
        bool HasMesh = false;
        float Explode = 0;
        float Transparency = 0;
    };
    // The device, what draws on it and the frames drawn. Members end in reverse order: the
    // targets and renderers before the device they were made on.
    struct Drawing {
        std::unique_ptr<platform::GlContext> Device;
        bool DeviceFailed = false;
        std::unique_ptr<render::Mesh3DRenderer> Renderer;
        std::unique_ptr<render::Mesh3DFlatRenderer> Flat;
        std::unique_ptr<render::Mesh3DSampleTarget> SampleTarget;
        std::unique_ptr<render::Mesh3DFrameTarget> ResolveTarget;
        QImage Frame;
        int FramesShown = 0;
        bool Suppressed = false;
    };
    // The widgets over the frame; children of the view.
    struct Overlay {
        QWidget* ExplodeGroup = nullptr;
        QSlider* ExplodeSlider = nullptr;
        QWidget* TransparencyGroup = nullptr;
        QSlider* TransparencySlider = nullptr;
        QLabel* Busy = nullptr;
        QLabel* HoverLabel = nullptr;
        QLabel* Orientation = nullptr;
    };
    // The camera, the views and the cube the pointer and the commands move, and the drag under way.
    struct Navigation {
        std::shared_ptr<scene::Mesh3DCamera> Camera = std::make_shared<scene::Mesh3DCamera>();
        scene::MeshViews Views;
        scene::OrientationCube Cube;
        float HomeDistance = 1;
        float SceneRadius = 1;
        bool Dragging = false;
        bool Panning = false;
        scene::MeshViewKind PressedKind = scene::MeshViewKind::Perspective;
        QPointF LastPosition;
        scene::MeshOrbitOptions DragOrbit;
        std::optional<scene::Vector3> Pivot;
    };
    // The box of the scene fully exploded, for the pieces and reach it was found with.
    struct ExplodedBox {
        const scene::MeshPieces* Pieces = nullptr;
        float Reach = 0;
        scene::Bounds3 Box;
    };
    // The pieces the exploded model moves apart and the shadow cast for it; dropped with the scene.
    struct Explosion {
        std::shared_ptr<const scene::MeshPieces> Pieces;
        // The scene whose pieces the renderer holds.
        const scene::MeshScene* AppliedPiecesScene = nullptr;
        mutable std::optional<ExplodedBox> FullyExploded;
        QTimer* ShadowTimer = nullptr;
        float AppliedShadowExplode = std::numeric_limits<float>::quiet_NaN();
        int ShadowsCast = 0;
    };
    struct Showcase {
        // IsShowcasing.
        bool On = false;
        // The poses being played; null while no showcase runs.
        std::unique_ptr<scene::MeshShowcase> Running;
        QElapsedTimer Clock;
        QTimer* Timer = nullptr;
    };
    struct Hover {
        int Part = -1;
        int Piece = 0;
        // The pointer position the hover timer will pick at.
        std::optional<QPointF> Pending;
        // The side of the orientation cube under the pointer.
        std::optional<scene::Vector3> Cube;
        QTimer* Timer = nullptr;
    };
    // The handlers of ViewChanged and ShowcasingChanged, with the tokens that remove them.
    struct Listeners {
        std::vector<std::pair<int, Handler>> ViewChanged;
        std::vector<std::pair<int, Handler>> ShowcasingChanged;
        int NextToken = 1;
    };

    Shown shown_;
    Drawing drawing_;
    Navigation nav_;
    Explosion explosion_;
    Showcase showcase_;
    Hover hover_;
    Overlay overlay_;
    Listeners listeners_;
    // Lets worker continuations find out that the view is gone.
    std::shared_ptr<MeshView3D*> alive_;
    std::shared_ptr<RendererGate> gate_;
};

}  // namespace tessaly::app
