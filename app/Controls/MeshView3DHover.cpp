// The 3D view's hover and picking: the part under the pointer, found a moment after the pointer
// stops, and its line over the view.
#include "app/Controls/MeshView3D.h"

#include <QEvent>
#include <QLabel>
#include <QTimer>

#include "common/Localization.h"
#include "platform/gl/GlContext.h"
#include "scene/presentation/Mesh3DAppearance.h"

namespace tessaly::app {

using common::Localization;
using scene::Vector3;

// ---- picking ----

std::optional<scene::MeshViewport> MeshView3D::ViewportAt(float x, float y) const {
    return scene::MeshViews::ViewportAt(Viewports(), x, y);
}

// Every failure gives nullopt: no renderer or mesh, a position outside the viewports, or a pick
// that hits nothing (Pick returns 0). The position arrives in widget units and is multiplied by
// Scale() first, so at a scale of 2 the point (10, 20) is picked at (20, 40).
std::optional<Vector3> MeshView3D::PointAt(QPointF position) {
    if (!drawing_.Renderer || !shown_.HasMesh) return std::nullopt;
    const float s = Scale();
    const float x = static_cast<float>(position.x()) * s, y = static_cast<float>(position.y()) * s;
    const auto viewport = ViewportAt(x, y);
    if (!viewport) return std::nullopt;
    drawing_.Device->MakeCurrent();
    Vector3 hit;
    if (drawing_.Renderer->Pick(*viewport, x, y, hit) == 0) return std::nullopt;
    return hit;
}

// Returns the part's index and the piece's id, with part -1 when there is no mesh to pick. A
// position outside the viewports leaves the id at 0, which is also Pick's answer for a miss.
std::pair<int, int> MeshView3D::PartAt(QPointF position) {
    if (!drawing_.Renderer || !shown_.HasMesh) return {-1, 0};
    const float s = Scale();
    const float x = static_cast<float>(position.x()) * s, y = static_cast<float>(position.y()) * s;
    int id = 0;
    if (const auto viewport = ViewportAt(x, y)) {
        drawing_.Device->MakeCurrent();
        Vector3 hit;
        id = drawing_.Renderer->Pick(*viewport, x, y, hit);
    }
    // Pick ids count pieces only once the pieces have been handed to the renderer for this very
    // scene. Until then they count parts from 1, so id 5 is part 4 and a miss, id 0, becomes part
    // -1.
    if (explosion_.Pieces && explosion_.AppliedPiecesScene == shown_.Scene.get())
        return {explosion_.Pieces->PartOfPiece(id), id};
    return {id - 1, 0};
}

void MeshView3D::WaitForPicking() const {
    if (drawing_.Renderer) drawing_.Renderer->WaitForPickIndex();
}

// ---- hover ----

void MeshView3D::ScheduleHover(QPointF position) {
    if (!shown_.HasMesh || showcase_.Running) return;
    // Only the newest position is kept, so the timer looks up where the pointer is by then, not
    // where it was when the timer started.
    hover_.Pending = position;
    if (!hover_.Timer) {
        hover_.Timer = new QTimer(this);
        hover_.Timer->setSingleShot(true);
        hover_.Timer->setInterval(HoverDelayMs);
        connect(hover_.Timer, &QTimer::timeout, this, [this] { UpdateHover(); });
    }
    // A running timer is not restarted, so during a steady move the hover still updates about once
    // per HoverDelayMs.
    if (!hover_.Timer->isActive()) hover_.Timer->start();
}

void MeshView3D::UpdateHover() {
    // The state is checked again here because a drag may have begun, or the pointer or the mesh
    // gone, while the timer ran.
    if (nav_.Dragging || !hover_.Pending || !drawing_.Renderer || !shown_.HasMesh) return;
    if (!scene::Mesh3DAppearance::Current().HoverHighlight) {
        SetHovered(-1, 0);
        return;
    }
    const auto [part, piece] = PartAt(*hover_.Pending);
    SetHovered(part, piece);
}

void MeshView3D::SetHovered(int part, int piece) {
    // An unchanged pair ends here without a redraw, so callers may clear the hover as often as
    // they like.
    if (part == hover_.Part && piece == hover_.Piece) return;
    hover_.Part = part;
    hover_.Piece = piece;
    bool shown = false;
    if (part >= 0 && shown_.Scene) {
        shown_.Scene->EnsureParts();
        // An index past the end of the parts hides the label instead of reading outside the list.
        if (static_cast<std::size_t>(part) < shown_.Scene->Parts().size()) {
            const scene::MeshPart& hovered = shown_.Scene->Parts()[static_cast<std::size_t>(part)];
            const std::string format =
                Localization::GetString(Localization::PluralKey("ViewPartFormat", hovered.TriangleCount));
            const std::string text = hovered.Describe(part, format, Localization::GetString("ViewPartUnnamedFormat"));
            overlay_.HoverLabel->setText(QString::fromStdString(text));
            LayoutOverlay();
            shown = true;
        }
    }
    overlay_.HoverLabel->setVisible(shown);
    Render();
}

void MeshView3D::leaveEvent(QEvent*) {
    // The press that began the drag has already cleared the hover, and the drag holds the mouse
    // grab until release.
    if (nav_.Dragging) return;
    ClearHover();
}

void MeshView3D::ClearHover() {
    // Dropping the position also disarms a timer that is still running: UpdateHover returns when
    // nothing is pending.
    hover_.Pending.reset();
    if (hover_.Cube) {
        hover_.Cube.reset();
        Render();
    }
    SetHovered(-1, 0);
}

bool MeshView3D::eventFilter(QObject* watched, QEvent* event) {
    // The pointer over the sliders is off the model, though still over the view.
    if (event->type() == QEvent::Enter && !nav_.Dragging &&
        (watched == overlay_.ExplodeGroup || watched == overlay_.TransparencyGroup))
        ClearHover();
    // The filter only watches. The base class returns false, so the sliders still receive the
    // event.
    return QWidget::eventFilter(watched, event);
}

}  // namespace tessaly::app
