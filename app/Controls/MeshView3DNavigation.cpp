// The 3D view's input and navigation: zoom, fit and reset, and orbit, pan, zoom and cube clicks
// by pointer and wheel.
#include "app/Controls/MeshView3D.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>

#include "app/Controls/MeshView3DSupport.h"
#include "scene/render/Mesh3DFlatRenderer.h"

namespace tessaly::app {

using meshview::Tiny;
using scene::MeshViewKind;
using scene::Vector3;

// ---- zoom, fit and reset ----

float MeshView3D::Zoom() const {
    // Zoom is the home distance over the current one: with a home distance of 10, a camera at 5
    // gives 2. Tiny keeps a distance of 0 from dividing by zero, and without a home distance the
    // zoom reads as 1.
    if (!shown_.HasMesh) return drawing_.Flat->Zoom;
    if (nav_.HomeDistance <= 0) return 1;
    return nav_.HomeDistance / std::max(nav_.Camera->Distance, Tiny);
}

void MeshView3D::SetZoom(float value) {
    // Written as a negation so that NaN is turned away along with zero and negative values, before
    // a running showcase is stopped.
    if (!(value > 0)) return;
    // The showcase ends before the home distance is read, since ending it in the four-view layout
    // sets a new one.
    SetIsShowcasing(false);
    if (!shown_.HasMesh) {
        drawing_.Flat->Zoom = std::clamp(value, 0.1f, 100.0f);
    } else {
        if (nav_.HomeDistance <= 0) return;
        nav_.Camera->Distance = FittedDistance(nav_.HomeDistance / value);
    }
    Render();
    RaiseViewChanged();
}

// Holds the camera to zooms from 0.1 to 100: a home distance of 50 allows distances from 0.5 to
// 500. The home distance must not be negative, or the lower bound would exceed the upper one,
// which std::clamp does not allow.
float MeshView3D::FittedDistance(float distance) const {
    return std::clamp(distance, nav_.HomeDistance / 100, nav_.HomeDistance / 0.1f);
}

// A view without height counts as square, which avoids a division by zero before it has a size.
float MeshView3D::Aspect() const {
    return PixelHeight() == 0 ? 1 : static_cast<float>(PixelWidth()) / static_cast<float>(PixelHeight());
}

// Moves the target and the distance but keeps the camera's yaw and pitch. Without a mesh the flat
// drawing takes the mode and goes back to zoom 1 with no pan.
void MeshView3D::Fit(scene::MeshFitMode mode) {
    SetIsShowcasing(false);
    if (!shown_.Scene) return;
    if (!shown_.HasMesh) {
        drawing_.Flat->FitMode = mode;
        drawing_.Flat->Zoom = 1;
        drawing_.Flat->Pan = {};
        Render();
        RaiseViewChanged();
        return;
    }
    const auto fitted = FittedCamera(mode);
    if (!fitted) return;
    // Every view of the four comes back to its framing.
    nav_.Views.Reset();
    nav_.Camera->Target = fitted->Target;
    nav_.Camera->Distance = fitted->Distance;
    // Only a fit of both directions defines zoom 1. A fit in another mode that ends at half the
    // home distance therefore reads as zoom 2.
    if (mode == scene::MeshFitMode::Both) nav_.HomeDistance = nav_.Camera->Distance;
    Render();
    RaiseViewChanged();
}

// Works on a copy of the camera, so IsFitted can ask for the fit without moving the view. It gives
// nullopt when there is no mesh or the scene has no nodes.
std::optional<scene::Mesh3DCamera> MeshView3D::FittedCamera(scene::MeshFitMode mode) const {
    if (!shown_.HasMesh || !shown_.Scene || shown_.Scene->Nodes().empty()) return std::nullopt;
    // The model as drawn, exploded or not, comes back whole into the middle of the view.
    const scene::Bounds3 shown = ShownBounds(shown_.Explode);
    scene::Mesh3DCamera camera = *nav_.Camera;
    if (!shown.IsEmpty()) camera.Target = shown.Center();
    camera.Distance = camera.FitDistance(shown, Aspect(), mode);
    return camera;
}

bool MeshView3D::IsFitted(scene::MeshFitMode mode) const {
    if (!shown_.Scene) return false;
    if (!shown_.HasMesh) {
        const auto& flat = *drawing_.Flat;
        // Exact comparison works here because Fit writes exactly 1 and 0. A scene without a
        // picture does not count as fitted.
        return shown_.Scene->Picture && flat.FitMode == mode && flat.Zoom == 1 && flat.Pan.X == 0 && flat.Pan.Y == 0;
    }
    const auto fitted = FittedCamera(mode);
    if (!fitted) return false;
    // The front, side and back views have their own pan and zoom, which the camera comparison
    // below would not notice.
    if (nav_.Views.Layout == scene::MeshViewLayout::Quad) {
        for (const auto kind : {MeshViewKind::Front, MeshViewKind::Side, MeshViewKind::Back}) {
            const scene::Vector2 pan = nav_.Views.Pan(kind);
            if (nav_.Views.Zoom(kind) != 1 || pan.X != 0 || pan.Y != 0) return false;
        }
    }
    // Float noise aside: a pan, a zoom or another explode moves the camera off its fit.
    const float tolerance = 1e-4f * std::max(fitted->Distance, Tiny);
    const Vector3 offset = nav_.Camera->Target - fitted->Target;
    return std::abs(nav_.Camera->Distance - fitted->Distance) <= tolerance && offset.Length() <= tolerance;
}

// The two angles are the defaults of MeshViewState. They are set before Fit, which copies the
// camera to work out the framing and then redraws and reports the change once for the whole reset.
void MeshView3D::ResetView() {
    SetIsShowcasing(false);
    nav_.Camera->Yaw = 0.7f;
    nav_.Camera->Pitch = -0.35f;
    nav_.Views.Reset();
    drawing_.Flat->ResetView();
    Fit(scene::MeshFitMode::Both);
}

// ---- pointer input ----

MeshViewKind MeshView3D::KindAt(QPointF p) const {
    const float s = Scale();
    return nav_.Views.KindAt(static_cast<float>(PixelWidth()), static_cast<float>(PixelHeight()),
                             static_cast<float>(p.x()) * s, static_cast<float>(p.y()) * s);
}

// The cube is looked for in the first viewport only, and not at all while a showcase runs.
std::optional<Vector3> MeshView3D::CubeAt(QPointF p) const {
    if (!shown_.Cube || !shown_.HasMesh || showcase_.Running) return std::nullopt;
    const auto viewports = Viewports();
    if (viewports.empty()) return std::nullopt;
    const float s = Scale();
    return nav_.Cube.Pick(viewports.front(), s, {static_cast<float>(p.x()) * s, static_cast<float>(p.y()) * s});
}

void MeshView3D::mousePressEvent(QMouseEvent* event) {
    // This has to come before CubeAt, which finds no cube while a showcase is running.
    SetIsShowcasing(false);
    const QPointF position = event->position();
    // A click on the cube is complete with the press: the camera turns and no drag starts, so the
    // release that follows finds nothing to end.
    if (const auto direction = CubeAt(position)) {
        nav_.Camera->LookFrom(*direction);
        hover_.Cube = direction;
        Render();
        RaiseViewChanged();
        return;
    }
    nav_.LastPosition = position;
    // The view under the press owns the whole drag, even when the pointer crosses into another of
    // the four.
    nav_.PressedKind = KindAt(position);
    // Only the perspective view can orbit; a drag that starts in another view pans, whatever the
    // button.
    nav_.Panning = event->button() == Qt::MiddleButton || (event->modifiers() & Qt::ShiftModifier) ||
                   nav_.PressedKind != MeshViewKind::Perspective;
    // The orbit options are read once per drag, so a setting changed midway does not alter the
    // movement under way.
    nav_.DragOrbit = OrbitProvider ? OrbitProvider() : scene::MeshOrbitOptions{};
    // The pick is made only for an orbit around the pointer. A press beside the model leaves the
    // pivot empty.
    nav_.Pivot = !nav_.Panning && nav_.DragOrbit.AroundPointer ? PointAt(position) : std::nullopt;
    nav_.Dragging = true;
    grabMouse();
    // Without this, a hover timer firing just after a short drag would look up the position from
    // before it.
    hover_.Pending.reset();
    SetHovered(-1, 0);
}

void MeshView3D::mouseReleaseEvent(QMouseEvent*) {
    if (!nav_.Dragging) return;
    nav_.Dragging = false;
    releaseMouse();
}

void MeshView3D::mouseMoveEvent(QMouseEvent* event) {
    const QPointF position = event->position();
    if (nav_.Dragging) {
        const QPointF delta = position - nav_.LastPosition;
        // Moving the reference along makes each delta the step since the last event rather than
        // the way from the press.
        nav_.LastPosition = position;
        // Without a mesh any drag pans the flat drawing, so Panning is not asked.
        if (!shown_.HasMesh) {
            drawing_.Flat->Pan = {drawing_.Flat->Pan.X + static_cast<float>(delta.x()) * Scale(),
                                  drawing_.Flat->Pan.Y + static_cast<float>(delta.y()) * Scale()};
        } else if (nav_.Panning) {
            Pan(nav_.PressedKind, static_cast<float>(delta.x()), static_cast<float>(delta.y()));
        } else {
            nav_.Camera->Orbit(static_cast<float>(delta.x()), static_cast<float>(delta.y()), nav_.DragOrbit,
                               nav_.Pivot);
        }
        Render();
        RaiseViewChanged();
        return;
    }
    const auto direction = CubeAt(position);
    // The components are compared only when both directions are present: the first test has
    // already caught the case where just one is, which makes reading hover_.Cube valid.
    const bool differs = direction.has_value() != hover_.Cube.has_value() ||
                         (direction && !(direction->X == hover_.Cube->X && direction->Y == hover_.Cube->Y &&
                                         direction->Z == hover_.Cube->Z));
    if (differs) {
        hover_.Cube = direction;
        // The part highlight goes whenever the pointer enters or leaves the cube or moves to
        // another of its directions.
        SetHovered(-1, 0);
        Render();
    }
    if (!direction) ScheduleHover(position);
}

void MeshView3D::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    // Touchpads send zero deltas at the ends of a gesture: no zoom.
    if (delta == 0) {
        event->accept();
        return;
    }
    SetIsShowcasing(false);
    // Only the sign of the delta counts, not its size. The two factors are inverses, so a step in
    // and a step out cancel: distance 100 goes to 90 and back to 100.
    const float f = delta > 0 ? 0.9f : 1 / 0.9f;
    if (!shown_.HasMesh) {
        // SetZoom clamps, redraws and reports the change itself. A factor of 0.9 here divides the
        // zoom, so 1 becomes about 1.11.
        SetZoom(drawing_.Flat->Zoom / f);
        return;
    }
    const MeshViewKind kind = KindAt(event->position());
    // The other three views zoom on their own, within the same 0.1 to 100 that FittedDistance
    // allows the camera.
    if (kind != MeshViewKind::Perspective) {
        nav_.Views.SetZoom(kind, std::clamp(nav_.Views.Zoom(kind) / f, 0.1f, 100.0f));
        Render();
        // The camera stays, but the views are no longer at their fit.
        RaiseViewChanged();
        return;
    }
    nav_.Camera->Distance = FittedDistance(f * nav_.Camera->Distance);
    Render();
    RaiseViewChanged();
}

// Takes deltas in widget units, as the mouse events give them, and scales them to pixels here, so
// callers must not scale them first.
void MeshView3D::Pan(MeshViewKind kind, float dx, float dy) {
    nav_.Views.PanBy(kind, Viewports(), *nav_.Camera, dx * Scale(), dy * Scale());
}

}  // namespace tessaly::app
