// The 3D view's showcase: the camera, explode and hover follow the poses of a showcase over time.
#include "app/Controls/MeshView3D.h"

#include <QTimer>

#include <algorithm>

#include "app/Controls/MeshView3DSupport.h"

namespace tessaly::app {

using meshview::Tiny;
using scene::Vector3;

void MeshView3D::SetIsShowcasing(bool value) {
    // Zoom, fit and the input handlers pass false without asking first, so the call costs nothing
    // when no showcase is on.
    if (value == showcase_.On) return;
    showcase_.On = value;
    if (value) {
        if (!shown_.HasMesh || !shown_.Scene || !drawing_.Renderer) {
            // A refused start is reported too, so that a listener which already shows the showcase
            // as on can go back.
            showcase_.On = false;
            RaiseShowcasingChanged();
            return;
        }
        // UpdateHover does not ask about the showcase, so a position left pending would let the
        // hover timer replace the pose's highlighted part.
        hover_.Pending.reset();
        showcase_.Clock.restart();
        render::Mesh3DRenderer* renderer = drawing_.Renderer.get();
        showcase_.Running = scene::MeshShowcase::FromView(
            shown_.Scene, [renderer](std::int32_t part, float explode) { return renderer->PartCentre(part, explode); },
            explosion_.Pieces.get(), *nav_.Camera, ShowcaseDistance(shown_.Explode), shown_.Explode);
        if (!showcase_.Timer) {
            showcase_.Timer = new QTimer(this);
            showcase_.Timer->setInterval(16);
            connect(showcase_.Timer, &QTimer::timeout, this, [this] { OnShowcaseFrame(); });
        }
        showcase_.Timer->start();
        RaiseShowcasingChanged();
        return;
    }
    if (showcase_.Running) {
        if (showcase_.Timer) showcase_.Timer->stop();
        // From here CubeAt and ScheduleHover answer the pointer again, as both hold back while
        // Running is set.
        showcase_.Running.reset();
        // The poses feature parts close up; the four views come back to the whole model.
        if (nav_.Views.Layout == scene::MeshViewLayout::Quad) {
            if (const auto fitted = FittedCamera(scene::MeshFitMode::Both)) {
                nav_.Camera->Target = fitted->Target;
                nav_.Camera->Distance = fitted->Distance;
                nav_.HomeDistance = fitted->Distance;
            }
            nav_.Views.Reset();
        }
        SetHovered(-1, 0);
        RaiseViewChanged();
    }
    RaiseShowcasingChanged();
}

void MeshView3D::OnShowcaseFrame() {
    if (!showcase_.Running) return;
    // The pose depends on the time elapsed, not on the number of ticks, so a slow frame skips
    // ahead instead of slowing the showcase down.
    const double t = static_cast<double>(showcase_.Clock.nsecsElapsed()) / 1e9;
    ShowPose(showcase_.Running->At(t));
}

void MeshView3D::ShowPose(const scene::MeshShowcasePose& pose) {
    // Setting the hovered part redraws by itself, so the changes are made inside WithoutDrawing
    // and the finished pose is drawn once afterwards.
    WithoutDrawing([&] {
        nav_.Camera->Yaw = pose.Yaw;
        nav_.Camera->Pitch = pose.Pitch;
        // The pose's zoom divides the distance that holds the whole model: 40 at zoom 2 gives 20,
        // still within the limits of FittedDistance.
        nav_.Camera->Distance = FittedDistance(ShowcaseDistance(pose.Explode) / std::max(pose.Zoom, Tiny));
        nav_.Camera->Target = pose.Target;
        SetExplode(pose.Explode);
        SetHovered(pose.Part, 0);
    });
    Render();
}

float MeshView3D::ShowcaseDistance(float explode) const {
    const scene::Bounds3 shown = ShownBounds(explode);
    if (shown.IsEmpty()) return nav_.HomeDistance;
    // The box mirrored about the centre the poses look at holds the whole model around it.
    const Vector3 c = shown_.Scene->Bounds().Center();
    // Takes the larger reach to either side on each axis. With the centre at 0 and a box from -2
    // to 5, the half size is 5 and the mirrored box runs from -5 to 5.
    const Vector3 half = Vector3::Max(shown.Max - c, c - shown.Min);
    return nav_.Camera->FitDistance(scene::Bounds3{c - half, c + half}, Aspect(), scene::MeshFitMode::Both);
}

}  // namespace tessaly::app
