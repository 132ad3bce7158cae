#pragma once
// The 3D side of the thumbnail handler: loads the item within the thumbnail triangle budget and
// the handlers' time limit, and answers with the scene's embedded picture or an off-screen
// rendering framed by the default camera, drawn with the file-manager choices of the settings.
#include "scene/loading/Mesh3DShellHost.h"
#include "scene/model/MeshScene.h"
#include "shell/Handlers/BaseThumbnailHandler.h"

#include <functional>
#include <future>

namespace tessaly::render {
class Mesh3DGpuRenderer;
}

namespace tessaly::shell {

class Mesh3DThumbnailHandler : public BaseThumbnailHandler {
public:
    Mesh3DThumbnailHandler();
    ~Mesh3DThumbnailHandler() override;

    // The installed shell host; InvalidOperationError when none was installed.
    static std::shared_ptr<const scene::Mesh3DShellHost> Host();

    // A bitmap of the picture, scaled so that its longer side is size pixels.
    static HBITMAP FromEmbedded(const scene::ScenePicture& picture, std::uint32_t size);

    // The kept scene (tests, hosts).
    const std::shared_ptr<scene::MeshScene>& Scene() const { return scene_; }

protected:
    bool InitializeWithStream(platform::Stream* stream) override;
    bool InitializeWithFile(const char* filePath) override;
    bool InitializeWithShellItem(const std::shared_ptr<const scene::IShellItem>& item) override;
    HBITMAP GetThumbnail(std::uint32_t size) override;
    void DisposeScene() override;

    // Keeps the scene; true when it has an embedded picture or a node.
    bool Load(std::shared_ptr<scene::MeshScene> scene);

private:
    bool LoadBudgeted(const std::function<std::shared_ptr<scene::MeshScene>()>& load);
    HBITMAP Render(std::uint32_t size);
    // The renderer's device, programs and first frame take about as long as a small model's
    // load, so they are made on a worker while the item loads; the next rendering takes the
    // renderer when its sample count still fits, else makes its own.
    void PrepareRenderer() noexcept;
    std::unique_ptr<render::Mesh3DGpuRenderer> TakeRenderer(int samples);

    std::shared_ptr<scene::MeshScene> scene_;
    std::future<std::unique_ptr<render::Mesh3DGpuRenderer>> preparedRenderer_;
};

}  // namespace tessaly::shell
