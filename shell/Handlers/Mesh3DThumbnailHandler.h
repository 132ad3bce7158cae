#pragma once
// The 3D side of the thumbnail handler: loads the item within the thumbnail triangle budget and
// the handlers' time limit, and answers with the scene's embedded picture or an off-screen
// rendering framed by the default camera, drawn with the file-manager choices of the settings.
#include "scene/Mesh3DShellHost.h"
#include "scene/MeshScene.h"
#include "shell/Handlers/BaseThumbnailHandler.h"

#include <functional>

namespace tessaly::shell {

class Mesh3DThumbnailHandler : public BaseThumbnailHandler {
public:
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
    HBITMAP Render(std::uint32_t size) const;

    std::shared_ptr<scene::MeshScene> scene_;
};

}  // namespace tessaly::shell
