// The 3D view's life, properties, state and listeners, and what a new scene sets up.
#include "app/Controls/MeshView3D.h"

#include <QLabel>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "app/Controls/MeshView3DSupport.h"
#include "app/Utilities/DocumentStrings.h"
#include "common/Diagnostics.h"
#include "platform/gl/GlContext.h"
#include "scene/loading/LoadProgress.h"
#include "scene/render/Mesh3DFlatRenderer.h"
#include "scene/render/Mesh3DFrameTarget.h"
#include "scene/render/Mesh3DSampleTarget.h"

namespace tessaly::app {

using meshview::SliderSteps;
using meshview::Tiny;

// alive_ and gate_ are shared objects that can outlast the view. The destructor resets the first
// and clears Alive in the second, so whoever still holds on to them can tell that the view is
// gone.
MeshView3D::MeshView3D(QWidget* parent)
    : QWidget(parent), alive_(std::make_shared<MeshView3D*>(this)), gate_(std::make_shared<RendererGate>()) {
    DocumentStrings::Register();
    setMouseTracking(true);
    // Qt no longer clears the background before painting, so the paint code has to cover the whole
    // widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(64, 64);
    drawing_.Flat = std::make_unique<render::Mesh3DFlatRenderer>();
    BuildOverlay();
    UpdateChrome();
}

MeshView3D::~MeshView3D() {
    {
        // Waits for a holder of the gate to finish. Whoever takes the lock afterwards finds Alive
        // false, before the renderer is released below.
        std::lock_guard guard(gate_->Lock);
        gate_->Alive = false;
    }
    alive_.reset();
    if (drawing_.Device) {
        // GL objects can be released only with their context current. The exception is caught here
        // because one that left a destructor would end the program.
        try {
            drawing_.Device->MakeCurrent();
            drawing_.Flat->Dispose();
            drawing_.SampleTarget.reset();
            drawing_.ResolveTarget.reset();
            drawing_.Renderer.reset();
        } catch (const std::exception& e) {
            TESSALY_TRACE_WARNING(std::string("Cannot release the 3D view's GL objects: ") + e.what());
        }
    }
}

void MeshView3D::hideEvent(QHideEvent*) {
    // Nothing needs to move or wait while the view is hidden. Either timer may not exist yet,
    // hence the checks.
    SetIsShowcasing(false);
    if (hover_.Timer) hover_.Timer->stop();
    if (explosion_.ShadowTimer) explosion_.ShadowTimer->stop();
}

// ---- properties ----

void MeshView3D::SetScene(std::shared_ptr<scene::MeshScene> scene) {
    // Compares the pointer, not the content: a scene changed in place and set again is not
    // uploaded again.
    if (scene == shown_.Scene) return;
    // Ends on the scene it ran with.
    SetIsShowcasing(false);
    shown_.Scene = std::move(scene);
    OnSceneChanged();
}

void MeshView3D::SetBackgroundColor(std::array<std::uint8_t, 4> argb) {
    if (argb == shown_.Background) return;
    shown_.Background = argb;
    Render();
}

void MeshView3D::SetRenderMode(render::MeshRenderMode mode) {
    if (mode == shown_.RenderMode) return;
    shown_.RenderMode = mode;
    UpdateChrome();
    Render();
}

void MeshView3D::SetLayout(scene::MeshViewLayout layout) {
    nav_.Views.Layout = layout;
    Render();
}

void MeshView3D::SetShowOrientationCube(bool value) {
    shown_.Cube = value;
    // Forgets the hovered part, so that no old highlight comes back with the cube.
    hover_.Cube.reset();
    Render();
}

void MeshView3D::SetDrawingStyle(std::optional<render::MeshDrawingStyle> style) {
    if (style == shown_.Style) return;
    shown_.Style = style;
    ScheduleShadow();
    UpdateChrome();
    Render();
}

void MeshView3D::SetExplode(float value) {
    // Clamped before the comparison: 1.5 at a stored 1 counts as no change.
    const float v = std::clamp(value, 0.0f, 1.0f);
    if (v == shown_.Explode) return;
    shown_.Explode = v;
    {
        // The slider holds whole steps only. Unblocked, its signal could bring the rounded step
        // back in place of the exact value.
        const QSignalBlocker block(overlay_.ExplodeSlider);
        overlay_.ExplodeSlider->setValue(static_cast<int>(std::lround(v * SliderSteps)));
    }
    EnsurePieces();
    ScheduleShadow();
    Render();
}

void MeshView3D::SetTransparency(float value) {
    const float v = std::clamp(value, 0.0f, 1.0f);
    if (v == shown_.Transparency) return;
    shown_.Transparency = v;
    {
        // Blocked for the same reason as in SetExplode.
        const QSignalBlocker block(overlay_.TransparencySlider);
        overlay_.TransparencySlider->setValue(static_cast<int>(std::lround(v * SliderSteps)));
    }
    Render();
}

// The stored transparency is kept when it does not apply: Snapshot then reports 0, while State
// still reports the stored value. Having no drawing style counts as applying.
bool MeshView3D::TransparencyApplies() const {
    if (!shown_.HasMesh || shown_.RenderMode == render::MeshRenderMode::Points) return false;
    return !shown_.Style || *shown_.Style != render::MeshDrawingStyle::Outline;
}

// Calls must not be nested, since the end of an inner one lowers the flag for the outer one too.
void MeshView3D::WithoutDrawing(const std::function<void()>& changes) {
    // Drawing comes back also when a change throws.
    struct Restore {
        bool& Flag;
        ~Restore() { Flag = false; }
    } restore{drawing_.Suppressed};
    drawing_.Suppressed = true;
    changes();
}

// ---- state ----

std::shared_ptr<const MeshViewSnapshot> MeshView3D::Snapshot() const {
    if (!shown_.HasMesh || !shown_.Scene) return nullptr;
    auto snapshot = std::make_shared<MeshViewSnapshot>();
    snapshot->Scene = shown_.Scene;
    // The camera is copied, so later navigation does not move the snapshot; the scene and the
    // pieces are shared.
    snapshot->Camera = std::make_shared<scene::Mesh3DCamera>(*nav_.Camera);
    snapshot->Explode = shown_.Explode;
    snapshot->Transparency = TransparencyApplies() ? shown_.Transparency : 0;
    snapshot->Pieces = explosion_.Pieces;
    return snapshot;
}

MeshViewState MeshView3D::State() const {
    MeshViewState state;
    state.Yaw = nav_.Camera->Yaw;
    state.Pitch = nav_.Camera->Pitch;
    // Zoom is stored instead of the distance, so that a state can be applied to a view with
    // another home distance.
    state.Zoom = Zoom();
    state.Target = nav_.Camera->Target;
    state.Explode = shown_.Explode;
    state.Transparency = shown_.Transparency;
    state.Layout = nav_.Views.Layout;
    state.RenderMode = shown_.RenderMode;
    state.DrawingStyle = shown_.Style;
    state.Guides = shown_.Guides;
    return state;
}

void MeshView3D::SetState(const MeshViewState& state) {
    // Without a mesh the state is dropped, not kept for a later scene.
    if (!shown_.HasMesh) return;
    SetIsShowcasing(false);
    // The setters each ask for a drawing of their own; held back here, they end in the single
    // Render below.
    WithoutDrawing([&] {
        SetRenderMode(state.RenderMode);
        SetDrawingStyle(state.DrawingStyle);
        SetShowGuides(state.Guides);
        SetLayout(state.Layout);
        SetExplode(state.Explode);
        SetTransparency(state.Transparency);
        nav_.Camera->Yaw = state.Yaw;
        nav_.Camera->Pitch = state.Pitch;
        nav_.Camera->Target = state.Target;
        // Zoom is relative to the home distance: with home 10 and zoom 2, FittedDistance is given
        // 5. A zoom of 0 or less leaves the distance alone, which also avoids a division by zero.
        if (state.Zoom > 0) nav_.Camera->Distance = FittedDistance(nav_.HomeDistance / state.Zoom);
    });
    UpdateChrome();
    Render();
    RaiseViewChanged();
}

// ---- listeners ----

int MeshView3D::AddViewChanged(Handler handler) {
    // The handler is stored under the current token, and the counter moves on only when that token
    // is returned. Both lists draw on one counter, so a token is never in both.
    listeners_.ViewChanged.emplace_back(listeners_.NextToken, std::move(handler));
    return listeners_.NextToken++;
}

void MeshView3D::RemoveViewChanged(int token) {
    std::erase_if(listeners_.ViewChanged, [token](const auto& e) { return e.first == token; });
}

int MeshView3D::AddShowcasingChanged(Handler handler) {
    listeners_.ShowcasingChanged.emplace_back(listeners_.NextToken, std::move(handler));
    return listeners_.NextToken++;
}

void MeshView3D::RemoveShowcasingChanged(int token) {
    std::erase_if(listeners_.ShowcasingChanged, [token](const auto& e) { return e.first == token; });
}

void MeshView3D::RaiseViewChanged() {
    // Works on a copy, so a handler may add or remove listeners during the round. One that is
    // removed meanwhile is still called this time.
    const auto handlers = listeners_.ViewChanged;
    for (const auto& h : handlers) h.second();
}

void MeshView3D::RaiseShowcasingChanged() {
    const auto handlers = listeners_.ShowcasingChanged;
    for (const auto& h : handlers) h.second();
}

// ---- scene change ----

void MeshView3D::OnSceneChanged() {
    SetIsShowcasing(false);
    // Lowered first, so the calls below treat the view as empty until the new scene is uploaded.
    shown_.HasMesh = false;
    hover_.Pending.reset();
    explosion_.Pieces.reset();
    explosion_.FullyExploded.reset();
    SetHovered(-1, 0);
    overlay_.ExplodeSlider->setValue(0);
    // Needed besides the slider: an explode value too small for one step leaves the slider at 0,
    // and setting it to 0 again raises no signal.
    SetExplode(0);
    // EnsureDevice comes last in the test, so a missing or empty scene does not ask for a device.
    if (!shown_.Scene || shown_.Scene->Nodes().empty() || !EnsureDevice()) {
        UpdateChrome();
        Render();
        return;
    }
    overlay_.Busy->show();
    // Painted at once, because the upload blocks the event loop and an update would show only
    // after it.
    overlay_.Busy->repaint();
    // The upload, then the first frame; a large model takes a while at each.
    scene::LoadProgress::Report(scene::LoadStage::Showing, 0, 2);
    try {
        drawing_.Device->MakeCurrent();
        {
            // The renderer changes under the lock that the destructor also takes, so holders of
            // the gate never meet a half-set scene.
            std::lock_guard guard(gate_->Lock);
            drawing_.Renderer->SetScene(shown_.Scene);
        }
        // NaN equals no number, not even 0, so no explode value can pass for the one already
        // applied.
        explosion_.AppliedShadowExplode = std::numeric_limits<float>::quiet_NaN();
        // Reached only when the upload did not throw. After a failure the flag stays down and the
        // rest runs as for an empty view.
        shown_.HasMesh = true;
        const auto& bounds = shown_.Scene->Bounds();
        const float diagonal = bounds.IsEmpty() ? 0 : bounds.Size().Length();
        // Half the diagonal: a box of 3 by 4 by 0 has diagonal 5 and radius 2.5. Empty bounds or a
        // single point give Tiny instead of 0.
        nav_.SceneRadius = std::max(diagonal / 2, Tiny);
        const auto fitted = scene::Mesh3DCamera::ForBounds(bounds);
        nav_.Camera->Target = fitted.Target;
        nav_.Camera->Distance = fitted.Distance;
        nav_.Camera->MinimumEyeDistance = fitted.MinimumEyeDistance;
        nav_.Camera->Yaw = 0.7f;
        nav_.Camera->Pitch = -0.35f;
        // The distance that zoom is measured against, taken once the camera has been fitted to
        // this scene.
        nav_.HomeDistance = nav_.Camera->Distance;
        nav_.Views.Reset();
    } catch (const std::exception& e) {
        TESSALY_TRACE_ERROR(std::string("Failed to upload the scene to the GPU: ") + e.what());
    }
    overlay_.Busy->hide();
    if (shown_.HasMesh) BuildPiecesAsync(shown_.Scene);
    UpdateChrome();
    // Reported after a failed upload too, so the stage reaches its end either way.
    scene::LoadProgress::Report(scene::LoadStage::Showing, 1, 2);
    Render();
    scene::LoadProgress::Report(scene::LoadStage::Showing, 2, 2);
    RaiseViewChanged();
}

}  // namespace tessaly::app
