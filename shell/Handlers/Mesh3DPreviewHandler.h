#pragma once
// The preview handler of 3D models: loads the item under the preview budget and the load time
// limit, shows it in a 3D pane inside the preview window, and offers the view choices through a
// context menu. Choices start from the Explorer settings; a local choice overrides its setting
// until a settings refresh or a saved set of preview defaults drops it.
#include "scene/loading/LoadProblem.h"
#include "scene/model/SceneEnums.h"
#include "scene/presentation/Mesh3DAppearance.h"
#include "scene/presentation/Mesh3DCamera.h"
#include "shell/Handlers/BasePreviewHandler.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::scene {
class MeshScene;
}

namespace tessaly::shell {

class Mesh3DPane;

// Command ids of the context menu.
namespace previewcommands {
inline constexpr std::int32_t ResetView = 100, ZoomIn = 101, ZoomOut = 102, Wireframe = 103, Points = 104, Grid = 105,
                              FourViews = 106, Annotations = 107, GroundShadow = 108, Matte = 109,
                              OrientationCube = 110, SurfaceColors = 111, PartColors = 112, HoverHighlight = 113,
                              Showcase = 114, CopyDetails = 115, OpenApp = 116, SaveAsPreviewDefaults = 117,
                              UpFirst = 200, OutlineFirst = 300, FitFirst = 400, ExplodeFirst = 500,
                              TransparencyFirst = 600;
}

class Mesh3DPreviewHandler : public BasePreviewHandler {
public:
    // The steps of the transparency and explode submenus.
    static constexpr std::array<float, 5> Steps{0.0f, 0.25f, 0.5f, 0.75f, 1.0f};

    // Render mode: 0 surfaces, 1 wireframe, 2 points. Outline style: 0 none, 1 outline only,
    // 2 outline over the surfaces. Each reads the local choice, else its setting.
    std::int32_t Mode() const;
    bool Annotations() const;
    bool GroundShadow() const;
    bool Matte() const;
    float Transparency() const;
    bool OrientationCube() const;
    scene::MeshPartColors PartColors() const;
    bool HoverHighlight() const;
    std::int32_t Style() const { return style_.value_or(0); }
    float Explode() const { return explode_; }
    scene::MeshFitMode FitMode() const { return fitMode_; }
    bool FourViews() const { return fourViews_; }
    bool Grid() const { return grid_; }
    bool Showcasing() const;

    const std::shared_ptr<scene::MeshScene>& Scene() const { return scene_; }
    const std::optional<scene::LoadResult>& Result() const { return result_; }

    // The context menu for the current state.
    std::vector<PreviewMenuItem> BuildContextMenu() const;
    // Presents the menu through the host and posts the chosen command to the window.
    void ShowContextMenu(HWND owner, POINT screenPoint);
    // Carries out a menu command; false for an id that is no command.
    bool HandleCommand(std::int32_t id);

    // The index of the step closest to the value; the lower one on a tie.
    static std::size_t Nearest(float value);
    // The format filled with the product name in the current culture.
    static std::string Named(std::string_view format);
    static std::string ViewLabel(std::int32_t kind);
    static std::string CubeLabel(scene::Vector3 direction);
    std::optional<std::string> HoveredPart(std::int64_t index) const;
    // The headline drawn in an otherwise empty view, and the notice along its bottom.
    static std::optional<std::string> Describe(const scene::MeshScene* scene,
                                               const std::optional<scene::LoadResult>& result);
    static std::string Headline(const scene::LoadResult& result);
    static std::optional<std::string> Notice(const scene::MeshScene* scene,
                                             const std::optional<scene::LoadResult>& result);

    void SetUp(scene::UpDirection direction);
    void Reframe();
    void CopyDetails();
    // Takes a load's result as the shown content (always true).
    bool Load(scene::LoadResult result);

    // Unsets the local choices except a points mode (settings refresh, saved defaults).
    void DropLocalChoices() override;
    // Hands every choice to the pane.
    void ApplyShown() override;
    // The choices as preview-default arguments.
    void AddPreviewDefaults(common::PreviewDefaultsArguments& arguments) override;

protected:
    Mesh3DPreviewHandler();
    ~Mesh3DPreviewHandler() override;

    bool InitializeWithFile(const std::string& path) override;
    bool InitializeWithShellItem(const std::shared_ptr<const scene::IShellItem>& item) override;
    void UnloadContent() override;
    void OnPaint() override;
    std::optional<std::intptr_t> WindowProc(HWND window, std::uint32_t message, std::uintptr_t wParam,
                                            std::intptr_t lParam) override;
    void ShowZoom(const std::optional<std::string>& text) override;

private:
    bool HasGeometry() const;
    void EnsurePane(int width, int height);
    scene::Vector4 PaneBackground() const;
    void ShowContent();

    std::shared_ptr<scene::MeshScene> scene_;
    std::optional<scene::LoadResult> result_;
    std::unique_ptr<Mesh3DPane> pane_;

    std::optional<std::int32_t> mode_;
    std::optional<bool> annotations_, groundShadow_, matte_, orientationCube_, hoverHighlight_;
    std::optional<float> transparency_;
    std::optional<scene::MeshPartColors> partColors_;
    std::optional<std::int32_t> style_;
    float explode_ = 0;
    scene::MeshFitMode fitMode_ = scene::MeshFitMode::Both;
    bool fourViews_ = false;
    bool grid_ = false;
};

}  // namespace tessaly::shell
