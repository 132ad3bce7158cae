#include "app/Controls/MeshView3D.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>

#include "common/Diagnostics.h"
#include "common/Localization.h"
#include "platform/ThreadPool.h"
#include "platform/gl/GlContext.h"
#include "scene/GroundShadowMap.h"
#include "scene/Mesh3DAppearance.h"
#include "scene/SceneEnums.h"
#include "scene/render/Mesh3DFlatRenderer.h"
#include "scene/render/Mesh3DFrameTarget.h"
#include "scene/render/Mesh3DSampleTarget.h"
#include "app/Utilities/DocumentStrings.h"

namespace tessaly::app {

using common::Localization;
using scene::MeshViewKind;
using scene::Vector3;
using scene::Vector4;

namespace {

constexpr float Tiny = std::numeric_limits<float>::min();
constexpr int SliderSteps = 1000;

std::string Text(const QString& s) { return s.toStdString(); }

}  // namespace

// The renderer is shared with the shadow worker: both hold this lock while they touch it, and
// the view's end clears the alive flag under it.
struct RendererGate {
    std::mutex Lock;
    bool Alive = true;
};

MeshView3D::MeshView3D(QWidget* parent)
    : QWidget(parent),
      camera_(std::make_shared<scene::Mesh3DCamera>()),
      appliedShadowExplode_(std::numeric_limits<float>::quiet_NaN()),
      alive_(std::make_shared<MeshView3D*>(this)),
      gate_(std::make_shared<RendererGate>()) {
    DocumentStrings::Register();
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(64, 64);
    flat_ = std::make_unique<render::Mesh3DFlatRenderer>();

    auto makeSliderGroup = [this](const char* key, QSlider*& slider) {
        auto* group = new QWidget(this);
        group->setAutoFillBackground(true);
        auto* layout = new QHBoxLayout(group);
        layout->setContentsMargins(8, 4, 8, 4);
        layout->addWidget(new QLabel(QString::fromStdString(Localization::GetString(key)), group));
        slider = new QSlider(Qt::Horizontal, group);
        slider->setRange(0, SliderSteps);
        slider->setMinimumWidth(120);
        layout->addWidget(slider);
        return group;
    };
    explodeGroup_ = makeSliderGroup("ViewExplode", explodeSlider_);
    transparencyGroup_ = makeSliderGroup("ViewTransparency", transparencySlider_);
    connect(explodeSlider_, &QSlider::valueChanged, this,
            [this](int v) { SetExplode(static_cast<float>(v) / SliderSteps); });
    connect(transparencySlider_, &QSlider::valueChanged, this,
            [this](int v) { SetTransparency(static_cast<float>(v) / SliderSteps); });

    // Texts over the model sit on a dark backdrop, readable over light and dark models alike.
    const QString backdrop = "QLabel { background: rgba(0,0,0,170); color: white; padding: %1px %2px; border-radius: 4px; }";
    busy_ = new QLabel(QString::fromStdString(Localization::GetString("ViewBusy")), this);
    busy_->setStyleSheet(backdrop.arg(6).arg(8));
    busy_->hide();
    hoverLabel_ = new QLabel(this);
    hoverLabel_->setStyleSheet(backdrop.arg(4).arg(6));
    hoverLabel_->hide();
    orientation_ = new QLabel(this);
    orientation_->setObjectName("ViewOrientation");
    orientation_->setStyleSheet(backdrop.arg(2).arg(6));
    orientation_->setAttribute(Qt::WA_TransparentForMouseEvents);
    hoverLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    UpdateChrome();
}

MeshView3D::~MeshView3D() {
    {
        std::lock_guard guard(gate_->Lock);
        gate_->Alive = false;
    }
    alive_.reset();
    if (device_) {
        try {
            device_->MakeCurrent();
            flat_->Dispose();
            sampleTarget_.reset();
            resolveTarget_.reset();
            renderer_.reset();
        } catch (const std::exception& e) {
            TESSALY_TRACE_WARNING(std::string("Cannot release the 3D view's GL objects: ") + e.what());
        }
    }
}

// ---- properties ----

void MeshView3D::SetScene(std::shared_ptr<scene::MeshScene> scene) {
    if (scene == scene_) return;
    scene_ = std::move(scene);
    OnSceneChanged();
}

void MeshView3D::SetBackgroundColor(std::array<std::uint8_t, 4> argb) {
    if (argb == background_) return;
    background_ = argb;
    Render();
}

Vector4 MeshView3D::ResolveBackground() const {
    if (background_[0] == 0) return DefaultBackground;
    return {background_[1] / 255.0f, background_[2] / 255.0f, background_[3] / 255.0f, background_[0] / 255.0f};
}

void MeshView3D::SetRenderMode(render::MeshRenderMode mode) {
    if (mode == renderMode_) return;
    renderMode_ = mode;
    UpdateChrome();
    Render();
}

void MeshView3D::SetLayout(scene::MeshViewLayout layout) {
    views_.Layout = layout;
    Render();
}

void MeshView3D::SetShowOrientationCube(bool value) {
    showCube_ = value;
    hoveredCube_.reset();
    Render();
}

void MeshView3D::SetDrawingStyle(std::optional<render::MeshDrawingStyle> style) {
    if (style == drawingStyle_) return;
    drawingStyle_ = style;
    ScheduleShadow();
    UpdateChrome();
    Render();
}

void MeshView3D::SetExplode(float value) {
    const float v = std::clamp(value, 0.0f, 1.0f);
    if (v == explode_) return;
    explode_ = v;
    {
        const QSignalBlocker block(explodeSlider_);
        explodeSlider_->setValue(static_cast<int>(std::lround(v * SliderSteps)));
    }
    EnsurePieces();
    ScheduleShadow();
    Render();
}

void MeshView3D::SetTransparency(float value) {
    const float v = std::clamp(value, 0.0f, 1.0f);
    if (v == transparency_) return;
    transparency_ = v;
    {
        const QSignalBlocker block(transparencySlider_);
        transparencySlider_->setValue(static_cast<int>(std::lround(v * SliderSteps)));
    }
    Render();
}

bool MeshView3D::TransparencyApplies() const {
    if (!hasMesh_ || renderMode_ == render::MeshRenderMode::Points) return false;
    return !drawingStyle_ || *drawingStyle_ != render::MeshDrawingStyle::Outline;
}

float MeshView3D::Zoom() const {
    if (!hasMesh_) return flat_->Zoom;
    if (homeDistance_ <= 0) return 1;
    return homeDistance_ / std::max(camera_->Distance, Tiny);
}

void MeshView3D::SetZoom(float value) {
    if (!(value > 0)) return;
    SetIsShowcasing(false);
    if (!hasMesh_) {
        flat_->Zoom = std::clamp(value, 0.1f, 100.0f);
    } else {
        if (homeDistance_ <= 0) return;
        camera_->Distance = FittedDistance(homeDistance_ / value);
    }
    Render();
    RaiseViewChanged();
}

float MeshView3D::Aspect() const {
    return PixelHeight() == 0 ? 1 : static_cast<float>(PixelWidth()) / static_cast<float>(PixelHeight());
}

void MeshView3D::WithoutDrawing(const std::function<void()>& changes) {
    // Drawing comes back also when a change throws.
    struct Restore {
        bool& Flag;
        ~Restore() { Flag = false; }
    } restore{suppressDrawing_};
    suppressDrawing_ = true;
    changes();
}

float MeshView3D::FittedDistance(float distance) const {
    return std::clamp(distance, homeDistance_ / 100, homeDistance_ / 0.1f);
}

std::shared_ptr<const MeshViewSnapshot> MeshView3D::Snapshot() const {
    if (!hasMesh_ || !scene_) return nullptr;
    auto snapshot = std::make_shared<MeshViewSnapshot>();
    snapshot->Scene = scene_;
    snapshot->Camera = std::make_shared<scene::Mesh3DCamera>(*camera_);
    snapshot->Explode = explode_;
    snapshot->Transparency = TransparencyApplies() ? transparency_ : 0;
    snapshot->Pieces = pieces_;
    return snapshot;
}

MeshViewState MeshView3D::State() const {
    MeshViewState state;
    state.Yaw = camera_->Yaw;
    state.Pitch = camera_->Pitch;
    state.Zoom = Zoom();
    state.Target = camera_->Target;
    state.Explode = explode_;
    state.Transparency = transparency_;
    state.Layout = views_.Layout;
    state.RenderMode = renderMode_;
    state.DrawingStyle = drawingStyle_;
    state.Guides = showGuides_;
    return state;
}

void MeshView3D::SetState(const MeshViewState& state) {
    if (!hasMesh_) return;
    SetIsShowcasing(false);
    WithoutDrawing([&] {
        SetRenderMode(state.RenderMode);
        SetDrawingStyle(state.DrawingStyle);
        SetShowGuides(state.Guides);
        SetLayout(state.Layout);
        SetExplode(state.Explode);
        SetTransparency(state.Transparency);
        camera_->Yaw = state.Yaw;
        camera_->Pitch = state.Pitch;
        camera_->Target = state.Target;
        if (state.Zoom > 0) camera_->Distance = FittedDistance(homeDistance_ / state.Zoom);
    });
    UpdateChrome();
    Render();
    RaiseViewChanged();
}

void MeshView3D::Fit(scene::MeshFitMode mode) {
    SetIsShowcasing(false);
    if (!scene_) return;
    if (!hasMesh_) {
        flat_->FitMode = mode;
        flat_->Zoom = 1;
        flat_->Pan = {};
        Render();
        RaiseViewChanged();
        return;
    }
    if (scene_->Nodes().empty()) return;
    const float aspect = Aspect();
    // The model as drawn, exploded or not, comes back whole into the middle of the view.
    const scene::Bounds3 shown = ShownBounds(explode_);
    if (!shown.IsEmpty()) camera_->Target = shown.Center();
    camera_->Distance = camera_->FitDistance(shown, aspect, mode);
    if (mode == scene::MeshFitMode::Both) homeDistance_ = camera_->Distance;
    Render();
    RaiseViewChanged();
}

void MeshView3D::ResetView() {
    SetIsShowcasing(false);
    camera_->Yaw = 0.7f;
    camera_->Pitch = -0.35f;
    views_.Reset();
    flat_->ResetView();
    Fit(scene::MeshFitMode::Both);
}

scene::Bounds3 MeshView3D::ShownBounds(float explode) {
    if (!scene_) return {};
    const scene::Bounds3& rest = scene_->Bounds();
    if (!(explode > 0) || !renderer_ || !hasMesh_ || rest.IsEmpty()) return rest;
    const float reach = renderer_->Reach();
    if (!(reach > 0)) return rest;
    // The renderer moves whole parts until it holds the pieces, then every piece on its own.
    const scene::MeshPieces* pieces = appliedPiecesScene_ == scene_.get() ? pieces_.get() : nullptr;
    if (!explodedBox_ || explodedBox_->Pieces != pieces || explodedBox_->Reach != reach) {
        const auto offsets = pieces ? pieces->PartOffsets : scene::MeshPieces::ComputePartOffsets(*scene_);
        explodedBox_ = ExplodedBox{pieces, reach,
                                   scene::GroundShadowMap::ExplodedBounds(*scene_, reach, &offsets, pieces, false)};
    }
    // Every point moves along a straight line as explode grows, so the box at an amount lies
    // within the blend of the boxes at 0 and at 1.
    const float e = std::min(explode, 1.0f);
    const scene::Bounds3& full = explodedBox_->Box;
    return {rest.Min + (full.Min - rest.Min) * e, rest.Max + (full.Max - rest.Max) * e};
}

float MeshView3D::ShowcaseDistance(float explode) {
    const scene::Bounds3 shown = ShownBounds(explode);
    if (shown.IsEmpty()) return homeDistance_;
    // The box mirrored about the centre the poses look at holds the whole model around it.
    const Vector3 c = scene_->Bounds().Center();
    const Vector3 half = Vector3::Max(shown.Max - c, c - shown.Min);
    return camera_->FitDistance(scene::Bounds3{c - half, c + half}, Aspect(), scene::MeshFitMode::Both);
}

int MeshView3D::AddViewChanged(Handler handler) {
    viewChanged_.emplace_back(nextToken_, std::move(handler));
    return nextToken_++;
}
void MeshView3D::RemoveViewChanged(int token) {
    std::erase_if(viewChanged_, [token](const auto& e) { return e.first == token; });
}
int MeshView3D::AddShowcasingChanged(Handler handler) {
    showcasingChanged_.emplace_back(nextToken_, std::move(handler));
    return nextToken_++;
}
void MeshView3D::RemoveShowcasingChanged(int token) {
    std::erase_if(showcasingChanged_, [token](const auto& e) { return e.first == token; });
}
void MeshView3D::RaiseViewChanged() {
    const auto handlers = viewChanged_;
    for (const auto& h : handlers) h.second();
}
void MeshView3D::RaiseShowcasingChanged() {
    const auto handlers = showcasingChanged_;
    for (const auto& h : handlers) h.second();
}

// ---- device and frames ----

bool MeshView3D::EnsureDevice() {
    if (renderer_) return true;
    if (deviceFailed_) return false;
    try {
        try {
            device_ = platform::GlContext::CreateOffscreen(platform::GlDeviceKind::Hardware);
        } catch (const std::exception& e) {
            TESSALY_TRACE(common::TraceLevel::Information,
                          std::string("no hardware OpenGL device; drawing with the software renderer (") + e.what() + ")");
            device_ = platform::GlContext::CreateOffscreen(platform::GlDeviceKind::Software);
        }
        device_->MakeCurrent();
        renderer_ = std::make_unique<render::Mesh3DRenderer>(device_.get());
        renderer_->DeferExplodedShadows = true;
        return true;
    } catch (const std::exception& e) {
        TESSALY_TRACE_ERROR(std::string("Failed to create a GL device for the 3D view: ") + e.what());
        renderer_.reset();
        device_.reset();
        deviceFailed_ = true;
        return false;
    }
}

float MeshView3D::Scale() const {
    const double s = devicePixelRatioF();
    return s > 0 ? static_cast<float>(s) : 1.0f;
}
int MeshView3D::PixelWidth() const { return std::max(1, static_cast<int>(width() * Scale())); }
int MeshView3D::PixelHeight() const { return std::max(1, static_cast<int>(height() * Scale())); }

std::vector<scene::MeshViewport> MeshView3D::Viewports() const {
    return views_.Viewports(camera_, static_cast<float>(PixelWidth()), static_cast<float>(PixelHeight()),
                            sceneRadius_, homeDistance_);
}

void MeshView3D::EnsureTargets(int width, int height) {
    int samples = SampleCountProvider ? SampleCountProvider() : 1;
    if (samples == 0) samples = 1;
    if (!sampleTarget_ || !sampleTarget_->Matches(width, height, samples)) {
        flat_->Invalidate();
        sampleTarget_.reset();
        sampleTarget_ = std::make_unique<render::Mesh3DSampleTarget>(device_.get(), width, height, samples);
    }
    if (!resolveTarget_ || resolveTarget_->Width() != width || resolveTarget_->Height() != height) {
        flat_->Invalidate();
        resolveTarget_.reset();
        resolveTarget_ = std::make_unique<render::Mesh3DFrameTarget>(width, height, 1);
    }
}

void MeshView3D::Render() {
    if (suppressDrawing_) return;
    const int w = PixelWidth(), h = PixelHeight();
    try {
        if (!EnsureDevice()) {
            frame_ = QImage(w, h, QImage::Format_RGBA8888);
            const Vector4 b = ResolveBackground();
            frame_.fill(QColor::fromRgbF(b.X, b.Y, b.Z, b.W));
        } else {
            device_->MakeCurrent();
            if (hasMesh_)
                RenderMesh(w, h);
            else
                RenderPicture(w, h);
            const auto pixels = resolveTarget_->ReadPixels();
            frame_ = QImage(pixels.data(), w, h, w * 4, QImage::Format_RGBA8888).copy();
            if (hasMesh_) UpdateOrientationText();
        }
        frame_.setDevicePixelRatio(Scale());
        ++framesShown_;
    } catch (const std::exception& e) {
        TESSALY_TRACE_ERROR(std::string("Failed to render the 3D view: ") + e.what());
    }
    update();
}

void MeshView3D::RenderMesh(int width, int height) {
    EnsureTargets(width, height);
    const auto viewports = Viewports();
    const Vector4 background = ResolveBackground();
    renderer_->RenderMode = renderMode_;
    renderer_->ShowGuides = showGuides_;
    renderer_->DrawingStyle = drawingStyle_;
    renderer_->PixelScale = Scale();
    renderer_->Explode = explode_;
    renderer_->Transparency = TransparencyApplies() ? transparency_ : 0;
    renderer_->HoverPart = hoveredPart_;
    renderer_->HoverPiece = hoveredPiece_;
    renderer_->WireColor = WireframeColorProvider ? WireframeColorProvider(background) : std::nullopt;
    renderer_->Render(sampleTarget_->View(), &viewports, background);
    const render::Mesh3DTargetView resolve{resolveTarget_->Framebuffer(), width, height};
    sampleTarget_->Resolve(device_.get(), resolve);
    if (viewports.size() > 1)
        flat_->DrawViewFrames(resolve, &viewports, [](MeshViewKind k) { return Text(ViewLabel(k)); });
    if (showCube_ && !viewports.empty())
        flat_->DrawOrientationCube(resolve, viewports.front(), &cube_, Scale(), hoveredCube_, background,
                                   [](Vector3 d) { return Text(CubeLabel(d)); });
}

void MeshView3D::RenderPicture(int width, int height) {
    EnsureTargets(width, height);
    const render::Mesh3DTargetView resolve{resolveTarget_->Framebuffer(), width, height};
    flat_->Draw(resolve, width, height, ResolveBackground(), scene_ ? scene_->Picture.get() : nullptr, {});
}

QImage MeshView3D::Frame(bool withChrome) {
    if (frame_.isNull()) Render();
    if (!withChrome) return frame_;
    QImage image = frame_.copy();
    image.setDevicePixelRatio(Scale());
    QPainter painter(&image);
    for (QWidget* child : std::initializer_list<QWidget*>{explodeGroup_, transparencyGroup_, busy_, hoverLabel_, orientation_}) {
        if (child->isVisibleTo(this)) child->render(&painter, child->pos(), QRegion(), QWidget::DrawChildren);
    }
    return image;
}

void MeshView3D::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (frame_.isNull() || frame_.size() != QSize(PixelWidth(), PixelHeight())) {
        const Vector4 b = ResolveBackground();
        painter.fillRect(rect(), QColor::fromRgbF(b.X, b.Y, b.Z));
        if (!frame_.isNull()) painter.drawImage(QPointF(0, 0), frame_);
        return;
    }
    painter.drawImage(QPointF(0, 0), frame_);
}

void MeshView3D::resizeEvent(QResizeEvent*) {
    LayoutOverlay();
    Render();
}

void MeshView3D::hideEvent(QHideEvent*) {
    SetIsShowcasing(false);
    if (hoverTimer_) hoverTimer_->stop();
    if (shadowTimer_) shadowTimer_->stop();
}

void MeshView3D::LayoutOverlay() {
    const int margin = 12;
    int y = height() - margin;
    for (QWidget* group : std::initializer_list<QWidget*>{transparencyGroup_, explodeGroup_}) {
        group->adjustSize();
        y -= group->height();
        group->move(margin, y);
        y -= 6;
    }
    // The lines over the first view start below its caption (when the views have captions) and
    // end before the cube, wrapping when they are longer.
    int top = margin;
    int right = width() - margin;
    const auto viewports = Viewports();
    if (!viewports.empty()) {
        const scene::MeshViewport& first = viewports.front();
        const float scale = Scale();
        if (viewports.size() > 1)
            top = std::max(top, static_cast<int>(std::ceil(render::Mesh3DFlatRenderer::CaptionBounds(first).Bottom / scale)) + 6);
        right = static_cast<int>((first.X + first.Width) / scale) - margin;
        if (showCube_ && hasMesh_) right = std::min(right, static_cast<int>(cube_.Bounds(first, scale).Left / scale) - 6);
    }
    const int room = std::max(80, right - margin);
    auto place = [&](QLabel* line, int y) {
        line->setWordWrap(false);
        line->adjustSize();
        if (line->width() > room) {
            line->setWordWrap(true);
            line->resize(room, line->heightForWidth(room));
        }
        line->move(margin, y);
    };
    place(orientation_, top);
    place(hoverLabel_, top + orientation_->height() + 6);
    busy_->adjustSize();
    busy_->move((width() - busy_->width()) / 2, (height() - busy_->height()) / 2);
}

// ---- chrome and labels ----

void MeshView3D::UpdateChrome() {
    orientation_->setVisible(hasMesh_);
    bool explodable = false;
    if (hasMesh_ && scene_) {
        scene_->EnsureParts();
        explodable = scene_->Parts().size() > 1 || (pieces_ && pieces_->PieceCount > 1);
    }
    explodeGroup_->setVisible(explodable);
    transparencyGroup_->setVisible(hasMesh_);
    const bool applies = TransparencyApplies();
    transparencySlider_->setEnabled(applies);
    transparencyGroup_->setWindowOpacity(applies ? 1 : 0.45);
    LayoutOverlay();
}

bool MeshView3D::IsExplodeGroupVisible() const { return explodeGroup_->isVisibleTo(this); }
bool MeshView3D::IsTransparencyEnabled() const { return transparencySlider_->isEnabled(); }
QString MeshView3D::HoverText() const { return hoverLabel_->text(); }
bool MeshView3D::IsHoverLabelVisible() const { return hoverLabel_->isVisibleTo(this); }
QString MeshView3D::OrientationText() const { return orientation_->text(); }

QString MeshView3D::ViewLabel(MeshViewKind kind) {
    static constexpr const char* Names[] = {"ViewPerspective", "ViewFront", "ViewSide", "ViewBack"};
    const auto i = static_cast<std::size_t>(kind);
    return QString::fromStdString(Localization::GetString(i < 4 ? Names[i] : Names[0]));
}

QString MeshView3D::CubeLabel(Vector3 d) {
    const char* key = d.Y > 0.5f    ? "ViewCubeTop"
                      : d.Y < -0.5f ? "ViewCubeBottom"
                      : d.Z > 0.5f  ? "ViewCubeFront"
                      : d.Z < -0.5f ? "ViewCubeBack"
                      : d.X > 0     ? "ViewCubeRight"
                                    : "ViewCubeLeft";
    return QString::fromStdString(Localization::GetString(key));
}

double MeshView3D::Heading(double degrees) {
    // Whole degrees as shown, so 359.7 reads 0 and not 360.
    const double wrapped = std::fmod(std::round(degrees), 360.0);
    return wrapped < 0 ? wrapped + 360 : wrapped + 0.0;  // + 0.0 makes -0 a plain 0
}

void MeshView3D::UpdateOrientationText() {
    std::string up;
    if (scene_) {
        up = Localization::GetString("Up" + std::string(scene::ToString(scene_->EffectiveUp())));
        if (scene_->Up == scene::UpDirection::Automatic) up = Localization::GetString("ViewUpAutomaticFormat", up);
    }
    const double degrees = 180.0 / std::numbers::pi;
    const std::string text = Localization::GetString("ViewOrientationFormat", Heading(camera_->Yaw * degrees),
                                                     camera_->Pitch * degrees, static_cast<double>(Zoom()), up);
    orientation_->setText(QString::fromStdString(text));
    LayoutOverlay();
}

// ---- scene change ----

void MeshView3D::OnSceneChanged() {
    SetIsShowcasing(false);
    hasMesh_ = false;
    pendingHover_.reset();
    pieces_.reset();
    explodedBox_.reset();
    SetHovered(-1, 0);
    explodeSlider_->setValue(0);
    SetExplode(0);
    if (!scene_ || scene_->Nodes().empty() || !EnsureDevice()) {
        UpdateChrome();
        Render();
        return;
    }
    busy_->show();
    busy_->repaint();
    try {
        device_->MakeCurrent();
        {
            std::lock_guard guard(gate_->Lock);
            renderer_->SetScene(scene_);
        }
        appliedShadowExplode_ = std::numeric_limits<float>::quiet_NaN();
        hasMesh_ = true;
        const auto& bounds = scene_->Bounds();
        const float diagonal = bounds.IsEmpty() ? 0 : bounds.Size().Length();
        sceneRadius_ = std::max(diagonal / 2, Tiny);
        const auto fitted = scene::Mesh3DCamera::ForBounds(bounds);
        camera_->Target = fitted.Target;
        camera_->Distance = fitted.Distance;
        camera_->MinimumEyeDistance = fitted.MinimumEyeDistance;
        camera_->Yaw = 0.7f;
        camera_->Pitch = -0.35f;
        homeDistance_ = camera_->Distance;
        views_.Reset();
    } catch (const std::exception& e) {
        TESSALY_TRACE_ERROR(std::string("Failed to upload the scene to the GPU: ") + e.what());
    }
    busy_->hide();
    if (hasMesh_) BuildPiecesAsync(scene_);
    UpdateChrome();
    Render();
    RaiseViewChanged();
}

// ---- workers ----

void MeshView3D::Post(std::function<void()> work) {
    std::weak_ptr<MeshView3D*> alive = alive_;
    auto* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [alive, work = std::move(work)]() {
            if (alive.lock()) work();
        },
        Qt::QueuedConnection);
}

void MeshView3D::BuildPiecesAsync(std::shared_ptr<scene::MeshScene> scene) {
    std::weak_ptr<MeshView3D*> alive = alive_;
    platform::ThreadPool::Instance().Post([alive, scene]() {
        std::shared_ptr<const scene::MeshPieces> pieces;
        try {
            pieces = scene::MeshPieces::Build(std::shared_ptr<const scene::MeshScene>(scene));
        } catch (const std::exception& e) {
            TESSALY_TRACE_ERROR(std::string("Failed to split the model into pieces: ") + e.what());
            return;
        }
        auto* app = QCoreApplication::instance();
        if (!app || alive.expired()) return;
        QMetaObject::invokeMethod(
            app,
            [alive, scene, pieces]() {
                auto self = alive.lock();
                if (!self) return;
                MeshView3D* view = *self;
                if (view->scene_ != scene || !view->renderer_) return;
                view->pieces_ = pieces;
                view->UpdateChrome();
                view->EnsurePieces();
                view->ScheduleShadow();
                view->Render();
            },
            Qt::QueuedConnection);
    });
}

void MeshView3D::EnsurePieces() {
    if (!pieces_ || !renderer_ || !hasMesh_) return;
    // The renderer drops its pieces with every new scene; hand them over once.
    if (appliedPiecesScene_ == scene_.get()) return;
    device_->MakeCurrent();
    std::lock_guard guard(gate_->Lock);
    renderer_->SetPieces(pieces_);
    appliedPiecesScene_ = scene_.get();
}

void MeshView3D::ScheduleShadow() {
    if (explode_ <= 0 || !scene::Mesh3DAppearance::Current().GroundShadow || !hasMesh_) return;
    if (!shadowTimer_) {
        shadowTimer_ = new QTimer(this);
        shadowTimer_->setSingleShot(true);
        shadowTimer_->setInterval(ShadowDelayMs);
        connect(shadowTimer_, &QTimer::timeout, this, [this] { CastShadowAsync(); });
    }
    shadowTimer_->start();
}

void MeshView3D::CastShadowAsync() {
    if (!renderer_ || !scene_ || !(explode_ > 0)) return;
    auto scene = scene_;
    const float explode = explode_;
    render::Mesh3DRenderer* renderer = renderer_.get();
    auto gate = gate_;
    std::weak_ptr<MeshView3D*> alive = alive_;
    ++shadowsCast_;
    platform::ThreadPool::Instance().Post([alive, gate, renderer, scene, explode]() {
        std::shared_ptr<const scene::GroundShadowMap> map;
        try {
            std::lock_guard guard(gate->Lock);
            if (!gate->Alive || renderer->Scene() != scene) return;
            map = renderer->CreateShadowMap(explode);
        } catch (const std::exception& e) {
            TESSALY_TRACE_ERROR(std::string("Failed to cast the exploded model's shadow: ") + e.what());
            return;
        }
        auto* app = QCoreApplication::instance();
        if (!app || !map) return;
        QMetaObject::invokeMethod(
            app,
            [alive, scene, explode, map]() {
                auto self = alive.lock();
                if (!self) return;
                MeshView3D* view = *self;
                if (view->scene_ != scene || view->explode_ != explode || !view->renderer_) return;
                view->device_->MakeCurrent();
                view->renderer_->SetShadow(map, explode);
                view->appliedShadowExplode_ = explode;
                view->Render();
            },
            Qt::QueuedConnection);
    });
}

// ---- pointer input ----

MeshViewKind MeshView3D::KindAt(QPointF p) const {
    const float s = Scale();
    return views_.KindAt(static_cast<float>(PixelWidth()), static_cast<float>(PixelHeight()),
                         static_cast<float>(p.x()) * s, static_cast<float>(p.y()) * s);
}

std::optional<Vector3> MeshView3D::CubeAt(QPointF p) const {
    if (!showCube_ || !hasMesh_ || showcase_) return std::nullopt;
    const auto viewports = Viewports();
    if (viewports.empty()) return std::nullopt;
    const float s = Scale();
    return cube_.Pick(viewports.front(), s, {static_cast<float>(p.x()) * s, static_cast<float>(p.y()) * s});
}

std::optional<scene::MeshViewport> MeshView3D::ViewportAt(float x, float y) const {
    return scene::MeshViews::ViewportAt(Viewports(), x, y);
}

std::optional<Vector3> MeshView3D::PointAt(QPointF position) {
    if (!renderer_ || !hasMesh_) return std::nullopt;
    const float s = Scale();
    const float x = static_cast<float>(position.x()) * s, y = static_cast<float>(position.y()) * s;
    const auto viewport = ViewportAt(x, y);
    if (!viewport) return std::nullopt;
    device_->MakeCurrent();
    Vector3 hit;
    if (renderer_->Pick(*viewport, x, y, hit) == 0) return std::nullopt;
    return hit;
}

void MeshView3D::mousePressEvent(QMouseEvent* event) {
    SetIsShowcasing(false);
    const QPointF position = event->position();
    if (const auto direction = CubeAt(position)) {
        camera_->LookFrom(*direction);
        hoveredCube_ = direction;
        Render();
        RaiseViewChanged();
        return;
    }
    lastPosition_ = position;
    pressedKind_ = KindAt(position);
    panning_ = event->button() == Qt::MiddleButton || (event->modifiers() & Qt::ShiftModifier) ||
               pressedKind_ != MeshViewKind::Perspective;
    dragOrbit_ = OrbitProvider ? OrbitProvider() : scene::MeshOrbitOptions{};
    pivot_ = !panning_ && dragOrbit_.AroundPointer ? PointAt(position) : std::nullopt;
    dragging_ = true;
    grabMouse();
    pendingHover_.reset();
    SetHovered(-1, 0);
}

void MeshView3D::mouseReleaseEvent(QMouseEvent*) {
    if (!dragging_) return;
    dragging_ = false;
    releaseMouse();
}

void MeshView3D::mouseMoveEvent(QMouseEvent* event) {
    const QPointF position = event->position();
    if (dragging_) {
        const QPointF delta = position - lastPosition_;
        lastPosition_ = position;
        if (!hasMesh_) {
            flat_->Pan = {flat_->Pan.X + static_cast<float>(delta.x()) * Scale(),
                          flat_->Pan.Y + static_cast<float>(delta.y()) * Scale()};
        } else if (panning_) {
            Pan(pressedKind_, static_cast<float>(delta.x()), static_cast<float>(delta.y()));
        } else {
            camera_->Orbit(static_cast<float>(delta.x()), static_cast<float>(delta.y()), dragOrbit_, pivot_);
        }
        Render();
        RaiseViewChanged();
        return;
    }
    const auto direction = CubeAt(position);
    const bool differs = direction.has_value() != hoveredCube_.has_value() ||
                         (direction && !(direction->X == hoveredCube_->X && direction->Y == hoveredCube_->Y &&
                                         direction->Z == hoveredCube_->Z));
    if (differs) {
        hoveredCube_ = direction;
        SetHovered(-1, 0);
        Render();
    }
    if (!direction) ScheduleHover(position);
}

void MeshView3D::leaveEvent(QEvent*) {
    if (dragging_) return;
    pendingHover_.reset();
    if (hoveredCube_) {
        hoveredCube_.reset();
        Render();
    }
    SetHovered(-1, 0);
}

void MeshView3D::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    // Touchpads send zero deltas at the ends of a gesture: no zoom.
    if (delta == 0) {
        event->accept();
        return;
    }
    SetIsShowcasing(false);
    const float f = delta > 0 ? 0.9f : 1 / 0.9f;
    if (!hasMesh_) {
        SetZoom(flat_->Zoom / f);
        return;
    }
    const MeshViewKind kind = KindAt(event->position());
    if (kind != MeshViewKind::Perspective) {
        views_.SetZoom(kind, std::clamp(views_.Zoom(kind) / f, 0.1f, 100.0f));
        Render();
        return;
    }
    camera_->Distance = FittedDistance(f * camera_->Distance);
    Render();
    RaiseViewChanged();
}

void MeshView3D::Pan(MeshViewKind kind, float dx, float dy) {
    views_.PanBy(kind, Viewports(), *camera_, dx * Scale(), dy * Scale());
}

// ---- hover ----

void MeshView3D::ScheduleHover(QPointF position) {
    if (!hasMesh_ || showcase_) return;
    pendingHover_ = position;
    if (!hoverTimer_) {
        hoverTimer_ = new QTimer(this);
        hoverTimer_->setSingleShot(true);
        hoverTimer_->setInterval(HoverDelayMs);
        connect(hoverTimer_, &QTimer::timeout, this, [this] { UpdateHover(); });
    }
    if (!hoverTimer_->isActive()) hoverTimer_->start();
}

void MeshView3D::UpdateHover() {
    if (dragging_ || !pendingHover_ || !renderer_ || !hasMesh_) return;
    if (!scene::Mesh3DAppearance::Current().HoverHighlight) {
        SetHovered(-1, 0);
        return;
    }
    const auto [part, piece] = PartAt(*pendingHover_);
    SetHovered(part, piece);
}

void MeshView3D::WaitForPicking() const {
    if (renderer_) renderer_->WaitForPickIndex();
}

void MeshView3D::WaitForDetailLevels() const {
    if (renderer_) renderer_->WaitForDetailLevels();
}

std::pair<int, int> MeshView3D::PartAt(QPointF position) {
    if (!renderer_ || !hasMesh_) return {-1, 0};
    const float s = Scale();
    const float x = static_cast<float>(position.x()) * s, y = static_cast<float>(position.y()) * s;
    int id = 0;
    if (const auto viewport = ViewportAt(x, y)) {
        device_->MakeCurrent();
        Vector3 hit;
        id = renderer_->Pick(*viewport, x, y, hit);
    }
    if (pieces_ && appliedPiecesScene_ == scene_.get()) return {pieces_->PartOfPiece(id), id};
    return {id - 1, 0};
}

void MeshView3D::SetHovered(int part, int piece) {
    if (part == hoveredPart_ && piece == hoveredPiece_) return;
    hoveredPart_ = part;
    hoveredPiece_ = piece;
    bool shown = false;
    if (part >= 0 && scene_) {
        scene_->EnsureParts();
        if (static_cast<std::size_t>(part) < scene_->Parts().size()) {
            const scene::MeshPart& hovered = scene_->Parts()[static_cast<std::size_t>(part)];
            const std::string format =
                Localization::GetString(Localization::PluralKey("ViewPartFormat", hovered.TriangleCount));
            const std::string text = hovered.Describe(part, format, Localization::GetString("ViewPartUnnamedFormat"));
            hoverLabel_->setText(QString::fromStdString(text));
            LayoutOverlay();
            shown = true;
        }
    }
    hoverLabel_->setVisible(shown);
    Render();
}

// ---- showcase ----

void MeshView3D::SetIsShowcasing(bool value) {
    if (value == showcasing_) return;
    showcasing_ = value;
    if (value) {
        if (!hasMesh_ || !scene_ || !renderer_) {
            showcasing_ = false;
            RaiseShowcasingChanged();
            return;
        }
        pendingHover_.reset();
        showcaseClock_.restart();
        render::Mesh3DRenderer* renderer = renderer_.get();
        showcase_ = scene::MeshShowcase::FromView(
            scene_, [renderer](std::int32_t part, float explode) { return renderer->PartCentre(part, explode); },
            pieces_.get(), *camera_, ShowcaseDistance(explode_), explode_);
        if (!showcaseTimer_) {
            showcaseTimer_ = new QTimer(this);
            showcaseTimer_->setInterval(16);
            connect(showcaseTimer_, &QTimer::timeout, this, [this] { OnShowcaseFrame(); });
        }
        showcaseTimer_->start();
        RaiseShowcasingChanged();
        return;
    }
    if (showcase_) {
        if (showcaseTimer_) showcaseTimer_->stop();
        showcase_.reset();
        SetHovered(-1, 0);
        RaiseViewChanged();
    }
    RaiseShowcasingChanged();
}

void MeshView3D::OnShowcaseFrame() {
    if (!showcase_) return;
    const double t = static_cast<double>(showcaseClock_.nsecsElapsed()) / 1e9;
    ShowPose(showcase_->At(t));
}

void MeshView3D::ShowPose(const scene::MeshShowcasePose& pose) {
    WithoutDrawing([&] {
        camera_->Yaw = pose.Yaw;
        camera_->Pitch = pose.Pitch;
        camera_->Distance = FittedDistance(ShowcaseDistance(pose.Explode) / std::max(pose.Zoom, Tiny));
        camera_->Target = pose.Target;
        SetExplode(pose.Explode);
        SetHovered(pose.Part, 0);
    });
    Render();
}

}  // namespace tessaly::app
