// The 3D view's drawing: the GL device and targets, the frame with its view frames and cube, and
// the widgets over it.
#include "app/Controls/MeshView3D.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSlider>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/Controls/MeshView3DSupport.h"
#include "common/Diagnostics.h"
#include "common/Localization.h"
#include "platform/gl/GlContext.h"
#include "scene/model/SceneEnums.h"
#include "scene/render/Mesh3DFlatRenderer.h"
#include "scene/render/Mesh3DFrameTarget.h"
#include "scene/render/Mesh3DSampleTarget.h"

namespace tessaly::app {

using common::Localization;
using meshview::SliderSteps;
using scene::MeshViewKind;
using scene::Vector3;
using scene::Vector4;

namespace {

// The label helpers return QString, while the flat renderer's caption callbacks are given
// std::string; toStdString encodes as UTF-8, so translated captions keep their accents.
std::string Text(const QString& s) {
    return s.toStdString();
}

}  // namespace

// ---- device and frames ----

bool MeshView3D::EnsureDevice() {
    // The renderer's presence marks a finished device, and DeviceFailed makes a failure final:
    // later calls return at once, so a machine without OpenGL doesn't retry on each frame.
    if (drawing_.Renderer) return true;
    if (drawing_.DeviceFailed) return false;
    try {
        // The inner try covers only making the hardware context, the one failure that leads to the
        // software device. Anything thrown later, such as by the renderer's constructor, goes to
        // the outer catch and counts as no device at all.
        try {
            drawing_.Device = platform::GlContext::CreateOffscreen(platform::GlDeviceKind::Hardware);
        } catch (const std::exception& e) {
            TESSALY_TRACE(
                common::TraceLevel::Information,
                std::string("no hardware OpenGL device; drawing with the software renderer (") + e.what() + ")");
            drawing_.Device = platform::GlContext::CreateOffscreen(platform::GlDeviceKind::Software);
        }
        // The context has to be current before the renderer is constructed on it.
        drawing_.Device->MakeCurrent();
        drawing_.Renderer = std::make_unique<render::Mesh3DRenderer>(drawing_.Device.get());
        // Casting the exploded shadow is left to the view, which does it on a worker, so a frame
        // drawn during an explode doesn't wait for it.
        drawing_.Renderer->DeferExplodedShadows = true;
        return true;
    } catch (const std::exception& e) {
        TESSALY_TRACE_ERROR(std::string("Failed to create a GL device for the 3D view: ") + e.what());
        // The renderer goes before the device it was made on, the same order the members of
        // Drawing end in.
        drawing_.Renderer.reset();
        drawing_.Device.reset();
        drawing_.DeviceFailed = true;
        return false;
    }
}

float MeshView3D::Scale() const {
    const double s = devicePixelRatioF();
    return s > 0 ? static_cast<float>(s) : 1.0f;
}

int MeshView3D::PixelWidth() const {
    // The cast truncates, so 333 units at a scale of 1.5 give 499 pixels. The floor of 1 keeps a
    // collapsed widget from asking for targets or images of no size. Frame sizes are compared with
    // this value in paintEvent, so both have to come from here.
    return std::max(1, static_cast<int>(width() * Scale()));
}

int MeshView3D::PixelHeight() const {
    return std::max(1, static_cast<int>(height() * Scale()));
}

std::vector<scene::MeshViewport> MeshView3D::Viewports() const {
    // The views as laid out by MeshViews, in physical pixels. They are returned unchanged for any
    // layout but four views, without a mesh, or when the box as drawn is empty and gives nothing
    // to frame.
    auto viewports = nav_.Views.Viewports(nav_.Camera, static_cast<float>(PixelWidth()),
                                          static_cast<float>(PixelHeight()), nav_.SceneRadius, nav_.HomeDistance);
    if (nav_.Views.Layout != scene::MeshViewLayout::Quad || !shown_.HasMesh) return viewports;
    const scene::Bounds3 shown = ShownBounds(shown_.Explode);
    if (shown.IsEmpty()) return viewports;
    // The straight views frame the model as drawn, exploded or not, whatever the perspective
    // view does: the box as seen from their side fills them with the fit's margin. Each keeps its
    // own zoom and pan on top.
    scene::Mesh3DCamera frame = *nav_.Camera;
    // Changes a copy, so the camera the user moves stays where it is. Only the straight views take
    // the box's centre as their target.
    frame.Target = shown.Center();
    const scene::Vector3 size = shown.Size();
    // Half the box's diagonal, the sphere that holds it. Tiny keeps a box shrunk to a point from
    // giving a radius of zero.
    const float radius = std::max(size.Length() / 2, meshview::Tiny);
    for (scene::MeshViewport& viewport : viewports) {
        if (viewport.Kind == scene::MeshViewKind::Perspective) continue;
        const float aspect = viewport.Height > 0 ? viewport.Width / viewport.Height : 1;
        // Front and back look along Z, the side along X.
        const float across = viewport.Kind == scene::MeshViewKind::Side ? size.Z : size.X;
        // Half the height the view must cover, with a tenth to spare. Dividing the width by the
        // aspect turns it into the height that shows it: a front view of a box 8 wide and 2 high
        // at aspect 2 needs max(2, 8 / 2) / 2 * 1.1 = 2.2.
        const float half = std::max(size.Y, across / aspect) / 2 * 1.1f;
        // The field of view spans the view's height, so half the height over the tangent of half
        // the angle is the distance. At 90 degrees the tangent is 1 and a half height of 2.2 gives
        // a distance of 2.2.
        const float distance = std::max(half, meshview::Tiny) / std::tan(frame.FieldOfView / 2);
        viewport.Camera =
            std::make_shared<const scene::Mesh3DCamera>(nav_.Views.Straight(frame, viewport.Kind, radius, distance));
    }
    return viewports;
}

Vector4 MeshView3D::ResolveBackground() const {
    // The stored bytes run A, R, G, B and the result R, G, B, A, each scaled to 0 to 1: {255, 51,
    // 102, 204} becomes (0.2, 0.4, 0.8, 1).
    if (shown_.Background[0] == 0) return DefaultBackground;
    return {shown_.Background[1] / 255.0f, shown_.Background[2] / 255.0f, shown_.Background[3] / 255.0f,
            shown_.Background[0] / 255.0f};
}

// Makes the targets again only when the size or sample count changed, so steady frames reuse them.
// The context must be current, which Render sees to before either drawing path.
void MeshView3D::EnsureTargets(int width, int height) {
    int samples = SampleCountProvider ? SampleCountProvider() : 1;
    if (samples == 0) samples = 1;
    if (!drawing_.SampleTarget || !drawing_.SampleTarget->Matches(width, height, samples)) {
        // The flat renderer is invalidated while the old target still exists, and the old target
        // is released before the new one is made, so two full-size targets are never held at once.
        // If making the new one throws, the pointer stays empty and the next frame tries again.
        drawing_.Flat->Invalidate();
        drawing_.SampleTarget.reset();
        drawing_.SampleTarget =
            std::make_unique<render::Mesh3DSampleTarget>(drawing_.Device.get(), width, height, samples);
    }
    if (!drawing_.ResolveTarget || drawing_.ResolveTarget->Width() != width ||
        drawing_.ResolveTarget->Height() != height) {
        drawing_.Flat->Invalidate();
        drawing_.ResolveTarget.reset();
        drawing_.ResolveTarget = std::make_unique<render::Mesh3DFrameTarget>(width, height, 1);
    }
}

// Draws into drawing_.Frame and asks for a repaint; paintEvent does the showing. While drawing is
// suppressed it does nothing, not even repaint. A failure before the read-back is traced and
// leaves the previous frame in place and uncounted.
void MeshView3D::Render() {
    if (drawing_.Suppressed) return;
    const int w = PixelWidth(), h = PixelHeight();
    try {
        if (!EnsureDevice()) {
            // Without a device the view still gets a frame of the right size, filled with the
            // background, so painting and exporting need no case of their own.
            drawing_.Frame = QImage(w, h, QImage::Format_RGBA8888);
            const Vector4 b = ResolveBackground();
            drawing_.Frame.fill(QColor::fromRgbF(b.X, b.Y, b.Z, b.W));
        } else {
            drawing_.Device->MakeCurrent();
            if (shown_.HasMesh)
                RenderMesh(w, h);
            else
                RenderPicture(w, h);
            const auto pixels = drawing_.ResolveTarget->ReadPixels();
            // This QImage only wraps the pixel buffer, which ends with this block; copy() gives
            // the frame its own memory.
            drawing_.Frame = QImage(pixels.data(), w, h, w * 4, QImage::Format_RGBA8888).copy();
            if (shown_.HasMesh) UpdateOrientationText();
        }
        // Marks the image as physical pixels, so painters place it at the widget's logical size.
        drawing_.Frame.setDevicePixelRatio(Scale());
        ++drawing_.FramesShown;
    } catch (const std::exception& e) {
        TESSALY_TRACE_ERROR(std::string("Failed to render the 3D view: ") + e.what());
    }
    update();
}

void MeshView3D::RenderMesh(int width, int height) {
    EnsureTargets(width, height);
    const auto viewports = Viewports();
    const Vector4 background = ResolveBackground();
    // The whole state is handed over on each frame, so a setter only has to change the view's own
    // fields and the renderer can't keep a stale value.
    drawing_.Renderer->RenderMode = shown_.RenderMode;
    drawing_.Renderer->ShowGuides = shown_.Guides;
    drawing_.Renderer->DrawingStyle = shown_.Style;
    drawing_.Renderer->PixelScale = Scale();
    drawing_.Renderer->Explode = shown_.Explode;
    drawing_.Renderer->Transparency = TransparencyApplies() ? shown_.Transparency : 0;
    drawing_.Renderer->HoverPart = hover_.Part;
    drawing_.Renderer->HoverPiece = hover_.Piece;
    drawing_.Renderer->WireColor = WireframeColorProvider ? WireframeColorProvider(background) : std::nullopt;
    // The same viewport list serves the model, the view frames and the cube, which keeps them
    // aligned. The model is drawn multisampled and resolved first; captions and cube then go on
    // the resolved target, since resolving afterwards would overwrite them.
    drawing_.Renderer->Render(drawing_.SampleTarget->View(), &viewports, background);
    const render::Mesh3DTargetView resolve{drawing_.ResolveTarget->Framebuffer(), width, height};
    drawing_.SampleTarget->Resolve(drawing_.Device.get(), resolve);
    if (viewports.size() > 1)
        drawing_.Flat->DrawViewFrames(resolve, &viewports, [](MeshViewKind k) { return Text(ViewLabel(k)); });
    if (shown_.Cube && !viewports.empty())
        drawing_.Flat->DrawOrientationCube(resolve, viewports.front(), &nav_.Cube, Scale(), hover_.Cube, background,
                                           [](Vector3 d) { return Text(CubeLabel(d)); });
}

void MeshView3D::RenderPicture(int width, int height) {
    EnsureTargets(width, height);
    const render::Mesh3DTargetView resolve{drawing_.ResolveTarget->Framebuffer(), width, height};
    // The picture is lent for this call only, and is null when there is no scene.
    drawing_.Flat->Draw(resolve, width, height, ResolveBackground(),
                        shown_.Scene ? shown_.Scene->Picture.get() : nullptr, {});
}

void MeshView3D::WaitForDetailLevels() const {
    if (drawing_.Renderer) drawing_.Renderer->WaitForDetailLevels();
}

QImage MeshView3D::Frame(bool withChrome) {
    // Draws only when there is no frame yet; otherwise the last one is returned even if the view
    // has changed size since.
    if (drawing_.Frame.isNull()) Render();
    if (!withChrome) return drawing_.Frame;
    QImage image = drawing_.Frame.copy();
    image.setDevicePixelRatio(Scale());
    // The copy carries the pixel ratio, so the painter works in logical units and child->pos()
    // needs no scaling.
    QPainter painter(&image);
    for (QWidget* child : std::initializer_list<QWidget*>{overlay_.ExplodeGroup, overlay_.TransparencyGroup,
                                                          overlay_.Busy, overlay_.HoverLabel, overlay_.Orientation}) {
        // isVisibleTo ignores whether the view itself is on screen, so an export from a hidden
        // view still gets its overlay.
        if (child->isVisibleTo(this)) child->render(&painter, child->pos(), QRegion(), QWidget::DrawChildren);
    }
    return image;
}

void MeshView3D::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // No GL work happens while painting. Until a frame of the current size exists, the background
    // covers the widget and the old frame, if there is one, stands at the top left.
    if (drawing_.Frame.isNull() || drawing_.Frame.size() != QSize(PixelWidth(), PixelHeight())) {
        const Vector4 b = ResolveBackground();
        painter.fillRect(rect(), QColor::fromRgbF(b.X, b.Y, b.Z));
        if (!drawing_.Frame.isNull()) painter.drawImage(QPointF(0, 0), drawing_.Frame);
        return;
    }
    painter.drawImage(QPointF(0, 0), drawing_.Frame);
}

void MeshView3D::resizeEvent(QResizeEvent*) {
    // A mesh frame lays the overlay out again through its orientation text, but picture mode and a
    // missing device don't, so it is done here as well. The overlay widgets must exist by then.
    LayoutOverlay();
    Render();
    // Another shape of view may cut what the last fit framed.
    if (shown_.HasMesh) RaiseViewChanged();
}

// ---- overlay ----

// The sliders at the bottom left, the busy note in the middle and the lines over the first view.
void MeshView3D::BuildOverlay() {
    // Fills the slider pointer passed by reference and returns the group, which the view owns as
    // its parent.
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
    overlay_.ExplodeGroup = makeSliderGroup("ViewExplode", overlay_.ExplodeSlider);
    overlay_.TransparencyGroup = makeSliderGroup("ViewTransparency", overlay_.TransparencySlider);
    overlay_.ExplodeGroup->installEventFilter(this);
    overlay_.TransparencyGroup->installEventFilter(this);
    // Connected after the range is set, so building the slider triggers no drawing. The cast to
    // float comes before the division, which keeps the fractions: the middle step gives 0.5.
    connect(overlay_.ExplodeSlider, &QSlider::valueChanged, this, [this](int v) {
        SetExplode(static_cast<float>(v) / SliderSteps);
        // The model as drawn moved against its framing.
        RaiseViewChanged();
    });
    connect(overlay_.TransparencySlider, &QSlider::valueChanged, this,
            [this](int v) { SetTransparency(static_cast<float>(v) / SliderSteps); });

    // Texts over the model sit on a dark backdrop, readable over light and dark models alike.
    const QString backdrop =
        "QLabel { background: rgba(0,0,0,170); color: white; padding: %1px %2px; border-radius: 4px; }";
    overlay_.Busy = new QLabel(QString::fromStdString(Localization::GetString("ViewBusy")), this);
    // arg replaces the lowest numbered marker first, so 6 is the vertical padding and 8 the
    // horizontal.
    overlay_.Busy->setStyleSheet(backdrop.arg(6).arg(8));
    overlay_.Busy->hide();
    overlay_.HoverLabel = new QLabel(this);
    overlay_.HoverLabel->setStyleSheet(backdrop.arg(4).arg(6));
    overlay_.HoverLabel->hide();
    overlay_.Orientation = new QLabel(this);
    overlay_.Orientation->setObjectName("ViewOrientation");
    overlay_.Orientation->setStyleSheet(backdrop.arg(2).arg(6));
    // Orbiting, picking and hovering go on through the texts, as their pointer events reach the
    // view.
    overlay_.Orientation->setAttribute(Qt::WA_TransparentForMouseEvents);
    overlay_.HoverLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MeshView3D::LayoutOverlay() {
    const int margin = 12;
    // Stacks upwards from the bottom edge. In a view 600 high with groups 30 high, transparency
    // sits at 600 - 12 - 30 = 558 and explode at 558 - 6 - 30 = 522. A hidden group keeps its
    // place.
    int y = height() - margin;
    for (QWidget* group : std::initializer_list<QWidget*>{overlay_.TransparencyGroup, overlay_.ExplodeGroup}) {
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
        // Viewports and cube bounds are in physical pixels and widgets in logical ones, hence each
        // division by the scale: a first view 800 pixels wide at scale 2 ends the lines at 400 -
        // 12 = 388.
        const scene::MeshViewport& first = viewports.front();
        const float scale = Scale();
        if (viewports.size() > 1)
            top = std::max(
                top, static_cast<int>(std::ceil(render::Mesh3DFlatRenderer::CaptionBounds(first).Bottom / scale)) + 6);
        right = static_cast<int>((first.X + first.Width) / scale) - margin;
        if (shown_.Cube && shown_.HasMesh)
            right = std::min(right, static_cast<int>(nav_.Cube.Bounds(first, scale).Left / scale) - 6);
    }
    const int room = std::max(80, right - margin);
    auto place = [&](QLabel* line, int y) {
        // Wrapping is switched off first so that adjustSize measures the text on one line; a line
        // wrapped earlier can then become single again once there is room.
        line->setWordWrap(false);
        line->adjustSize();
        if (line->width() > room) {
            line->setWordWrap(true);
            line->resize(room, line->heightForWidth(room));
        }
        line->move(margin, y);
    };
    place(overlay_.Orientation, top);
    // Placed after the orientation line because it needs that line's final height, which grows
    // when it wraps.
    place(overlay_.HoverLabel, top + overlay_.Orientation->height() + 6);
    overlay_.Busy->adjustSize();
    overlay_.Busy->move((width() - overlay_.Busy->width()) / 2, (height() - overlay_.Busy->height()) / 2);
}

void MeshView3D::UpdateChrome() {
    overlay_.Orientation->setVisible(shown_.HasMesh);
    bool explodable = false;
    if (shown_.HasMesh && shown_.Scene) {
        // The parts have to be found before Parts() is read. Pieces come later from a worker, so a
        // scene of one part can become explodable only once they have arrived and this runs again.
        shown_.Scene->EnsureParts();
        explodable = shown_.Scene->Parts().size() > 1 || (explosion_.Pieces && explosion_.Pieces->PieceCount > 1);
    }
    overlay_.ExplodeGroup->setVisible(explodable);
    overlay_.TransparencyGroup->setVisible(shown_.HasMesh);
    const bool applies = TransparencyApplies();
    overlay_.TransparencySlider->setEnabled(applies);
    overlay_.TransparencyGroup->setWindowOpacity(applies ? 1 : 0.45);
    LayoutOverlay();
}

void MeshView3D::UpdateOrientationText() {
    std::string up;
    if (shown_.Scene) {
        // The text key is "Up" plus the enum's name, so a new or renamed direction needs a
        // matching text. When the direction is automatic, the resolved name is put inside a format
        // that says so.
        up = Localization::GetString("Up" + std::string(scene::ToString(shown_.Scene->EffectiveUp())));
        if (shown_.Scene->Up == scene::UpDirection::Automatic)
            up = Localization::GetString("ViewUpAutomaticFormat", up);
    }
    const double degrees = 180.0 / std::numbers::pi;
    // Camera angles are in radians. Yaw is wrapped to a heading, while pitch keeps its sign.
    const std::string text = Localization::GetString("ViewOrientationFormat", Heading(nav_.Camera->Yaw * degrees),
                                                     nav_.Camera->Pitch * degrees, static_cast<double>(Zoom()), up);
    overlay_.Orientation->setText(QString::fromStdString(text));
    // The new text may be wider or wrap differently, which also moves the hover line below it.
    LayoutOverlay();
}

bool MeshView3D::IsExplodeGroupVisible() const {
    // Tells whether the group would show once the view does, so it holds for a view not yet on
    // screen.
    return overlay_.ExplodeGroup->isVisibleTo(this);
}

bool MeshView3D::IsTransparencyEnabled() const {
    return overlay_.TransparencySlider->isEnabled();
}

QString MeshView3D::HoverText() const {
    return overlay_.HoverLabel->text();
}

bool MeshView3D::IsHoverLabelVisible() const {
    return overlay_.HoverLabel->isVisibleTo(this);
}

QString MeshView3D::OrientationText() const {
    return overlay_.Orientation->text();
}

// ---- labels ----

QString MeshView3D::ViewLabel(MeshViewKind kind) {
    // Indexed by the enum's value, so the order must follow MeshViewKind. A value outside the
    // table, negative ones included once cast to an unsigned type, reads as the perspective view.
    static constexpr const char* Names[] = {"ViewPerspective", "ViewFront", "ViewSide", "ViewBack"};
    const auto i = static_cast<std::size_t>(kind);
    return QString::fromStdString(Localization::GetString(i < 4 ? Names[i] : Names[0]));
}

QString MeshView3D::CubeLabel(Vector3 d) {
    // Height is tested first, then depth, then the sides, so a slanted direction gets the name of
    // the first axis that passes: (0.58, 0.58, 0.58) reads as top. The last two cases look only at
    // the sign of X.
    const char* key = d.Y > 0.5f    ? "ViewCubeTop"
                      : d.Y < -0.5f ? "ViewCubeBottom"
                      : d.Z > 0.5f  ? "ViewCubeFront"
                      : d.Z < -0.5f ? "ViewCubeBack"
                      : d.X > 0     ? "ViewCubeRight"
                                    : "ViewCubeLeft";
    return QString::fromStdString(Localization::GetString(key));
}

// Rounds before wrapping, then lifts negatives by a full turn: -90.4 becomes -90 and reads 270. A
// small negative such as -0.3 rounds to -0, which isn't below zero and so takes the other branch.
double MeshView3D::Heading(double degrees) {
    // Whole degrees as shown, so 359.7 reads 0 and not 360.
    const double wrapped = std::fmod(std::round(degrees), 360.0);
    return wrapped < 0 ? wrapped + 360 : wrapped + 0.0;  // + 0.0 makes -0 a plain 0
}

}  // namespace tessaly::app
