#pragma once
// The 3D side of the property handler: loads the whole model (within the handlers' time limit)
// and describes it with title, subject, comment, keywords, application, copyright, author,
// dimensions and node count.
#include "scene/model/MeshScene.h"
#include "shell/Handlers/BasePropertyHandler.h"

namespace tessaly::shell {

class Mesh3DPropertyHandler : public BasePropertyHandler {
public:
    // The subject: the content state's text, or the triangle and vertex counts, no geometry, or
    // the point count; in the current culture.
    static std::string Describe(const scene::MeshScene& scene);
    // The comment: partial-reading text, the details, or the materials and the unit.
    std::string Summarize(const scene::MeshScene& scene) const;
    // Format name, vertex colours, textures, point cloud, then the product keywords.
    std::vector<std::string> Keywords(const scene::MeshScene& scene) const;

    const std::shared_ptr<scene::MeshScene>& Scene() const { return scene_; }

protected:
    // Texts of the format's own that the comment and the keywords carry; none by default.
    virtual std::vector<std::string> Details(const scene::MeshScene* scene) const;
    virtual std::vector<std::string> ProductKeywords(const scene::MeshScene* scene) const;

    bool InitializeWithStream(platform::Stream* stream) override;
    bool InitializeWithFile(const char* filePath) override;
    bool InitializeWithShellItem(const std::shared_ptr<const scene::IShellItem>& item) override;
    bool WriteProperties() override;
    void DisposeScene() override { scene_.reset(); }

private:
    bool Keep(std::shared_ptr<scene::MeshScene> scene);

    std::shared_ptr<scene::MeshScene> scene_;
};

}  // namespace tessaly::shell
