/*
 * Builds the main window from a title bar, a navigation list and a stack of pages, and handles
 * opening files and moving between pages. A page change runs from the list's row through
 * OnPaneSelectionChanged to Navigate, which records the way back, and on to OnFrameNavigated,
 * which brings the list and back button into line. Files from the dialog, a drop or an activation
 * end up as the document path in the shared Mesh3DAppState. The window listens to that state to
 * refresh its title, turn to the document page when loading starts and correct the history when
 * loading fails.
 */
#include "app/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>
#include <QListWidget>
#include <QMimeData>
#include <QShortcut>
#include <QStackedWidget>
#include <QUrl>

#include "app/Pages/DocumentPage.h"
#include "app/Pages/ExportPage.h"
#include "app/Pages/HomePage.h"
#include "app/Pages/Mesh3DAppHost.h"
#include "app/Pages/Mesh3DAppState.h"
#include "app/Pages/RecentFilesPage.h"
#include "app/Pages/SettingsPage.h"
#include "app/Utilities/GuardedSlot.h"
#include "app/Utilities/ThemeExtensions.h"
#include "app/Utilities/WindowUtilities.h"
#include "common/Diagnostics.h"
#include "common/History.h"
#include "common/Localization.h"
#include "common/Utf8.h"
#include "product/BrepFormats.h"
#include "product/Settings.h"

namespace tessaly::app {

namespace {

// Set at the end of the constructor and cleared by the destructor, so it is null while no window
// is fully built.
MainWindow* TheInstance = nullptr;

GuardedSlot<MainWindow::FileChooser>& Chooser() {
    static GuardedSlot<MainWindow::FileChooser> chooser;
    return chooser;
}

// Blocks until the dialog closes. Cancelling and an empty selection both give no value, so callers
// have one case to handle.
std::optional<std::string> AskForFile(QWidget* parent, const QStringList& filters, const QString& defaultSuffix) {
    QFileDialog dialog(parent, QString::fromStdString(common::Localization::GetString("OpenDialogTitle")));
    dialog.setObjectName("OpenModelDialog");
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(defaultSuffix);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.front().isEmpty()) return std::nullopt;
    return files.front().toStdString();
}

constexpr const char* NavigationStyle =
    "QListWidget#Navigation { padding-top: 10px; } QListWidget#Navigation::item { padding: 9px 16px; }";

// The list row, the Page value and the index in the stack are the same number, so this order must
// follow Page; otherwise an entry would open another page.
constexpr const char* NavKeys[] = {"NavHome", "NavDocument", "NavExport", "NavRecentFiles", "NavSettings"};

}  // namespace

MainWindow* MainWindow::Instance() {
    return TheInstance;
}

void MainWindow::SetFileChooser(FileChooser chooser) {
    Chooser().Set(std::move(chooser));
}

// The four callbacks let previewDefaults_ ask whether the window has been shown and is on
// Settings, and select or rebuild that page, with the answer taken when it calls.
MainWindow::MainWindow(bool ignoreSavedPosition)
    : previewDefaults_({[this] { return loaded_; }, [this] { return CurrentPage() == Page::Settings; },
                        [this] { SelectPage(Page::Settings); }, [this] { RebuildPage(Page::Settings); }}) {
    setObjectName("MainWindow");
    setAcceptDrops(true);
    auto* root = new QWidget(this);
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* titleBar = new QWidget(root);
    titleBar->setObjectName("TitleBar");
    auto* titleLayout = new QHBoxLayout(titleBar);
    titleLayout->setContentsMargins(6, 4, 12, 4);
    titleLayout->setSpacing(4);
    back_ = new QToolButton(titleBar);
    back_->setObjectName("TitleBarBack");
    back_->setText(QString::fromUtf8("\u2190"));
    back_->setToolTip(QString::fromStdString(common::Localization::GetString("NavBack")));
    back_->setAutoRaise(true);
    paneToggle_ = new QToolButton(titleBar);
    paneToggle_->setObjectName("TitleBarPaneToggle");
    paneToggle_->setText(QString::fromUtf8("\u2630"));
    paneToggle_->setToolTip(QString::fromStdString(common::Localization::GetString("NavTogglePane")));
    paneToggle_->setAutoRaise(true);
    titleText_ = new QLabel(titleBar);
    titleText_->setObjectName("TitleBarTitle");
    titleLayout->addWidget(back_);
    titleLayout->addWidget(paneToggle_);
    titleLayout->addWidget(titleText_, 1);
    column->addWidget(titleBar);
    auto* layout = new QHBoxLayout();
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    column->addLayout(layout, 1);
    navigation_ = new QListWidget(root);
    navigation_->setObjectName("Navigation");
    navigation_->setFixedWidth(200);
    navigation_->setFrameShape(QFrame::NoFrame);
    navigation_->setStyleSheet(NavigationStyle);
    for (const char* key : NavKeys) navigation_->addItem(QString::fromStdString(common::Localization::GetString(key)));
    stack_ = new QStackedWidget(root);
    stack_->setObjectName("Pages");
    // The stack must exist by now, since MakePage gives it to each page as parent.
    for (std::size_t i = 0; i < pages_.size(); ++i) pages_[i] = MakePage(static_cast<Page>(i));
    for (QWidget* page : pages_) stack_->addWidget(page);
    layout->addWidget(navigation_);
    layout->addWidget(stack_, 1);
    setCentralWidget(root);

    SetInitialPosition(ignoreSavedPosition);
    ThemeExtensions::ApplyTheme(this);

    QObject::connect(navigation_, &QListWidget::currentRowChanged, this, [this] { OnPaneSelectionChanged(); });
    QObject::connect(back_, &QToolButton::clicked, this, [this] { OnTitleBarBackRequested(); });
    QObject::connect(paneToggle_, &QToolButton::clicked, this, [this] { OnTitleBarPaneToggleRequested(); });
    back_->setVisible(false);
    auto* open = new QShortcut(QKeySequence::Open, this);
    QObject::connect(open, &QShortcut::activated, this, [this] { OpenModelFile(std::nullopt, true); });
    stateToken_ = Mesh3DAppState::Current().AddPropertyChanged(
        [this](common::NotifyPropertyChanged&, const std::string& name) { OnAppStateChanged(name); });
    // The listener reports only later changes, so the title already in the state is fetched once
    // here.
    RefreshTitle();
    TheInstance = this;
}

MainWindow::~MainWindow() {
    // The state is shared and does not belong to the window; a listener left behind would call
    // into a destroyed object.
    Mesh3DAppState::Current().RemovePropertyChanged(stateToken_);
    // An older window that goes after a newer one was built must not clear the newer one's entry.
    if (TheInstance == this) TheInstance = nullptr;
}

void MainWindow::SetInitialPosition(bool ignoreSavedPosition) {
    // Asks for the keys held right now, since no key event may have reached the application yet.
    // Shift and Ctrl together skip the stored position.
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    const bool ignore = ignoreSavedPosition || ((held & Qt::ShiftModifier) && (held & Qt::ControlModifier));
    if (!ignore) {
        const common::WindowPosition stored = product::Settings::Current().MainPosition();
        // A width or height of zero counts as nothing stored. When that is so, or Restore fails,
        // the window is centred at its default size.
        if (stored.DipsWidth > 0 && stored.DipsHeight > 0 && WindowUtilities::Restore(this, stored)) return;
    }
    WindowUtilities::CenterOnMonitor(this, WindowUtilities::DefaultWidth, WindowUtilities::DefaultHeight,
                                     WindowUtilities::MonitorUnderCursor());
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Qt sends a show event each time the window is shown again, but the start page is chosen only
    // once. The flag is set first so that previewDefaults_ already sees the window as loaded.
    if (!loaded_) {
        loaded_ = true;
        OnRootLoaded();
    }
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // A style sheet keeps the colours it was set with: set again, it takes the new theme's.
    if (event->type() == QEvent::PaletteChange && navigation_ != nullptr) {
        navigation_->setStyleSheet(QString());
        navigation_->setStyleSheet(NavigationStyle);
    }
    if (event->type() == QEvent::WindowStateChange) {
        WindowUtilities::SetMinSize(this, WindowUtilities::MinimumWidth, WindowUtilities::MinimumHeight);
    }
}

void MainWindow::OnRootLoaded() {
    WindowUtilities::SetMinSize(this, WindowUtilities::MinimumWidth, WindowUtilities::MinimumHeight);
    // Pending settings come before the start page. Home is chosen only without a document path, so
    // a document set earlier is not covered by it.
    if (previewDefaults_.ShowPendingSettings()) return;
    if (!Mesh3DAppState::Current().DocumentParsingName()) SelectPage(Page::Home);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    product::Settings& settings = product::Settings::Current();
    if (auto position = WindowUtilities::GetPosition(this); position && *position != settings.MainPosition()) {
        settings.SetMainPosition(*position);
    }
    // A failed save is only traced: the window still closes, and no standard exception escapes
    // into Qt's event handling.
    try {
        settings.Serialize(false, 0);
    } catch (const std::exception& e) {
        TESSALY_TRACE_ERROR(std::string("Cannot save the settings: ") + e.what());
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::SelectPage(Page page) {
    const int row = static_cast<int>(page);
    // Qt signals currentRowChanged only for a real change, so for a row that is already current
    // the handler is called directly.
    if (navigation_->currentRow() != row)
        navigation_->setCurrentRow(row);  // navigates through the handler
    else
        OnPaneSelectionChanged();
}

MainWindow::Page MainWindow::CurrentPage() const {
    return static_cast<Page>(stack_->currentIndex());
}

QWidget* MainWindow::PageWidget(Page page) const {
    return pages_[static_cast<std::size_t>(page)];
}

void MainWindow::OnPaneSelectionChanged() {
    const int row = navigation_->currentRow();
    // The row is -1 while the list has no current item.
    if (row < 0 || row >= static_cast<int>(pages_.size())) return;
    // Selecting the page already shown does not navigate again.
    if (stack_->currentIndex() != row || !navigated_) Navigate(row, true);
}

void MainWindow::Navigate(int index, bool remember) {
    const int current = stack_->currentIndex();
    // Going back passes remember as false; otherwise the page being left would be pushed and Back
    // would swap between two pages for ever. Home to Settings pushes Home; Back pops it, and the
    // empty stack hides the button.
    if (remember && navigated_ && current >= 0 && current != index) backStack_.push_back(static_cast<Page>(current));
    // Qt makes the first page added current, so the stack reports index 0 before anything was
    // chosen. This flag lets the first selection of that page still count as a navigation.
    navigated_ = true;
    stack_->setCurrentIndex(index);
    OnFrameNavigated();
}

void MainWindow::OnFrameNavigated() {
    // The selection follows the page shown, also after going back.
    const int index = stack_->currentIndex();
    // Setting the row calls OnPaneSelectionChanged again. It stops there because the stack already
    // shows that row and navigated_ is set, which is why both are done before this method runs.
    if (navigation_->currentRow() != index) navigation_->setCurrentRow(index);
    back_->setVisible(CanGoBack());
}

void MainWindow::OnTitleBarBackRequested() {
    if (backStack_.empty()) return;
    const Page previous = backStack_.back();
    backStack_.pop_back();
    Navigate(static_cast<int>(previous), false);
}

void MainWindow::OnTitleBarPaneToggleRequested() {
    navigation_->setVisible(!navigation_->isVisible());
}

// Reads the pane's own hidden flag rather than isVisible, so the pane counts as open even while
// the window itself is not shown.
bool MainWindow::IsPaneOpen() const {
    return !navigation_->isHidden();
}

void MainWindow::RefreshTitle() {
    const QString title = QString::fromStdString(Mesh3DAppState::Current().Title());
    setWindowTitle(title);
    titleText_->setText(title);
}

// An empty name refreshes the title as well, but only IsLoading goes on to the page and history
// steps.
void MainWindow::OnAppStateChanged(const std::string& name) {
    if (name.empty() || name == "Title") RefreshTitle();
    if (name != "IsLoading") return;
    const Mesh3DAppState& state = Mesh3DAppState::Current();
    if (state.IsLoading() && showDocumentWhenLoading_) {
        // Cleared before the page is selected, so one request turns the page once and later loads
        // leave the user where they are.
        showDocumentWhenLoading_ = false;
        SelectPage(Page::Document);
    }
    // A file that could not be shown leaves the recent files it was put in when it was opened.
    if (!state.IsLoading() && state.DocumentError() && state.DocumentParsingName())
        common::History::Current().RemoveEntry(*state.DocumentParsingName());
}

// Call this before setting the path in the state. A path that is already current is shown at once
// instead of waiting for a load; after the change the two would always match and that test would
// say nothing.
void MainWindow::ShowWhenLoading(const std::optional<std::string>& path) {
    if (Mesh3DAppState::Current().DocumentParsingName() == path) {
        SelectPage(Page::Document);
    } else {
        showDocumentWhenLoading_ = true;
    }
}

void MainWindow::Activate(const AppActivationMode& mode) {
    if (!mode.IsHeadless) {
        // Removes only the minimized bit, so a maximized window comes back maximized.
        if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
        activateWindow();
    } else if (!isVisible()) {
        // A headless activation shows the window without taking the focus. The attribute is reset
        // afterwards so that later shows activate as usual.
        setAttribute(Qt::WA_ShowWithoutActivating);
        show();
        setAttribute(Qt::WA_ShowWithoutActivating, false);
    }
    raise();
    if (mode.ParsingName) {
        ShowWhenLoading(mode.ParsingName);
        // A view handed over by a restart is shown once the document is.
        if (const auto view = mode.CommandLine ? mode.CommandLine->GetNullifiedValue("view") : std::nullopt)
            static_cast<DocumentPage*>(PageWidget(Page::Document))
                ->RestoreViewOnLoad(*mode.ParsingName, MeshViewState::FromText(*view));
        // Set after the page request and the view, because the change can start the very load that
        // both are waiting for.
        Mesh3DAppState::Current().SetDocumentParsingName(mode.ParsingName);
        common::History::Current().AddEntry(common::HistoryEntry(mode.ParsingName));
    }
    ApplyPreviewDefaults(mode);
}

void MainWindow::ApplyPreviewDefaults(const AppActivationMode& mode) {
    auto host = Mesh3DAppHost::Current();
    if (!host) return;
    previewDefaults_.Apply(
        &mode, [&host](const common::CommandLine* commandLine) { return host->ApplyPreviewDefaults(commandLine); });
}

QWidget* MainWindow::MakePage(Page page) {
    switch (page) {
        case Page::Home:
            return new HomePage(stack_);
        case Page::Document:
            return new DocumentPage(stack_);
        case Page::Export:
            return new ExportPage(stack_);
        case Page::RecentFiles:
            return new RecentFilesPage(stack_);
        case Page::Settings:
            return new SettingsPage(stack_);
    }
    return nullptr;
}

// Makes the fresh page current, whichever page was shown before. With index 4 the fresh page goes
// in at 4 and pushes the old one to 5; removing the old one last restores the numbering and never
// leaves the stack to pick another page. Back entries hold Page values, not widgets, so they stay
// valid.
void MainWindow::RebuildPage(Page page) {
    const int index = static_cast<int>(page);
    QWidget* old = pages_[index];
    QWidget* fresh = MakePage(page);
    stack_->insertWidget(index, fresh);
    pages_[index] = fresh;
    // The new page takes the old one's place without a back entry of its own.
    stack_->setCurrentIndex(index);
    navigated_ = true;
    OnFrameNavigated();
    stack_->removeWidget(old);
    old->hide();
    // The rebuild may have been asked for from inside the old page, whose code must be able to
    // return before the page is deleted.
    old->deleteLater();
}

// Accepts a page or a widget at any depth inside one; false means that no page contains the
// element.
bool MainWindow::ReloadPage(QWidget* element) {
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        QWidget* page = pages_[i];
        if (element != page && !page->isAncestorOf(element)) continue;
        RebuildPage(static_cast<Page>(i));
        return true;
    }
    return false;
}

void MainWindow::OpenModelFile(const std::optional<std::string>& path, bool showDocument) {
    std::optional<std::string> chosen = path;
    // A missing or blank path asks the user.
    if (!chosen || common::utf8::TrimWhiteSpace(*chosen).empty()) {
        const FileChooser chooser = Chooser().Get();
        const auto extensions = product::BrepFormats::Registry().Extensions();
        // The dialog wants the suffix without its dot: ".stl" becomes "stl".
        const QString suffix = extensions.empty() ? QString() : QString::fromStdString(extensions.front().substr(1));
        // A chooser set through SetFileChooser takes the place of the dialog and gets the same
        // filters and suffix.
        chosen = chooser ? chooser(this, OpenDialogFilters(), suffix) : AskForFile(this, OpenDialogFilters(), suffix);
        // Cancelling returns before the state or the history is touched, so the current document
        // stays.
        if (!chosen || chosen->empty()) return;
    }
    if (showDocument) ShowWhenLoading(chosen);
    Mesh3DAppState::Current().SetDocumentParsingName(chosen);
    common::History::Current().AddEntry(common::HistoryEntry(chosen));
}

// Gives the path first and then, when a mesh is loaded, its view as "/view:" text, which Activate
// reads back under the name "view". Without a document the list is empty.
std::vector<std::string> MainWindow::RestartArguments() const {
    const auto& path = Mesh3DAppState::Current().DocumentParsingName();
    if (!path) return {};
    std::vector<std::string> arguments{*path};
    const MeshView3D* view = static_cast<DocumentPage*>(PageWidget(Page::Document))->View();
    if (view->HasMesh()) arguments.push_back("/view:" + view->State().ToText());
    return arguments;
}

// Joins extensions that carry their dot: ".stl" and ".obj" give "*.stl;*.obj". An empty list gives
// an empty text.
std::string MainWindow::Patterns(const std::vector<std::string>& extensions) {
    std::string text;
    for (const std::string& extension : extensions) text += (text.empty() ? "*" : ";*") + extension;
    return text;
}

std::vector<std::string> MainWindow::OpenFileTypes() {
    const auto& registry = product::BrepFormats::Registry();
    std::vector<std::string> all = registry.Extensions();
    // Added to a copy of the registry's list, so the archives appear in the combined entry without
    // becoming formats of their own.
    for (const char* container : {".3dzip", ".3drar", ".zip", ".rar"}) all.emplace_back(container);
    auto entry = [](const std::string& name, const std::string& patterns) {
        return name + " (" + patterns + ")|" + patterns;
    };
    std::vector<std::string> types;
    types.push_back(entry(common::Localization::GetString("AllModelFiles"), Patterns(all)));
    for (const auto& reader : registry.Readers())
        types.push_back(entry(reader->Name(), Patterns(reader->Extensions())));
    // Linux files often have no extension: "*" shows them, "*.*" would not.
    types.push_back(entry(common::Localization::GetString("AllFiles"), "*"));
    return types;
}

// Turns "Name (patterns)|patterns" into Qt's form with spaces between patterns: "STL
// (*.stl;*.stla)|*.stl;*.stla" becomes "STL (*.stl *.stla)".
QStringList MainWindow::OpenDialogFilters() {
    QStringList filters;
    for (const std::string& type : OpenFileTypes()) {
        const auto bar = type.find('|');
        const std::string patterns = bar == std::string::npos ? type : type.substr(bar + 1);
        std::string name = bar == std::string::npos ? type : type.substr(0, bar);
        // Cuts at the last bracket, since a format's name may contain brackets of its own.
        if (const auto open = name.rfind(" ("); open != std::string::npos) name.resize(open);
        QString spaced = QString::fromStdString(patterns);
        spaced.replace(';', ' ');
        filters << QString::fromStdString(name) + " (" + spaced + ")";
    }
    return filters;
}

// Keeps a proposed copy or link, otherwise prefers copy to link. A proposed move with copy also
// possible gives copy; with move alone there is no value and the drag is refused.
std::optional<Qt::DropAction> MainWindow::AcceptedDropAction(Qt::DropActions possible, Qt::DropAction proposed) {
    // A move would let the drag source delete the user's file.
    if (proposed == Qt::CopyAction || proposed == Qt::LinkAction) return proposed;
    if (possible & Qt::CopyAction) return Qt::CopyAction;
    if (possible & Qt::LinkAction) return Qt::LinkAction;
    return std::nullopt;
}

namespace {

std::optional<std::string> FirstLocalPath(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) return std::nullopt;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) return url.toLocalFile().toStdString();
        TESSALY_TRACE_ERROR("Failed to get a file path from the dropped item " + url.toString().toStdString());
        return std::nullopt;  // only the first item counts
    }
    return std::nullopt;
}

template <class Event>
bool AcceptDrag(Event* event) {
    auto action = MainWindow::AcceptedDropAction(event->possibleActions(), event->proposedAction());
    // Only the presence of URLs is tested during the drag; whether the first one is a local file
    // is decided at the drop.
    if (!action || !event->mimeData()->hasUrls()) {
        event->ignore();
        return false;
    }
    // The chosen action is set and then accepted with accept(); acceptProposedAction() would put a
    // proposed move back.
    event->setDropAction(*action);
    event->accept();
    return true;
}

}  // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    AcceptDrag(event);
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
    // Answered afresh at each move, since the proposed action can change with the keys held.
    AcceptDrag(event);
}

void MainWindow::dropEvent(QDropEvent* event) {
    HandleDrop(event);
}

void MainWindow::HandleDrop(QDropEvent* event) {
    // The drop is a new event with its own actions, so it is checked again rather than relying on
    // the earlier drag answers.
    if (!AcceptDrag(event)) return;
    if (auto path = FirstLocalPath(event->mimeData())) OpenModelFile(path, true);
}

}  // namespace tessaly::app
