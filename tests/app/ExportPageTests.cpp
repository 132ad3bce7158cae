/*
 * Drives a real export page through its widgets and checks what it shows, what it keeps in the
 * settings and what it writes to disk. The page tests start from cleared export settings and an
 * output folder of their own, put a document into the shared Mesh3DAppState and then build the
 * page on first use, so settings stored before that point are picked up by it. Exports and
 * previews finish later than the call that starts them, so the tests wait for a counter to move
 * before they read the outcome or the files.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <sys/stat.h>

#include "AppTestSupport.h"
#include "app/Controls/PageHeader.h"
#include "app/Controls/Toast.h"
#include "app/Pages/ExportPage.h"
#include "app/Pages/Mesh3DAppState.h"
#include "app/Utilities/ExportedPaths.h"
#include "common/Localization.h"
#include "product/BrepFormats.h"
#include "product/Settings.h"
#include "tests/TestSupport.h"
#include "tests/render/RendererTestSupport.h"

namespace tessaly::app {
namespace {

using namespace std::chrono_literals;
using exporting::ExportPageMode;
using testing::WaitUntil;
namespace fs = std::filesystem;

// Reads in binary so that the checks see the bytes as written. A file that cannot be opened gives
// an empty string, so a search for content in it finds nothing.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Paths are compared in a normal form: a trailing slash or a "sub/.." detour finds the same entry.
// The entries stand alone, though: knowing the folder says nothing about b.png inside it or about
// its parent.
TEST(ExportedPathsTest, OnlyWhatWasAddedIsKnownInAnySpelling) {
    const fs::path folder = tessaly::testing::TestOutputDir() / "app" / "exported-paths";
    ExportedPaths::Add(folder.string() + "/");
    ExportedPaths::Add((folder / "a.png").string());
    EXPECT_TRUE(ExportedPaths::Contains(folder.string()));
    EXPECT_TRUE(ExportedPaths::Contains((folder / "sub" / ".." / "a.png").string()));
    EXPECT_FALSE(ExportedPaths::Contains((folder / "b.png").string()));
    EXPECT_FALSE(ExportedPaths::Contains(folder.parent_path().string()));
    EXPECT_FALSE(ExportedPaths::Contains(""));
}

// ---- the page with a model ----

class ExportPageTest : public ::testing::Test {
protected:
    // Settings and app state outlive a test, so this clears what an earlier one stored before the
    // page is built and reads it.
    void SetUp() override {
        testing::EnsureApplication();
        auto& settings = product::Settings::Current();
        // rfind from position 0 can match only at the start, so this drops the keys that begin
        // with "Export" and leaves other settings alone. OutlineWidth lacks the prefix and is
        // removed by hand below.
        for (const auto& [key, value] : settings.Snapshot())
            if (key.rfind("Export", 0) == 0) settings.RemoveProperty(key);
        settings.RemoveProperty("OutlineWidth");
        folder_ = tessaly::testing::TestOutputDir() / "app" / "export" /
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Files left from an earlier run would be counted as skipped by the tests that turn
        // overwriting off.
        fs::remove_all(folder_);
        // Neither "nested" nor "deeper" exists at this point, so an export has to create the
        // folders itself.
        settings.Export().SetValue((folder_ / "nested" / "deeper").string(), "ExportFolder");
    }
    // The page goes first so that it does not react to the document being cleared. The wait keeps
    // a load still under way from reaching into the next test.
    void TearDown() override {
        page_.reset();
        State().SetLoader({});
        State().SetDocumentParsingName(std::nullopt);
        WaitUntil([] { return !State().IsLoading(); }, 60s);
    }
    static Mesh3DAppState& State() { return Mesh3DAppState::Current(); }
    // Asks whether the widget would show if its window were shown, so the answer depends on the
    // panels hidden inside the page and not on the state of the window.
    static bool Visible(const QWidget* w) { return w->isVisibleTo(w->window()); }

    // Puts a ready-made scene into the app state. The loader ignores the path it is given, so
    // "/models/bracket.step" needs no file; the path still supplies the name "bracket" for the
    // exports.
    void Load(std::shared_ptr<scene::MeshScene> scene, const std::string& path) {
        scene->SourcePath = path;
        State().SetLoader([scene](const std::string&) {
            scene::LoadResult result;
            result.Scene = scene;
            return result;
        });
        State().SetDocumentParsingName(path);
        // Comparing with this scene matters: IsLoading alone could be false before the new load
        // has begun, with an older document still in place.
        ASSERT_TRUE(WaitUntil([&] { return !State().IsLoading() && State().Document() == scene; }));
    }
    // Builds the page on the first call, not in SetUp, so that a test can load a document or store
    // settings first and see the page pick them up.
    ExportPage& Page() {
        if (!page_) {
            page_ = std::make_unique<ExportPage>();
            page_->resize(1000, 900);
            page_->show();
            testing::Pump(20ms);
        }
        return *page_;
    }
    // The format box lists the kinds in the order of the ExportPageMode values, so the enum value
    // is the index.
    void SetKind(ExportPageMode mode) { Page().FormatBox()->setCurrentIndex(static_cast<int>(mode)); }
    // Starts an export and waits until it ends. The counter is read before the start, and a failed
    // export raises it too, as the unwritable-folder test relies on, so callers must look at
    // LastOutcome or HasError for the result.
    void Export() {
        const int before = Page().ExportsFinished();
        Page().OnExport();
        ASSERT_TRUE(WaitUntil([&] { return Page().ExportsFinished() > before; }, 60s));
    }

    fs::path folder_;
    std::unique_ptr<ExportPage> page_;
};

TEST_F(ExportPageTest, FirstRunShowsTheDefaults) {
    Load(testing::MakeCubes(1), "/models/bracket.step");
    ExportPage& page = Page();
    EXPECT_EQ(page.PageMode(), ExportPageMode::Images);
    EXPECT_EQ(page.PatternBox()->text(), "{name}_{view}_{size}");
    EXPECT_EQ(page.SizesBox()->text(), "512, 1024");
    EXPECT_EQ(page.Extension(), ".png");
    for (std::size_t i = 0; i < page.Views().size(); ++i) EXPECT_EQ(page.Views()[i]->IsChecked(), i == 0);
    EXPECT_TRUE(page.OverwriteBox()->isChecked());
    EXPECT_TRUE(page.TransparentBox()->isChecked());
    EXPECT_TRUE(page.MetadataBox()->isChecked());
    EXPECT_EQ(page.CreaseBox()->value(), 30);
    EXPECT_EQ(page.StyleBox()->currentIndex(), 0);
    EXPECT_FALSE(page.HasError());
    // The sample shows the first file of the export: the checked view with 512, the first of the
    // two sizes.
    EXPECT_EQ(*page.SampleText(),
              common::Localization::GetString("ExportSampleFormat", std::string("bracket_Current view_512.png")));
    // The model format list: one entry per display name, in registry order.
    std::vector<std::string> shown;
    for (const auto& format : page.ModelFormats()) shown.push_back(format.DisplayName);
    ASSERT_GE(shown.size(), 9u);
    EXPECT_EQ(shown[0], "STEP");
    EXPECT_EQ(shown[1], "IGES");
}

TEST_F(ExportPageTest, EachKindShowsItsOptionGroups) {
    Load(testing::MakeCubes(2), "/models/bracket.step");
    ExportPage& page = Page();
    struct Case {
        ExportPageMode Mode;
        const char* Name;
        bool Sizes, Views, Style, Vector, Cad, ImageFormat, ModelFormat, Transparent;
    };
    const Case cases[] = {
        {ExportPageMode::Images, "images", true, true, true, false, false, true, false, true},
        {ExportPageMode::Pdf, "pdf", true, true, true, true, false, false, false, true},
        {ExportPageMode::Svg, "svg", true, true, true, true, false, false, false, true},
        {ExportPageMode::Model, "model", false, false, false, false, false, false, true, false},
        {ExportPageMode::Dxf, "dxf", false, false, false, false, true, false, false, false},
        {ExportPageMode::Dwg, "dwg", false, false, false, false, true, false, false, false},
    };
    for (const Case& c : cases) {
        SetKind(c.Mode);
        testing::Pump(30ms);
        EXPECT_EQ(Visible(page.Group("SizePanel")), c.Sizes) << c.Name;
        EXPECT_EQ(Visible(page.Group("ViewPanel")), c.Views) << c.Name;
        EXPECT_EQ(Visible(page.Group("StylePanel")), c.Style) << c.Name;
        EXPECT_EQ(Visible(page.Group("VectorPanel")), c.Vector) << c.Name;
        EXPECT_EQ(Visible(page.Group("CadPanel")), c.Cad) << c.Name;
        EXPECT_EQ(Visible(page.Group("ImageFormatPanel")), c.ImageFormat) << c.Name;
        EXPECT_EQ(Visible(page.Group("ModelFormatPanel")), c.ModelFormat) << c.Name;
        EXPECT_EQ(Visible(page.TransparentBox()), c.Transparent) << c.Name;
        EXPECT_EQ(Visible(page.Group("CadBinaryBox")), c.Mode == ExportPageMode::Dxf) << c.Name;
        EXPECT_FALSE(page.HasError()) << c.Name << ": " << page.ErrorText();
        // One form grid: every labelled field starts at the same x, the labels in line with the
        // title; the sizes are named by their unit.
        std::set<int> fieldColumns, labelColumns;
        // A buddy is the field a label belongs to, so labels without one are left out. Hidden ones
        // are left out as well, because the layout does not keep their positions up to date.
        for (const QLabel* label : page.findChildren<QLabel*>()) {
            if (!label->buddy() || !Visible(label)) continue;
            labelColumns.insert(label->mapTo(&page, QPoint(0, 0)).x());
            fieldColumns.insert(label->buddy()->mapTo(&page, QPoint(0, 0)).x());
        }
        // The sets drop equal values, so a size of 1 means that all visible fields share one x,
        // and likewise the labels.
        EXPECT_EQ(fieldColumns.size(), 1u) << c.Name;
        ASSERT_EQ(labelColumns.size(), 1u) << c.Name;
        const auto* header = page.findChild<PageHeader*>();
        EXPECT_EQ(header->x() + header->contentsRect().left(), *labelColumns.begin()) << c.Name;
        EXPECT_GE(*labelColumns.begin(), 12) << c.Name;
        EXPECT_TRUE(page.findChildren<QGroupBox*>().empty()) << c.Name;
        if (c.Sizes) {
            const bool vector = c.Mode == ExportPageMode::Pdf || c.Mode == ExportPageMode::Svg;
            EXPECT_EQ(page.SizesBox()->parentWidget()->findChild<QLabel*>()->text().toStdString(),
                      common::Localization::GetString(vector ? "ExportSizesPoints" : "ExportSizes"))
                << c.Name;
        }
        testing::SavePicture(page.grab().toImage(), std::string("export-page-") + c.Name);
    }
    SetKind(ExportPageMode::Images);
    page.WireframeBox()->setChecked(true);
    EXPECT_FALSE(page.StyleBox()->isEnabled());
    EXPECT_DOUBLE_EQ(page.StyleChoiceOpacity(), 0.45);
    EXPECT_TRUE(Visible(page.Group("StyleReplacedNote")));
    page.PointsBox()->setChecked(true);
    EXPECT_FALSE(page.WireframeBox()->isChecked());
}

TEST_F(ExportPageTest, TheRequestNamesEachViewAndSizeInOrder) {
    auto scene = testing::MakeCubes(1);
    Load(scene, "/models/bracket.step");
    ExportPage& page = Page();
    // The page lists the front view at index 2, and the current view stays checked by default, so
    // the request covers two views.
    page.ViewBox(2)->setChecked(true);
    const ExportRequest request = page.Snapshot(scene);
    EXPECT_EQ(request.Names, (std::vector<std::string>{"bracket_Current view_512", "bracket_Current view_1024",
                                                       "bracket_Front_512", "bracket_Front_1024"}));
    ASSERT_EQ(request.Shots.size(), 2u);
    EXPECT_EQ(request.Shots[1].Kind, scene::MeshViewKind::Front);
    EXPECT_EQ(request.Sizes, (std::vector<int>{512, 1024}));
    ASSERT_TRUE(request.Metadata);
    EXPECT_EQ(request.Metadata->Title, "bracket");
    EXPECT_EQ(request.Metadata->Subject, "STEP");
    EXPECT_EQ(product::Settings::Current().Export().GetText("ExportViews"), "Current,Front");
}

TEST_F(ExportPageTest, ValidationNamesTheFirstProblem) {
    Load(testing::MakeCubes(1), "/models/bracket.step");
    ExportPage& page = Page();
    auto text = [](const char* key) { return common::Localization::GetString(key); };
    // With the current view checked by default, a second view makes a pattern without {view} give
    // two files the same name.
    page.PatternBox()->setText("{name}_{size}");
    page.ViewBox(2)->setChecked(true);
    EXPECT_EQ(page.ErrorText(), text("ExportErrorViewToken"));
    page.ViewBox(0)->setChecked(false);
    page.ViewBox(2)->setChecked(false);
    // "abc" holds no size, yet the missing view is reported, since views are checked before sizes.
    page.SizesBox()->setText("abc");
    EXPECT_EQ(page.ErrorText(), text("ExportErrorNoView"));
    page.ViewBox(1)->setChecked(true);
    EXPECT_EQ(page.ErrorText(), text("ExportErrorNoSize"));
    page.SizesBox()->setText("64, 128");
    page.PatternBox()->setText("{name}");
    EXPECT_EQ(page.ErrorText(), text("ExportErrorSizeToken"));
    page.PatternBox()->setText("   ");
    EXPECT_EQ(page.ErrorText(), text("ExportErrorNoPattern"));
    // The pattern is still blank here, so this shows that the folder is checked before it.
    page.FolderBox()->setText("");
    EXPECT_EQ(page.ErrorText(), text("ExportErrorNoFolder"));
    EXPECT_FALSE(page.ExportButton()->isEnabled());
}

TEST_F(ExportPageTest, EachKindKeepsItsOwnPatternAndSizes) {
    Load(testing::MakeCubes(1), "/models/bracket.step");
    auto& store = product::Settings::Current().Export();
    // Stored before the page exists, so the page has to take "300" from the settings when the kind
    // changes.
    store.SetExportSizes(static_cast<int>(ExportPageMode::Pdf), "300");
    ExportPage& page = Page();
    page.SizesBox()->setText("100");
    SetKind(ExportPageMode::Pdf);
    EXPECT_EQ(page.SizesBox()->text(), "300");
    // Leaving a kind must keep its own texts before the boxes are refilled; in the other order
    // "300" would be stored for Images and the "100" lost.
    EXPECT_EQ(store.GetExportSizes(static_cast<int>(ExportPageMode::Images)), "100");
    EXPECT_EQ(store.GetExportSizes(static_cast<int>(ExportPageMode::Pdf)), "300");
    page.PatternBox()->setText("{name}_pdf_{size}");
    SetKind(ExportPageMode::Images);
    EXPECT_EQ(page.SizesBox()->text(), "100");
    EXPECT_EQ(page.PatternBox()->text(), "{name}_{view}_{size}");
    EXPECT_EQ(store.GetExportPattern(static_cast<int>(ExportPageMode::Pdf)), "{name}_pdf_{size}");
}

TEST_F(ExportPageTest, LineWidthSetOnTheDocumentPageIsNotUndone) {
    Load(testing::MakeCubes(1), "/models/bracket.step");
    ExportPage& page = Page();
    page.hide();
    // The document page sets the width while the export page is away.
    product::Settings::Current().SetOutlineWidth(3.5);
    page.show();
    EXPECT_DOUBLE_EQ(page.LineWidthBox()->value(), 3.5);
    // These changes give the page reason to store its options. A box still holding the old width
    // could then write it back over 3.5.
    page.OverwriteBox()->setChecked(false);
    page.StyleBox()->setCurrentIndex(1);
    EXPECT_EQ(product::Settings::Current().OutlineWidth(), 3.5);
}

TEST_F(ExportPageTest, ABurstOfChangesRendersOnePreviewAndLeavingRendersNone) {
    Load(testing::MakeCubes(2), "/models/bracket.step");
    ExportPage& page = Page();
    ASSERT_TRUE(WaitUntil([&] { return page.PreviewsShown() > 0; }, 30s));
    testing::Pump(300ms);
    const int rendered = page.PreviewsRendered();
    // The index runs 0, 1, 2, 0, 1, and the first pass changes nothing because the box already
    // stands at 0. The changes come 15 ms apart and are expected to be gathered into one render.
    for (int i = 0; i < 5; ++i) {
        page.StyleBox()->setCurrentIndex(i % 3);
        testing::Pump(15ms);
    }
    ASSERT_TRUE(WaitUntil([&] { return page.PreviewsRendered() > rendered; }, 30s));
    // The first new render ends the wait above; the extra time would let a second one show up in
    // the count.
    testing::Pump(400ms);
    EXPECT_EQ(page.PreviewsRendered(), rendered + 1);
    EXPECT_FALSE(page.PreviewImage()->pixmap().isNull());
    testing::SavePicture(page.PreviewImage()->pixmap().toImage(), "export-preview");

    page.StyleBox()->setCurrentIndex(1);
    page.hide();
    testing::Pump(500ms);
    EXPECT_EQ(page.PreviewsRendered(), rendered + 1);
}

TEST_F(ExportPageTest, WritesPicturesDrawingsAndEveryModelFormatIntoANewFolder) {
    Load(testing::MakeCubes(2), "/models/bracket.step");
    ExportPage& page = Page();
    page.SizesBox()->setText("64, 96");
    Export();
    const fs::path folder = folder_ / "nested" / "deeper";
    EXPECT_EQ(page.LastOutcome().Written, 2) << page.LastToast();
    for (int size : {64, 96}) {
        QImage picture(
            QString::fromStdString((folder / ("bracket_Current view_" + std::to_string(size) + ".png")).string()));
        ASSERT_FALSE(picture.isNull()) << size;
        EXPECT_EQ(picture.width(), size);
        EXPECT_EQ(picture.height(), size);
        EXPECT_GT(testing::CountNotBackground(picture), 0);
    }
    EXPECT_EQ(page.LastToast(), common::Localization::GetString("ExportSucceededFormat", 2, folder.string()));

    SetKind(ExportPageMode::Pdf);
    page.SizesBox()->setText("200");
    const fs::path pdf = folder / "bracket_Current view_200.pdf";
    // The temporary stream closes at the end of the statement, so the file and its inode are in
    // place before stat.
    std::ofstream(pdf) << "previous";
    struct stat old {};
    ASSERT_EQ(::stat(pdf.c_str(), &old), 0);
    Export();
    EXPECT_EQ(ReadAll(pdf).substr(0, 5), "%PDF-");
    // Written beside and renamed over the old file, never emptied in place.
    struct stat now {};
    ASSERT_EQ(::stat(pdf.c_str(), &now), 0);
    // A renamed file brings its own inode, while truncating and rewriting would keep the old
    // number. Both files exist at the moment of the rename, so the new one cannot have reused the
    // number.
    EXPECT_NE(now.st_ino, old.st_ino);
    SetKind(ExportPageMode::Svg);
    page.SizesBox()->setText("200");
    Export();
    EXPECT_NE(ReadAll(folder / "bracket_Current view_200.svg").find("<svg"), std::string::npos);

    SetKind(ExportPageMode::Model);
    page.BinaryBox()->setChecked(false);
    for (int i = 0; i < page.ModelFormatBox()->count(); ++i) {
        page.ModelFormatBox()->setCurrentIndex(i);
        const std::string extension = page.Extension();
        Export();
        EXPECT_EQ(page.LastOutcome().Written, 1) << extension << ": " << page.LastToast();
        EXPECT_GT(fs::file_size(folder / ("bracket" + extension)), 0u) << extension;
        if (extension == ".gltf") {
            // A .gltf file keeps its geometry in a separate bracket.bin. It counts as a companion,
            // so Written stays 1, and the toast has to name it.
            EXPECT_EQ(page.LastOutcome().Companions, "bracket.bin");
            EXPECT_NE(page.LastToast().find("bracket.bin"), std::string::npos) << page.LastToast();
        }
    }
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    // Companion files are registered like the main file, and so is the folder, while a path that
    // was not exported stays unknown.
    EXPECT_TRUE(ExportedPaths::Contains((folder / "bracket.bin").string()));
    EXPECT_TRUE(ExportedPaths::Contains(folder.string()));
    EXPECT_FALSE(ExportedPaths::Contains("/etc/passwd"));
}

// "Include document information" puts the document's fields into the PNG as text chunks.
TEST_F(ExportPageTest, APictureCarriesTheDocumentInformationWhenAskedTo) {
    Load(testing::MakeCubes(1), "/models/bracket.step");
    ExportPage& page = Page();
    page.SizesBox()->setText("48");
    const QString path =
        QString::fromStdString((folder_ / "nested" / "deeper" / "bracket_Current view_48.png").string());
    // Both passes write the same path, with overwriting on by default. True comes first so that
    // the second pass has to replace a picture that carries the texts.
    for (const bool include : {true, false}) {
        SCOPED_TRACE(include);
        page.MetadataBox()->setChecked(include);
        Export();
        ASSERT_EQ(page.LastOutcome().Written, 1) << page.LastToast();
        const QImage picture(path);
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.text("Title").toStdString(), include ? "bracket" : "");
        EXPECT_EQ(picture.text("Description").toStdString(), include ? "STEP" : "");
        EXPECT_EQ(picture.text("Software").isEmpty(), !include);
        EXPECT_EQ(picture.text("Creation Time").isEmpty(), !include);
    }
}

TEST_F(ExportPageTest, ExactStepAndIgesFromTheSourceFile) {
    // With an empty loader the state reads the sample file itself. The exact faces come from that
    // file; the triangle scenes of the other tests could not supply them.
    State().SetLoader({});
    State().SetDocumentParsingName(std::string(TESSALY_SAMPLE_STEP));
    ASSERT_TRUE(WaitUntil([] { return !State().IsLoading() && State().Document(); }, 60s));
    ExportPage& page = Page();
    SetKind(ExportPageMode::Model);
    const fs::path folder = folder_ / "nested" / "deeper";
    const std::string base = fs::path(TESSALY_SAMPLE_STEP).stem().string();
    page.ModelFormatBox()->setCurrentIndex(0);
    Export();
    const std::string step = ReadAll(folder / (base + ".step"));
    EXPECT_NE(step.find("ADVANCED_FACE"), std::string::npos);
    page.ModelFormatBox()->setCurrentIndex(1);
    Export();
    const std::string iges = ReadAll(folder / (base + page.Extension()));
    // Trimmed surfaces (entity 144) carry the exact faces.
    EXPECT_NE(iges.find("     144"), std::string::npos);
}

TEST_F(ExportPageTest, VectorNoteSaysHowDrawingsAreWritten) {
    auto scene = testing::MakeCubes(2);
    Load(scene, "/models/bracket.step");
    auto& store = product::Settings::Current().Export();
    // A limit of 5 lies below the scene's 24 triangles, twelve for each of two cubes, so the limit
    // note must appear and name 24. It is stored before the page is built.
    store.SetValue(std::int32_t{5}, "ExportVectorTriangles");
    ExportPage& page = Page();
    SetKind(ExportPageMode::Pdf);
    auto text = [](const char* key) { return common::Localization::GetString(key); };
    EXPECT_EQ(page.VectorText(), common::Localization::GetString("ExportVectorLimitFormat", std::int64_t{24}));
    page.VectorContentBox()->setCurrentIndex(1);
    EXPECT_EQ(page.VectorText(), text("ExportVectorAsShapes"));
    page.VectorContentBox()->setCurrentIndex(2);
    EXPECT_EQ(page.VectorText(), text("ExportVectorAsPicture"));
    EXPECT_FALSE(Visible(page.Group("VectorLimitPanel")));

    // A see-through current view makes shapes impossible.
    auto snapshot = std::make_shared<MeshViewSnapshot>();
    snapshot->Scene = scene;
    snapshot->Camera = std::make_shared<scene::Mesh3DCamera>(scene::Mesh3DCamera::ForScene(scene.get()));
    snapshot->Transparency = 0.5f;
    State().ViewSnapshotProvider = [snapshot] { return snapshot; };
    // Back at the first choice, which gave the limit note before; the see-through note now takes
    // precedence over it.
    page.VectorContentBox()->setCurrentIndex(0);
    EXPECT_EQ(page.VectorText(), text("ExportVectorSeeThrough"));
    const auto* model = page.VectorContentBox()->model();
    // Row 1 is the shapes entry. It stays in the list but cannot be picked.
    EXPECT_FALSE(model->flags(model->index(1, 0)) & Qt::ItemIsEnabled);
    // The provider sits in the shared app state and TearDown does not clear it. Keep ASSERT checks
    // out of the lines above, as an early return would leave it set for the next test.
    State().ViewSnapshotProvider = nullptr;
}

TEST_F(ExportPageTest, DxfDrawingsOneFileOrOneFilePerObject) {
    auto scene = std::make_shared<scene::MeshScene>();
    scene->Add(scene::MeshNode("lid", render::testing::MakeCube({0, 0, 0}, 1), 1, false));
    scene->Add(scene::MeshNode("lid", render::testing::MakeCube({3, 0, 0}, 1), 2, false));
    scene->Add(scene::MeshNode("", render::testing::MakeCube({6, 0, 0}, 1), 3, false));
    scene->UpdateStatistics();
    Load(scene, "/models/bracket.step");
    ExportPage& page = Page();
    SetKind(ExportPageMode::Dxf);
    const fs::path folder = folder_ / "nested" / "deeper";
    Export();
    EXPECT_EQ(page.LastOutcome().Written, 1) << page.LastToast();
    EXPECT_NE(ReadAll(folder / "bracket.dxf").find("SECTION"), std::string::npos);
    SetKind(ExportPageMode::Dwg);
    Export();
    EXPECT_EQ(page.LastOutcome().Written, 1) << page.LastToast();
    EXPECT_EQ(ReadAll(folder / "bracket.dwg").substr(0, 4), "AC10");
    SetKind(ExportPageMode::Dxf);

    // Objects of one name get their own files; unnamed ones are numbered by their place.
    page.CadSeparateBox()->setChecked(true);
    page.OverwriteBox()->setChecked(false);
    Export();
    EXPECT_EQ(page.LastOutcome().Written, 3) << page.LastToast();
    // The second lid gets "_2" as a repeat. "bracket_2.dxf" is the unnamed third object, whose
    // place counted from 0 is 2. None of them equals the earlier bracket.dxf, so nothing is
    // skipped in this run.
    for (const char* name : {"bracket_lid.dxf", "bracket_lid_2.dxf", "bracket_2.dxf"})
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    // Existing object files are left alone while overwriting is off.
    Export();
    EXPECT_EQ(page.LastOutcome().Written, 0);
    EXPECT_EQ(page.LastOutcome().Skipped, 3);
    EXPECT_EQ(page.LastToast(), common::Localization::GetString("ExportNothingWritten"));
}

TEST_F(ExportPageTest, ASecondRunWithOverwriteOffWritesNothingAndSaysSo) {
    Load(testing::MakeCubes(1), "/models/bracket.step");
    ExportPage& page = Page();
    page.SizesBox()->setText("32, 48");
    page.OverwriteBox()->setChecked(false);
    Export();
    EXPECT_EQ(page.LastOutcome().Written, 2);
    Export();
    EXPECT_EQ(page.LastOutcome().Written, 0);
    EXPECT_EQ(page.LastOutcome().Skipped, 2);
    EXPECT_EQ(page.LastToast(), common::Localization::GetString("ExportNothingWritten"));
    // 32 exists from the first run and 64 is new, so one file is written and one skipped.
    page.SizesBox()->setText("32, 64");
    Export();
    // One file is said in the singular.
    EXPECT_EQ(page.LastToast(), "1 file written. Skipped because they already exist: 1.");
}

TEST_F(ExportPageTest, AnUnwritableFolderShowsTheErrorAndAWarning) {
    Load(testing::MakeCubes(1), "/models/bracket.step");
    fs::create_directories(folder_);
    // A plain file in the middle of the path stops folder creation for every user, where missing
    // permissions would not stop root.
    std::ofstream(folder_ / "plain-file") << "x";
    ExportPage& page = Page();
    page.FolderBox()->setText(QString::fromStdString((folder_ / "plain-file" / "sub").string()));
    Export();
    EXPECT_TRUE(page.HasError());
    EXPECT_FALSE(page.BusyPanel()->isVisibleTo(&page));
    EXPECT_EQ(page.LastToast(), common::Localization::GetString("ExportFailedFormat", page.ErrorText()));
    const auto toasts = page.Toasts().Service().Active();
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back()->Title().toStdString(), common::Localization::GetString("Warning"));
}

TEST_F(ExportPageTest, TheCommandIsOffWhileAnExportRuns) {
    Load(testing::MakeCubes(1), "/models/bracket.step");
    ExportPage& page = Page();
    page.SizesBox()->setText("32");
    const int before = page.ExportsFinished();
    // Calls OnExport directly, as the Export helper would return only after the state to be
    // checked here has passed.
    page.OnExport();
    EXPECT_TRUE(page.IsExporting());
    EXPECT_FALSE(page.ExportButton()->isEnabled());
    EXPECT_TRUE(page.BusyPanel()->isVisibleTo(&page));
    // A second start during the run must be ignored, not queued: the pause below leaves time for a
    // queued one to finish, and the counter may rise by just one.
    page.OnExport();
    ASSERT_TRUE(WaitUntil([&] { return !page.IsExporting(); }, 60s));
    testing::Pump(300ms);
    EXPECT_EQ(page.ExportsFinished(), before + 1);
    EXPECT_TRUE(page.ExportButton()->isEnabled());
}

TEST_F(ExportPageTest, ANameOfNothingFallsBackToTheDefaultName) {
    Load(testing::MakeCubes(1), "/models/bracket.step");
    ExportPage& page = Page();
    // Just separators: once they are trimmed the name is empty, and the default pattern takes
    // over. Without that the file would be called ".png".
    page.PatternBox()->setText("_-_");
    page.SizesBox()->setText("32");
    Export();
    const fs::path folder = folder_ / "nested" / "deeper";
    EXPECT_FALSE(fs::exists(folder / ".png"));
    EXPECT_TRUE(fs::exists(folder / "bracket_Current view_32.png"));
}

}  // namespace
}  // namespace tessaly::app
