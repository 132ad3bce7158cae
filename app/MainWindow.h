#pragma once
// The application's one top-level window: a navigation list (home, document, export, recent
// files, settings) beside a stack of pages; opens models from the open dialog, drops and
// activations; keeps its position between runs; shows the document page once a load begins.
#include <QMainWindow>
#include <QStringList>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/Utilities/Activation.h"
#include "app/Utilities/PreviewDefaultsNavigator.h"
#include "common/NotifyPropertyChanged.h"

class QLabel;
class QListWidget;
class QToolButton;
class QStackedWidget;

namespace tessaly::app {

class HomePage;
class DocumentPage;
class SettingsPage;

class MainWindow : public QMainWindow {
public:
    enum class Page : int { Home = 0, Document = 1, Export = 2, RecentFiles = 3, Settings = 4 };

    // ignoreSavedPosition: the "drp" switch or Shift and Ctrl held at start.
    explicit MainWindow(bool ignoreSavedPosition = false);
    ~MainWindow() override;

    // The one main window, null while there is none.
    static MainWindow* Instance();

    // Brings the window forward (unless headless) and carries out the activation.
    void Activate(const AppActivationMode& mode);
    // A blank path asks for a file first; showDocument shows the document page once the load starts.
    void OpenModelFile(const std::optional<std::string>& path, bool showDocument);
    void ShowWhenLoading(const std::optional<std::string>& path);

    void SelectPage(Page page);
    Page CurrentPage() const;
    QWidget* PageWidget(Page page) const;
    QListWidget* Navigation() const { return navigation_; }
    // The bar above the pages: back, the navigation pane's toggle and the title.
    QToolButton* BackButton() const { return back_; }
    QToolButton* PaneToggleButton() const { return paneToggle_; }
    QLabel* TitleText() const { return titleText_; }
    // Back goes to the page shown before; the back button shows exactly while there is one.
    bool CanGoBack() const { return !backStack_.empty(); }
    void OnTitleBarBackRequested();
    void OnTitleBarPaneToggleRequested();
    bool IsPaneOpen() const;
    // Replaces the page that holds the widget with a new one of its kind, shown at once; false
    // when the widget is on none of this window's pages.
    bool ReloadPage(QWidget* element);

    // The arguments that bring the open document and its view back in a new process (the
    // language restart): its path, and the view as the "view" switch while a model shows.
    std::vector<std::string> RestartArguments() const;

    // "<name> (<patterns>)|<patterns>" for all model files, each reader, and all files.
    static std::vector<std::string> OpenFileTypes();
    // Each extension with "*" in front, joined by ";".
    static std::string Patterns(const std::vector<std::string>& extensions);
    // The dialog's form of OpenFileTypes: "<name> (<pattern> <pattern>)".
    static QStringList OpenDialogFilters();

    // The open dialog; replaced by tests. Returns the chosen path or none.
    using FileChooser = std::function<std::optional<std::string>(QWidget* parent, const QStringList& filters,
                                                                 const QString& defaultSuffix)>;
    static void SetFileChooser(FileChooser chooser);

    // A drop on the window: copy or link of local files opens the first one.
    void HandleDrop(QDropEvent* event);
    // Accepted drop actions: copy or link, never move.
    static std::optional<Qt::DropAction> AcceptedDropAction(Qt::DropActions possible, Qt::DropAction proposed);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void SetInitialPosition(bool ignoreSavedPosition);
    void OnRootLoaded();
    void OnPaneSelectionChanged();
    void OnAppStateChanged(const std::string& name);
    void ApplyPreviewDefaults(const AppActivationMode& mode);
    QWidget* MakePage(Page page);
    // Shows a page; `remember` keeps the page it replaces for going back.
    void Navigate(int index, bool remember);
    void OnFrameNavigated();
    void RebuildPage(Page page);
    void RefreshTitle();

    QListWidget* navigation_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QToolButton* back_ = nullptr;
    QToolButton* paneToggle_ = nullptr;
    QLabel* titleText_ = nullptr;
    std::vector<Page> backStack_;
    bool navigated_ = false;
    std::array<QWidget*, 5> pages_{};
    bool showDocumentWhenLoading_ = false;
    bool loaded_ = false;
    PreviewDefaultsNavigator previewDefaults_;
    common::NotifyPropertyChanged::Token stateToken_ = 0;
};

}  // namespace tessaly::app
