/*
 * Shows a 3D model in a shell preview: loading fills result_ and scene_, a later paint creates the
 * child pane and gives it the scene, and further paints keep its size and background current. A
 * failed load leaves an empty scene, so the pane still appears, with a message instead of a model.
 * Many display choices are optional overrides on top of the settings; menu commands come back as
 * posted messages, change a choice and push it to the pane. Unloading drops the pane before the
 * scene, because the pane's callbacks point back to this object.
 */
#include "shell/Handlers/Mesh3DPreviewHandler.h"

#include "common/Cultures.h"
#include "common/Diagnostics.h"
#include "common/Format.h"
#include "common/ProductInfo.h"
#include "common/Utf8.h"
#include "platform/window/WindowLayer.h"
#include "product/Settings.h"
#include "scene/loading/LoadReport.h"
#include "scene/loading/ModelShellLoader.h"
#include "scene/model/MeshScene.h"
#include "scene/loading/Mesh3DShellHost.h"
#include "shell/Handlers/Mesh3DEvents.h"
#include "shell/Handlers/Mesh3DPane.h"
#include "shell/Hosting/ApplicationLauncher.h"
#include "shell/Strings/ShellStrings.h"

#include <cmath>

namespace tessaly::shell {

using platform::WindowLayer;
namespace messages = platform::messages;
namespace ids = previewcommands;
using scene::MeshPartColors;

namespace {

constexpr std::string_view ProductName = "Tessaly";

std::string Text(std::string_view key) {
    return ShellStrings::Find(key);
}

product::Settings& TheSettings() {
    return product::Settings::Current();
}

PreviewMenuItem Command(std::int32_t id, std::string text, bool checked = false, bool greyed = false) {
    PreviewMenuItem item;
    item.Id = id;
    item.Text = std::move(text);
    item.Checked = checked;
    item.Greyed = greyed;
    return item;
}

PreviewMenuItem Separator() {
    PreviewMenuItem item;
    item.Type = PreviewMenuItem::Kind::Separator;
    return item;
}

PreviewMenuItem Submenu(std::string text, std::vector<PreviewMenuItem> items, bool greyed = false) {
    PreviewMenuItem item;
    item.Type = PreviewMenuItem::Kind::Submenu;
    item.Text = std::move(text);
    item.Greyed = greyed;
    item.Items = std::move(items);
    return item;
}

// Step 0 with its own text, then the percentages of the steps.
PreviewMenuItem StepMenu(std::string text, std::int32_t firstId, float current, std::string firstText, bool greyed) {
    std::vector<PreviewMenuItem> items;
    // The value may come from the settings and lie between two steps, so the nearest step gets the
    // tick and the menu shows exactly one.
    auto checked = Mesh3DPreviewHandler::Nearest(current);
    auto format = Text("PreviewMenuStepFormat");
    for (std::size_t i = 0; i < Mesh3DPreviewHandler::Steps.size(); ++i) {
        auto label =
            i == 0 ? firstText : common::FormatIn(common::Cultures::Current(), format, Mesh3DPreviewHandler::Steps[i]);
        items.push_back(Command(firstId + static_cast<std::int32_t>(i), std::move(label), i == checked));
    }
    return Submenu(std::move(text), std::move(items), greyed);
}

// Treats a missing value and one made only of white space alike, so a metadata key with nothing in
// it raises no notice.
bool IsBlank(const std::optional<std::string>& text) {
    return !text || common::utf8::TrimWhiteSpace(*text).empty();
}

}  // namespace

Mesh3DPreviewHandler::Mesh3DPreviewHandler() = default;

Mesh3DPreviewHandler::~Mesh3DPreviewHandler() {
    // The pane's window lives below the preview window; it goes first.
    UnloadContent();
}

// ---- Choices

std::int32_t Mesh3DPreviewHandler::Mode() const {
    // 0 is neither wireframe nor points, 1 is wireframe and 2 is points. The settings can yield
    // only 0 or 1; 2 comes from a local choice alone.
    return mode_.value_or(TheSettings().ExplorerWireframe() ? 1 : 0);
}
bool Mesh3DPreviewHandler::Annotations() const {
    return annotations_.value_or(TheSettings().ExplorerAnnotations());
}
bool Mesh3DPreviewHandler::GroundShadow() const {
    return groundShadow_.value_or(TheSettings().ExplorerGroundShadow());
}
bool Mesh3DPreviewHandler::Matte() const {
    return matte_.value_or(TheSettings().ExplorerMatteSurfaces());
}
float Mesh3DPreviewHandler::Transparency() const {
    // Tests whether a choice exists, not whether it is above zero: a chosen 0 must win over a
    // settings value that makes the model transparent.
    if (transparency_) return *transparency_;
    return TheSettings().ExplorerTransparent() ? static_cast<float>(TheSettings().Transparency()) : 0.0f;
}
bool Mesh3DPreviewHandler::OrientationCube() const {
    return orientationCube_.value_or(scene::Mesh3DAppearance::Current().OrientationCube);
}
MeshPartColors Mesh3DPreviewHandler::PartColors() const {
    if (partColors_) return *partColors_;
    auto value = static_cast<std::int32_t>(TheSettings().ExplorerPartColors());
    // The number is checked before the cast because a stored value such as 3 has no matching
    // enumerator and would later index past the name table in AddPreviewDefaults; it counts as
    // None.
    return value >= 0 && value <= 2 ? static_cast<MeshPartColors>(value) : MeshPartColors::None;
}
bool Mesh3DPreviewHandler::HoverHighlight() const {
    return hoverHighlight_.value_or(scene::Mesh3DAppearance::Current().HoverHighlight);
}
bool Mesh3DPreviewHandler::Showcasing() const {
    return pane_ && pane_->Showcasing();
}

bool Mesh3DPreviewHandler::HasGeometry() const {
    // A failed load leaves a scene object without nodes, so testing the pointer alone would not
    // do.
    return scene_ && !scene_->Nodes().empty();
}

void Mesh3DPreviewHandler::DropLocalChoices() {
    // A points choice stays: the settings have no points mode.
    if (mode_ && *mode_ != 2) mode_.reset();
    // With the override gone, the getter reads the setting again, so later changes to the settings
    // show up here. Layout, grid, outline style, fit and explode have no such fallback in this
    // class and keep their values.
    annotations_.reset();
    groundShadow_.reset();
    matte_.reset();
    transparency_.reset();
    orientationCube_.reset();
    partColors_.reset();
    hoverHighlight_.reset();
}

// Passes on the effective values, whether they come from a local choice or from the settings, so
// that saving records what the user sees now.
void Mesh3DPreviewHandler::AddPreviewDefaults(common::PreviewDefaultsArguments& arguments) {
    auto mode = Mode();
    // The wireframe default is a yes or no, which cannot express points; in points mode it is left
    // out so that the saved value is not changed.
    if (mode == 0 || mode == 1) arguments.Add("previewwireframe", mode == 1);
    arguments.Add("previewannotations", Annotations());
    arguments.Add("previewgroundshadow", GroundShadow());
    arguments.Add("previewmatte", Matte());
    arguments.Add("previewtransparency", Transparency());
    arguments.Add("previeworientationcube", OrientationCube());
    // The order of the names must match the values 0, 1 and 2 of MeshPartColors, since the value
    // is used as the index.
    static constexpr const char* partColorNames[] = {"None", "Surfaces", "Parts"};
    arguments.Add("previewpartcolors", partColorNames[static_cast<int>(PartColors())]);
    arguments.Add("previewhoverhighlight", HoverHighlight());
}

// ---- Texts

std::size_t Mesh3DPreviewHandler::Nearest(float value) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < Steps.size(); ++i) {
        // The strict comparison keeps the earlier step on a tie: a value exactly halfway between
        // two steps selects the one with the lower index.
        if (std::fabs(Steps[i] - value) < std::fabs(Steps[best] - value)) best = i;
    }
    return best;
}

std::string Mesh3DPreviewHandler::Named(std::string_view format) {
    return common::FormatIn(common::Cultures::Current(), format, ProductName);
}

std::string Mesh3DPreviewHandler::ViewLabel(std::int32_t kind) {
    switch (kind) {
        case 1:
            return Text("View_Front");
        case 2:
            return Text("View_Side");
        case 3:
            return Text("View_Back");
        default:
            return Text("View_Perspective");
    }
}

std::string Mesh3DPreviewHandler::CubeLabel(scene::Vector3 direction) {
    // The vertical axis is tested first, then Z, and X only when both are small. An edge or corner
    // direction therefore takes the first name that fits: (0.7, 0.7, 0) is Top and (0.7, 0, 0.7)
    // is Front.
    if (direction.Y > 0.5f) return Text("View_Top");
    if (direction.Y < -0.5f) return Text("View_Bottom");
    if (direction.Z > 0.5f) return Text("View_Front");
    if (direction.Z < -0.5f) return Text("View_Back");
    return Text(direction.X > 0 ? "View_Right" : "View_Left");
}

std::optional<std::string> Mesh3DPreviewHandler::HoveredPart(std::int64_t index) const {
    if (!scene_) return std::nullopt;
    const auto& parts = scene_->Parts();
    // The index comes from the renderer's hover and is negative when nothing is hit; it may not
    // fit the current scene either, so both ends are checked before the lookup.
    if (index < 0 || index >= static_cast<std::int64_t>(parts.size())) return std::nullopt;
    return parts[static_cast<std::size_t>(index)].Describe(
        index, Text("PreviewPartFormat"), Text("PreviewPartUnnamedFormat"), common::Cultures::Current());
}

std::string Mesh3DPreviewHandler::Headline(const scene::LoadResult& result) {
    auto problem = result.FirstProblem();
    std::string text;
    // A result without a recorded problem is treated as not readable, so the reader still gets a
    // sentence rather than an empty pane.
    switch (problem ? problem->Code : scene::LoadProblemCode::NotReadable) {
        case scene::LoadProblemCode::NoReader:
            text = Named(Text("Preview_NoReader"));
            break;
        case scene::LoadProblemCode::NotRecognized:
            text = Named(Text("Preview_NotRecognized"));
            break;
        case scene::LoadProblemCode::NoModelInArchive:
            text = Named(Text("Preview_NoModelInArchive"));
            break;
        default:
            text = Text("Preview_NotReadable");
            break;
    }
    if (problem) {
        auto detail = std::string_view(problem->Detail);
        // Only the first line of the detail is shown. Without a line break, find returns npos and
        // substr keeps the whole text.
        detail = detail.substr(0, detail.find('\n'));
        text += "\r\n\r\n";
        text += common::utf8::TrimWhiteSpace(detail);
    }
    return text;
}

std::optional<std::string> Mesh3DPreviewHandler::Describe(const scene::MeshScene* scene,
                                                          const std::optional<scene::LoadResult>& result) {
    // No result at all is described like an empty one, which gives the headline text for a load
    // without a scene.
    if (!result || !result->Scene) return Headline(result ? *result : scene::LoadResult());
    // An empty return means the model can be drawn and no headline is needed; the cases below
    // explain why a scene that did load shows nothing.
    if (scene && !scene->Nodes().empty() && !scene->HasNothingToDraw()) return std::nullopt;
    switch (scene ? scene->ContentState : 0) {
        case 1:
            return Named(Text("Preview_LinkedResourcesMissing"));
        case 2:
            return Text("Preview_CompressedGeometry");
        case 3:
            return Text("Preview_CompressedDocument");
        default:
            // A scene that carries a picture needs no headline even though it has no geometry to
            // draw.
            if (scene && scene->Picture) return std::nullopt;
            return Text("Preview_NoGeometry");
    }
}

std::optional<std::string> Mesh3DPreviewHandler::Notice(const scene::MeshScene* scene,
                                                        const std::optional<scene::LoadResult>& result) {
    // Only one notice is shown, and the order sets its rank: a truncated model comes before a
    // simplified one, and both come before general load problems.
    if (scene && !IsBlank(scene->Metadata.TryGet("Truncated"))) return Named(Text("Preview_Truncated"));
    if (scene && !IsBlank(scene->Metadata.TryGet("Simplified"))) return Named(Text("Preview_Simplified"));
    if (result && result->Scene && !result->Problems.empty()) return Text("Preview_Problems");
    return std::nullopt;
}

// ---- Loading

bool Mesh3DPreviewHandler::InitializeWithFile(const std::string& path) {
    auto budget = static_cast<std::int64_t>(TheSettings().PreviewTriangleBudget());
    // The nested callbacks hold path and budget by reference, so they have to finish before this
    // method returns. The triangle budget goes with the loader call, and whatever the run reports
    // is stored by Load.
    return Load(scene::LoadReport::Run([&] {
        return scene::ModelShellLoader::LoadForHandler([&] { return scene::ModelShellLoader::LoadFile(path, ""); },
                                                       budget);
    }));
}

bool Mesh3DPreviewHandler::InitializeWithShellItem(const std::shared_ptr<const scene::IShellItem>& item) {
    // A missing item is a caller's error and throws, while a model that cannot be loaded is
    // reported through the result.
    if (!item) throw ArgumentNullError("item");
    auto budget = static_cast<std::int64_t>(TheSettings().PreviewTriangleBudget());
    return Load(scene::LoadReport::Run([&] {
        return scene::ModelShellLoader::LoadForHandler([&] { return scene::ModelShellLoader::Load(item); }, budget);
    }));
}

bool Mesh3DPreviewHandler::Load(scene::LoadResult result) {
    result_ = std::move(result);
    // scene_ is never null after a load. OnPaint does nothing without a scene, so the empty one is
    // what lets the pane come up and show the failure headline.
    scene_ = result_->Scene ? result_->Scene : std::make_shared<scene::MeshScene>();
    if (result_->Scene) {
        // The part list is prepared before it is counted for the event and before hover texts look
        // parts up by index.
        scene_->EnsureParts();
        common::Diagnostics::Event(Mesh3DEvents::PreviewLoaded,
                                   {static_cast<std::int64_t>(scene_->Parts().size()), scene_->Statistics.TriangleCount,
                                    static_cast<std::int64_t>(result_->Problems.size())});
    } else {
        auto problem = result_->FirstProblem();
        common::Diagnostics::Event(
            Mesh3DEvents::PreviewEmpty,
            {problem ? common::FormatArg(static_cast<std::int32_t>(problem->Code)) : common::FormatArg()});
    }
    // True even when no scene was loaded: the handler still has something to show, namely the
    // explanation.
    return true;
}

void Mesh3DPreviewHandler::UnloadContent() {
    // The pane goes first because its callbacks capture this object and read scene_, for example
    // for the hovered part's text. Calling this twice is harmless, as each pointer is then already
    // empty.
    if (pane_) pane_->Dispose();
    pane_.reset();
    scene_.reset();
    result_.reset();
}

// ---- Pane

scene::Vector4 Mesh3DPreviewHandler::PaneBackground() const {
    auto colour = product::Settings::Parse(TheSettings().BackgroundColor());
    // A settings colour whose alpha comes to byte 0 means no colour of its own, and the handler's
    // background is used. An alpha of 0.003 gives 0.765, cut to 0, and falls back too.
    if (static_cast<int>(colour.a * 255) != 0) return {colour.r, colour.g, colour.b, colour.a};
    return BackgroundColor();
}

void Mesh3DPreviewHandler::OnPaint() {
    if (!scene_) return;
    auto size = WindowLayer::GetClientSize(PreviewWindow());
    // The pane is created on paint rather than at load time, when its parent window and size are
    // known. A client area of zero is raised to 1 x 1.
    EnsurePane(std::max(size.Width, 1), std::max(size.Height, 1));
}

void Mesh3DPreviewHandler::ShowContent() {
    if (!pane_) return;
    // Empty strings replace the texts of an earlier scene, so no old headline or notice stays over
    // a new model.
    pane_->Headline = Describe(scene_.get(), result_).value_or("");
    pane_->Notice = Notice(scene_.get(), result_).value_or("");
    if (auto* host = pane_->Host()) host->SetScene(scene_);
    pane_->Invalidate();
}

void Mesh3DPreviewHandler::EnsurePane(int width, int height) {
    if (!pane_) {
        Mesh3DPane::SetWindowClassName("BrennixLabs.StepPane");
        scene::ModelShellLoader::Host();  // throws when the shell host was never installed
        // The sample count is read from the settings on each call, 4 with anti-aliasing and 1
        // without, whatever the two size arguments are.
        auto pane = std::make_unique<Mesh3DPane>([](int, int) { return TheSettings().AntiAliasing() ? 4 : 1; },
                                                 [](scene::Vector4 background) -> std::optional<scene::Vector4> {
                                                     auto host = scene::Mesh3DShellHost::Current();
                                                     return host ? host->WireframeColor(background) : std::nullopt;
                                                 },
                                                 [] { return TheSettings().GetOrbit(); });
        // On failure pane_ stays empty, so the next paint tries again from the start.
        if (!pane->Create(PreviewWindow())) {
            pane->Dispose();
            TESSALY_TRACE_ERROR("Failed to create the 3D pane window.");
            common::Diagnostics::Event(Mesh3DEvents::PaneFailed, {WindowLayer::LastError()});
            return;
        }
        // Stored before the setup below, because ApplyShown and ShowContent return at once while
        // pane_ is empty.
        pane_ = std::move(pane);
        common::Diagnostics::Event(Mesh3DEvents::PaneCreated, {width, height});
        pane_->ZoomChanged = [this](float zoom) { SendZoom(zoom); };
        // The menu is shown for the preview window, not the pane, since the chosen command is
        // posted to that owner and WindowProc handles it there.
        pane_->ContextMenu = [this](platform::WindowPoint point) {
            ShowContextMenu(PreviewWindow(), {point.X, point.Y});
        };
        if (auto* host = pane_->Host()) {
            host->ViewLabel = [](scene::MeshViewKind kind) { return ViewLabel(static_cast<std::int32_t>(kind)); };
            host->CubeLabel = [](scene::Vector3 direction) { return CubeLabel(direction); };
            host->HoveredPartText = [this](int part) { return HoveredPart(part); };
            // Layout, grid and outline style can be chosen while no pane exists; the members keep
            // them and they are applied here.
            host->Views.Layout = fourViews_ ? scene::MeshViewLayout::Quad : scene::MeshViewLayout::Single;
            host->Grid = grid_;
            if (style_) host->OutlineStyle = static_cast<render::MeshDrawingStyle>(*style_);
        }
        // Placed before it gets the scene: its device is made for the window's size then.
        pane_->Background = PaneBackground();
        pane_->MoveTo(0, 0, width, height);
        pane_->Show(true);
        // The modes are set before the scene is handed over, so the first frame already uses the
        // current choices.
        ApplyShown();
        ShowContent();
    }
    // Read again on each paint so that a changed setting reaches a pane that already exists; the
    // comparison avoids an extra repaint when nothing changed.
    auto background = PaneBackground();
    if (!(pane_->Background == background)) {
        pane_->Background = background;
        pane_->Invalidate();
    }
    pane_->MoveTo(0, 0, width, height);
    pane_->Show(true);
}

void Mesh3DPreviewHandler::ApplyShown() {
    if (!pane_) return;
    // Pushes the effective values, not the overrides, so it can be called after any change to
    // either. Direct writes to the host ask for no repaint; the last line does that once for the
    // whole group.
    if (auto* host = pane_->Host()) {
        host->RenderMode = static_cast<render::MeshRenderMode>(Mode());
        host->Annotations = Annotations();
        host->GroundShadow = GroundShadow();
        host->Matte = Matte();
        host->Transparency = Transparency();
    }
    pane_->SetShowOrientationCube(OrientationCube());
    pane_->SetPartColors(PartColors());
    pane_->SetExplode(explode_);
    pane_->SetHoverHighlight(HoverHighlight());
    pane_->Invalidate();
}

void Mesh3DPreviewHandler::ShowZoom(const std::optional<std::string>& text) {
    if (!pane_) return;
    if (!text) {
        pane_->CloseToast();
        return;
    }
    ToastFont font;
    // The face name is a fixed array of wide characters that ends at the first zero, while the
    // toast takes a narrow string, so only ASCII characters are carried over.
    for (wchar_t c : Font().lfFaceName) {
        if (c == 0) break;
        if (c < 0x80) font.FaceName += static_cast<char>(c);
    }
    font.Height = Font().lfHeight;
    pane_->ShowToast(*text, font);
}

// ---- Menu and commands

std::vector<PreviewMenuItem> Mesh3DPreviewHandler::BuildContextMenu() const {
    const bool noGeometry = !HasGeometry();
    const auto mode = Mode();
    // Style 1 draws outlines only, so the entries that change how surfaces look are greyed below.
    // Commands about parts and the model's position are greyed when there is no geometry.
    const auto style = Style();
    const auto colors = PartColors();
    std::vector<PreviewMenuItem> menu;
    menu.push_back(Command(ids::ResetView, Text("PreviewMenuResetView")));
    // The ids count up from the first one in the order of the fit modes, because HandleCommand
    // turns the difference back into the enumerator.
    menu.push_back(
        Submenu(Text("PreviewMenuFit"),
                {Command(ids::FitFirst, Text("PreviewMenuFitBoth"), fitMode_ == scene::MeshFitMode::Both),
                 Command(ids::FitFirst + 1, Text("PreviewMenuFitWidth"), fitMode_ == scene::MeshFitMode::Width),
                 Command(ids::FitFirst + 2, Text("PreviewMenuFitHeight"), fitMode_ == scene::MeshFitMode::Height)}));
    menu.push_back(Command(ids::ZoomIn, Text("PreviewMenuZoomIn")));
    menu.push_back(Command(ids::ZoomOut, Text("PreviewMenuZoomOut")));
    menu.push_back(Separator());
    menu.push_back(Command(ids::Wireframe, Text("PreviewMenuWireframe"), mode == 1, style == 1));
    menu.push_back(Command(ids::Points, Text("PreviewMenuPoints"), mode == 2, style == 1));
    // Listed none, over, only; the ids follow the style numbers.
    menu.push_back(Submenu(Text("PreviewMenuOutline"),
                           {Command(ids::OutlineFirst, Text("PreviewMenuOutlineNone"), style == 0),
                            Command(ids::OutlineFirst + 2, Text("PreviewMenuOutlineOverSurfaces"), style == 2),
                            Command(ids::OutlineFirst + 1, Text("PreviewMenuOutlineOnly"), style == 1)},
                           noGeometry));
    // Transparency has no use without surfaces, so points mode and outline-only drawing grey it as
    // well as missing geometry.
    menu.push_back(StepMenu(Text("PreviewMenuTransparency"), ids::TransparencyFirst, Transparency(),
                            Text("PreviewMenuTransparencyNone"), style == 1 || mode == 2 || noGeometry));
    menu.push_back(
        StepMenu(Text("PreviewMenuExplode"), ids::ExplodeFirst, explode_, Text("PreviewMenuExplodeNone"), noGeometry));
    menu.push_back(Command(ids::Grid, Text("PreviewMenuGrid"), grid_));
    menu.push_back(Command(ids::OrientationCube, Text("PreviewMenuOrientationCube"), OrientationCube()));
    menu.push_back(
        Command(ids::SurfaceColors, Text("PreviewMenuSurfaceColors"), colors == MeshPartColors::Surfaces, style == 1));
    menu.push_back(
        Command(ids::PartColors, Text("PreviewMenuPartColors"), colors == MeshPartColors::Parts, style == 1));
    menu.push_back(Command(ids::FourViews, Text("PreviewMenuFourViews"), fourViews_));
    menu.push_back(Command(ids::GroundShadow, Text("PreviewMenuGroundShadow"), GroundShadow()));
    menu.push_back(Command(ids::Matte, Text("PreviewMenuMatte"), Matte()));
    // Listed only when the scene has annotations; the other toggles are greyed or left active
    // instead of being hidden.
    if (scene_ && !scene_->AnnotationNodes().empty()) {
        menu.push_back(Command(ids::Annotations, Text("PreviewMenuAnnotations"), Annotations()));
    }
    menu.push_back(Command(ids::HoverHighlight, Text("PreviewMenuHoverHighlight"), HoverHighlight(), noGeometry));
    menu.push_back(Command(ids::Showcase, Text("PreviewMenuShowcase"), Showcasing(), noGeometry));
    auto up = scene_ ? scene_->Up : scene::UpDirection::Automatic;
    std::vector<PreviewMenuItem> upItems{
        Command(ids::UpFirst, Text("PreviewMenuUpAutomatic"), up == scene::UpDirection::Automatic), Separator()};
    // Entry i - 1 names direction i, as direction 0 is Automatic and already has its own item
    // above. The order must follow the values 1 to 6 of UpDirection.
    static constexpr const char* upKeys[] = {"PreviewMenuUpPositiveZ", "PreviewMenuUpNegativeZ",
                                             "PreviewMenuUpPositiveY", "PreviewMenuUpNegativeY",
                                             "PreviewMenuUpPositiveX", "PreviewMenuUpNegativeX"};
    for (int i = 1; i <= 6; ++i) {
        upItems.push_back(Command(ids::UpFirst + i, Text(upKeys[i - 1]), static_cast<int>(up) == i));
    }
    menu.push_back(Submenu(Text("PreviewMenuUpAxis"), std::move(upItems), noGeometry));
    menu.push_back(Separator());
    AppendSaveAsPreviewDefaults(menu, ids::SaveAsPreviewDefaults);
    menu.push_back(Command(ids::CopyDetails, Text("PreviewMenuCopyDetails")));
    menu.push_back(Command(ids::OpenApp, Named(Text("PreviewMenuOpenApp"))));
    return menu;
}

void Mesh3DPreviewHandler::ShowContextMenu(HWND owner, POINT screenPoint) {
    auto ui = HostUi();
    if (!ui) {
        TESSALY_TRACE_WARNING("The host offers no context menu.");
        return;
    }
    // Covers a keyboard request that reaches the preview window itself; one from the pane has
    // already had its point replaced by the cursor's.
    if (screenPoint.x == -1 && screenPoint.y == -1) {
        auto cursor = WindowLayer::GetCursorPos();
        screenPoint = {cursor.X, cursor.Y};
    }
    auto menu = BuildContextMenu();
    std::int32_t chosen = 0;
    // A negative result is a failed call and a chosen id of 0 means the menu was closed without a
    // choice; neither posts anything.
    if (ui->ShowContextMenu(&menu, screenPoint, &chosen) >= 0 && chosen != 0) {
        // Posted rather than handled here, so the command runs through WindowProc after the host's
        // menu call has returned.
        WindowLayer::PostMessage(owner, messages::Command, static_cast<std::uintptr_t>(chosen));
    }
}

bool Mesh3DPreviewHandler::HandleCommand(std::int32_t id) {
    // Stores the opposite of the effective value. With the setting on and no override, the first
    // toggle stores false, and from then on the local choice decides.
    auto toggle = [](std::optional<bool>& local, bool current) { local = !current; };
    // Stays true for choices that ApplyShown has to push to the pane. Commands that update the
    // pane themselves, or do not touch its look, set it to false.
    bool apply = true;
    switch (id) {
        case ids::ResetView:
            Reframe();
            apply = false;
            break;
        case ids::ZoomIn:
        case ids::ZoomOut:
            // A menu step equals one wheel notch of 120 units, and without a point there is no
            // pointer position to zoom towards.
            if (pane_) pane_->ZoomBy(id == ids::ZoomIn ? 120 : -120, std::nullopt);
            apply = false;
            break;
        case ids::Wireframe:
            // Wireframe and points exclude each other because they share mode_: choosing wireframe
            // while in points mode switches to 1, and choosing it again returns to 0.
            mode_ = Mode() == 1 ? 0 : 1;
            break;
        case ids::Points:
            mode_ = Mode() == 2 ? 0 : 2;
            break;
        case ids::Grid:
            grid_ = !grid_;
            // grid_ changes even without a pane, and EnsurePane copies it to the host when the
            // pane is made.
            if (auto* host = pane_ ? pane_->Host() : nullptr) host->Grid = grid_;
            if (pane_) pane_->Invalidate();
            apply = false;
            break;
        case ids::FourViews:
            fourViews_ = !fourViews_;
            if (auto* host = pane_ ? pane_->Host() : nullptr) {
                host->Views.Layout = fourViews_ ? scene::MeshViewLayout::Quad : scene::MeshViewLayout::Single;
            }
            if (pane_) pane_->Invalidate();
            apply = false;
            break;
        case ids::Annotations:
            toggle(annotations_, Annotations());
            break;
        case ids::GroundShadow:
            toggle(groundShadow_, GroundShadow());
            break;
        case ids::Matte:
            toggle(matte_, Matte());
            break;
        case ids::OrientationCube:
            toggle(orientationCube_, OrientationCube());
            break;
        case ids::SurfaceColors:
            // Surface and part colours share one value, so turning one on turns the other off, and
            // choosing the active one again gives None.
            partColors_ = PartColors() == MeshPartColors::Surfaces ? MeshPartColors::None : MeshPartColors::Surfaces;
            break;
        case ids::PartColors:
            partColors_ = PartColors() == MeshPartColors::Parts ? MeshPartColors::None : MeshPartColors::Parts;
            break;
        case ids::HoverHighlight:
            toggle(hoverHighlight_, HoverHighlight());
            break;
        case ids::Showcase:
            if (pane_) pane_->SetShowcasing(!pane_->Showcasing());
            apply = false;
            break;
        case ids::CopyDetails:
            CopyDetails();
            apply = false;
            break;
        case ids::OpenApp:
            // Without an item path there is nothing to open, yet the command still counts as
            // handled.
            if (ItemPath()) ApplicationLauncher::OpenInApplication(*ItemPath());
            apply = false;
            break;
        case ids::SaveAsPreviewDefaults:
            SaveAsPreviewDefaults();
            apply = false;
            break;
        default:
            // The remaining commands are ranges whose offset is the value itself: UpFirst + 3
            // becomes direction 3. The ranges must not overlap, as the first match wins.
            if (id >= ids::UpFirst && id <= ids::UpFirst + 6) {
                SetUp(static_cast<scene::UpDirection>(id - ids::UpFirst));
                apply = false;
            } else if (id >= ids::OutlineFirst && id <= ids::OutlineFirst + 2) {
                style_ = id - ids::OutlineFirst;
                if (auto* host = pane_ ? pane_->Host() : nullptr)
                    host->OutlineStyle = static_cast<render::MeshDrawingStyle>(*style_);
                if (pane_) pane_->Invalidate();
                apply = false;
            } else if (id >= ids::FitFirst && id <= ids::FitFirst + 2) {
                fitMode_ = static_cast<scene::MeshFitMode>(id - ids::FitFirst);
                if (pane_) pane_->Fit(fitMode_);
                apply = false;
            } else if (id >= ids::ExplodeFirst && id <= ids::ExplodeFirst + 4) {
                // The offset 0 to 4 indexes Steps, so the table needs at least five entries and
                // the same order as StepMenu gives the ids.
                explode_ = Steps[static_cast<std::size_t>(id - ids::ExplodeFirst)];
            } else if (id >= ids::TransparencyFirst && id <= ids::TransparencyFirst + 4) {
                transparency_ = Steps[static_cast<std::size_t>(id - ids::TransparencyFirst)];
            } else {
                // Unknown ids are left to the base class, which WindowProc calls when this returns
                // false.
                return false;
            }
    }
    if (apply) ApplyShown();
    return true;
}

void Mesh3DPreviewHandler::SetUp(scene::UpDirection direction) {
    // The menu greys these entries without geometry, but a command can also arrive directly, so
    // the condition is checked again.
    if (!HasGeometry()) return;
    // WithUp hands back a scene to use in place of the present one, so scene_ is replaced and
    // ShowContent must pass the new pointer to the host. The cast only removes const to fit the
    // member's type.
    scene_ = std::const_pointer_cast<scene::MeshScene>(scene_->WithUp(direction));
    ShowContent();
    // The old view was framed for the model's earlier position, so the camera starts afresh.
    Reframe();
}

void Mesh3DPreviewHandler::Reframe() {
    if (!pane_) return;
    pane_->SetShowcasing(false);
    // Set back together with the view so that the tick in the Fit submenu matches what is shown.
    fitMode_ = scene::MeshFitMode::Both;
    auto* host = pane_->Host();
    if (host) host->ResetView();
    pane_->Invalidate();
    // ResetView is called on the host and so bypasses the pane's ZoomChanged callback; the new
    // level is reported here, or 1 when there is no host.
    SendZoom(host ? host->ZoomLevel() : 1.0f);
}

void Mesh3DPreviewHandler::CopyDetails() {
    if (!result_) return;
    try {
        auto version = common::ProductInfo::Current()->Version();
        auto product = common::Format("{0} {1}", ProductName, version);
        auto text = result_->DescribeForSupport(product, ItemPath().value_or(""));
        auto ui = HostUi();
        // Thrown to reach the handler below, so a missing host interface, a refused text and a
        // failure while building the text end in the same log entry.
        if (!ui) throw InvalidOperationError("The host offers no clipboard.");
        HRESULT result = ui->SetClipboardText(text.c_str());
        if (result < 0) throw Exception("The host refused the clipboard text.", result);
    } catch (...) {
        TESSALY_TRACE_ERROR("Cannot copy the details to the clipboard: " + DescribeCurrentException());
    }
}

std::optional<std::intptr_t> Mesh3DPreviewHandler::WindowProc(HWND window, std::uint32_t message, std::uintptr_t wParam,
                                                              std::intptr_t lParam) {
    switch (message) {
        // The new size is taken up by OnPaint, which reads the client area and moves the pane to
        // it. The base class gets the message as well.
        case messages::Size:
            Invalidate();
            break;
        case messages::ContextMenu: {
            auto point = platform::PointFromParam(lParam);
            ShowContextMenu(window, {point.X, point.Y});
            return 0;
        }
        case messages::Command:
            // A menu id sits in the low 16 bits of the parameter, so command ids have to fit in
            // that range. An id that is not handled goes on to the base class.
            if (HandleCommand(static_cast<std::int32_t>(wParam & 0xFFFF))) return 0;
            break;
        default:
            break;
    }
    return BasePreviewHandler::WindowProc(window, message, wParam, lParam);
}

}  // namespace tessaly::shell
