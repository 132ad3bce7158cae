#pragma once
// The three handler classes of the library.
#include "shell/Com/Com.h"
#include "shell/Handlers/Mesh3DPreviewHandler.h"
#include "shell/Handlers/Mesh3DPropertyHandler.h"
#include "shell/Handlers/Mesh3DThumbnailHandler.h"

namespace tessaly::shell {

// How a handler class is tied to file extensions in the registry.
enum class HandlerRegistrationType : int { PreviewHandler = 0, ThumbnailHandler = 1, PropertyHandler = 2 };

class StepThumbnailHandler final : public Mesh3DThumbnailHandler {
public:
    static constexpr std::string_view FullName = "tessaly::shell::StepThumbnailHandler";
    static constexpr std::string_view Clsid = "{a3f1c791-25ad-4cd9-828f-cf2da4bc2595}";
    static constexpr HandlerRegistrationType Registration = HandlerRegistrationType::ThumbnailHandler;
};

// The 3D preview handler as the class the preview role registers.
class StepPreviewHandler final : public Mesh3DPreviewHandler {
public:
    static constexpr std::string_view FullName = "tessaly::shell::StepPreviewHandler";
    static constexpr std::string_view Clsid = "{931637e5-348b-409b-9422-670871d140a3}";
    static constexpr HandlerRegistrationType Registration = HandlerRegistrationType::PreviewHandler;

    StepPreviewHandler() = default;
};

class StepPropertyHandler final : public Mesh3DPropertyHandler {
public:
    static constexpr std::string_view FullName = "tessaly::shell::StepPropertyHandler";
    static constexpr std::string_view Clsid = "{f01feaca-7823-4037-ae8e-832e5cce7220}";
    static constexpr HandlerRegistrationType Registration = HandlerRegistrationType::PropertyHandler;

    // The file's schema ("AP214", ...) as the one detail and the one product keyword; an empty
    // text when the scene has none. A null scene is an argument error naming "scene".
    std::vector<std::string> Details(const scene::MeshScene* scene) const override;
    std::vector<std::string> ProductKeywords(const scene::MeshScene* scene) const override;
};

}  // namespace tessaly::shell
