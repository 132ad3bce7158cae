#pragma once
// One perspective view or four views at once, with a zoom and a pan per view.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scene/presentation/Mesh3DCamera.h"

namespace tessaly::scene {

enum class MeshViewLayout : std::int32_t { Single = 0, Quad = 1 };

struct MeshViewport {
    MeshViewKind Kind = MeshViewKind::Perspective;
    float X = 0, Y = 0, Width = 0, Height = 0;
    std::shared_ptr<const Mesh3DCamera> Camera;  // compared by identity
    friend bool operator==(const MeshViewport&, const MeshViewport&) = default;
    std::string ToString() const;
};

class MeshViews {
public:
    // Smallest zoom kept, so a zoom of 0 never divides by zero.
    static constexpr float MinimumZoom = 1e-6f;

    MeshViewLayout Layout = MeshViewLayout::Single;

    float Zoom(MeshViewKind kind) const;
    void SetZoom(MeshViewKind kind, float zoom);
    Vector2 Pan(MeshViewKind kind) const;
    void SetPan(MeshViewKind kind, Vector2 pan);
    void Reset();

    // Null camera is an argument error naming "camera".
    std::vector<MeshViewport> Viewports(const std::shared_ptr<const Mesh3DCamera>& camera, float width, float height,
                                        float radius, float distance) const;
    MeshViewKind KindAt(float width, float height, float x, float y) const;
    // Moves the view of a kind by a pointer movement in pixels so that the model follows the
    // pointer: a straight view's pan, or the perspective camera's target. Nothing when the layout
    // has no viewport of that kind or it has no height.
    void PanBy(MeshViewKind kind, const std::vector<MeshViewport>& viewports, Mesh3DCamera& camera, float dx, float dy);
    // The first viewport that holds the pixel, or none.
    static std::optional<MeshViewport> ViewportAt(const std::vector<MeshViewport>& viewports, float x, float y);
    Mesh3DCamera Straight(const Mesh3DCamera& camera, MeshViewKind kind, float radius, float distance) const;

private:
    static std::size_t Slot(MeshViewKind kind);
    std::array<float, 4> zooms_{1, 1, 1, 1};
    std::array<Vector2, 4> pans_{};
};

}  // namespace tessaly::scene
