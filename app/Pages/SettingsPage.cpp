/*
 * Builds the settings page in code and keeps its controls and the stored settings in step. The
 * constructor only creates controls; each non-spontaneous show fills them through OnPageLoaded.
 * Controls are found again by object name, which for table-driven rows is the setting's key. While
 * values are filled in, loading_ is raised, so the change handlers return without storing. A
 * user's change goes from the handler to Settings or to the application host, and from there to a
 * delayed save and a refresh signal for the previews.
 */
#include "app/Pages/SettingsPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSlider>
#include <QVBoxLayout>
#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include "app/Controls/ColorChooser.h"
#include "app/Controls/DiagnosticsCard.h"
#include "app/Controls/LanguageCard.h"
#include "app/Controls/NumberBox.h"
#include "app/Controls/PageHeader.h"
#include "app/Controls/PropertySheetDialog.h"
#include "app/Controls/ResetSettingsCard.h"
#include "app/Controls/SettingsCard.h"
#include "app/Controls/ShellIntegrationCard.h"
#include "app/Controls/Toast.h"
#include "app/MainWindow.h"
#include "app/Pages/Mesh3DAppHost.h"
#include "app/Pages/UncoloredFacesCard.h"
#include "app/Utilities/AppSysInfo.h"
#include "app/Utilities/ContentDialog.h"
#include "app/Utilities/ExceptionGuard.h"
#include "common/Diagnostics.h"
#include "common/Localization.h"
#include "common/PreviewRefreshSignal.h"
#include "common/ThumbnailCache.h"
#include "product/Settings.h"
#include "scene/loading/Mesh3DLimits.h"

#ifndef TESSALY_APP_VERSION
// Stands in when the build does not define a version.
#define TESSALY_APP_VERSION "0.0.0.0"
#endif

namespace tessaly::app {

namespace {

using product::Settings;

std::string Text(std::string_view key) {
    return common::Localization::GetString(key);
}
QString QText(std::string_view key) {
    return QString::fromStdString(Text(key));
}

// An integer setting edited in a number box: its key, default, held range and accessors.
struct IntSetting {
    // Serves as the box's object name as well, so Box(Key) finds the control that belongs to this
    // row.
    const char* Key;
    // Taken when the box holds no number, and by OnResetBudget as the value to restore.
    std::int32_t Default;
    std::int32_t Minimum;
    std::int32_t Maximum;
    const char* TextKey;
    // Member pointers let one loop read or write any row, as in (settings.*setting.Get)().
    std::int32_t (Settings::*Get)() const;
    bool (Settings::*Set)(const std::int32_t&);
};

constexpr std::int32_t IntMax = std::numeric_limits<std::int32_t>::max();

// Building, loading, storing and resetting the budget card all walk this table, so a new row needs
// no code of its own.
const std::array<IntSetting, 3> Budget{{
    {"MaximumThumbnailTriangles", 250000, SettingsPage::MinimumBudgetTriangles, SettingsPage::MaximumBudgetTriangles,
     "SettingsThumbnailTriangles", &Settings::MaximumThumbnailTriangles, &Settings::SetMaximumThumbnailTriangles},
    {"MaximumPreviewTriangles", 2000000, SettingsPage::MinimumBudgetTriangles, SettingsPage::MaximumBudgetTriangles,
     "SettingsPreviewTriangles", &Settings::MaximumPreviewTriangles, &Settings::SetMaximumPreviewTriangles},
    {"MaximumHandlerLoadSeconds", 10, 1, SettingsPage::MaximumHandlerSeconds, "SettingsHandlerSeconds",
     &Settings::MaximumHandlerLoadSeconds, &Settings::SetMaximumHandlerLoadSeconds},
}};

// Joins a stored limit with the field of the live limits that carries the same value.
// OnResetLimits copies from the live field into the setting.
struct LimitSetting {
    IntSetting Setting;
    std::int32_t scene::Mesh3DLimitValues::*Current;
};

// The load limits, walked in the same way as Budget. Their upper bound is the largest int, so in
// practice only the lower bound restricts what is typed. Restoring defaults does not use the
// Default column here; that column only replaces a box without a number.
const std::array<LimitSetting, 6> Limits{{
    {{"MaximumTriangles", 4000000, SettingsPage::MinimumLoadTriangles, IntMax, "SettingsLimitTriangles",
      &Settings::MaximumTriangles, &Settings::SetMaximumTriangles},
     &scene::Mesh3DLimitValues::MaximumTriangles},
    {{"MaximumToolpathMoves", 400000, 1, IntMax, "SettingsLimitToolpathMoves", &Settings::MaximumToolpathMoves,
      &Settings::SetMaximumToolpathMoves},
     &scene::Mesh3DLimitValues::MaximumToolpathMoves},
    {{"MaximumSceneDepth", 32, 1, IntMax, "SettingsLimitSceneDepth", &Settings::MaximumSceneDepth,
      &Settings::SetMaximumSceneDepth},
     &scene::Mesh3DLimitValues::MaximumSceneDepth},
    {{"MaximumArchiveModels", 16, 1, IntMax, "SettingsLimitArchiveModels", &Settings::MaximumArchiveModels,
      &Settings::SetMaximumArchiveModels},
     &scene::Mesh3DLimitValues::MaximumArchiveModels},
    {{"MaximumArchiveEntryMegabytes", 512, 1, IntMax, "SettingsLimitArchiveEntryMegabytes",
      &Settings::MaximumArchiveEntryMegabytes, &Settings::SetMaximumArchiveEntryMegabytes},
     &scene::Mesh3DLimitValues::MaximumArchiveEntryMegabytes},
    {{"MaximumLinkedSearchFiles", 20000, 1, IntMax, "SettingsLimitLinkedSearchFiles",
      &Settings::MaximumLinkedSearchFiles, &Settings::SetMaximumLinkedSearchFiles},
     &scene::Mesh3DLimitValues::MaximumLinkedSearchFiles},
}};

// A yes-or-no setting. As with IntSetting, the key names the check box too.
struct SwitchSetting {
    const char* Key;
    const char* TextKey;
    bool (Settings::*Get)() const;
    bool (Settings::*Set)(const bool&);
};

// OnExplorerDrawsToggled writes all of these at once, so each key must have its check box on the
// page.
const std::array<SwitchSetting, 5> ExplorerSwitches{{
    {"ExplorerAnnotations", "ExplorerAnnotations", &Settings::ExplorerAnnotations, &Settings::SetExplorerAnnotations},
    {"ExplorerGroundShadow", "ExplorerGroundShadow", &Settings::ExplorerGroundShadow,
     &Settings::SetExplorerGroundShadow},
    {"ExplorerMatteSurfaces", "ExplorerMatteSurfaces", &Settings::ExplorerMatteSurfaces,
     &Settings::SetExplorerMatteSurfaces},
    {"ExplorerWireframe", "ExplorerWireframe", &Settings::ExplorerWireframe, &Settings::SetExplorerWireframe},
    {"ExplorerTransparent", "ExplorerTransparent", &Settings::ExplorerTransparent, &Settings::SetExplorerTransparent},
}};

// Indexed by the position in the thumbnail background selector; the order must match the items
// added in AddThumbnailBackgroundCard.
constexpr const char* ThumbnailModeNames[] = {"Transparent", "Color"};

// The stored value an integer box writes: Limit, then held within the setting's range.
std::int32_t Clamped(const IntSetting& setting, double value) {
    // For a row with minimum 1, an input of 0.5 is cut to 0 and then raised to 1; NaN becomes the
    // default.
    return std::clamp(SettingsPage::Limit(value, setting.Default), setting.Minimum, setting.Maximum);
}

// The project's colour lists alpha first and QColor takes it last, so the channels are passed by
// name here and reordered in FromQColor.
QColor ToQColor(common::Color colour) {
    return QColor(colour.R, colour.G, colour.B, colour.A);
}

common::Color FromQColor(const QColor& colour) {
    return {static_cast<std::uint8_t>(colour.alpha()), static_cast<std::uint8_t>(colour.red()),
            static_cast<std::uint8_t>(colour.green()), static_cast<std::uint8_t>(colour.blue())};
}

// Maps 0 to 255 onto 0 to 1, as the wireframe colour calculation takes its background in floats.
common::D3DCOLORVALUE ToFloats(common::Color colour) {
    return {colour.R / 255.0f, colour.G / 255.0f, colour.B / 255.0f, colour.A / 255.0f};
}

QCheckBox* MakeSwitch(const char* name) {
    auto* box = new QCheckBox();
    // The name is what Switch() searches for later; a check box with another name would not be
    // found.
    box->setObjectName(name);
    return box;
}

// The range is set before any value is loaded, so loading works on a box that already has its
// limits.
NumberBox* MakeBox(const char* name, double minimum, double maximum, int decimals, double step) {
    auto* box = new NumberBox();
    box->setObjectName(name);
    box->SetRange(minimum, maximum);
    box->SetDecimals(decimals);
    box->SetStep(step);
    return box;
}

QPushButton* MakeButton(const char* name, std::string_view textKey) {
    auto* button = new QPushButton(QText(textKey));
    button->setObjectName(name);
    return button;
}

// A section's title at the end of the page's column.
void AddSectionTitle(QVBoxLayout* column, std::string_view key) {
    column->addWidget(SettingsCard::MakeSectionTitle(Text(key), column->parentWidget()));
}

// A card with its header and description at the end of the page's column.
SettingsCard* AddCard(QVBoxLayout* column, std::string_view header, std::string_view description) {
    // An empty description is passed on as it is, without looking up an empty key.
    auto* card =
        new SettingsCard(column->parentWidget(), Text(header), description.empty() ? std::string() : Text(description));
    column->addWidget(card);
    return card;
}

// Every handler runs under the guard, so that a failure is reported and the page goes on.
auto Guarded(SettingsPage* page, const char* where, void (SettingsPage::*handler)()) {
    // The returned closure takes no arguments, so it fits signals with different parameters; Qt
    // drops the extra ones and the handler reads the control itself. The label is captured as a
    // pointer and must outlive the connection, which string literals do.
    return [page, where, handler] { ExceptionGuard::Run(where, [page, handler] { (page->*handler)(); }); };
}

// A number box's handler of the new value, under the guard.
NumberBox::ChangedHandler GuardedValue(SettingsPage* page, const char* where, void (SettingsPage::*handler)(double)) {
    // Drops the old value. A handler that needs it, like the one for the load limits, is attached
    // with its own closure.
    return
        [page, where, handler](double, double value) { ExceptionGuard::Run(where, [&] { (page->*handler)(value); }); };
}

// A colour chooser's handler of the picked colour, under the guard.
std::function<void(const QColor&)> GuardedColour(SettingsPage* page, const char* where,
                                                 void (SettingsPage::*handler)(const QColor&)) {
    // The colour is passed through with its alpha; whether alpha is kept is up to the handler.
    return
        [page, where, handler](const QColor& colour) { ExceptionGuard::Run(where, [&] { (page->*handler)(colour); }); };
}

}  // namespace

SettingsPage::SettingsPage(QWidget* parent) : QWidget(parent) {
    setObjectName("SettingsPage");
    // Only creates and connects the controls. Their values come with the first show event.
    Build();
}

// Defined here because deleting through the unique_ptr needs ToastHost to be a complete type.
SettingsPage::~SettingsPage() = default;

// The toast host is made on first use and then kept for the page's lifetime.
ToastHost& SettingsPage::Toasts() {
    if (!toasts_) toasts_ = std::make_unique<ToastHost>(this);
    return *toasts_;
}

std::string SettingsPage::AppName() {
    return Settings::Current().ProductName();
}

std::string SettingsPage::Version() {
    return common::Localization::GetString("SettingsVersionFormat", TESSALY_APP_VERSION);
}

// Searches the system information by property name. A missing property and one without a value
// both give an empty text.
std::string SettingsPage::RightsNotice() {
    // The same notice the system information shows.
    for (const AppSysInfo::Property& property : AppSysInfo::Properties()) {
        if (property.Name == "ApplicationCopyright") return property.Value(AppSysInfo()).value_or(std::string());
    }
    return {};
}

// Turns a box's number into an int without undefined casts. NaN gives the default, 3000000000
// gives the largest int, and 12.9 gives 12 because the fraction is cut off, not rounded.
int SettingsPage::Limit(double value, int defaultValue) {
    if (std::isnan(value)) return defaultValue;
    // 2147483648 is one above the largest int and exact as a double, so whatever passes this test
    // fits after truncation.
    if (value >= 2147483648.0) return IntMax;
    // Below the smallest int the cast would be undefined; the callers' ranges start above it.
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<int>(std::trunc(value));
}

QColor SettingsPage::Shown(const common::D3DCOLORVALUE& colour) {
    auto channel = [](float v) { return std::clamp(static_cast<int>(v * 255), 0, 255); };
    return QColor(channel(colour.r), channel(colour.g), channel(colour.b), 255);
}

// Red 255, green 128 and blue 0 give "#FF8000"; alpha is dropped. The buffer holds exactly the
// hash, six digits and the terminating null.
std::string SettingsPage::Stored(const QColor& colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", colour.red() & 255, colour.green() & 255, colour.blue() & 255);
    return text;
}

// This and the four lookups below search the whole widget tree by type and object name. They
// return null for an unknown name, and the page's handlers use the result unchecked, so names here
// and in the Add methods must agree.
QCheckBox* SettingsPage::Switch(const char* key) const {
    return findChild<QCheckBox*>(key);
}
NumberBox* SettingsPage::Box(const char* key) const {
    return findChild<NumberBox*>(key);
}
QComboBox* SettingsPage::Selector(const char* key) const {
    return findChild<QComboBox*>(key);
}
ColorChooser* SettingsPage::Chooser(const char* key) const {
    return findChild<ColorChooser*>(key);
}
QPushButton* SettingsPage::Button(const char* name) const {
    return findChild<QPushButton*>(name);
}

// The sections appear in the order of these calls. The file-manager section has to come before the
// about section, which asks shell_ whether the integration is installed.
void SettingsPage::Build() {
    QVBoxLayout* column = BuildScrollingColumn();
    AddAppearanceSection(column);
    AddViewSection(column);
    AddFileManagerSection(column);
    AddLimitsSection(column);
    AddExtraCards(column);
    AddAboutSection(column);
    column->addStretch(1);
}

// Returns the column inside the scroll area. Its parentWidget() is the scrolled content, which the
// Add methods use as the parent of their cards.
QVBoxLayout* SettingsPage::BuildScrollingColumn() {
    auto* outer = new QVBoxLayout(this);
    // The right margin is 0 here and 24 on the inner column, which keeps the scroll bar at the
    // page's edge and the cards away from it.
    outer->setContentsMargins(24, 24, 0, 0);
    outer->setSpacing(12);
    outer->addWidget(new PageHeader(this, Text("NavSettings")));
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("SettingsScroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 24, 24);
    column->setSpacing(6);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    return column;
}

// ---- appearance ----

void SettingsPage::AddAppearanceSection(QVBoxLayout* column) {
    AddSectionTitle(column, "SettingsAppearanceSection");
    theme_ = new QComboBox();
    theme_->setObjectName("ThemeCombo");
    // The item order is a contract with LoadTheme and OnThemeChanged: 0 system, 1 light, 2 dark.
    // Items are added before the signal is connected, because the first one moves the index from
    // -1 to 0 and would otherwise count as a choice.
    theme_->addItem(QText("ThemeDefault"));
    theme_->addItem(QText("ThemeLight"));
    theme_->addItem(QText("ThemeDark"));
    AddCard(column, "SettingsTheme", "SettingsThemeDescription")->AddContent(theme_);
    QObject::connect(theme_, &QComboBox::currentIndexChanged, this,
                     Guarded(this, "Theme", &SettingsPage::OnThemeChanged));
    auto* languageCard = AddCard(column, "SettingsLanguage", "SettingsLanguageDescription");
    language_ = new LanguageCard();
    // The surrounding card already carries the language heading.
    language_->SetLabelVisible(false);
    languageCard->AddContent(language_);
}

// ---- the 3D view ----

void SettingsPage::AddViewSection(QVBoxLayout* column) {
    AddSectionTitle(column, "SettingsViewSection");
    auto* antiAliasing = MakeSwitch("AntiAliasing");
    AddCard(column, "SettingsAntiAliasing", "SettingsAntiAliasingDescription")->AddContent(antiAliasing);
    QObject::connect(antiAliasing, &QCheckBox::toggled, this,
                     Guarded(this, "Anti-aliasing", &SettingsPage::OnAntiAliasingToggled));

    // Edited as a whole percentage, while the setting holds a share from 0 to 1; LoadViewer and
    // OnTransparencyAmount convert.
    auto* transparency = MakeBox("Transparency", 0, 100, 0, 1);
    AddCard(column, "SettingsTransparency", "SettingsTransparencyDescription")->AddContent(transparency);
    transparency->ValueChanged = GuardedValue(this, "Transparency", &SettingsPage::OnTransparencyAmount);
    // The upper bound is the same constant OnExplodeReach clamps to.
    auto* explode = MakeBox("ExplodeReach", 0, MaximumExplodeReach, -1, 0.1);
    AddCard(column, "SettingsExplodeReach", "SettingsExplodeReachDescription")->AddContent(explode);
    explode->ValueChanged = GuardedValue(this, "Explode reach", &SettingsPage::OnExplodeReach);

    AddModelColorCard(column);
    AddWireframeCard(column);
    AddOrbitCard(column);

    // The switch is the inverse of the stored setting, which says whether recent files are
    // disabled.
    auto* recent = MakeSwitch("RecentFiles");
    AddCard(column, "SettingsRecentFiles", "SettingsRecentFilesDescription")->AddContent(recent);
    QObject::connect(recent, &QCheckBox::toggled, this,
                     Guarded(this, "Recent files", &SettingsPage::OnRecentFilesToggled));
}

void SettingsPage::AddModelColorCard(QVBoxLayout* column) {
    auto* card = AddCard(column, "SettingsModelColor", "SettingsModelColorDescription");
    auto* model = new ColorChooser();
    model->setObjectName("ModelColor");
    card->AddContent(model);
    auto* reset = MakeButton("ResetModelColor", "SettingsResetColor");
    card->AddContent(reset);
    // Picking stores an explicit colour, whereas the reset button removes the stored one.
    model->ColorChanged = GuardedColour(this, "Model colour", &SettingsPage::OnModelColorChanged);
    QObject::connect(reset, &QPushButton::clicked, this,
                     Guarded(this, "Model colour", &SettingsPage::OnResetModelColor));
}

// The one-colour switch, and the colour with its way back to the automatic one in a row.
void SettingsPage::AddWireframeCard(QVBoxLayout* column) {
    auto* card = AddCard(column, "SettingsWireframeOneColor", "SettingsWireframeOneColorDescription");
    auto* oneColor = MakeSwitch("WireframeOneColor");
    card->AddContent(oneColor);
    auto* row = new QWidget();
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    auto* wire = new ColorChooser(row);
    wire->setObjectName("WireframeColor");
    auto* automatic = MakeButton("AutomaticWireframeColor", "SettingsAutomaticColor");
    // The row is the parent of both controls, so they are found by name below the page and go away
    // with the row.
    automatic->setParent(row);
    rowLayout->addWidget(wire);
    rowLayout->addWidget(automatic);
    card->AddRow(Text("SettingsWireframeColor"), row);
    QObject::connect(oneColor, &QCheckBox::toggled, this,
                     Guarded(this, "Wireframe", &SettingsPage::OnWireframeOneColorToggled));
    wire->ColorChanged = GuardedColour(this, "Wireframe colour", &SettingsPage::OnWireframeColorChanged);
    QObject::connect(automatic, &QPushButton::clicked, this,
                     Guarded(this, "Wireframe colour", &SettingsPage::OnAutomaticWireframeColor));
}

// The slider gets no range here; LoadViewer sets it before the value, with loading_ raised.
void SettingsPage::AddOrbitCard(QVBoxLayout* column) {
    auto* card = AddCard(column, "SettingsOrbit", "SettingsOrbitDescription");
    auto* turns = MakeSwitch("OrbitTurnsCamera");
    auto* pointer = MakeSwitch("OrbitAroundPointer");
    orbitSpeed_ = new QSlider(Qt::Horizontal);
    orbitSpeed_->setObjectName("OrbitSpeed");
    orbitSpeed_->setMinimumWidth(160);
    card->AddRow(Text("SettingsOrbitTurnsCamera"), turns);
    card->AddRow(Text("SettingsOrbitAroundPointer"), pointer);
    card->AddRow(Text("SettingsOrbitSpeed"), orbitSpeed_);
    QObject::connect(turns, &QCheckBox::toggled, this, Guarded(this, "Orbit", &SettingsPage::OnOrbitToggled));
    QObject::connect(pointer, &QCheckBox::toggled, this, Guarded(this, "Orbit", &SettingsPage::OnOrbitPointerToggled));
    QObject::connect(orbitSpeed_, &QSlider::valueChanged, this,
                     Guarded(this, "Orbit speed", &SettingsPage::OnOrbitSpeed));
}

// ---- the file manager ----

void SettingsPage::AddFileManagerSection(QVBoxLayout* column) {
    AddSectionTitle(column, "SettingsExplorerTitle");
    // Kept in a member because AddAboutSection reads its installed state.
    shell_ = new ShellIntegrationCard(column->parentWidget());
    column->addWidget(shell_);
    AddExplorerDrawsCard(column);
    AddPreviewBackgroundCard(column);
    AddThumbnailBackgroundCard(column);
    AddBudgetCard(column);

    auto* cacheCard = AddCard(column, "SettingsThumbnailCache", "SettingsThumbnailCacheDescription");
    auto* resetThumbnails = MakeButton("ResetThumbnails", "SettingsResetThumbnails");
    cacheCard->AddContent(resetThumbnails);
    QObject::connect(resetThumbnails, &QPushButton::clicked, this,
                     Guarded(this, "Thumbnail cache", &SettingsPage::OnResetThumbnailsClick));
}

// What the file manager's previews and thumbnails draw: a switch each, and the part colours.
void SettingsPage::AddExplorerDrawsCard(QVBoxLayout* column) {
    auto* card = AddCard(column, "SettingsExplorerDraws", "SettingsExplorerDrawsDescription");
    for (const SwitchSetting& setting : ExplorerSwitches) {
        auto* box = MakeSwitch(setting.Key);
        card->AddRow(Text(setting.TextKey), box);
        // The switches and the selector below share one handler, which stores the whole group on
        // any change.
        QObject::connect(box, &QCheckBox::toggled, this,
                         Guarded(this, "File-manager drawing", &SettingsPage::OnExplorerDrawsToggled));
    }
    auto* partColors = new QComboBox();
    partColors->setObjectName("ExplorerPartColors");
    // The position of an item is cast to MeshPartColors when stored, so the order must follow that
    // enumeration. As with the theme, the items go in before the connection.
    for (const char* key : {"PartColorsNone", "PartColorsSurfaces", "PartColorsParts"}) partColors->addItem(QText(key));
    card->AddRow(Text("ExplorerPartColors"), partColors);
    QObject::connect(partColors, &QComboBox::currentIndexChanged, this,
                     Guarded(this, "File-manager drawing", &SettingsPage::OnExplorerDrawsToggled));
}

void SettingsPage::AddPreviewBackgroundCard(QVBoxLayout* column) {
    auto* card = AddCard(column, "SettingsPreviewBackground", "SettingsPreviewBackgroundDescription");
    auto* preview = new ColorChooser(nullptr, true);
    preview->setObjectName("PreviewBackground");
    card->AddContent(preview);
    auto* hostBackground = MakeButton("PreviewBackgroundHost", "SettingsHostBackground");
    card->AddContent(hostBackground);
    preview->ColorChanged = GuardedColour(this, "Preview background", &SettingsPage::OnPreviewBackgroundChanged);
    // This button stores a background with alpha 0, which hands the choice back to the theme.
    QObject::connect(hostBackground, &QPushButton::clicked, this,
                     Guarded(this, "Preview background", &SettingsPage::OnPreviewBackgroundHost));
}

// Transparent or a colour; the colour's row shows only with the colour chosen.
void SettingsPage::AddThumbnailBackgroundCard(QVBoxLayout* column) {
    auto* card = AddCard(column, "SettingsThumbnailBackground", "SettingsThumbnailBackgroundDescription");
    auto* mode = new QComboBox();
    mode->setObjectName("ThumbnailsBackground");
    // Index 0 is transparent and 1 is a colour, matching ThumbnailModeNames.
    mode->addItem(QText("ThumbnailBackgroundTransparent"));
    mode->addItem(QText("ThumbnailBackgroundColor"));
    card->AddContent(mode);
    auto* colour = new ColorChooser(nullptr, true);
    colour->setObjectName("ThumbnailsBackgroundColor");
    // The row is kept so that loading and the mode handler can show or hide it.
    thumbnailColorRow_ = card->AddRow(Text("SettingsThumbnailColor"), colour);
    QObject::connect(mode, &QComboBox::currentIndexChanged, this,
                     Guarded(this, "Thumbnail background", &SettingsPage::OnThumbnailsBackgroundModeChanged));
    colour->ColorChanged = GuardedColour(this, "Thumbnail background", &SettingsPage::OnThumbnailsColorChanged);
}

// The triangles a preview and a thumbnail may draw and the time a handler may take.
void SettingsPage::AddBudgetCard(QVBoxLayout* column) {
    auto* card = AddCard(column, "SettingsBudgetTitle", "SettingsBudgetDescription");
    for (const IntSetting& setting : Budget) {
        // A row whose maximum is above 1000 steps by 10000, since single steps would be useless
        // for triangle counts; a smaller range steps by 1.
        auto* box = MakeBox(setting.Key, setting.Minimum, setting.Maximum, -1, setting.Maximum > 1000 ? 10000 : 1);
        card->AddRow(Text(setting.TextKey), box);
        // The changed value itself is not needed, because OnBudgetChanged reads every box of the
        // table again.
        box->ValueChanged = [this](double, double) { ExceptionGuard::Run("Budget", [this] { OnBudgetChanged(); }); };
    }
    auto* reset = MakeButton("ResetBudget", "SettingsRestoreDefaults");
    card->AddRow({}, reset);
    QObject::connect(reset, &QPushButton::clicked, this, Guarded(this, "Budget", &SettingsPage::OnResetBudget));
}

// ---- load limits ----

void SettingsPage::AddLimitsSection(QVBoxLayout* column) {
    AddSectionTitle(column, "SettingsLimitsSection");
    auto* card = AddCard(column, "SettingsLimitsTitle", "SettingsLimitsDescription");
    for (const LimitSetting& limit : Limits) {
        const IntSetting& setting = limit.Setting;
        auto* box = MakeBox(setting.Key, setting.Minimum, setting.Maximum, -1, 1);
        card->AddRow(Text(setting.TextKey), box);
        // Captures the box as well, so that OnLimitChanged can put the old value back into the one
        // that was cleared.
        box->ValueChanged = [this, box](double oldValue, double newValue) {
            ExceptionGuard::Run("Limits", [&] { OnLimitChanged(box, oldValue, newValue); });
        };
    }
    auto* reset = MakeButton("ResetLimits", "SettingsRestoreDefaults");
    card->AddRow({}, reset);
    QObject::connect(reset, &QPushButton::clicked, this, Guarded(this, "Limits", &SettingsPage::OnResetLimits));
}

// The product's own cards; the panel goes when it holds none.
void SettingsPage::AddExtraCards(QVBoxLayout* column) {
    extraCards_ = new QWidget(column->parentWidget());
    extraCards_->setObjectName("ExtraCards");
    auto* extraLayout = new QVBoxLayout(extraCards_);
    extraLayout->setContentsMargins(0, 0, 0, 0);
    extraLayout->setSpacing(6);
    extraLayout->addWidget(new UncoloredFacesCard(extraCards_));
    // The layout's item count decides, so an empty panel would leave no gap in the column.
    extraCards_->setVisible(extraLayout->count() > 0);
    column->addWidget(extraCards_);
}

// ---- diagnostics, resets, system information and about ----

void SettingsPage::AddAboutSection(QVBoxLayout* column) {
    QWidget* content = column->parentWidget();
    AddSectionTitle(column, "SettingsAboutSection");
    // The card works on the application's shared diagnostics log.
    diagnostics_ = new DiagnosticsCard(content, common::Diagnostics::Log());
    // With the integration installed, the thumbnailer processes record into the same log.
    diagnostics_->SetRecordsFileExplorer(shell_->IsInstalled());
    column->addWidget(diagnostics_);
    reset_ = new ResetSettingsCard(content);
    reset_->ResetConfirmed = [this] { OnResetSettingsConfirmed(); };
    column->addWidget(reset_);
    auto* sysInfoCard = AddCard(column, "SettingsSystemInfo", "SettingsSystemInfoDescription");
    auto* sysInfo = MakeButton("SysInfoButton", "SysInfoButton");
    sysInfoCard->AddContent(sysInfo);
    QObject::connect(sysInfo, &QPushButton::clicked, this,
                     Guarded(this, "System information", &SettingsPage::OnSysInfo));
    AddAboutCard(column);
}

// The product's name, its rights notice and its version, which can be selected to copy.
void SettingsPage::AddAboutCard(QVBoxLayout* column) {
    // Name and notice take the places of header and description, so this card is made directly
    // instead of through AddCard, which would treat them as text keys.
    about_ = new SettingsCard(column->parentWidget(), AppName(), RightsNotice());
    about_->setObjectName("AboutCard");
    version_ = new QLabel(QString::fromStdString(Version()));
    version_->setObjectName("VersionText");
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    about_->AddContent(version_);
    column->addWidget(about_);
}

void SettingsPage::showEvent(QShowEvent* event) {
    // The base class handles the event first. Spontaneous shows, which the window system sends
    // when a window is restored, do not refill the page.
    QWidget::showEvent(event);
    // A page shows the current values each time it appears, as a new page would.
    if (!event->spontaneous()) ExceptionGuard::Run("Settings page", [this] { OnPageLoaded(); });
}

// Runs fill with loading_ raised, so that controls set from code do not write their values back as
// if the user had changed them.
template <class Fill>
void SettingsPage::Loading(Fill&& fill) {
    // The former value is put back instead of false, so a nested call does not lower the flag for
    // the outer one.
    const bool was = loading_;
    loading_ = true;
    // The destructor restores the flag even if fill throws; otherwise the page would ignore all
    // later edits.
    struct Lower {
        bool& flag;
        bool value;
        ~Lower() { flag = value; }
    } lower{loading_, was};
    fill();
}

// One Loading call spans the whole fill, so changes that one control causes in another are ignored
// as well.
void SettingsPage::OnPageLoaded() {
    Loading([this] {
        LoadTheme();
        LoadViewer();
        LoadExplorerIntegration();
        LoadBudget();
        LoadLimits();
    });
}

void SettingsPage::LoadTheme() {
    auto host = Mesh3DAppHost::Current();
    // Without a host there is no theme to read, and the selector keeps its index.
    if (!host) return;
    // Nothing stored shows the system setting; a stored choice shows itself.
    const bool stored = host->SettingsObject().Theme().has_value();
    const ElementTheme theme = host->AppTheme();
    // A stored theme that is neither light nor dark also selects the system entry.
    theme_->setCurrentIndex(!stored ? 0 : theme == ElementTheme::Light ? 1 : theme == ElementTheme::Dark ? 2 : 0);
}

void SettingsPage::LoadViewer() {
    const Settings& settings = Settings::Current();
    Switch("AntiAliasing")->setChecked(settings.AntiAliasing());
    // A share of 0.125 becomes 12.5 and shows as 12.
    Box("Transparency")->SetValue(std::nearbyint(settings.Transparency() * 100));  // ties to even
    Box("ExplodeReach")->SetValue(settings.ExplodeReach());
    LoadWireframe();
    LoadModelColor();
    Switch("RecentFiles")->setChecked(!settings.DisableRecentFiles());
    Switch("OrbitTurnsCamera")->setChecked(settings.OrbitTurnsCamera());
    Switch("OrbitAroundPointer")->setChecked(settings.OrbitAroundPointer());
    // The range must come first: a new slider ends at 99 and would cut a speed of 150 down. The
    // values are percent, so 25 to 400 stands for a speed of 0.25 to 4.
    orbitSpeed_->setRange(25, 400);
    // A speed of 1.5 sets the slider to 150; rounding absorbs the small error of the float
    // product.
    orbitSpeed_->setValue(static_cast<int>(std::lround(settings.GetOrbit().Speed * 100.0f)));
}

// Shows the colour the settings produce, which also covers the case that none is stored.
// OnResetModelColor calls it for that reason.
void SettingsPage::LoadModelColor() {
    const QColor shown = Shown(Settings::Current().CreateModelColor());
    ColorChooser* chooser = Chooser("ModelColor");
    chooser->SetPickerColor(shown);
    chooser->SetSwatchColor(shown);
}

void SettingsPage::LoadWireframe() {
    const Settings& settings = Settings::Current();
    const bool one = settings.WireframeOneColor();
    Switch("WireframeOneColor")->setChecked(one);
    auto host = Mesh3DAppHost::Current();
    // The wireframe colour is computed against the view's background. Without a host, opaque white
    // is assumed.
    const common::D3DCOLORVALUE background =
        host ? ToFloats(host->EffectiveViewBackground()) : common::D3DCOLORVALUE{1, 1, 1, 1};
    const QColor shown = Shown(settings.GetWireframeColor(background));
    ColorChooser* chooser = Chooser("WireframeColor");
    chooser->SetPickerColor(shown);
    chooser->SetSwatchColor(shown);
    // The colour controls are usable only while the one-colour switch is on;
    // OnWireframeOneColorToggled keeps the same rule.
    chooser->setEnabled(one);
    Button("AutomaticWireframeColor")->setEnabled(one);
}

void SettingsPage::LoadExplorerIntegration() {
    const Settings& settings = Settings::Current();
    for (const SwitchSetting& setting : ExplorerSwitches) Switch(setting.Key)->setChecked((settings.*setting.Get)());
    // A stored number outside the three entries selects the nearest one instead of an index the
    // selector lacks.
    Selector("ExplorerPartColors")->setCurrentIndex(std::clamp(static_cast<int>(settings.ExplorerPartColors()), 0, 2));

    auto host = Mesh3DAppHost::Current();
    if (host) {
        const common::Color stored = host->ViewBackground();
        ColorChooser* preview = Chooser("PreviewBackground");
        // The swatch shows the stored colour, even one with alpha 0, while the picker starts from
        // the effective background in that case, so it opens on a visible colour.
        preview->SetSwatchColor(ToQColor(stored));
        preview->SetPickerColor(ToQColor(stored.A != 0 ? stored : host->EffectiveViewBackground()));
    }
    const bool colourMode = settings.ThumbnailBackgroundMode() == product::ThumbnailsBackgroundMode::Color;
    Selector("ThumbnailsBackground")->setCurrentIndex(colourMode ? 1 : 0);
    // Set here explicitly, because the mode handler returns early while loading_ is raised.
    thumbnailColorRow_->setVisible(colourMode);
    if (host) {
        const common::Color thumbnail = host->ThumbnailsBackgroundColor();
        ColorChooser* chooser = Chooser("ThumbnailsBackgroundColor");
        chooser->SetSwatchColor(ToQColor(thumbnail));
        // With alpha 0 stored, the picker starts from white; the swatch still shows the stored
        // value.
        chooser->SetPickerColor(thumbnail.A != 0 ? ToQColor(thumbnail) : QColor(Qt::white));
    }
}

// Reads through the table's getters; OnResetBudget calls it again to show the restored values.
void SettingsPage::LoadBudget() {
    const Settings& settings = Settings::Current();
    for (const IntSetting& setting : Budget) Box(setting.Key)->SetValue((settings.*setting.Get)());
}

// Shows the stored limits, not the live ones in Mesh3DLimits. The two agree after ApplyLimits or
// OnResetLimits.
void SettingsPage::LoadLimits() {
    const Settings& settings = Settings::Current();
    for (const LimitSetting& limit : Limits) Box(limit.Setting.Key)->SetValue((settings.*limit.Setting.Get)());
}

// For settings the running viewer takes from the live limits. They are applied before the save, so
// the viewer does not wait for the delayed write.
void SettingsPage::ApplyAndSave() {
    Settings::Current().ApplyLimits();
    SaveAndSignal();
}

// Enough for settings that need no ApplyLimits. The save is requested before the signal, since the
// previews are to read the new values.
void SettingsPage::SaveAndSignal() {
    Settings::Current().Serialize(false, 300);
    common::PreviewRefreshSignal::SignalAfterSave();
}

void SettingsPage::OnThemeChanged() {
    if (loading_) return;
    auto host = Mesh3DAppHost::Current();
    if (!host) return;
    const int index = theme_->currentIndex();
    // An index of neither 1 nor 2, including -1 for no selection, means the system theme. The host
    // stores and saves, so no save follows here.
    host->SetAppTheme(index == 1 ? ElementTheme::Light : index == 2 ? ElementTheme::Dark : ElementTheme::Default);
}

void SettingsPage::OnAntiAliasingToggled() {
    if (loading_) return;
    Settings::Current().SetAntiAliasing(Switch("AntiAliasing")->isChecked());
    SaveAndSignal();
}

void SettingsPage::OnTransparencyAmount(double value) {
    // NaN is a box without a number; the stored transparency then stays as it was.
    if (loading_ || std::isnan(value)) return;
    // 35 in the box is stored as 0.35.
    Settings::Current().SetTransparency(std::clamp(value / 100, 0.0, 1.0));
    ApplyAndSave();
}

void SettingsPage::OnExplodeReach(double value) {
    if (loading_ || std::isnan(value)) return;
    // Held where the viewer holds it, so the file never keeps a reach the view cannot use.
    Settings::Current().SetExplodeReach(std::clamp(value, 0.0, MaximumExplodeReach));
    ApplyAndSave();
}

void SettingsPage::OnRecentFilesToggled() {
    if (loading_) return;
    // Inverted, as in LoadViewer: a checked box stores false.
    Settings::Current().SetDisableRecentFiles(!Switch("RecentFiles")->isChecked());
    SaveAndSignal();
}

void SettingsPage::OnOrbitToggled() {
    if (loading_) return;
    Settings::Current().SetOrbitTurnsCamera(Switch("OrbitTurnsCamera")->isChecked());
    SaveAndSignal();
}

void SettingsPage::OnOrbitPointerToggled() {
    if (loading_) return;
    Settings::Current().SetOrbitAroundPointer(Switch("OrbitAroundPointer")->isChecked());
    SaveAndSignal();
}

void SettingsPage::OnOrbitSpeed() {
    if (loading_) return;
    // The reverse of LoadViewer's conversion: 150 on the slider is stored as 1.5.
    Settings::Current().SetOrbitSpeed(orbitSpeed_->value() / 100.0);
    SaveAndSignal();
}

void SettingsPage::OnModelColorChanged(const QColor& colour) {
    if (loading_) return;
    Settings::Current().SetModelColor(Stored(colour));
    ApplyAndSave();
    // The swatch is built from red, green and blue alone, so it matches the text just stored,
    // which has no alpha.
    Chooser("ModelColor")->SetSwatchColor(QColor(colour.red(), colour.green(), colour.blue()));
}

void SettingsPage::OnResetModelColor() {
    if (loading_) return;
    // Removing the property, rather than storing a default colour, lets the settings decide the
    // colour again. The chooser is then refilled under Loading, so its change is not stored as a
    // new choice.
    Settings::Current().RemoveProperty("ModelColor");
    ApplyAndSave();
    Loading([this] { LoadModelColor(); });
}

void SettingsPage::OnWireframeOneColorToggled() {
    // The enabled state is updated before the loading_ test, so it also follows the switch while
    // the page is being filled.
    const bool one = Switch("WireframeOneColor")->isChecked();
    Chooser("WireframeColor")->setEnabled(one);
    Button("AutomaticWireframeColor")->setEnabled(one);
    if (loading_) return;
    Settings::Current().SetWireframeOneColor(one);
    SaveAndSignal();
}

void SettingsPage::OnWireframeColorChanged(const QColor& colour) {
    if (loading_) return;
    Settings::Current().SetWireframeColor(Stored(colour));
    SaveAndSignal();
    // Opaque for the same reason as the model colour: the stored text has no alpha.
    Chooser("WireframeColor")->SetSwatchColor(QColor(colour.red(), colour.green(), colour.blue()));
}

void SettingsPage::OnAutomaticWireframeColor() {
    if (loading_) return;
    // Without a stored colour the settings derive one from the background, and LoadWireframe shows
    // it.
    Settings::Current().RemoveProperty("WireframeColor");
    SaveAndSignal();
    Loading([this] { LoadWireframe(); });
}

// Any one change writes the whole group. That is harmless for the unchanged ones only because the
// page was filled from the settings before.
void SettingsPage::OnExplorerDrawsToggled() {
    if (loading_) return;
    Settings& settings = Settings::Current();
    for (const SwitchSetting& setting : ExplorerSwitches) (settings.*setting.Set)(Switch(setting.Key)->isChecked());
    // The clamp turns -1, no selection, into 0, so the cast gets a value from 0 to 2.
    settings.SetExplorerPartColors(
        static_cast<scene::MeshPartColors>(std::clamp(Selector("ExplorerPartColors")->currentIndex(), 0, 2)));
    SaveAndSignal();
}

void SettingsPage::OnPreviewBackgroundChanged(const QColor& colour) {
    if (loading_) return;
    // Unlike the model colour, alpha is kept here, and alpha 0 means to follow the theme. The
    // host's setter saves and signals by itself.
    if (auto host = Mesh3DAppHost::Current()) host->SetViewBackground(FromQColor(colour));
    Chooser("PreviewBackground")->SetSwatchColor(colour);
}

void SettingsPage::OnPreviewBackgroundHost() {
    if (loading_) return;
    auto host = Mesh3DAppHost::Current();
    if (!host) return;
    // An empty colour has alpha 0, which is the stored form of following the theme.
    host->SetViewBackground({});
    ColorChooser* preview = Chooser("PreviewBackground");
    // The picker moves to the colour now in effect, while the transparent swatch tells that none
    // of its own is stored.
    preview->SetPickerColor(ToQColor(host->EffectiveViewBackground()));
    preview->SetSwatchColor(Qt::transparent);
}

void SettingsPage::OnThumbnailsBackgroundModeChanged() {
    if (loading_) return;
    // Reduces the index to 0 or 1, so that having no selection cannot index outside
    // ThumbnailModeNames.
    const int mode = Selector("ThumbnailsBackground")->currentIndex() == 1 ? 1 : 0;
    Settings::Current().SetThumbnailsBackground(std::string(ThumbnailModeNames[mode]));
    SaveAndSignal();
    thumbnailColorRow_->setVisible(mode == 1);
}

void SettingsPage::OnThumbnailsColorChanged(const QColor& colour) {
    if (loading_) return;
    // As with the preview background, the host's setter does the saving.
    if (auto host = Mesh3DAppHost::Current()) host->SetThumbnailsBackgroundColor(FromQColor(colour));
    Chooser("ThumbnailsBackgroundColor")->SetSwatchColor(colour);
}

void SettingsPage::OnBudgetChanged() {
    if (loading_) return;
    Settings& settings = Settings::Current();
    // Each box is cut to an int and held within its row's range before it is stored; a box without
    // a number stores the row's default.
    for (const IntSetting& setting : Budget) (settings.*setting.Set)(Clamped(setting, Box(setting.Key)->Value()));
    SaveAndSignal();
}

void SettingsPage::OnResetBudget() {
    if (loading_) return;
    Settings& settings = Settings::Current();
    // The defaults come from the table. The boxes are refilled only after storing, with loading_
    // raised, so that setting the first box does not write the old values of the others back.
    for (const IntSetting& setting : Budget) (settings.*setting.Set)(setting.Default);
    SaveAndSignal();
    Loading([this] { LoadBudget(); });
}

// Gets the box and both values, because a cleared box is restored here instead of falling back to
// the default as in the budget card.
void SettingsPage::OnLimitChanged(NumberBox* sender, double oldValue, double newValue) {
    if (loading_) return;
    if (std::isnan(newValue)) {
        // A cleared box gets its value back; that change stores.
        if (sender != nullptr) sender->SetValue(oldValue);
        return;
    }
    Settings& settings = Settings::Current();
    // All limits are stored, not just the changed one. A scene depth of 0, for example, is raised
    // to its minimum of 1.
    for (const LimitSetting& limit : Limits) {
        (settings.*limit.Setting.Set)(Clamped(limit.Setting, Box(limit.Setting.Key)->Value()));
    }
    // The live limits must follow at once, as the next load in this process uses them.
    ApplyAndSave();
}

void SettingsPage::OnResetLimits() {
    if (loading_) return;
    // The live limits are reset first and then copied into the settings. Stored and live values
    // therefore agree, and no ApplyLimits call is needed.
    scene::Mesh3DLimits::Reset();
    const scene::Mesh3DLimitValues current = scene::Mesh3DLimits::Current();
    Settings& settings = Settings::Current();
    for (const LimitSetting& limit : Limits) (settings.*limit.Setting.Set)(current.*limit.Current);
    SaveAndSignal();
    Loading([this] { LoadLimits(); });
}

void SettingsPage::OnResetSettingsConfirmed() {
    // The live limits are applied again after the reset, so they do not keep values from before
    // it.
    Settings::Current().Reset();
    ApplyAndSave();
}

void SettingsPage::OnResetThumbnailsClick() {
    // Declining the question leaves the cache untouched and shows no message.
    if (!ContentDialog::Confirm(this, "ResetThumbnailsConfirm")) return;
    // The return value alone decides between the two messages; the warning stays a second longer.
    if (common::ThumbnailCache::ResetThumbnailCacheFiles(false)) {
        Toasts().ShowInfo(Text("CacheWasReset"), "Information", 3000);
    } else {
        Toasts().ShowWarning(Text("CacheWasNotReset"), "Warning", 4000);
    }
}

// Shows the system information as rows of category, name and value. The text to copy comes from a
// callback that builds it from the main window's information, separately from the rows.
void SettingsPage::OnSysInfo() {
    std::vector<PropertyRow> rows;
    for (const SysInfoItem& item : AppSysInfo::GetItems()) rows.push_back({item.Category, item.Name, item.Value});
    const bool copied = PropertySheetDialog::Show(this, Text("SettingsSystemInfo"), rows, [] {
        return std::optional<std::string>(AppSysInfo(MainWindow::Instance()).ToString());
    });
    // The message appears only when the dialog reports that the text was copied.
    if (copied) Toasts().ShowInfo(Text("SettingsCopiedToClipboard"), "Information", 3000);
}

}  // namespace tessaly::app
