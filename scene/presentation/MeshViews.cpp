/*
 * Lays out one or four views of a model and keeps a zoom and a pan for each view kind. Viewports
 * turns these into rectangles with cameras, applying the stored values to the straight views
 * through Straight. PanBy closes the loop: it takes viewports built earlier and changes either the
 * stored pan or the caller's camera, so Viewports must run again before a changed pan shows in a
 * straight view.
 */
#include "scene/presentation/MeshViews.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/Exceptions.h"

namespace tessaly::scene {

namespace {
std::string_view KindName(MeshViewKind kind) {
    switch (kind) {
        case MeshViewKind::Perspective:
            return "Perspective";
        case MeshViewKind::Front:
            return "Front";
        case MeshViewKind::Side:
            return "Side";
        case MeshViewKind::Back:
            return "Back";
    }
    // Reached for values outside the enumerators, which print as an empty kind.
    return "";
}
std::string Number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}
}  // namespace

std::string MeshViewport::ToString() const {
    return "MeshViewport { Kind = " + std::string(KindName(Kind)) + ", X = " + Number(X) + ", Y = " + Number(Y) +
           ", Width = " + Number(Width) + ", Height = " + Number(Height) +
           ", Camera = " + (Camera ? "Mesh3DCamera" : "") + " }";
}

// Any kind outside the four slots shares slot 0, so the arrays are never indexed out of range.
std::size_t MeshViews::Slot(MeshViewKind kind) {
    auto index = static_cast<std::size_t>(kind);
    return index < 4 ? index : 0;
}

float MeshViews::Zoom(MeshViewKind kind) const {
    return zooms_[Slot(kind)];
}

void MeshViews::SetZoom(MeshViewKind kind, float zoom) {
    // A NaN or infinite zoom leaves the old value in place. The minimum below bounds the divisor
    // that Straight uses.
    if (!std::isfinite(zoom)) return;
    zooms_[Slot(kind)] = std::max(zoom, MinimumZoom);
}

Vector2 MeshViews::Pan(MeshViewKind kind) const {
    return pans_[Slot(kind)];
}

void MeshViews::SetPan(MeshViewKind kind, Vector2 pan) {
    pans_[Slot(kind)] = pan;
}

void MeshViews::Reset() {
    zooms_ = {1, 1, 1, 1};
    pans_ = {};
}

std::vector<MeshViewport> MeshViews::Viewports(const std::shared_ptr<const Mesh3DCamera>& camera, float width,
                                               float height, float radius, float distance) const {
    if (!camera) throw ArgumentNullError("camera");
    if (Layout != MeshViewLayout::Quad) return {{MeshViewKind::Perspective, 0, 0, width, height, camera}};
    // The right and lower views take the remainder, so odd sizes leave no gap: a width of 801
    // splits into 400 and 401.
    float hw = std::floor(width / 2), hh = std::floor(height / 2);
    auto straight = [&](MeshViewKind kind) {
        return std::make_shared<const Mesh3DCamera>(Straight(*camera, kind, radius, distance));
    };
    // The perspective view shares the caller's camera, while the other three get new cameras that
    // do not follow later changes to it.
    return {
        {MeshViewKind::Perspective, 0, 0, hw, hh, camera},
        {MeshViewKind::Front, hw, 0, width - hw, hh, straight(MeshViewKind::Front)},
        {MeshViewKind::Side, 0, hh, hw, height - hh, straight(MeshViewKind::Side)},
        {MeshViewKind::Back, hw, hh, width - hw, height - hh, straight(MeshViewKind::Back)},
    };
}

MeshViewKind MeshViews::KindAt(float width, float height, float x, float y) const {
    if (Layout != MeshViewLayout::Quad) return MeshViewKind::Perspective;
    // Column plus twice the row, using the same floored halves as Viewports. Both agree only while
    // the values 1, 2 and 3 stand for Front, Side and Back. Points outside the area still get a
    // kind, unlike in ViewportAt.
    int kind = (x >= std::floor(width / 2) ? 1 : 0) + (y >= std::floor(height / 2) ? 2 : 0);
    if (kind == 0) return MeshViewKind::Perspective;
    return static_cast<MeshViewKind>(kind);
}

void MeshViews::PanBy(MeshViewKind kind, const std::vector<MeshViewport>& viewports, Mesh3DCamera& camera, float dx,
                      float dy) {
    const auto it = std::find_if(viewports.begin(), viewports.end(), [kind](const auto& v) { return v.Kind == kind; });
    // The negated comparison also rejects a NaN height.
    if (it == viewports.end() || !(it->Height > 0) || !it->Camera) return;
    const float k = it->Camera->WorldPerPixel(it->Height);
    const float ex = dx * k, ey = dy * k;
    if (kind != MeshViewKind::Perspective) {
        const Vector2 pan = Pan(kind);
        // Straight adds the pan to the target, so the target moves against a horizontal drag. At
        // 0.02 world units per pixel, dx = 10 lowers pan.X by 0.2.
        SetPan(kind, {pan.X - ex, pan.Y + ey});
        return;
    }
    const float yaw = camera.Yaw, pitch = camera.Pitch;
    // Unit vectors across the view, built from yaw and pitch; at zero angles they are the X and Y
    // axes.
    const Vector3 right{std::cos(yaw), 0, -std::sin(yaw)};
    const Vector3 up{std::sin(pitch) * std::sin(yaw), std::cos(pitch), std::sin(pitch) * std::cos(yaw)};
    camera.Target = camera.Target - right * ex + up * ey;
}

std::optional<MeshViewport> MeshViews::ViewportAt(const std::vector<MeshViewport>& viewports, float x, float y) {
    // Left and top edges are inclusive, right and bottom exclusive, so a point on a shared border
    // belongs to one view only.
    for (const auto& v : viewports)
        if (v.X <= x && x < v.X + v.Width && v.Y <= y && y < v.Y + v.Height) return v;
    return std::nullopt;
}

Mesh3DCamera MeshViews::Straight(const Mesh3DCamera& camera, MeshViewKind kind, float radius, float distance) const {
    // Zooming in shortens the distance: zoom 2 turns 10 into 5.
    Mesh3DCamera straight = camera.StraightOn(kind, distance / Zoom(kind), radius);
    Matrix4x4 o = straight.Orientation();
    Vector2 pan = Pan(kind);
    // The first two rows of the orientation serve as the right and up directions, which keeps the
    // pan in the plane of the view.
    Vector3 right{o.M[0][0], o.M[0][1], o.M[0][2]};
    Vector3 up{o.M[1][0], o.M[1][1], o.M[1][2]};
    straight.Target = straight.Target + right * pan.X + up * pan.Y;
    return straight;
}

}  // namespace tessaly::scene
