#include "shell/Handlers/Mesh3DThumbnailHandler.h"

#include "common/Diagnostics.h"
#include "product/Settings.h"
#include "scene/Mesh3DCamera.h"
#include "scene/ModelShellLoader.h"
#include "scene/render/Mesh3DGpuRenderer.h"
#include "shell/Handlers/detail/ThumbnailBitmaps.h"

#include <new>

namespace tessaly::shell {

using product::Settings;

std::shared_ptr<const scene::Mesh3DShellHost> Mesh3DThumbnailHandler::Host() { return scene::ModelShellLoader::Host(); }

bool Mesh3DThumbnailHandler::LoadBudgeted(const std::function<std::shared_ptr<scene::MeshScene>()>& load) {
    Host();
    const auto budget = Settings::Current().ThumbnailTriangleBudget();
    return Load(scene::ModelShellLoader::LoadForHandler(load, budget));
}

bool Mesh3DThumbnailHandler::InitializeWithStream(platform::Stream* stream) {
    if (stream == nullptr) throw ArgumentNullError("stream");
    const std::string name = ItemName();
    return LoadBudgeted([&] { return scene::ModelShellLoader::Load(name, stream); });
}

bool Mesh3DThumbnailHandler::InitializeWithFile(const char* filePath) {
    if (filePath == nullptr) throw ArgumentNullError("filePath");
    const std::string path = filePath;
    return LoadBudgeted([&] { return scene::ModelShellLoader::LoadFile(path, {}); });
}

bool Mesh3DThumbnailHandler::InitializeWithShellItem(const std::shared_ptr<const scene::IShellItem>& item) {
    if (!item) throw ArgumentNullError("item");
    return LoadBudgeted([&] { return scene::ModelShellLoader::Load(item); });
}

bool Mesh3DThumbnailHandler::Load(std::shared_ptr<scene::MeshScene> scene) {
    DisposeScene();
    scene_ = std::move(scene);
    return scene_ && (scene_->Picture || !scene_->Nodes().empty());
}

void Mesh3DThumbnailHandler::DisposeScene() {
    if (scene_) scene_->Picture.reset();
    scene_.reset();
}

HBITMAP Mesh3DThumbnailHandler::GetThumbnail(std::uint32_t size) {
    if (size == 0 || !scene_) return nullptr;
    try {
        if (scene_->Picture) return FromEmbedded(*scene_->Picture, size);
        if (scene_->Nodes().empty()) return nullptr;
        return Render(size);
    } catch (...) {
        TESSALY_TRACE_ERROR("Failed to build a thumbnail: " + DescribeCurrentException());
        return nullptr;
    }
}

HBITMAP Mesh3DThumbnailHandler::Render(std::uint32_t size) const {
    Host();
    const auto& settings = Settings::Current();
    render::Mesh3DGpuRenderer renderer(settings.AntiAliasing() ? 4 : 1, false);
    auto& choices = renderer.Renderer();
    choices.Annotations = settings.ExplorerAnnotations();
    choices.GroundShadow = settings.ExplorerGroundShadow();
    choices.Matte = settings.ExplorerMatteSurfaces();
    choices.Transparency = settings.ExplorerTransparent() ? static_cast<float>(settings.Transparency()) : 0.0f;
    choices.RenderMode = settings.ExplorerWireframe() ? render::MeshRenderMode::Wireframe : render::MeshRenderMode::Shaded;
    choices.PartColors = settings.ExplorerPartColors();
    renderer.SetScene(scene_);
    const auto camera = std::make_shared<const scene::Mesh3DCamera>(scene::Mesh3DCamera::ForScene(scene_.get()));
    const auto background = product::detail::Mesh3DSettingsRules::ToVector(settings.ThumbnailBackground());
    const int edge = static_cast<int>(size);
    auto picture = renderer.RenderToBitmap(edge, edge, camera, background);
    HBITMAP bitmap = detail::ThumbnailBitmaps::FromStraightBgra(picture.Pixels.data(), picture.Width, picture.Height, picture.Stride);
    if (bitmap == nullptr) throw std::bad_alloc();
    return bitmap;
}

HBITMAP Mesh3DThumbnailHandler::FromEmbedded(const scene::ScenePicture& picture, std::uint32_t size) {
    return detail::ThumbnailBitmaps::FromPicture(picture, static_cast<int>(std::min(size, MaximumSize)));
}

}  // namespace tessaly::shell
