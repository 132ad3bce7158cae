/*
 * Builds the page for one document: header, wrapping toolbar, and a stack that shows either the
 * empty state or the area with notices, error, loading panel and 3D view. The page keeps little of
 * its own: document and load state come from Mesh3DAppState, stored choices from Settings and
 * Mesh3DAppHost, and camera and drawing state from the view. Commands write to one of these, and
 * Refresh and SyncToolbar then read the widgets' state back from them. Since setting a widget can
 * fire the same signals as a user's click, syncing_ marks the times when the page itself is
 * writing and the handlers must ignore it. The constructor builds the widgets once; showing and
 * hiding the page attach and detach the link from view changes to the toolbar.
 */
#include "app/Pages/DocumentPage.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QFrame>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <unordered_set>

#include "app/Controls/FlowLayout.h"
#include "app/Controls/LinkButton.h"
#include "app/Controls/MeshView3D.h"
#include "app/Controls/NumberBox.h"
#include "app/Controls/PropertySheetDialog.h"
#include "app/MainWindow.h"
#include "app/Pages/Mesh3DAppHost.h"
#include "app/Pages/Mesh3DAppState.h"
#include "app/Utilities/DocumentStrings.h"
#include "app/Utilities/EnumStringConverter.h"
#include "app/Utilities/ThemeExtensions.h"
#include "common/Cultures.h"
#include "common/Format.h"
#include "common/IOUtilities.h"
#include "common/Localization.h"
#include "common/Utf8.h"
#include "common/PreviewRefreshSignal.h"
#include "product/Settings.h"
#include "scene/loading/LoadProgress.h"
#include "scene/model/SceneEnums.h"

namespace tessaly::app {

using common::Localization;

namespace {

QString Tr(const char* key) {
    return QString::fromStdString(Localization::GetString(key));
}

// The progress bar counts in whole steps, so a share from 0 to 1 is scaled by this: 0.25 becomes
// step 250.
constexpr int ProgressSteps = 1000;

// The position in this list is the numeric value of render::MeshDrawingStyle: ParseStyle casts the
// index to the enum and SyncToolbar indexes the list with the enum. Reordering either one alone
// would check and apply the wrong style.
constexpr const char* StyleNames[] = {"Shaded", "Outline", "OutlineOverSurfaces"};
// These are the names scene::ToString gives, in menu order. The order is free of the enum's
// values, because ParseUp and SyncToolbar match by name; each name also needs a text under "Up"
// plus the name.
constexpr const char* UpNames[] = {"Automatic", "PositiveZ", "NegativeZ", "PositiveY",
                                   "NegativeY", "PositiveX", "NegativeX"};

// Takes a style by its name or by its index as text, so "Outline" and "1" give the same style.
// Anything else gives none, which OnOutlineStyle treats as nothing to do.
std::optional<render::MeshDrawingStyle> ParseStyle(const QString& tag) {
    for (int i = 0; i < 3; ++i)
        if (tag == StyleNames[i] || tag == QString::number(i)) return static_cast<render::MeshDrawingStyle>(i);
    return std::nullopt;
}

// Finds the enum value through its name instead of assuming an order: the values 0 to 15 are tried
// until one has the listed name and the tag is that name or that number. A direction with a value
// of 16 or more would not be found, nor one missing from UpNames.
std::optional<scene::UpDirection> ParseUp(const QString& tag) {
    for (const char* name : UpNames) {
        for (int v = 0; v < 16; ++v) {
            const auto up = static_cast<scene::UpDirection>(v);
            if (scene::ToString(up) == name && (tag == name || tag == QString::number(v))) return up;
        }
    }
    return std::nullopt;
}

product::Settings& Settings() {
    return product::Settings::Current();
}

// A band behind the notices, in the theme's shade of the colour; its texts keep the palette's.
void ColourBand(QWidget* band, ThemeColor colour) {
    band->setAutoFillBackground(true);
    // The callback works on the widget's current palette and replaces just the Window role, so the
    // other roles stay as they are when the theme's shade is worked out again.
    ThemeExtensions::FollowPalette(band, [colour](QWidget& widget, const QPalette& theme) {
        QPalette palette = widget.palette();
        palette.setColor(QPalette::Window, ThemeExtensions::Color(theme, colour));
        widget.setPalette(palette);
    });
}

// Key of the show item, its text key, its keyboard key and what checking or clearing it does.
struct ShowItemSpec {
    const char* Key;
    const char* TextKey;
    char Accelerator;
    // A plain function pointer, which lambdas without captures convert to; this is what lets the
    // whole table be constexpr.
    void (*Run)(DocumentPage& page, bool checked);
};
// The keys are looked up by literal name in SyncToolbar and OnPartColors, which use the result
// without a null check, so renaming a key here means renaming it there. For the entries that call
// OnShowSetting the key also selects the setting. Each accelerator has to be unique, as OnShowKey
// stops at the first match.
constexpr ShowItemSpec ShowSpecs[] = {
    {"Wireframe", "ShowWireframe", 'W', [](DocumentPage& page, bool on) { page.OnWireframe(on); }},
    {"Points", "ShowPoints", 'P', [](DocumentPage& page, bool on) { page.OnPoints(on); }},
    {"SurfaceColors", "ShowSurfaceColors", 'S', [](DocumentPage& page, bool on) { page.OnPartColors(1, on); }},
    {"PartColors", "ShowPartColors", 'A', [](DocumentPage& page, bool on) { page.OnPartColors(2, on); }},
    {"Grid", "ShowGrid", 'G', [](DocumentPage& page, bool on) { page.OnGrid(on); }},
    {"OrientationCube", "ShowOrientationCube", 'O', [](DocumentPage& page, bool on) { page.OnOrientationCube(on); }},
    {"GroundShadow", "ShowGroundShadow", 'D',
     [](DocumentPage& page, bool on) { page.OnShowSetting("GroundShadow", on); }},
    {"MatteSurfaces", "ShowMatteSurfaces", 'M',
     [](DocumentPage& page, bool on) { page.OnShowSetting("MatteSurfaces", on); }},
    {"ShowAnnotations", "ShowAnnotations", 'N',
     [](DocumentPage& page, bool on) { page.OnShowSetting("ShowAnnotations", on); }},
    {"HoverHighlight", "ShowHoverHighlight", 'H',
     [](DocumentPage& page, bool on) { page.OnShowSetting("HoverHighlight", on); }},
};

// A line between groups of the toolbar.
void AddSeparator(FlowLayout* tools) {
    auto* line = new QFrame(tools->parentWidget());
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    tools->addWidget(line);
}

// A button of the toolbar that opens a menu; the caller gives it the menu and places it.
QToolButton* MenuButton(FlowLayout* tools, const char* textKey, QToolButton::ToolButtonPopupMode mode) {
    auto* button = new QToolButton(tools->parentWidget());
    button->setText(Tr(textKey));
    button->setPopupMode(mode);
    button->setAutoRaise(true);
    return button;
}

// A picked colour as the host stores it, always opaque.
common::Color Opaque(const QColor& colour) {
    // The first member is alpha; 255 sets a picked colour apart from the zero alpha that
    // OnTransparentColor uses, so even picked black is a real choice.
    return {255, static_cast<std::uint8_t>(colour.red()), static_cast<std::uint8_t>(colour.green()),
            static_cast<std::uint8_t>(colour.blue())};
}

}  // namespace

// ---- construction ----

DocumentPage::DocumentPage(QWidget* parent) : QWidget(parent) {
    DocumentStrings::Register();
    setObjectName("DocumentPage");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    BuildHeader(outer);

    auto* bar = new QWidget(this);
    // The toolbar is built before the view exists, which is why SyncToolbar and the showcase item
    // test view_ for null. The document area can only follow once stack_ is there to be its
    // parent.
    BuildToolbar(bar);
    outer->addWidget(bar);

    stack_ = new QStackedWidget(this);
    outer->addWidget(stack_, 1);
    BuildEmptyState();
    BuildDocumentArea();

    // Any key stops the showcase; the filter sees keys that others handled too.
    qApp->installEventFilter(this);
    // Needs the show items that BuildToolbar filled in; called earlier, it would find the list
    // empty and the show keys would not answer while the menu is closed.
    BindKeys();

    // The showcase can also end without the menu item, for example through a key press in
    // eventFilter, so the check mark follows the view. The comparison here and the one in the
    // item's own handler stop the two from calling each other without end.
    showcaseToken_ = view_->AddShowcasingChanged([this] {
        if (showcase_->isChecked() != view_->IsShowcasing()) showcase_->setChecked(view_->IsShowcasing());
        SyncToolbar();
    });
    // Bindings follow the document state for the page's whole life; the view's Scene with them.
    stateToken_ = Mesh3DAppState::Current().AddPropertyChanged(
        [this](common::NotifyPropertyChanged&, const std::string& name) { OnAppStateChanged(name); });
    // An empty name means every binding, so the page starts out matching whatever state is already
    // there, such as a load begun before the page was made.
    Refresh({});
}

DocumentPage::~DocumentPage() {
    // All three registrations outlive the page unless they are undone here, while its members
    // still exist; the child widgets, the view among them, are deleted later by the QWidget
    // destructor.
    qApp->removeEventFilter(this);
    Mesh3DAppState::Current().RemovePropertyChanged(stateToken_);
    // The snapshot provider pointed at this page's view.
    Mesh3DAppState::Current().ViewSnapshotProvider = nullptr;
}

void DocumentPage::BuildHeader(QVBoxLayout* outer) {
    header_ = new QLabel(this);
    header_->setObjectName("PageHeader");
    QFont big = header_->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    header_->setFont(big);
    header_->setContentsMargins(12, 8, 12, 4);
    outer->addWidget(header_);
}

// What shows while nothing is open: a line of text and the open button.
void DocumentPage::BuildEmptyState() {
    emptyState_ = new QWidget(stack_);
    auto* emptyLayout = new QVBoxLayout(emptyState_);
    emptyLayout->addStretch(1);
    emptyText_ = new QLabel(Tr("DocumentEmpty"), emptyState_);
    emptyText_->setAlignment(Qt::AlignCenter);
    emptyText_->setWordWrap(true);
    emptyLayout->addWidget(emptyText_);
    auto* open = new QPushButton(Tr("DocumentOpen"), emptyState_);
    connect(open, &QPushButton::clicked, this, [this] { OnOpen(); });
    emptyLayout->addWidget(open, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(1);
    stack_->addWidget(emptyState_);
}

// What shows while a document loads or is open: the bars, the error, the loading panel and the view.
void DocumentPage::BuildDocumentArea() {
    documentArea_ = new QWidget(stack_);
    auto* area = new QVBoxLayout(documentArea_);
    area->setContentsMargins(0, 0, 0, 0);
    area->setSpacing(0);
    AddNoticeBars(area);
    AddErrorText(area);
    AddLoadingPanel();

    view_ = new MeshView3D(documentArea_);
    area->addWidget(view_, 1);
    // Takes the room while no model shows, so the error sits at the top.
    area->addStretch(0);
    // With the Maximum policy the text takes no more height than it needs, which leaves the rest
    // to the view or, while that is hidden, to the stretch.
    errorText_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    stack_->addWidget(documentArea_);
}

// The notice of a model that loaded with a caveat, and the bar of one that loaded with problems.
void DocumentPage::AddNoticeBars(QVBoxLayout* area) {
    noticeBar_ = new QWidget(documentArea_);
    noticeBar_->setObjectName("NoticeBar");
    ColourBand(noticeBar_, ThemeColor::CautionBackground);
    auto* noticeLayout = new QHBoxLayout(noticeBar_);
    noticeText_ = new QLabel(noticeBar_);
    noticeText_->setWordWrap(true);
    noticeLayout->addWidget(noticeText_, 1);
    area->addWidget(noticeBar_);

    partialBar_ = new QWidget(documentArea_);
    partialBar_->setObjectName("PartialProblemsBar");
    ColourBand(partialBar_, ThemeColor::CriticalBackground);
    auto* partialLayout = new QHBoxLayout(partialBar_);
    partialLayout->addWidget(new QLabel(Tr("DocumentPartialProblems"), partialBar_), 1);
    auto* partialButton = new QPushButton(Tr("DocumentShowProblems"), partialBar_);
    connect(partialButton, &QPushButton::clicked, this, [this] { OnShowProblems(); });
    partialLayout->addWidget(partialButton);
    area->addWidget(partialBar_);
}

// Why a file did not load, and the link to its problems.
void DocumentPage::AddErrorText(QVBoxLayout* area) {
    errorText_ = new QLabel(documentArea_);
    errorText_->setObjectName("DocumentError");
    errorText_->setWordWrap(true);
    errorText_->setAlignment(Qt::AlignCenter);
    errorText_->setContentsMargins(24, 12, 24, 4);
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    area->addWidget(errorText_);
    problemsLink_ = new LinkButton(Tr("DocumentShowProblems"), documentArea_);
    connect(problemsLink_, &QPushButton::clicked, this, [this] { OnShowProblems(); });
    area->addWidget(problemsLink_, 0, Qt::AlignHCenter);
}

// The panel lies over the top of the area rather than in its layout: the view keeps its size when
// the panel goes, so a large model is not drawn a second time as loading ends.
void DocumentPage::AddLoadingPanel() {
    // A child of the area but not in its layout, so nothing sizes it by itself: PlaceLoadingPanel
    // does that on each resize of the area and whenever the loading state changes.
    loadingPanel_ = new QWidget(documentArea_);
    loadingPanel_->setAutoFillBackground(true);
    auto* loadingLayout = new QHBoxLayout(loadingPanel_);
    progress_ = new QProgressBar(loadingPanel_);
    // A range of 0 to 0 is Qt's busy indicator; Refresh sets a real range once the share of the
    // work is known.
    progress_->setRange(0, 0);
    progress_->setMaximumWidth(160);
    loadingText_ = new QLabel(loadingPanel_);
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(progress_);
    loadingLayout->addWidget(loadingText_);
    loadingLayout->addStretch(1);
}

// The page's keys work wherever the focus is in the window while the page shows; text fields
// keep the keys they type.
void DocumentPage::BindKeys() {
    auto shortcut = [this](const QKeySequence& keys, std::function<void()> run) {
        auto* s = new QShortcut(keys, this);
        // Window context lets the keys answer when the focus is in the navigation list or
        // elsewhere in the window, and Qt keeps them silent while this page is hidden.
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, std::move(run));
    };
    shortcut(QKeySequence::ZoomIn, [this] { ZoomBy(1.1f); });
    // A key sequence made from a standard key holds just the platform's first binding. This second
    // one lets Ctrl and the equals key zoom in without Shift on keyboards where plus shares that
    // key.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Equal), [this] { ZoomBy(1.1f); });
    // The factor is 1 / 1.1, so one step out undoes one step in: 100 % goes to 110 % and back to
    // 100 %.
    shortcut(QKeySequence::ZoomOut, [this] { ZoomBy(0.9090909f); });
    shortcut(QKeySequence(Qt::Key_Home), [this] { OnHomeKey(); });
    // The show keys are the show items' own shortcuts, registered once; the page carries the
    // items so that they answer while the page shows, whether or not the menu button does.
    for (const auto& [key, item] : showItems_) {
        item->setShortcutContext(Qt::WindowShortcut);
        addAction(item);
    }
}

// ---- toolbar ----

void DocumentPage::BuildToolbar(QWidget* bar) {
    // The commands wrap onto further rows when the page is narrow, so every one stays reachable.
    auto* tools = new FlowLayout(bar, 2, 2);
    tools->setContentsMargins(8, 0, 8, 4);
    toolbar_ = bar;
    AddFileCommands(tools);
    AddSeparator(tools);
    AddViewCommands(tools);
    AddSeparator(tools);
    AddShowMenu(tools);
    AddOutlineMenu(tools);
    AddUpMenu(tools);
    AddBackgroundButton(tools);
}

// The button takes its text, enabled state and check mark from the action, so the rest of the page
// changes the action and leaves the button alone.
QAction* DocumentPage::AddCommand(FlowLayout* tools, const char* textKey) {
    auto* action = new QAction(Tr(textKey), this);
    auto* button = new QToolButton(tools->parentWidget());
    button->setDefaultAction(action);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    tools->addWidget(button);
    return action;
}

QAction* DocumentPage::AddCommand(FlowLayout* tools, const char* textKey, void (DocumentPage::*run)()) {
    QAction* action = AddCommand(tools, textKey);
    connect(action, &QAction::triggered, this, [this, run] { (this->*run)(); });
    return action;
}

void DocumentPage::AddFileCommands(FlowLayout* tools) {
    AddCommand(tools, "DocumentOpen", &DocumentPage::OnOpen);
    close_ = AddCommand(tools, "DocumentClose", &DocumentPage::OnClose);
    properties_ = AddCommand(tools, "DocumentProperties", &DocumentPage::OnProperties);
}

// Reset, the three fits (one checked at a time), the four views and the zoom box.
void DocumentPage::AddViewCommands(FlowLayout* tools) {
    resetView_ = AddCommand(tools, "DocumentResetView", &DocumentPage::OnResetView);
    auto* fitGroup = new QActionGroup(this);
    const char* fitKeys[] = {"DocumentFitBoth", "DocumentFitWidth", "DocumentFitHeight"};
    // The index is cast to scene::MeshFitMode and is also the position in fit_, so the keys above
    // must stand in the enum's order.
    for (int i = 0; i < 3; ++i) {
        QAction* action = AddCommand(tools, fitKeys[i]);
        fit_[static_cast<std::size_t>(i)] = action;
        action->setCheckable(true);
        fitGroup->addAction(action);
        // The triggered signal comes from a user's choice and not from setChecked, so SyncToolbar
        // can move the check mark without fitting the view again.
        connect(action, &QAction::triggered, this, [this, i] { OnFitMode(static_cast<scene::MeshFitMode>(i)); });
    }
    fourViews_ = AddCommand(tools, "DocumentFourViews");
    fourViews_->setCheckable(true);
    // Unlike triggered, toggled also fires on setChecked; ApplyViewState therefore blocks the
    // action's signals when it sets the mark from a restored layout.
    connect(fourViews_, &QAction::toggled, this, [this](bool on) { OnFourViews(on); });

    zoom_ = new QComboBox(tools->parentWidget());
    zoom_->setEditable(true);
    zoom_->setToolTip(Tr("DocumentZoom"));
    // Without this, pressing Enter would add the typed text to the list, and the list's indexes
    // would no longer be those of ZoomPresets.
    zoom_->setInsertPolicy(QComboBox::NoInsert);
    for (float preset : ZoomPresets) zoom_->addItem(QString::fromStdString(Percent(preset)));
    // Typed text is taken as it stands, not completed to a listed value.
    zoom_->setCompleter(nullptr);
    // The activated signal is sent for a user's pick and not for setCurrentIndex, so showing the
    // current zoom in the box does not set it again.
    connect(zoom_, &QComboBox::activated, this, [this](int index) { OnZoomSelected(index); });
    // Sent on Enter and again when the box loses the focus; OnZoomTyped uses the modified flag to
    // take each typed text once.
    connect(zoom_->lineEdit(), &QLineEdit::editingFinished, this, [this] { OnZoomTyped(); });
    tools->addWidget(zoom_);
}

// What the view shows besides the model, an item per thing, and the showcase.
void DocumentPage::AddShowMenu(FlowLayout* tools) {
    showButton_ = MenuButton(tools, "DocumentShowMenu", QToolButton::InstantPopup);
    auto* showMenu = new QMenu(showButton_);
    for (const ShowItemSpec& spec : ShowSpecs) {
        QAction* item = showMenu->addAction(Tr(spec.TextKey));
        item->setCheckable(true);
        item->setShortcutVisibleInContextMenu(true);
        // The function pointer is copied into the lambda. Only a user's click or shortcut gets
        // here, because triggered is not sent when SyncToolbar sets the check marks.
        connect(item, &QAction::triggered, this, [this, run = spec.Run](bool checked) { run(*this, checked); });
        showItems_.emplace_back(spec.Key, item);
    }
    showMenu->addSeparator();
    showcase_ = showMenu->addAction(Tr("ShowShowcase"));
    showcase_->setCheckable(true);
    // This uses toggled, so it also runs when the page sets the mark to match the view; the
    // comparison then finds both equal and does nothing.
    connect(showcase_, &QAction::toggled, this, [this](bool on) {
        if (view_ && view_->IsShowcasing() != on) view_->SetIsShowcasing(on);
    });
    showButton_->setMenu(showMenu);
    tools->addWidget(showButton_);
}

// The drawing styles, one checked at a time, and below them the outline's weighting, colour
// and width.
void DocumentPage::AddOutlineMenu(FlowLayout* tools) {
    outlineButton_ = MenuButton(tools, "DocumentOutlineMenu", QToolButton::InstantPopup);
    auto* outlineMenu = new QMenu(outlineButton_);
    auto* styleGroup = new QActionGroup(this);
    const char* styleKeys[] = {"StyleShaded", "StyleOutline", "StyleOutlineOverSurfaces"};
    for (int i = 0; i < 3; ++i) {
        QAction* item = outlineMenu->addAction(Tr(styleKeys[i]));
        item->setCheckable(true);
        item->setData(QString(StyleNames[i]));
        styleGroup->addAction(item);
        connect(item, &QAction::triggered, this, [this, item] { OnOutlineStyle(item->data().toString()); });
        styleItems_.emplace_back(StyleNames[i], item);
    }
    outlineMenu->addSeparator();
    auto* panelAction = new QWidgetAction(outlineMenu);
    // The action takes ownership of the panel, so the controls in it live as long as the menu.
    panelAction->setDefaultWidget(BuildOutlinePanel(outlineMenu));
    outlineMenu->addAction(panelAction);
    outlineButton_->setMenu(outlineMenu);
    tools->addWidget(outlineButton_);
    // The handlers are connected once the controls exist; their first values come later, from
    // OnPageLoaded.
    BindOutlinePanel();
}

QWidget* DocumentPage::BuildOutlinePanel(QMenu* menu) {
    auto* panel = new QWidget(menu);
    auto* panelLayout = new QVBoxLayout(panel);
    outlineWeighting_ = new QCheckBox(Tr("OutlineWeighting"), panel);
    autoOutlineColor_ = new QCheckBox(Tr("OutlineAutoColor"), panel);
    outlineColor_ = new QPushButton(Tr("OutlineColor"), panel);
    autoOutlineWidth_ = new QCheckBox(Tr("OutlineAutoWidth"), panel);
    // Written in the culture's form like every number box; empty while the width is automatic.
    outlineWidth_ = new NumberBox(panel);
    outlineWidth_->SetRange(0, 20);
    outlineWidth_->SetDecimals(1);
    outlineWidth_->SetStep(0.1);
    outlineWidth_->setToolTip(Tr("OutlineWidth"));
    for (QWidget* w : std::initializer_list<QWidget*>{outlineWeighting_, autoOutlineColor_, outlineColor_,
                                                      autoOutlineWidth_, outlineWidth_})
        panelLayout->addWidget(w);
    return panel;
}

// Each outline control changes the host's choice, shows what that gives and draws again.
void DocumentPage::BindOutlinePanel() {
    // The handlers in this method test syncing_ because toggled and ValueChanged can also come
    // from LoadOutlineColor and LoadOutlineWidth filling the controls, and storing those values
    // again would turn a display update into a user's choice.
    connect(outlineWeighting_, &QCheckBox::toggled, this, [this](bool on) {
        if (syncing_) return;
        if (auto host = Mesh3DAppHost::Current()) host->SetOutlineWeighting(on);
        view_->Render();
    });
    connect(autoOutlineColor_, &QCheckBox::toggled, this, [this](bool on) {
        if (syncing_) return;
        // Switching automatic off fixes the colour that is showing at that moment, held in
        // outlineColorValue_, so the outline does not jump; switching it on stores none.
        // LoadOutlineColor then reads back the colour that results.
        if (auto host = Mesh3DAppHost::Current())
            host->SetOutlineColor(on ? std::nullopt : std::optional<common::Color>(Opaque(outlineColorValue_)));
        LoadOutlineColor();
        view_->Render();
    });
    connect(outlineColor_, &QPushButton::clicked, this, [this] {
        const QColor picked = QColorDialog::getColor(outlineColorValue_, this);
        // An invalid colour means the dialog was cancelled, and the stored choice stays as it was.
        if (!picked.isValid() || syncing_) return;
        if (auto host = Mesh3DAppHost::Current()) host->SetOutlineColor(Opaque(picked));
        LoadOutlineColor();
        view_->Render();
    });
    connect(autoOutlineWidth_, &QCheckBox::toggled, this, [this](bool on) {
        if (syncing_) return;
        // Leaving automatic starts from a fixed width of 1.0, which LoadOutlineWidth then shows in
        // the number box and opens for editing; none means automatic again.
        if (auto host = Mesh3DAppHost::Current()) host->SetOutlineWidth(on ? std::nullopt : std::optional<double>(1.0));
        LoadOutlineWidth();
        view_->Render();
    });
    // After the host has taken the value the box is loaded from the settings again, so it shows
    // the width that was stored, which need not be the one typed.
    outlineWidth_->ValueChanged = [this](double, double value) {
        if (syncing_) return;
        if (auto host = Mesh3DAppHost::Current()) host->SetOutlineWidth(Mesh3DAppHost::OutlineWidthOf(value));
        LoadOutlineWidth();
        view_->Render();
    };
}

// Which way is up, one direction checked at a time.
void DocumentPage::AddUpMenu(FlowLayout* tools) {
    upButton_ = MenuButton(tools, "DocumentUpMenu", QToolButton::InstantPopup);
    auto* upMenu = new QMenu(upButton_);
    auto* upGroup = new QActionGroup(this);
    for (const char* name : UpNames) {
        // The text key is "Up" followed by the name, for example "UpPositiveZ".
        QAction* item = upMenu->addAction(QString::fromStdString(Localization::GetString(std::string("Up") + name)));
        item->setCheckable(true);
        item->setData(QString(name));
        upGroup->addAction(item);
        connect(item, &QAction::triggered, this, [this, item] { OnUpDirection(item->data().toString()); });
        upItems_.emplace_back(name, item);
    }
    upButton_->setMenu(upMenu);
    tools->addWidget(upButton_);
}

// A click picks a colour; the menu gives the background back to the theme.
void DocumentPage::AddBackgroundButton(FlowLayout* tools) {
    // In this mode the button has a separate arrow for the menu, so a click on its main part
    // reaches the clicked handler and opens the colour dialog.
    auto* background = MenuButton(tools, "DocumentBackground", QToolButton::MenuButtonPopup);
    auto* backgroundMenu = new QMenu(background);
    backgroundMenu->addAction(Tr("DocumentBackgroundTheme"), this, [this] { OnTransparentColor(); });
    background->setMenu(backgroundMenu);
    connect(background, &QToolButton::clicked, this, [this] {
        const QColor picked = QColorDialog::getColor(BackgroundChoice(), this);
        if (picked.isValid()) OnColorChanged(picked);
    });
    tools->addWidget(background);
}

// ---- life cycle ----

void DocumentPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    OnPageLoaded();
}

void DocumentPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Zero means not attached. View changes are not followed while the page is hidden; the
    // SyncToolbar call in OnPageLoaded catches up at the next show.
    if (viewChangedToken_) view_->RemoveViewChanged(viewChangedToken_);
    viewChangedToken_ = 0;
    loaded_ = false;
}

void DocumentPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The room for the path depends on the page's width, so the shortened title is worked out
    // anew.
    UpdateTitle();
}

// Runs once for each time the page is shown, since hideEvent clears loaded_. Without that test, a
// second show event would add another view callback and lose the token of the first. Settings that
// changed while the page was hidden are read again here.
void DocumentPage::OnPageLoaded() {
    if (loaded_) return;
    loaded_ = true;
    // The view gets functions rather than values for these, so it can ask for the current setting
    // whenever it needs it: 4 samples with anti-aliasing on, 1 with it off.
    view_->SampleCountProvider = [] { return Settings().AntiAliasing() ? 4 : 1; };
    view_->OrbitProvider = [] { return Settings().GetOrbit(); };
    // Hands the view's colour to the host as red, green, blue and alpha and returns the answer in
    // the same order. None comes back when there is no host or the host has no colour of its own
    // to give.
    view_->WireframeColorProvider = [](scene::Vector4 b) -> std::optional<scene::Vector4> {
        auto host = Mesh3DAppHost::Current();
        if (!host) return std::nullopt;
        const auto c = host->WireframeColor(common::D3DCOLORVALUE{b.X, b.Y, b.Z, b.W});
        if (!c) return std::nullopt;
        return scene::Vector4{c->r, c->g, c->b, c->a};
    };
    if (auto host = Mesh3DAppHost::Current()) {
        const common::Color c = host->ViewBackground();
        view_->SetBackgroundColor({c.A, c.R, c.G, c.B});
    }
    view_->SetShowOrientationCube(Settings().OrientationCube());
    LoadOutlineColor();
    LoadOutlineWidth();
    {
        // Blocks the toggled signal, so loading the stored value does not write it to the host and
        // draw the view.
        const QSignalBlocker block(outlineWeighting_);
        outlineWeighting_->setChecked(Settings().OutlineWeighting());
    }
    viewChangedToken_ = view_->AddViewChanged([this] { SyncToolbar(); });
    // The lambda holds the bare view pointer, so it must not be called after the page is gone; the
    // destructor clears it for that reason.
    Mesh3DAppState::Current().ViewSnapshotProvider = [view = view_] { return view->Snapshot(); };
    SyncToolbar();
    UpdateTitle();
}

// The panel is made before the view, and later siblings lie on top, so it has to be raised to be
// seen. It spans the area's full width at the height its content asks for.
void DocumentPage::PlaceLoadingPanel() {
    loadingPanel_->setGeometry(0, 0, documentArea_->width(), loadingPanel_->sizeHint().height());
    loadingPanel_->raise();
}

// Sees the events of every object in the application and passes all of them on: it returns the
// base class's result, so the key that ends the showcase still does its usual work.
bool DocumentPage::eventFilter(QObject* watched, QEvent* event) {
    // The filter sits on the application, so it sees the area's resizes too.
    if (watched == documentArea_ && event->type() == QEvent::Resize) PlaceLoadingPanel();
    if (event->type() == QEvent::KeyPress && isVisible() && view_->IsShowcasing()) {
        // Counts keys sent to this page, to a widget inside it or to its window; keys pressed in
        // another top-level window, such as a dialog, leave the showcase running.
        if (auto* w = qobject_cast<QWidget*>(watched); w && (w == this || isAncestorOf(w) || w == window()))
            view_->SetIsShowcasing(false);
    }
    return QWidget::eventFilter(watched, event);
}

// ---- bindings ----

void DocumentPage::OnAppStateChanged(const std::string& name) {
    // The bindings come first and the title after them; the title depends on the path alone, so
    // other changes skip the work of shortening it.
    Refresh(name);
    if (name == "DocumentParsingName" || name == "Document" || name.empty()) UpdateTitle();
}

// Brings the widgets in line with one changed property, or with all of them when the name is
// empty. The blocks are independent tests rather than a chain, because one name can matter to
// several: "IsLoading" decides the stack's page, the loading panel and the view's visibility.
void DocumentPage::Refresh(const std::string& name) {
    const Mesh3DAppState& state = Mesh3DAppState::Current();
    const bool all = name.empty();
    if (all || name == "HasDocumentView" || name == "IsLoading")
        stack_->setCurrentWidget(state.HasDocumentView() || state.IsLoading() ? documentArea_ : emptyState_);
    if (all || name == "IsLoading") {
        loadingPanel_->setVisible(state.IsLoading());
        progress_->setVisible(state.IsLoading());
        PlaceLoadingPanel();
    }
    if (all || name == "LoadingText") loadingText_->setText(QString::fromStdString(state.LoadingText().value_or("")));
    // A known total fills the bar; an unknown one keeps it busy.
    if (all || name == "LoadingShare") {
        if (const auto share = state.LoadingShare()) {
            progress_->setRange(0, ProgressSteps);
            // Rounded to the nearest step: a share of 0.3337 times 1000 is 333.7 and shows as 334.
            progress_->setValue(static_cast<int>(std::lround(*share * ProgressSteps)));
        } else {
            progress_->setRange(0, 0);
        }
    }
    if (all || name == "Document") {
        // The view takes a large model a while on this thread: the loading panel names that
        // stage and is painted as it moves, while the load is not yet over.
        std::unique_ptr<scene::LoadProgress> showing;
        if (state.IsLoading() && state.Document())
            showing = scene::LoadProgress::Begin([this](scene::LoadStage stage, std::int64_t done, std::int64_t total) {
                Mesh3DAppState::Current().ShowProgress(stage, done, total);
                // Laid out and painted now: the thread is busy until the view has the model.
                loadingPanel_->layout()->activate();
                loadingPanel_->repaint();
            });
        // The view gets its place first, so the model is drawn once, at the size it keeps.
        view_->setVisible(state.HasDocument());
        documentArea_->layout()->activate();
        view_->SetScene(state.Document());
        // Ends the reporting as soon as the view has the model, before the toolbar and a waiting
        // view state are dealt with.
        showing.reset();
        SyncToolbar();
        // A view state left by RestoreViewOnLoad is used once its own file is open and the view
        // has a mesh. It is copied and cleared before it is applied, so a refresh set off by
        // applying it cannot apply it a second time.
        if (pendingView_ && view_->HasMesh() && state.DocumentParsingName() == pendingView_->Path) {
            const MeshViewState restored = pendingView_->State;
            pendingView_.reset();
            ApplyViewState(restored);
        }
    }
    if (name == "DocumentParsingName") {
        // When a different file is opened, or the document is closed, the waiting view no longer
        // fits and is dropped. A state stored ahead of its own file's load survives, because the
        // new path then equals the stored one.
        if (pendingView_ && state.DocumentParsingName() != pendingView_->Path) pendingView_.reset();
        SyncToolbar();
    }
    if (all || name == "HasDocumentNotice") noticeBar_->setVisible(state.HasDocumentNotice());
    if (all || name == "DocumentNotice")
        noticeText_->setText(QString::fromStdString(state.DocumentNotice().value_or("")));
    if (all || name == "HasPartialProblems") partialBar_->setVisible(state.HasPartialProblems());
    if (all || name == "DocumentError") {
        errorText_->setText(QString::fromStdString(state.DocumentError().value_or("")));
        errorText_->setVisible(state.DocumentError().has_value());
    }
    if (all || name == "HasFailedProblems") problemsLink_->setVisible(state.HasFailedProblems());
    // The view takes the room only when there is a model to show.
    if (all || name == "Document" || name == "DocumentError" || name == "IsLoading")
        view_->setVisible(state.HasDocument());
}

// Gives the text the user is meant to read now, the error before the loading text. isVisibleTo
// asks whether a widget would show if the page did, so the answer is right even while the page
// itself is hidden.
QString DocumentPage::MessageText() const {
    if (stack_->currentWidget() == emptyState_) return emptyText_->text();
    if (errorText_->isVisibleTo(this)) return errorText_->text();
    if (loadingPanel_->isVisibleTo(this)) return loadingText_->text();
    return {};
}

std::string DocumentPage::ParsingName() {
    return Mesh3DAppState::Current().DocumentParsingName().value_or("");
}

// Turns a zoom factor into whole percent, so 1.25 gives "125 %". The entries of the zoom box are
// made by this method too, which lets SyncToolbar find a preset by comparing texts.
std::string DocumentPage::Percent(float factor) {
    return common::FormatIn(common::Cultures::Current(), "{0:0} %", static_cast<double>(factor) * 100);
}

void DocumentPage::SetTitle(std::string title) {
    title_ = std::move(title);
    header_->setText(QString::fromStdString(title_));
    // The label repaints only inside its margins, where low glyphs such as underscores of the
    // previous title can reach beyond: the whole header is painted again.
    header_->update();
}

void DocumentPage::UpdateTitle() {
    const auto& path = Mesh3DAppState::Current().DocumentParsingName();
    header_->setToolTip(QString::fromStdString(ParsingName()));
    if (!path) {
        SetTitle(Localization::GetString("DocumentPageTitle"));
        return;
    }
    // The limit grows by one for every 16 pixels of width, so a page 800 wide allows 50. The full
    // path stays available as the tooltip.
    const auto maximum = static_cast<std::size_t>(std::floor(width() * 0.0625));
    std::string compact = common::IOUtilities::PathCompact(*path, maximum);
    // A very narrow page can leave no usable short form; the file name alone is shown then.
    if (compact.empty()) compact = std::filesystem::path(*path).filename().string();
    SetTitle(compact);
}

// ---- toolbar state ----

QAction* DocumentPage::ShowItem(const std::string& key) const {
    for (const auto& [k, a] : showItems_)
        if (k == key) return a;
    return nullptr;
}
QAction* DocumentPage::UpItem(const std::string& tag) const {
    for (const auto& [k, a] : upItems_)
        if (k == tag) return a;
    return nullptr;
}
QAction* DocumentPage::StyleItem(const std::string& tag) const {
    for (const auto& [k, a] : styleItems_)
        if (k == tag) return a;
    return nullptr;
}
// The mode's numeric value is its index in fit_, as AddViewCommands filled it.
QAction* DocumentPage::FitItem(scene::MeshFitMode mode) const {
    return fit_[static_cast<std::size_t>(mode)];
}

// Sets every toolbar control from the view, the settings and the document, so commands need only
// change those and call this. It also runs on each view change while the page shows, so it must
// stay cheap and must not change the view itself.
void DocumentPage::SyncToolbar() {
    if (!view_) return;
    syncing_ = true;
    // Clears the flag however the method is left, so no path out of it can leave the handlers
    // ignoring the user.
    struct Clear {
        bool& Flag;
        ~Clear() { Flag = false; }
    } clear{syncing_};
    const bool mesh = view_->HasMesh();
    zoom_->setEnabled(mesh);
    showButton_->setEnabled(mesh);
    outlineButton_->setEnabled(mesh);
    upButton_->setEnabled(mesh);

    // Until a style has been chosen or restored, the menu shows Shaded as checked.
    const std::string style = StyleNames[static_cast<int>(chosenStyle_.value_or(render::MeshDrawingStyle::Shaded))];
    for (const auto& [tag, item] : styleItems_) item->setChecked(tag == style);

    // Without a model the show keys do nothing: their items hold no key then.
    for (const ShowItemSpec& spec : ShowSpecs) {
        const QKeySequence keys = mesh ? QKeySequence(QString(QChar(spec.Accelerator))) : QKeySequence();
        // Set only when it differs, because this runs on each view change and a shortcut would
        // otherwise be registered anew each time.
        if (QAction* item = ShowItem(spec.Key); item->shortcut() != keys) item->setShortcut(keys);
    }

    // Wireframe and points cannot be chosen in the pure outline style. With no chosen style the
    // comparison is false, so both stay open.
    const bool outline = chosenStyle_ == render::MeshDrawingStyle::Outline;
    ShowItem("Wireframe")->setEnabled(!outline);
    ShowItem("Points")->setEnabled(!outline);
    // These two and the grid are read from the view, which alone holds them; the other show items
    // are read from the stored settings.
    ShowItem("Wireframe")->setChecked(view_->RenderMode() == render::MeshRenderMode::Wireframe);
    ShowItem("Points")->setChecked(view_->RenderMode() == render::MeshRenderMode::Points);

    auto& settings = Settings();
    ShowItem("GroundShadow")->setChecked(settings.GroundShadow());
    ShowItem("MatteSurfaces")->setChecked(settings.MatteSurfaces());
    ShowItem("ShowAnnotations")->setChecked(settings.ShowAnnotations());
    ShowItem("HoverHighlight")->setChecked(settings.HoverHighlight());
    ShowItem("OrientationCube")->setChecked(settings.OrientationCube());
    ShowItem("SurfaceColors")->setChecked(settings.PartColors() == scene::MeshPartColors::Surfaces);
    ShowItem("PartColors")->setChecked(settings.PartColors() == scene::MeshPartColors::Parts);
    ShowItem("Grid")->setChecked(view_->ShowGuides());

    const auto& document = Mesh3DAppState::Current().Document();
    // The item is offered only for a document that has annotation nodes; its check mark still
    // follows the setting, so the choice carries over to the next document.
    ShowItem("ShowAnnotations")->setVisible(document && !document->AnnotationNodes().empty());

    const std::string up(scene::ToString(document ? document->Up : scene::UpDirection::Automatic));
    for (const auto& [tag, item] : upItems_) item->setChecked(tag == up);

    // Commands that need a model: close needs something open, the rest a model to show.
    const bool framed = mesh || (view_->Scene() && view_->Scene()->Picture);

    // A fit toggle is checked only while the view shows that fit (the showcase moves off it);
    // where fits coincide, the one chosen last.
    const bool still = framed && !view_->IsShowcasing();
    std::optional<scene::MeshFitMode> fitted;
    if (still && view_->IsFitted(fitMode_)) fitted = fitMode_;
    // Reached when the chosen fit no longer holds: the first of both, width and height that the
    // view does show is checked instead, or none of them.
    for (const auto mode : {scene::MeshFitMode::Both, scene::MeshFitMode::Width, scene::MeshFitMode::Height})
        if (still && !fitted && view_->IsFitted(mode)) fitted = mode;
    for (std::size_t i = 0; i < fit_.size(); ++i) fit_[i]->setChecked(fitted && static_cast<std::size_t>(*fitted) == i);
    close_->setEnabled(Mesh3DAppState::Current().DocumentParsingName().has_value());
    properties_->setEnabled(document != nullptr);
    resetView_->setEnabled(framed);
    for (QAction* fit : fit_) fit->setEnabled(framed);
    fourViews_->setEnabled(mesh);

    const QString percent = QString::fromStdString(Percent(view_->Zoom()));
    // A zoom that is no preset gives -1, which clears the selection and the box's text, so the
    // percentage is written afterwards. Text set this way does not count as modified, and
    // OnZoomTyped ignores it.
    const int index = zoom_->findText(percent);
    zoom_->setCurrentIndex(index);
    if (index < 0) zoom_->setEditText(percent);
}

// ---- commands ----

void DocumentPage::ApplyViewState(const MeshViewState& state) {
    // The view is given the state in any case; the page takes over style and layout only when
    // there is a mesh. It reads them back from the view, so the toolbar shows what the view
    // accepted.
    view_->SetState(state);
    if (!view_->HasMesh()) return;
    chosenStyle_ = view_->DrawingStyle();
    {
        const QSignalBlocker block(fourViews_);
        fourViews_->setChecked(view_->Layout() == scene::MeshViewLayout::Quad);
    }
    SyncToolbar();
}

// Applies the state at once when that file is already open, loaded and showing a mesh; otherwise
// it keeps it for the document change in Refresh. A later call replaces a state that is still
// waiting.
void DocumentPage::RestoreViewOnLoad(const std::string& path, const MeshViewState& state) {
    const Mesh3DAppState& app = Mesh3DAppState::Current();
    if (app.DocumentParsingName() == path && !app.IsLoading() && view_->HasMesh()) {
        pendingView_.reset();
        ApplyViewState(state);
        return;
    }
    pendingView_ = PendingView{path, state};
}

void DocumentPage::OnOpen() {
    Mesh3DAppHost::Required().OpenModel();
}

void DocumentPage::OnClose() {
    // Closing is no more than setting the path to none; the page itself follows through
    // OnAppStateChanged, like any other listener.
    if (MainWindow::Instance()) Mesh3DAppState::Current().SetDocumentParsingName(std::nullopt);
}

void DocumentPage::OnResetView() {
    fitMode_ = scene::MeshFitMode::Both;
    view_->ResetView();
    SyncToolbar();
}

void DocumentPage::OnFitMode(scene::MeshFitMode mode) {
    // Remembered before the view moves, so that a toolbar update during the fit already prefers
    // this mode where several fits look the same.
    fitMode_ = mode;
    view_->Fit(mode);
    SyncToolbar();
}

void DocumentPage::OnZoomSelected(int index) {
    // The index goes straight into ZoomPresets, which has the same order as the list; -1 stands
    // for no entry.
    if (syncing_ || index < 0 || index >= static_cast<int>(ZoomPresets.size())) return;
    view_->SetZoom(ZoomPresets[static_cast<std::size_t>(index)]);
}

// Reads a percentage as a factor: "125%" loses its sign, gives 125 and returns 1.25. None is
// returned for text that holds no usable number.
std::optional<float> DocumentPage::ParseZoom(const QString& text) {
    // The percent sign may stand on either side, with or without a (no-break) space.
    QString number = text;
    // Tries the culture's own sign, the plain one and the full-width one, because a user may type
    // or paste any of them whatever the language.
    for (const QString& sign : {QString::fromStdString(common::Cultures::Current().NumberFormat.PercentSymbol),
                                QStringLiteral("%"), QStringLiteral("\uFF05")})
        if (!sign.isEmpty()) number.remove(sign);
    number.remove(QChar(0x00A0)).remove(QChar(0x202F));
    const double percent = NumberBox::Parse(number);
    // Written as a negated comparison so that a value that is not a number fails it too; zero,
    // negative and infinite values are refused as well.
    if (!(percent > 0) || !std::isfinite(percent)) return std::nullopt;
    return static_cast<float>(percent / 100);
}

void DocumentPage::OnZoomTyped() {
    QLineEdit* edit = zoom_->lineEdit();
    // Only what the user typed: the page's own texts and a pick from the list come otherwise.
    if (syncing_ || !edit->isModified()) return;
    // Cleared first, so that losing the focus after Enter does not apply the same text again and
    // undo a zoom made in between.
    edit->setModified(false);
    // The view holds the zoom within its range; the box then shows the zoom it took.
    if (const auto factor = ParseZoom(edit->text())) view_->SetZoom(*factor);
    // Also the answer to text that is no number: the box goes back to the zoom the view really
    // has.
    SyncToolbar();
}

void DocumentPage::ZoomBy(float factor) {
    view_->SetZoom(view_->Zoom() * factor);
    SyncToolbar();
}

void DocumentPage::OnHomeKey() {
    // In text fields, lists and spin boxes Home moves the cursor or the choice, so the view is
    // left alone while one of them has the focus.
    const QWidget* focus = QApplication::focusWidget();
    if (focus && (qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QComboBox*>(focus) ||
                  qobject_cast<const QAbstractSpinBox*>(focus)))
        return;
    fitMode_ = scene::MeshFitMode::Both;
    view_->ResetView();
    SyncToolbar();
}

void DocumentPage::OnFourViews(bool checked) {
    view_->SetLayout(checked ? scene::MeshViewLayout::Quad : scene::MeshViewLayout::Single);
    SyncToolbar();
}

void DocumentPage::OnOutlineStyle(const QString& tag) {
    if (syncing_) return;
    const auto style = ParseStyle(tag);
    if (!style) return;
    // Kept by the page as well as given to the view, because SyncToolbar checks the style items
    // and locks wireframe and points by it.
    chosenStyle_ = style;
    view_->SetDrawingStyle(style);
    SyncToolbar();
}

void DocumentPage::OnWireframe(bool checked) {
    // Wireframe and points are values of one render mode, so choosing one replaces the other and
    // clearing either returns to shaded surfaces. SyncToolbar then corrects the other item's check
    // mark.
    view_->SetRenderMode(checked ? render::MeshRenderMode::Wireframe : render::MeshRenderMode::Shaded);
    SyncToolbar();
}

void DocumentPage::OnPoints(bool checked) {
    view_->SetRenderMode(checked ? render::MeshRenderMode::Points : render::MeshRenderMode::Shaded);
    SyncToolbar();
}

void DocumentPage::OnGrid(bool checked) {
    const bool changed = view_->ShowGuides() != checked;
    view_->SetShowGuides(checked);
    // Drawn again only when the guides really changed.
    if (changed) view_->Render();
}

void DocumentPage::OnPartColors(int value, bool checked) {
    // The value comes from ShowSpecs, where 1 belongs to the surface colours and 2 to the part
    // colours, so these must stay the enum's numbers. Clearing the checked item gives None.
    const auto colours = checked ? static_cast<scene::MeshPartColors>(value) : scene::MeshPartColors::None;
    Settings().SetPartColors(colours);
    // One setting stands behind both items, so checking one has to clear the other. It is done
    // here because ApplySettings does not update the toolbar, and setChecked does not send
    // triggered, so nothing runs twice.
    ShowItem("SurfaceColors")->setChecked(colours == scene::MeshPartColors::Surfaces);
    ShowItem("PartColors")->setChecked(colours == scene::MeshPartColors::Parts);
    ApplySettings();
}

void DocumentPage::OnOrientationCube(bool checked) {
    Settings().SetOrientationCube(checked);
    // The view keeps its own flag for the cube, which OnPageLoaded sets from the same setting, so
    // both have to change together.
    view_->SetShowOrientationCube(checked);
    ApplySettings();
}

// The key is that of the item in ShowSpecs. An unknown key returns before ApplySettings, so
// nothing is saved or drawn.
void DocumentPage::OnShowSetting(const std::string& key, bool checked) {
    auto& settings = Settings();
    if (key == "GroundShadow")
        settings.SetGroundShadow(checked);
    else if (key == "MatteSurfaces")
        settings.SetMatteSurfaces(checked);
    else if (key == "ShowAnnotations")
        settings.SetShowAnnotations(checked);
    else if (key == "HoverHighlight")
        settings.SetHoverHighlight(checked);
    else
        return;
    ApplySettings();
    if (key == "HoverHighlight") view_->SetHovered(-1, 0);
}

// The common end of every change to a stored show setting. The limits are applied before saving,
// so the stored values are the limited ones, and the signal goes out after the save, so whoever
// answers it can read the new values.
void DocumentPage::ApplySettings() {
    auto& settings = Settings();
    settings.ApplyLimits();
    settings.Serialize(false, 300);
    common::PreviewRefreshSignal::SignalAfterSave();
    view_->Render();
}

void DocumentPage::OnUpDirection(const QString& tag) {
    const auto up = ParseUp(tag);
    if (!up) return;
    // Turning the model changes which fit the camera shows, so the preferred fit goes back to both
    // before the new direction reaches the state's listeners.
    fitMode_ = scene::MeshFitMode::Both;
    Mesh3DAppState::Current().SetUp(*up);
    SyncToolbar();
}

void DocumentPage::OnColorChanged(const QColor& colour) {
    if (syncing_) return;
    const common::Color c = Opaque(colour);
    // The host keeps the choice, from which OnPageLoaded restores it, and the view is told
    // directly so that the change shows at once.
    Mesh3DAppHost::Required().SetViewBackground(c);
    view_->SetBackgroundColor({c.A, c.R, c.G, c.B});
}

void DocumentPage::OnTransparentColor() {
    auto& host = Mesh3DAppHost::Required();
    host.SetViewBackground(common::Color{});
    // Zero alpha tells the view that no colour is chosen; picked colours always carry 255.
    view_->SetBackgroundColor({0, 0, 0, 0});
}

QColor DocumentPage::BackgroundChoice() const {
    // The dialog opens on the background the view actually uses, the theme's included; its alpha
    // is left out.
    const scene::Vector4 b = view_->ResolveBackground();
    return QColor::fromRgbF(b.X, b.Y, b.Z);
}

// Does what the item's own shortcut does, for a capital letter as ShowSpecs lists it. Keys that
// belong to no item are ignored, as are those of disabled items and all of them while there is no
// mesh.
void DocumentPage::OnShowKey(char key) {
    for (const ShowItemSpec& spec : ShowSpecs) {
        if (spec.Accelerator != key) continue;
        QAction* item = ShowItem(spec.Key);
        if (!item->isEnabled() || !view_->HasMesh()) return;
        item->trigger();  // inverts the check mark and runs the item's command
        return;
    }
}

// Shows the host's outline colour in the panel. No stored colour means automatic, which checks the
// box and locks the colour button; without a host the controls stay as they are.
void DocumentPage::LoadOutlineColor() {
    syncing_ = true;
    struct Clear {
        bool& Flag;
        ~Clear() { Flag = false; }
    } clear{syncing_};
    auto host = Mesh3DAppHost::Current();
    if (!host) return;
    const auto colour = host->OutlineColor();
    autoOutlineColor_->setChecked(!colour);
    outlineColor_->setEnabled(colour.has_value());
    // The colour in effect is kept even while it is automatic, as the start for the colour dialog
    // and as the colour fixed when automatic is switched off.
    const common::Color shown = host->EffectiveOutlineColor();
    outlineColorValue_ = QColor(shown.R, shown.G, shown.B);
}

void DocumentPage::LoadOutlineWidth() {
    syncing_ = true;
    struct Clear {
        bool& Flag;
        ~Clear() { Flag = false; }
    } clear{syncing_};
    const auto width = Settings().OutlineWidth();
    autoOutlineWidth_->setChecked(!width);
    outlineWidth_->setEnabled(width.has_value());
    // Not-a-number is how the box is left empty while the width is automatic; syncing_ keeps this
    // from being stored as a width.
    outlineWidth_->SetValue(width.value_or(std::numeric_limits<double>::quiet_NaN()));
}

// ---- dialogs ----

std::int64_t DocumentPage::ColorCount(const scene::MeshScene& scene) {
    std::unordered_set<std::uint32_t> colours;
    auto byte = [](float channel) {
        return static_cast<std::uint32_t>(std::lround(std::clamp(channel, 0.0f, 1.0f) * 255));
    };
    for (const scene::MeshNode& node : scene.Nodes()) {
        if (node.OwnEdges || !node.Geometry) continue;
        const scene::Vector4* previous = nullptr;
        for (const scene::Vector4& c : node.Geometry->Colors) {
            // Faces run in one colour: a repeat of the last colour needs no lookup.
            if (previous && previous->X == c.X && previous->Y == c.Y && previous->Z == c.Z && previous->W == c.W)
                continue;
            previous = &c;
            // Packs red, green, blue and alpha into one number, red highest: 1, 0.5, 0, 1 becomes
            // the bytes 255, 128, 0, 255 and so 0xFF8000FF.
            colours.insert(byte(c.X) << 24 | byte(c.Y) << 16 | byte(c.Z) << 8 | byte(c.W));
        }
    }
    return static_cast<std::int64_t>(colours.size());
}

std::vector<PropertyRow> DocumentPage::ProblemRows() {
    std::vector<PropertyRow> rows;
    const auto& result = Mesh3DAppState::Current().DocumentResult();
    if (!result) return rows;
    auto blank = [](const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; };
    for (const scene::LoadProblem& problem : result->Problems) {
        // A problem no reader filed is the application's own.
        rows.push_back({Localization::GetString("Problem" + std::string(scene::ToString(problem.Code))),
                        blank(problem.Reader) ? Settings().ProductName() : problem.Reader, problem.Detail});
    }
    return rows;
}

void DocumentPage::OnShowProblems() {
    // Copied, and captured by the function below along with version and path, so the support text
    // still describes this load if another document is opened before it is asked for.
    const auto result = Mesh3DAppState::Current().DocumentResult();
    if (!result) return;
    const std::string version = Mesh3DAppHost::Required().ProductVersion();
    const std::string path = ParsingName();
    PropertySheetDialog::Show(
        this, Localization::GetString("DocumentProblemsTitle"), ProblemRows(),
        [result, version, path] { return std::optional(result->DescribeForSupport(version, path)); });
}

std::vector<PropertyRow> DocumentPage::PropertyRows() {
    std::vector<PropertyRow> rows;
    const auto& scene = Mesh3DAppState::Current().Document();
    if (!scene) return rows;
    const auto& culture = common::Cultures::Current();
    const std::string geometry = Localization::GetString("PropertyGroupGeometry");
    // Leaves out rows with a blank value, such as a format without a name.
    auto add = [&](const char* key, const std::string& value) {
        if (value.find_first_not_of(" \t\r\n") == std::string::npos) return;
        rows.push_back({geometry, Localization::GetString(key), value});
    };
    const auto& stats = scene->Statistics;
    add("PropertyFormat", scene->FormatName);
    add("PropertyNodes", common::FormatIn(culture, "{0:N0}", stats.NodeCount));
    add("PropertyTriangles", common::FormatIn(culture, "{0:N0}", stats.TriangleCount));
    add("PropertyVertices", common::FormatIn(culture, "{0:N0}", stats.VertexCount));
    // The readers colour faces and vertices; materials come only from formats that have them.
    add("PropertyColors", common::FormatIn(culture, "{0:N0}", ColorCount(*scene)));
    if (stats.MaterialCount > 0) add("PropertyMaterials", common::FormatIn(culture, "{0:N0}", stats.MaterialCount));
    // An empty box has no size to show, so the row is left out rather than filled with meaningless
    // numbers.
    if (!scene->Bounds().IsEmpty()) {
        const auto size = scene->Bounds().Size();
        add("PropertySize", common::FormatIn(culture, "{0:0.###} × {1:0.###} × {2:0.###} mm", size.X, size.Y, size.Z));
    }
    add("PropertyDeclaredUnit", EnumStringConverter<scene::SceneUnit>::Convert(scene->Unit));
    add("PropertyDeclaredUpAxis", EnumStringConverter<scene::UpAxis>::Convert(scene->UpAxis));
    const std::string source = Localization::GetString("PropertyGroupSource");
    const auto provider = Localization::Provider();
    // The name is looked up under "PropertySource" plus the key, so "Created" becomes
    // "PropertySourceCreated". Without a provider, or a text for it, the key itself is the name.
    for (const auto& [key, value] : scene->Metadata.Entries()) {
        // The keys the readers write have names in every language; others show as they are.
        const auto name = provider ? provider("PropertySource" + key) : std::nullopt;
        rows.push_back({source, name.value_or(key), key == "Created" ? CreatedText(value) : value});
    }
    return rows;
}

// Brings the creation date of a file into the culture's short form, with the time when there is
// one. Both accepted spellings are first turned into ISO text, so one parser serves them; text it
// cannot read is returned unchanged.
std::string DocumentPage::CreatedText(const std::string& text) {
    std::string_view t = common::utf8::TrimWhiteSpace(text);
    auto digits = [](std::string_view part) {
        return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    std::string iso;
    bool timed = false;
    // The dot must follow 8 or 6 digits, and after it come either nothing or exactly six digits.
    // The empty ending is tested on its own because digits refuses an empty part. Anything else is
    // handled as ISO text.
    if (const auto dot = t.find('.'); dot != std::string_view::npos && (dot == 8 || dot == 6) &&
                                      digits(t.substr(0, dot)) && (t.size() == dot + 1 || t.size() == dot + 7) &&
                                      (t.size() == dot + 1 || digits(t.substr(dot + 1)))) {
        // IGES: YYYYMMDD.HHNNSS, or YYMMDD.HHNNSS of a year in the 1900s.
        const std::string year = dot == 8 ? std::string(t.substr(0, 4)) : "19" + std::string(t.substr(0, 2));
        // Month and day are the four digits before the dot in both forms: they start at 4 when the
        // dot is at 8, and at 2 when it is at 6.
        const std::string_view md = t.substr(dot - 4, 4);
        iso = year + "-" + std::string(md.substr(0, 2)) + "-" + std::string(md.substr(2, 2));
        if (t.size() == dot + 7) {
            const std::string_view hms = t.substr(dot + 1);
            iso += "T" + std::string(hms.substr(0, 2)) + ":" + std::string(hms.substr(2, 2)) + ":" +
                   std::string(hms.substr(4, 2));
            timed = true;
        }
    } else {
        // ISO 8601, also cut short after the date ("2008-09-04T").
        if (t.ends_with('T')) t.remove_suffix(1);
        iso = t;
        timed = iso.find_first_of("T ") != std::string::npos;
    }
    const auto date = common::DateTime::TryParse(iso);
    if (!date) return text;
    // The "g" form gives short date and time, "d" the date alone, so a file that names no time
    // does not appear to have been made at midnight.
    return common::FormatIn(common::Cultures::Current(), timed ? "{0:g}" : "{0:d}", *date);
}

void DocumentPage::OnProperties() {
    if (!Mesh3DAppState::Current().Document()) return;
    PropertySheetDialog::Show(this, Localization::GetString("DocumentPropertiesTitle"), PropertyRows());
}

}  // namespace tessaly::app
