/*
 * Loads a model from a stream, a path or a shell item and turns it into a square bitmap. The three
 * initialisers share LoadBudgeted, which limits the triangles and starts a renderer on a worker
 * thread once parsing is under way. GetThumbnail then scales the embedded picture if the scene has
 * one, or renders the nodes with that prepared renderer. An initialiser has to succeed first,
 * since without a scene there is no bitmap. Load failures can leave the initialisers as
 * exceptions, whereas failures while making the bitmap are logged and give null.
 */
#include "shell/Handlers/Mesh3DThumbnailHandler.h"

#include "common/Diagnostics.h"
#include "product/Settings.h"
#include "scene/loading/LoadProgress.h"
#include "scene/loading/ModelShellLoader.h"
#include "scene/presentation/Mesh3DCamera.h"
#include "scene/render/Mesh3DGpuRenderer.h"
#include "shell/Handlers/detail/ThumbnailBitmaps.h"

#include <new>

namespace tessaly::shell {

using product::Settings;

namespace {
// The settings' choices for a rendering, read together.
struct RenderChoices {
    // FromSettings overwrites each of these defaults.
    int Samples = 4;
    bool Annotations = false, GroundShadow = true, Matte = false, Wireframe = false;
    float Transparency = 0;
    scene::MeshPartColors PartColors = scene::MeshPartColors::None;
    scene::Vector4 Background;

    static RenderChoices FromSettings() {
        const auto& settings = Settings::Current();
        RenderChoices choices;
        choices.Samples = settings.AntiAliasing() ? 4 : 1;
        choices.Annotations = settings.ExplorerAnnotations();
        choices.GroundShadow = settings.ExplorerGroundShadow();
        choices.Matte = settings.ExplorerMatteSurfaces();
        // The stored transparency counts only while its switch is on; otherwise the model is drawn
        // opaque.
        choices.Transparency = settings.ExplorerTransparent() ? static_cast<float>(settings.Transparency()) : 0.0f;
        choices.Wireframe = settings.ExplorerWireframe();
        choices.PartColors = settings.ExplorerPartColors();
        choices.Background = product::detail::Mesh3DSettingsRules::ToVector(settings.ThumbnailBackground());
        return choices;
    }

    // Set explicitly, so that none follows the renderer's own defaults.
    void ApplyTo(render::Mesh3DGpuRenderer& renderer) const {
        // Samples and Background are not set here: the sample count is fixed when the renderer is
        // made, and the background is passed with each rendering.
        auto& target = renderer.Renderer();
        target.Annotations = Annotations;
        target.GroundShadow = GroundShadow;
        target.Matte = Matte;
        target.Transparency = Transparency;
        target.RenderMode = Wireframe ? render::MeshRenderMode::Wireframe : render::MeshRenderMode::Shaded;
        target.PartColors = PartColors;
    }
};

// A unit box to draw the warm-up frame with.
std::shared_ptr<scene::MeshScene> WarmUpScene() {
    auto box = std::make_shared<scene::MeshGeometry>();
    // The three bits of the corner number are its x, y and z, so corner 5, binary 101, lies at (1,
    // 0, 1). The indices below rely on this numbering.
    for (int corner = 0; corner < 8; ++corner)
        box->Positions.push_back(
            {static_cast<float>(corner & 1), static_cast<float>((corner >> 1) & 1), static_cast<float>(corner >> 2)});
    // Two triangles for each of the six faces, wound counter-clockwise as seen from outside, so
    // that the computed normals point outwards.
    box->Indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                    2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    box->EnsureNormals();
    auto scene = std::make_shared<scene::MeshScene>();
    scene->Add(scene::MeshNode("box", box));
    scene->UpdateStatistics();
    return scene;
}

// A renderer whose programs have drawn one small frame with the choices: the software
// rasteriser compiles its shaders at the first draw, so this moves that work off the caller.
std::unique_ptr<render::Mesh3DGpuRenderer> WarmRenderer(const RenderChoices& choices) {
    auto renderer = std::make_unique<render::Mesh3DGpuRenderer>(choices.Samples, false);
    choices.ApplyTo(*renderer);
    auto scene = WarmUpScene();
    renderer->SetScene(scene);
    // The picture is discarded; only the work done by drawing it matters. The box stays in the
    // renderer until Render sets the real scene.
    renderer->RenderToBitmap(32, 32,
                             std::make_shared<const scene::Mesh3DCamera>(scene::Mesh3DCamera::ForScene(scene.get())),
                             choices.Background);
    return renderer;
}
}  // namespace

Mesh3DThumbnailHandler::Mesh3DThumbnailHandler() = default;

// A renderer still being made is waited for: its thread must not outlive the handler.
Mesh3DThumbnailHandler::~Mesh3DThumbnailHandler() = default;

void Mesh3DThumbnailHandler::PrepareRenderer() noexcept {
    // Several load stages ask for the renderer, and only the first request starts a thread. The
    // future stays valid until TakeRenderer collects it.
    if (preparedRenderer_.valid()) return;
    try {
        // The settings are read in the capture, on the calling thread, so the worker uses a fixed
        // copy and does not touch the settings itself.
        preparedRenderer_ =
            std::async(std::launch::async, [choices = RenderChoices::FromSettings()] { return WarmRenderer(choices); });
    } catch (...) {
        // No worker: the rendering makes its renderer itself.
    }
}

std::unique_ptr<render::Mesh3DGpuRenderer> Mesh3DThumbnailHandler::TakeRenderer(int samples) {
    std::unique_ptr<render::Mesh3DGpuRenderer> renderer;
    if (preparedRenderer_.valid()) {
        try {
            // Waits if the worker is still busy, and rethrows its exception if it failed. Either
            // way the future is empty afterwards, so a later call makes a renderer of its own.
            renderer = preparedRenderer_.get();
        } catch (...) {
            // Made again below, where a failure is reported.
        }
    }
    // The settings may have changed since the warm-up: a renderer prepared with 4 samples is
    // discarded when 1 is now wanted, because the count cannot be changed later.
    if (!renderer || renderer->SampleCount() != samples)
        renderer = std::make_unique<render::Mesh3DGpuRenderer>(samples, false);
    return renderer;
}

std::shared_ptr<const scene::Mesh3DShellHost> Mesh3DThumbnailHandler::Host() {
    return scene::ModelShellLoader::Host();
}

bool Mesh3DThumbnailHandler::LoadBudgeted(const std::function<std::shared_ptr<scene::MeshScene>()>& load) {
    Host();
    const auto budget = Settings::Current().ThumbnailTriangleBudget();
    // Once a reader has recognised the file, the renderer is worth making beside the load; a
    // file no reader takes fails without waiting for a device.
    auto progress = scene::LoadProgress::Begin([this](scene::LoadStage stage, std::int64_t, std::int64_t) {
        if (stage == scene::LoadStage::Parsing || stage == scene::LoadStage::Building ||
            stage == scene::LoadStage::Tessellating)
            PrepareRenderer();
    });
    // The progress object is held in a local so that it lasts through the load. The loader runs
    // before Load is entered, so if it throws, the earlier scene is still in place.
    return Load(scene::ModelShellLoader::LoadForHandler(load, budget));
}

bool Mesh3DThumbnailHandler::InitializeWithStream(platform::Stream* stream) {
    if (stream == nullptr) throw ArgumentNullError("stream");
    const std::string name = ItemName();
    // The name and stream are captured by reference, so the load has to run before this call
    // returns. The same holds for the other two initialisers.
    return LoadBudgeted([&] { return scene::ModelShellLoader::Load(name, stream); });
}

bool Mesh3DThumbnailHandler::InitializeWithFile(const char* filePath) {
    // Checked before the string is built, since constructing one from null is undefined. A bad
    // argument throws, while a false result means there is nothing to show.
    if (filePath == nullptr) throw ArgumentNullError("filePath");
    const std::string path = filePath;
    return LoadBudgeted([&] { return scene::ModelShellLoader::LoadFile(path, {}); });
}

bool Mesh3DThumbnailHandler::InitializeWithShellItem(const std::shared_ptr<const scene::IShellItem>& item) {
    if (!item) throw ArgumentNullError("item");
    return LoadBudgeted([&] { return scene::ModelShellLoader::Load(item); });
}

bool Mesh3DThumbnailHandler::Load(std::shared_ptr<scene::MeshScene> scene) {
    // The previous scene is released even when the new one turns out to be null or empty.
    DisposeScene();
    // A model whose faces were all lost is empty too: it is not kept, and the shell shows its own icon.
    if (scene && !scene->Picture && !scene->Nodes().empty() && scene->HasNothingToDraw()) scene.reset();
    scene_ = std::move(scene);
    // A picture alone is enough for success, since GetThumbnail can use it without any nodes.
    return scene_ && (scene_->Picture || !scene_->Nodes().empty());
}

void Mesh3DThumbnailHandler::DisposeScene() {
    // The picture is taken out of the scene itself, so anyone else sharing that scene loses it as
    // well.
    if (scene_) scene_->Picture.reset();
    scene_.reset();
}

HBITMAP Mesh3DThumbnailHandler::GetThumbnail(std::uint32_t size) {
    if (size == 0 || !scene_) return nullptr;
    try {
        // An embedded picture takes precedence over the geometry, which avoids the need for a
        // renderer.
        if (scene_->Picture) return FromEmbedded(*scene_->Picture, size);
        if (scene_->Nodes().empty()) return nullptr;
        return Render(size);
    } catch (...) {
        TESSALY_TRACE_ERROR("Failed to build a thumbnail: " + DescribeCurrentException());
        return nullptr;
    }
}

HBITMAP Mesh3DThumbnailHandler::Render(std::uint32_t size) {
    Host();
    // The settings are read again rather than taken from the warm-up, and applied again, so the
    // bitmap follows the choices in force now.
    const auto choices = RenderChoices::FromSettings();
    auto made = TakeRenderer(choices.Samples);
    auto& renderer = *made;
    choices.ApplyTo(renderer);
    // Replaces the warm-up box if the renderer was prepared by the worker.
    renderer.SetScene(scene_);
    const auto camera = std::make_shared<const scene::Mesh3DCamera>(scene::Mesh3DCamera::ForScene(scene_.get()));
    const int edge = static_cast<int>(size);
    auto picture = renderer.RenderToBitmap(edge, edge, camera, choices.Background);
    HBITMAP bitmap = detail::ThumbnailBitmaps::FromStraightBgra(picture.Pixels.data(), picture.Width, picture.Height,
                                                                picture.Stride);
    // A bitmap that could not be made becomes an exception, so GetThumbnail logs it like other
    // failures and returns null.
    if (bitmap == nullptr) throw std::bad_alloc();
    return bitmap;
}

HBITMAP Mesh3DThumbnailHandler::FromEmbedded(const scene::ScenePicture& picture, std::uint32_t size) {
    // The size is capped at MaximumSize while still unsigned, before it is converted to int.
    return detail::ThumbnailBitmaps::FromPicture(picture, static_cast<int>(std::min(size, MaximumSize)));
}

}  // namespace tessaly::shell
