// The preview handler in a host window of its own on the X server: the handler interfaces, the
// preview window's lifetime, the context menu and its commands, the texts it shows and saving
// its choices as preview defaults.
#include "platform/window/WindowLayer.h"
#include "product/Settings.h"
#include "scene/model/MeshScene.h"
#include "scene/presentation/Mesh3DAppearance.h"
#include "shell/Handlers/Mesh3DShellRes.h"
#include "shell/Handlers/StepHandlers.h"
#include "shell/Hosting/ComHosting.h"
#include "shell/Hosting/ShellHostInfo.h"
#include "tests/render/RendererTestSupport.h"
#include "tests/shell/ShellTestFolders.h"
#include "tests/shell/StubApplication.h"
#include "tests/shell/XDisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tessaly::shell {
namespace {

using platform::WindowLayer;
using product::Settings;
namespace fs = std::filesystem;
namespace ids = previewcommands;
using namespace std::chrono_literals;

fs::path Data(const char* name) {
    return testing::TestDataDir() / name;
}

// How often the window is in the live list.
long Live(HWND window) {
    // LiveWindows() is called once and its result kept, so that begin and end belong to the same
    // container. A count instead of a yes or no lets the tests notice a window that was entered
    // twice.
    auto windows = BasePreviewHandler::LiveWindows();
    return std::count(windows.begin(), windows.end(), window);
}

// A stream as a host hands one over.
class FakeStream final : public ComObject<IStream> {
public:
    // No byte is ever delivered: a count of 0 with S_FALSE is how an IStream reports its end. What
    // the handler learns from this stream therefore comes from Stat. The count pointer may be
    // null, as IStream allows.
    HRESULT Read(void*, std::uint32_t, std::uint32_t* read) override {
        if (read) *read = 0;
        return S_FALSE;
    }
    HRESULT Seek(std::int64_t, std::uint32_t, std::uint64_t* position) override {
        if (position) *position = 0;
        return S_OK;
    }
    // The name is a fresh CoTaskMemDup copy because by the COM rule the caller of Stat frees
    // pwcsName; a pointer to the literal would be handed to the allocator. The flags are ignored,
    // so the name is filled in for every caller.
    HRESULT Stat(STATSTG* stat, std::uint32_t) override {
        stat->pwcsName = CoTaskMemDup("part.step");
        stat->cbSize = 10;
        return S_OK;
    }
};

// A file as the shell hands it over: names only, no stream.
class FileItem final : public ComObject<IShellItem> {
public:
    explicit FileItem(std::string path) : path_(std::move(path)) {}
    HRESULT BindToHandler(void*, const GUID&, const GUID&, void** ppv) override {
        *ppv = nullptr;
        // The out pointer is cleared before the failure is returned, as COM expects. Refusing
        // every handler leaves the display name as the way to the file.
        return hresults::E_NOINTERFACE;
    }
    // The requested kind of name is ignored and the path is returned for all of them. Each call
    // hands out a new copy that the caller has to free.
    HRESULT GetDisplayName(std::uint32_t, char** name) override {
        *name = CoTaskMemDup(path_);
        return S_OK;
    }

private:
    std::string path_;
};

// The menu as (kind, id) rows, submenus as their ids in order.
struct Row {
    PreviewMenuItem::Kind Kind;
    std::int32_t Id;
    // One level deep and ids only. An entry with id 0 keeps its place in the list, as the second
    // one in {200, 0, 201, ...} does.
    std::vector<std::int32_t> Items;
    // Compares kind, id and the ordered items, which lets EXPECT_EQ check a whole menu in one
    // step; a swapped pair of rows is a failure.
    friend bool operator==(const Row&, const Row&) = default;
};
// Texts, checks and greying are left out, so the expected rows describe the layout alone and do
// not depend on the handler's state.
std::vector<Row> Rows(const std::vector<PreviewMenuItem>& menu) {
    std::vector<Row> rows;
    for (const auto& item : menu) {
        Row row{item.Type, item.Id, {}};
        for (const auto& sub : item.Items) row.Items.push_back(sub.Id);
        rows.push_back(row);
    }
    return rows;
}
// Searches depth first and returns a pointer into the given menu, so the menu has to outlive the
// result. Null means that no command has this id.
const PreviewMenuItem* Find(const std::vector<PreviewMenuItem>& menu, std::int32_t id) {
    for (const auto& item : menu) {
        // The kind is compared as well because separators and submenus carry ids too: both have 0
        // in the expected rows, and neither may be taken for a command.
        if (item.Id == id && item.Type == PreviewMenuItem::Kind::Command) return &item;
        if (auto* inner = Find(item.Items, id)) return inner;
    }
    return nullptr;
}
// The submenu that holds the command id.
const PreviewMenuItem* SubmenuOf(const std::vector<PreviewMenuItem>& menu, std::int32_t id) {
    // Walks the top level and leaves the deeper search to Find, so for nested submenus the
    // outermost one is returned.
    for (const auto& item : menu) {
        if (item.Type == PreviewMenuItem::Kind::Submenu && Find(item.Items, id)) return &item;
    }
    return nullptr;
}

// Gives each test a fresh handler and default settings. Without further calls the handler has no
// window, which is enough for the menu, command and text tests; a test that needs a window calls
// Display first and then Show.
class PreviewHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ComHosting::Initialize();
        // Settings::Current() is shared by the tests of the process. Resetting it here and again
        // in TearDown keeps one test's choices from becoming the next one's defaults.
        Settings::Current().Reset();
        Settings::Current().ApplyLimits();
        // Attach takes over the new object's first reference, as is usual for COM pointers, so
        // clearing handler_ later releases the handler for good. WindowLifecycle depends on that.
        handler_ = ComPtr<StepPreviewHandler>::Attach(new StepPreviewHandler());
    }
    void TearDown() override {
        // The handler may already be gone, since WindowLifecycle releases it itself. Unloading
        // happens here, before the fixture's members are destroyed, so the preview window is
        // closed while its host window still exists.
        if (handler_) handler_->Unload();
        handler_ = {};
        Settings::Current().Reset();
        Settings::Current().ApplyLimits();
    }

    // Returns false with the reason in why_ instead of skipping here, because GTEST_SKIP only
    // leaves the function it stands in and the test body would run on.
    bool Display() {
        std::string why;
        if (!testing::EnsureXDisplay(&why)) {
            why_ = why;
            return false;
        }
        // The same 320 by 240 as the rectangle in Show, so the preview covers the whole host
        // window.
        host_ = std::make_unique<testing::HostWindow>(320, 240);
        return true;
    }
    // Goes through a host's sequence: the file, then the parent window, then the preview. Display
    // must have succeeded before, as host_ is dereferenced. A failed ASSERT leaves this helper but
    // not the calling test.
    void Show(const fs::path& file) {
        ASSERT_EQ(handler_->Initialize(file.c_str(), 0), S_OK);
        RECT rect{0, 0, 320, 240};
        ASSERT_EQ(handler_->SetWindow(host_->Handle(), &rect), S_OK);
        ASSERT_EQ(handler_->DoPreview(), S_OK);
    }
    void Pump(int ms) {
        // The condition is never met, so messages are handled until the time is up. This suits
        // checks that something does not happen, where there is no state to wait for.
        WindowLayer::PumpUntil([] { return false; }, ms);
    }

    // The scene shown: one cube, with or without an annotation node.
    void LoadCube(bool annotations = false) {
        auto scene = render::testing::MakeScene({{{0, 0, 0}, 1.0f}});
        // The cube's own node is entered as the annotation as well; what the tests need is a list
        // that is not empty.
        if (annotations) scene->AnnotationNodes().push_back(scene->Nodes().front());
        // Hands the scene to the handler directly, without a file or a window, so the tests that
        // use it run without an X display.
        handler_->Load(scene::LoadResult(scene, {}));
    }

    testing::ShellTestFolders folders_;
    std::unique_ptr<testing::HostWindow> host_;
    ComPtr<StepPreviewHandler> handler_;
    std::string why_;
};

TEST_F(PreviewHandlerTest, StreamsAreRefused) {
    // The casts choose between the overloads for a stream, a path and a shell item; a bare nullptr
    // would be ambiguous.
    EXPECT_EQ(handler_->Initialize(static_cast<IStream*>(nullptr), 0), hresults::E_INVALIDARG);
    auto stream = ComPtr<FakeStream>::Attach(new FakeStream());
    EXPECT_EQ(handler_->Initialize(stream.Get(), 0), hresults::E_FAIL);
    // The stream is refused, yet the name from its Stat is kept as the item path.
    EXPECT_EQ(handler_->ItemPath(), "part.step");
    EXPECT_EQ(handler_->Initialize(static_cast<const char*>(nullptr), 0), hresults::E_INVALIDARG);
    // The failed call also clears the path that the stream left behind, so a stale name cannot be
    // mistaken for the current item.
    EXPECT_FALSE(handler_->ItemPath());

    // A shell item is previewed by its parsing name.
    EXPECT_EQ(handler_->Initialize(static_cast<IShellItem*>(nullptr), 0), hresults::E_INVALIDARG);
    auto item = ComPtr<FileItem>::Attach(new FileItem(Data("cube.step").string()));
    EXPECT_EQ(handler_->Initialize(item.Get(), 0), S_OK);
    EXPECT_EQ(handler_->ItemPath(), Data("cube.step").string());
    // The model is there as soon as Initialize returns, with no window and no DoPreview.
    ASSERT_TRUE(handler_->Scene());
    EXPECT_FALSE(handler_->Scene()->Nodes().empty());
}

TEST_F(PreviewHandlerTest, WindowLifecycle) {
    if (!Display()) GTEST_SKIP() << "no X display: " << why_;
    EXPECT_EQ(handler_->SetFocus(), S_FALSE) << "no preview window yet";
    // Starts at a value other than 0, so the check below proves that QueryFocus cleared it and did
    // not just leave it alone.
    HWND focused = 1;
    WindowLayer::SetFocus(0);
    // Failure codes are negative HRESULTs. Comparing with S_OK would not do, because S_FALSE is 1
    // and still counts as success.
    EXPECT_LT(handler_->QueryFocus(&focused), 0) << "nothing focused is no success";
    EXPECT_EQ(focused, 0u);

    RECT rect{0, 0, 320, 240};
    EXPECT_EQ(handler_->SetWindow(0, &rect), hresults::E_INVALIDARG);
    Show(Data("cube.step"));
    HWND parent = 0;
    EXPECT_EQ(handler_->GetWindow(&parent), S_OK);
    EXPECT_EQ(parent, host_->Handle()) << "the parent, not the preview window";
    // The same invalid call as before Show, now with a parent in place: the error must leave that
    // parent untouched.
    EXPECT_EQ(handler_->SetWindow(0, &rect), hresults::E_INVALIDARG);
    EXPECT_EQ(handler_->GetWindow(&parent), S_OK);
    EXPECT_EQ(parent, host_->Handle()) << "an invalid parent keeps the old one";

    const HWND first = handler_->PreviewWindow();
    ASSERT_NE(first, 0u);
    EXPECT_EQ(handler_->DoPreview(), S_OK);
    EXPECT_EQ(handler_->PreviewWindow(), first) << "a second DoPreview reuses the window";
    // Exactly 1: the second DoPreview must neither enter the window again nor remove it.
    EXPECT_EQ(Live(first), 1);
    EXPECT_EQ(BasePreviewHandler::FromHandle(first), handler_.Get());

    // The rectangle is honoured.
    RECT inner{10, 20, 110, 220};
    // The rectangle holds edges, not a size: 110 - 10 gives the width 100 and 220 - 20 the height
    // 200 that are expected below.
    EXPECT_EQ(handler_->SetRect(&inner), S_OK);
    EXPECT_EQ(WindowLayer::GetClientSize(first), (platform::WindowSize{100, 200}));

    EXPECT_EQ(handler_->SetFocus(), S_OK);
    EXPECT_EQ(handler_->QueryFocus(&focused), S_OK);
    EXPECT_EQ(focused, first);

    EXPECT_EQ(handler_->Unload(), S_OK);
    EXPECT_FALSE(WindowLayer::IsWindow(first));
    EXPECT_EQ(Live(first), 0);

    // Unload does not use up the handler: the same object takes a file, a parent and a preview
    // again and creates a new window.
    Show(Data("cube.step"));
    const HWND second = handler_->PreviewWindow();
    EXPECT_NE(second, 0u);
    EXPECT_TRUE(WindowLayer::IsWindow(second));

    // Released without Unload: the window goes with its handler.
    handler_ = {};
    EXPECT_FALSE(WindowLayer::IsWindow(second));
    EXPECT_EQ(Live(second), 0);
    // Looking up a closed window yields null, not a pointer to the released handler.
    EXPECT_EQ(BasePreviewHandler::FromHandle(second), nullptr);
    // Lets messages that may still be queued for the closed window be dispatched now that the
    // handler is gone; one that still reached it would show up here.
    Pump(50);
}

TEST_F(PreviewHandlerTest, ContextMenuRows) {
    using K = PreviewMenuItem::Kind;
    // No window is needed, as the menu is built as plain data from the scene and the handler's
    // choices.
    LoadCube();
    const std::vector<Row> expected{
        {K::Command, 100, {}},
        {K::Submenu, 0, {400, 401, 402}},
        {K::Command, 101, {}},
        {K::Command, 102, {}},
        {K::Separator, 0, {}},
        {K::Command, 103, {}},
        {K::Command, 104, {}},
        {K::Submenu, 0, {300, 302, 301}},
        {K::Submenu, 0, {600, 601, 602, 603, 604}},
        {K::Submenu, 0, {500, 501, 502, 503, 504}},
        {K::Command, 105, {}},
        {K::Command, 110, {}},
        {K::Command, 111, {}},
        {K::Command, 112, {}},
        {K::Command, 106, {}},
        {K::Command, 108, {}},
        {K::Command, 109, {}},
        {K::Command, 113, {}},
        {K::Command, 114, {}},
        {K::Submenu, 0, {200, 0, 201, 202, 203, 204, 205, 206}},
        {K::Separator, 0, {}},
        {K::Command, 117, {}},
        {K::Command, 115, {}},
        {K::Command, 116, {}},
    };
    EXPECT_EQ(Rows(handler_->BuildContextMenu()), expected);
    // Kept in a variable because Find returns pointers into it.
    auto menu = handler_->BuildContextMenu();
    EXPECT_EQ(Find(menu, 117)->Text, "Use these choices for all previews");
    EXPECT_EQ(Find(menu, 116)->Text, "Open with Tessaly");

    // The annotations row only for a scene with annotation nodes, between matte and highlight.
    LoadCube(true);
    auto rows = Rows(handler_->BuildContextMenu());
    ASSERT_EQ(rows.size(), expected.size() + 1);
    // Counted from 0, matte (109) is row 16 and highlight (113) was row 17. The annotations
    // command takes 17 and moves the rows after it down by one, hence the size + 1 above.
    EXPECT_EQ(rows[17], (Row{K::Command, 107, {}}));

    // The commands are run in order on a new handler, then the menu is compared with the four
    // lists. A list names just the ids of interest; an id that is left out is not checked.
    struct State {
        const char* name;
        std::vector<std::int32_t> commands;
        std::vector<std::int32_t> checked;
        std::vector<std::int32_t> unchecked;
        std::vector<std::int32_t> greyed;  // commands, or any command of a greyed submenu
        std::vector<std::int32_t> enabled;
    };
    // The ids show which choices exclude each other. Outline only (301) greys wireframe, points,
    // 111, 112 and the transparency submenu, while explode (500) stays usable. Points (104) greys
    // transparency, but wireframe can still be chosen. Wireframe greys neither.
    const State states[] = {
        {"defaults",
         {},
         {400, 300, 600, 500, 110, 108, 113, 200},
         {103, 104, 105, 106, 109, 111, 112, 114},
         {},
         {103, 104, 300, 600, 500, 111, 112, 113, 114, 200}},
        {"outline only", {301}, {301}, {300, 302}, {103, 104, 111, 112, 600}, {300, 500, 113}},
        {"points", {104}, {104}, {103}, {600}, {103, 300, 500}},
        {"wireframe, part colours, explode", {103, 112, 503}, {103, 112, 503}, {104, 111, 500}, {}, {600}},
        {"four views, grid, fit width", {106, 105, 401}, {106, 105, 401}, {400}, {}, {}},
        {"up +Y", {203}, {203}, {200}, {}, {}},
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        // A new handler for each state, since choices live in the handler and the checks of one
        // state would otherwise carry over into the next.
        handler_ = ComPtr<StepPreviewHandler>::Attach(new StepPreviewHandler());
        LoadCube(true);
        for (auto id : state.commands) EXPECT_TRUE(handler_->HandleCommand(id)) << id;
        auto shown = handler_->BuildContextMenu();
        // Find is tested before it is dereferenced, so a missing row is reported as a failure with
        // its id instead of crashing the test.
        for (auto id : state.checked) EXPECT_TRUE(Find(shown, id) && Find(shown, id)->Checked) << id;
        for (auto id : state.unchecked) EXPECT_TRUE(Find(shown, id) && !Find(shown, id)->Checked) << id;
        // A command counts as greyed when its submenu is, because it cannot be reached then. For
        // 600 the submenu decides; 103 has no submenu, so its own flag does.
        auto greyed = [&](std::int32_t id) {
            auto* sub = SubmenuOf(shown, id);
            return (sub && sub->Greyed) || Find(shown, id)->Greyed;
        };
        for (auto id : state.greyed) EXPECT_TRUE(greyed(id)) << id;
        for (auto id : state.enabled) EXPECT_FALSE(greyed(id)) << id;
    }

    // Without geometry the view rows are greyed.
    handler_ = ComPtr<StepPreviewHandler>::Attach(new StepPreviewHandler());
    // The scene exists but has no nodes, which is a different case from having no scene at all.
    handler_->Load(scene::LoadResult(std::make_shared<scene::MeshScene>(), {}));
    auto empty = handler_->BuildContextMenu();
    for (auto id : {300, 600, 500, 113, 114, 200}) {
        auto* sub = SubmenuOf(empty, id);
        EXPECT_TRUE((sub && sub->Greyed) || Find(empty, id)->Greyed) << id;
    }
    // Rows that stay usable without geometry, among them reset view, wireframe and saving the
    // defaults.
    for (auto id : {100, 103, 105, 110, 117}) EXPECT_FALSE(Find(empty, id)->Greyed) << id;
}

TEST_F(PreviewHandlerTest, NearestStepAndTransparencyFromTheSettings) {
    struct Case {
        float value;
        std::size_t step;
    };
    // 0.62 goes to step 2, whose own value is 0.5, as the argument text in the next test shows.
    // Values at or past the ends stay in range: -1.0 gives the first step, 0, and 1.0 the last, 4.
    for (const auto& c :
         {Case{0.62f, 2}, Case{0.125f, 0}, Case{0.375f, 1}, Case{1.0f, 4}, Case{0.9f, 4}, Case{-1.0f, 0}}) {
        EXPECT_EQ(Mesh3DPreviewHandler::Nearest(c.value), c.step) << c.value;
    }
    LoadCube();
    EXPECT_EQ(handler_->Transparency(), 0.0f) << "transparency is off by default";
    Settings::Current().SetExplorerTransparent(true);
    // The setting's exact strength is used for drawing and is not rounded to a step; only the
    // check mark in the menu goes to the nearest one, 602.
    EXPECT_FLOAT_EQ(handler_->Transparency(), 0.62f);
    EXPECT_TRUE(Find(handler_->BuildContextMenu(), 602)->Checked);
    Settings::Current().SetTransparency(0.125);
    // The handler was not loaded again after the setting changed: without a local choice it reads
    // the current settings each time. 0.125 belongs to step 0, so the check moves to 600.
    EXPECT_TRUE(Find(handler_->BuildContextMenu(), 600)->Checked);
}

TEST_F(PreviewHandlerTest, CommandsAndPreviewDefaults) {
    LoadCube(true);
    // Wireframe, annotations and ground shadow are toggles. The shadow is on by default, so its
    // command turns it off, which is why the arguments below say False for it.
    for (auto id : {ids::Wireframe, ids::Annotations, ids::GroundShadow, ids::TransparencyFirst + 2, ids::PartColors}) {
        EXPECT_TRUE(handler_->HandleCommand(id)) << id;
    }
    EXPECT_FALSE(handler_->HandleCommand(999));
    // 207 lies one past the last command of the 200 submenu, so the range's upper end is tested as
    // well as a number far outside.
    EXPECT_FALSE(handler_->HandleCommand(207));
    common::PreviewDefaultsArguments arguments;
    handler_->AddPreviewDefaults(arguments);
    // The arguments carry the complete state, not just the changes: matte, orientation cube and
    // hover highlight were not touched and appear with their current values.
    EXPECT_EQ(arguments.ToString(),
              "/previewdefaults /previewwireframe:True /previewannotations:True /previewgroundshadow:False "
              "/previewmatte:False /previewtransparency:0.5 /previeworientationcube:True /previewpartcolors:Parts "
              "/previewhoverhighlight:True");

    // Points: no wireframe token; a refresh keeps points but drops the rest.
    EXPECT_TRUE(handler_->HandleCommand(ids::Points));
    common::PreviewDefaultsArguments points;
    handler_->AddPreviewDefaults(points);
    // Token 0 is /previewdefaults. Token 1 would be /previewwireframe; with points chosen it is
    // missing and the annotations token moves up. The annotations choice from above still holds.
    EXPECT_EQ(points.Tokens()[1], "/previewannotations:True");
    handler_->DropLocalChoices();
    // Mode 2 is points. It has no argument and so no saved counterpart to fall back to, which is
    // why the refresh keeps it while the choices below return to the settings.
    EXPECT_EQ(handler_->Mode(), 2);
    EXPECT_FALSE(handler_->Annotations());
    EXPECT_TRUE(handler_->GroundShadow());
    EXPECT_EQ(handler_->Transparency(), 0.0f);
    EXPECT_EQ(handler_->PartColors(), scene::MeshPartColors::None);
    // A wireframe choice follows the setting again after a refresh.
    EXPECT_TRUE(handler_->HandleCommand(ids::Points));
    // Choosing wireframe replaces points, so the mode is again one that the settings know, and
    // dropping the choices leads to 0, the mode without wireframe and points.
    EXPECT_TRUE(handler_->HandleCommand(ids::Wireframe));
    Settings::Current().SetExplorerWireframe(false);
    handler_->DropLocalChoices();
    EXPECT_EQ(handler_->Mode(), 0);
    // View state stays.
    EXPECT_TRUE(handler_->HandleCommand(ids::ExplodeFirst + 4));
    handler_->DropLocalChoices();
    // The last of the five explode steps stands for the factor 1.0. Explode is not among the
    // preview arguments, so a refresh has nothing to replace it with.
    EXPECT_EQ(handler_->Explode(), 1.0f);
}

TEST_F(PreviewHandlerTest, HeadlineAndNotice) {
    using Code = scene::LoadProblemCode;
    // Named turns a text from the table into the one shown, with the product name in it; the check
    // for "Tessaly" below relies on that.
    const auto named = [](const char* key) { return Mesh3DPreviewHandler::Named(ShellStrings::Find(key)); };
    struct Case {
        Code code;
        std::string headline;
    };
    for (const auto& c :
         {Case{Code::NoReader, named("Preview_NoReader")}, Case{Code::NotRecognized, named("Preview_NotRecognized")},
          Case{Code::NoModelInArchive, named("Preview_NoModelInArchive")},
          Case{Code::Error, ShellStrings::Find("Preview_NotReadable")}}) {
        // The blanks around the first line and the second line are there to be removed: just
        // "first line" may follow the headline, after an empty line.
        scene::LoadResult result(nullptr, {scene::LoadProblem{c.code, "STEP", "  first line \nsecond line"}});
        EXPECT_EQ(Mesh3DPreviewHandler::Describe(nullptr, result), c.headline + "\r\n\r\nfirst line");
    }
    // Without any problem to report, the headline stands alone, with no empty line after it.
    EXPECT_EQ(Mesh3DPreviewHandler::Describe(nullptr, scene::LoadResult()), ShellStrings::Find("Preview_NotReadable"));
    EXPECT_NE(named("Preview_NoReader").find("Tessaly"), std::string::npos);

    auto cube = render::testing::MakeScene({{{0, 0, 0}, 1.0f}});
    // No headline means there is something to draw; the headline takes the place of a picture,
    // while a notice goes with one.
    EXPECT_FALSE(Mesh3DPreviewHandler::Describe(cube.get(), scene::LoadResult(cube, {})));
    // A model whose faces were all lost keeps only its edge lines: nothing to draw.
    auto edges = std::make_shared<scene::MeshScene>();
    auto lines = std::make_shared<scene::MeshGeometry>();
    lines->PrimitiveKind = scene::MeshPrimitiveKind::Lines;
    lines->Positions = {{0, 0, 0}, {1, 0, 0}};
    edges->Add(scene::MeshNode("part", lines, 1, true));
    EXPECT_EQ(Mesh3DPreviewHandler::Describe(edges.get(), scene::LoadResult(edges, {})),
              ShellStrings::Find("Preview_NoGeometry"));
    EXPECT_FALSE(Mesh3DPreviewHandler::Notice(cube.get(), scene::LoadResult(cube, {})));
    // A warning beside a usable model gives a notice. The metadata set below is added step by
    // step, so the last check has the warning, Simplified and Truncated all present and shows
    // their rank: Truncated before Simplified before the general text.
    scene::LoadResult warned(cube, {scene::LoadProblem{Code::Warning, "STEP", "12 faces were skipped"}});
    EXPECT_EQ(Mesh3DPreviewHandler::Notice(cube.get(), warned), ShellStrings::Find("Preview_Problems"));
    cube->Metadata.Set("Simplified", "True");
    EXPECT_EQ(Mesh3DPreviewHandler::Notice(cube.get(), warned), named("Preview_Simplified"));
    cube->Metadata.Set("Truncated", "True");
    EXPECT_EQ(Mesh3DPreviewHandler::Notice(cube.get(), warned), named("Preview_Truncated")) << "partial wins";

    // A file that is no model initialises and shows the headline with the problem's detail.
    EXPECT_EQ(handler_->Initialize(Data("notes.step").c_str(), 0), S_OK);
    ASSERT_TRUE(handler_->Scene());
    EXPECT_TRUE(handler_->Scene()->Nodes().empty());
    auto headline = Mesh3DPreviewHandler::Describe(handler_->Scene().get(), handler_->Result());
    ASSERT_TRUE(headline);
    EXPECT_NE(headline->find("\r\n\r\n"), std::string::npos) << *headline;
}

// The application is started with the choices; they are dropped only once the application's
// refresh shows them saved.
TEST_F(PreviewHandlerTest, SavedDefaultsDropTheChoicesWhenTheApplicationConfirms) {
    if (!Display()) GTEST_SKIP() << "no X display: " << why_;
    // The module path belongs to the process, so it is remembered here and put back at the end for
    // the tests that follow.
    auto savedModule = ShellHostInfo::ModulePath();
    // The library of a tree in the test's folder, and that tree's application.
    ShellHostInfo::SetModulePath((folders_.Root() / "tree/lib/tessaly/TessalyPreview.so").string());
    auto record = folders_.Root() / "arguments.txt";
    testing::WriteStubApplication(folders_.Root() / "tree/bin/tessaly", record);

    Show(Data("cube.step"));
    EXPECT_TRUE(handler_->HandleCommand(ids::GroundShadow));
    EXPECT_FALSE(handler_->GroundShadow());
    EXPECT_TRUE(handler_->HandleCommand(ids::SaveAsPreviewDefaults));
    // Returns as soon as the stub has written its arguments; the 60 seconds are the limit for a
    // slow machine.
    ASSERT_TRUE(WindowLayer::PumpUntil([&] { return fs::exists(record); }, 60000));
    auto recorded = testing::ReadFile(record);
    EXPECT_NE(recorded.find("/previewdefaults\n"), std::string::npos) << recorded;
    // The stub writes one argument per line, so the line breaks on both sides make this match a
    // whole argument. /previewdefaults comes first and has none before it.
    EXPECT_NE(recorded.find("\n/previewgroundshadow:False\n"), std::string::npos) << recorded;
    ASSERT_TRUE(WindowLayer::PumpUntil([&] { return handler_->DefaultsState() == PreviewDefaultsState::Sent; }, 60000));
    Pump(100);
    EXPECT_FALSE(handler_->GroundShadow()) << "started is not saved";

    // A refresh whose settings do not hold the choices confirms nothing.
    Settings::Current().SetExplorerMatteSurfaces(true);
    BasePreviewHandler::PostRefresh();
    // A fixed time, because the state is expected not to change and there is nothing to wait for.
    Pump(200);
    EXPECT_EQ(handler_->DefaultsState(), PreviewDefaultsState::Sent);
    EXPECT_TRUE(handler_->GroundShadow()) << "a refresh drops the local choices";

    // The application stored them and pulsed: saved.
    EXPECT_TRUE(handler_->HandleCommand(ids::GroundShadow));
    EXPECT_TRUE(handler_->HandleCommand(ids::SaveAsPreviewDefaults));
    ASSERT_TRUE(WindowLayer::PumpUntil([&] { return handler_->DefaultsState() == PreviewDefaultsState::Sent; }, 60000));
    // The stub only records its arguments, so the test stores the setting in the application's
    // place, and before the refresh that has to find it.
    Settings::Current().SetExplorerGroundShadow(false);
    BasePreviewHandler::PostRefresh();
    ASSERT_TRUE(
        WindowLayer::PumpUntil([&] { return handler_->DefaultsState() == PreviewDefaultsState::Saved; }, 60000));
    EXPECT_FALSE(handler_->GroundShadow());
    ShellHostInfo::SetModulePath(savedModule);
}

}  // namespace
}  // namespace tessaly::shell
