#pragma once
// The document page: a header with the file's name, the interactive 3D view bound to the current
// document, a toolbar of view commands with the show, outline, up-direction and background menus,
// the loading panel, the empty state, the error, notice and problem bars, and the problems and
// properties dialogs. It holds no model of its own: it follows Mesh3DAppState::Current(); display
// choices that outlive it are settings.
#include <QWidget>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/Controls/MeshView3D.h"
#include "app/Controls/PropertyListView.h"
#include "common/NotifyPropertyChanged.h"
#include "scene/presentation/Mesh3DCamera.h"
#include "scene/render/Mesh3DRenderer.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tessaly::app {

class FlowLayout;
class MeshView3D;
class NumberBox;

class DocumentPage : public QWidget {
public:
    static constexpr std::array<float, 8> ZoomPresets{0.25f, 0.5f, 0.75f, 1, 1.5f, 2, 3, 4};

    explicit DocumentPage(QWidget* parent = nullptr);
    ~DocumentPage() override;

    MeshView3D* View() const { return view_; }
    // The error or empty-state text shown instead of a model; empty while a model shows alone.
    QString MessageText() const;
    const std::string& Title() const { return title_; }
    // The document's path, or empty.
    static std::string ParsingName();
    // "{0:0} %" of factor x 100 in the current culture.
    static std::string Percent(float factor);

    // Rows of the two dialogs (the commands show them).
    static std::vector<PropertyRow> ProblemRows();
    // The distinct colours of the model's faces and vertices (as 8-bit RGBA).
    static std::int64_t ColorCount(const scene::MeshScene& scene);
    static std::vector<PropertyRow> PropertyRows();
    // A file's creation stamp (ISO 8601, also cut short after the date, or IGES's
    // YYYYMMDD.HHNNSS) as the culture writes a date, with the time when the stamp has one;
    // other texts as they stand.
    static std::string CreatedText(const std::string& text);

    // Commands.
    void OnOpen();
    void OnClose();
    void OnShowProblems();
    void OnProperties();
    void OnResetView();
    void OnFitMode(scene::MeshFitMode mode);
    void OnZoomSelected(int index);
    // Enter or leaving the zoom box after typing: a percentage in the culture's form or a plain
    // number ("250", "250 %", "62,5 %") zooms the view.
    void OnZoomTyped();
    // The zoom factor a typed percentage stands for; none for text that is no positive number.
    static std::optional<float> ParseZoom(const QString& text);
    void ZoomBy(float factor);
    void OnHomeKey();
    void OnFourViews(bool checked);
    void OnOutlineStyle(const QString& tag);
    void OnWireframe(bool checked);
    void OnPoints(bool checked);
    void OnGrid(bool checked);
    void OnPartColors(int value, bool checked);
    void OnOrientationCube(bool checked);
    void OnShowSetting(const std::string& key, bool checked);
    void OnUpDirection(const QString& tag);
    void OnColorChanged(const QColor& colour);
    void OnTransparentColor();
    // The colour the background chooser opens on: the one the view draws.
    QColor BackgroundChoice() const;
    void OnShowKey(char key);
    void SyncToolbar();

    // Shows a view of the model, with the toolbar following it.
    void ApplyViewState(const MeshViewState& state);
    // Shows the view once the document of this path is shown (at once when it already is);
    // dropped when another document opens first.
    void RestoreViewOnLoad(const std::string& path, const MeshViewState& state);

    // Controls the tests look at.
    QAction* ShowItem(const std::string& key) const;
    QAction* UpItem(const std::string& tag) const;
    QAction* StyleItem(const std::string& tag) const;
    QAction* FitItem(scene::MeshFitMode mode) const;
    QAction* ShowcaseItem() const { return showcase_; }
    QComboBox* ZoomBox() const { return zoom_; }
    QWidget* LoadingPanel() const { return loadingPanel_; }
    QProgressBar* LoadingBar() const { return progress_; }
    QLabel* LoadingText() const { return loadingText_; }
    QWidget* NoticeBar() const { return noticeBar_; }
    QWidget* PartialProblemsBar() const { return partialBar_; }
    QLabel* ErrorText() const { return errorText_; }
    QPushButton* ProblemsLink() const { return problemsLink_; }
    QWidget* DocumentArea() const { return documentArea_; }
    QWidget* EmptyState() const { return emptyState_; }
    QToolButton* ShowMenuButton() const { return showButton_; }
    // The bar that holds the commands (buttons, the zoom box and the menu buttons).
    QWidget* Toolbar() const { return toolbar_; }
    QAction* CloseItem() const { return close_; }
    QAction* PropertiesItem() const { return properties_; }
    QAction* ResetViewItem() const { return resetView_; }
    QAction* FourViewsItem() const { return fourViews_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The page's parts top to bottom, and its keys.
    void BuildHeader(QVBoxLayout* outer);
    void BuildEmptyState();
    void BuildDocumentArea();
    void AddNoticeBars(QVBoxLayout* area);
    void AddErrorText(QVBoxLayout* area);
    void AddLoadingPanel();
    void PlaceLoadingPanel();
    void BindKeys();
    // The toolbar's groups left to right, and a command button of it.
    void BuildToolbar(QWidget* bar);
    QAction* AddCommand(FlowLayout* tools, const char* textKey);
    QAction* AddCommand(FlowLayout* tools, const char* textKey, void (DocumentPage::*run)());
    void AddFileCommands(FlowLayout* tools);
    void AddViewCommands(FlowLayout* tools);
    void AddShowMenu(FlowLayout* tools);
    void AddOutlineMenu(FlowLayout* tools);
    QWidget* BuildOutlinePanel(QMenu* menu);
    void BindOutlinePanel();
    void AddUpMenu(FlowLayout* tools);
    void AddBackgroundButton(FlowLayout* tools);
    void OnPageLoaded();
    void OnAppStateChanged(const std::string& name);
    void Refresh(const std::string& name);
    void UpdateTitle();
    void ApplySettings();
    void LoadOutlineColor();
    void LoadOutlineWidth();
    void SetTitle(std::string title);

    std::string title_;
    // The fit last chosen.
    scene::MeshFitMode fitMode_ = scene::MeshFitMode::Both;
    std::optional<render::MeshDrawingStyle> chosenStyle_;
    bool syncing_ = false;
    bool loaded_ = false;

    QLabel* header_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QLabel* emptyText_ = nullptr;
    QWidget* documentArea_ = nullptr;
    QWidget* loadingPanel_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* loadingText_ = nullptr;
    QWidget* noticeBar_ = nullptr;
    QLabel* noticeText_ = nullptr;
    QWidget* partialBar_ = nullptr;
    QLabel* errorText_ = nullptr;
    QPushButton* problemsLink_ = nullptr;
    MeshView3D* view_ = nullptr;

    QWidget* toolbar_ = nullptr;
    QAction* close_ = nullptr;
    QAction* properties_ = nullptr;
    QAction* resetView_ = nullptr;
    std::array<QAction*, 3> fit_{};
    QAction* fourViews_ = nullptr;
    QComboBox* zoom_ = nullptr;
    QToolButton* showButton_ = nullptr;
    QToolButton* outlineButton_ = nullptr;
    QToolButton* upButton_ = nullptr;
    std::vector<std::pair<std::string, QAction*>> showItems_;
    QAction* showcase_ = nullptr;
    std::vector<std::pair<std::string, QAction*>> styleItems_;
    std::vector<std::pair<std::string, QAction*>> upItems_;
    QCheckBox* outlineWeighting_ = nullptr;
    QCheckBox* autoOutlineColor_ = nullptr;
    QPushButton* outlineColor_ = nullptr;
    QColor outlineColorValue_;
    QCheckBox* autoOutlineWidth_ = nullptr;
    NumberBox* outlineWidth_ = nullptr;

    struct PendingView {
        std::string Path;
        MeshViewState State;
    };
    std::optional<PendingView> pendingView_;

    common::NotifyPropertyChanged::Token stateToken_ = 0;
    int viewChangedToken_ = 0;
    int showcaseToken_ = 0;
};

}  // namespace tessaly::app
