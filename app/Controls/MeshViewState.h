#pragma once
// What the 3D view shows of a model, apart from the model itself: the camera's turn, zoom and
// target, explode, transparency, layout, render mode, drawing style and grid. Its text form
// (invariant numbers, "key=value" pairs joined by ";") carries a view across a restart.
#include <optional>
#include <string>
#include <string_view>

#include "scene/model/Vector.h"
#include "scene/presentation/MeshViews.h"
#include "scene/render/Mesh3DRenderer.h"

namespace tessaly::app {

struct MeshViewState {
    float Yaw = 0.7f;
    float Pitch = -0.35f;
    float Zoom = 1;
    scene::Vector3 Target;
    float Explode = 0;
    float Transparency = 0;
    scene::MeshViewLayout Layout = scene::MeshViewLayout::Single;
    render::MeshRenderMode RenderMode = render::MeshRenderMode::Shaded;
    std::optional<render::MeshDrawingStyle> DrawingStyle;
    bool Guides = false;

    std::string ToText() const;
    // Reads the text form; a key it does not know or a value it cannot take keeps the default,
    // numbers must be finite and are held to their ranges.
    static MeshViewState FromText(std::string_view text);

    friend bool operator==(const MeshViewState&, const MeshViewState&) = default;
};

}  // namespace tessaly::app
