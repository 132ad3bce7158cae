/*
 * Drives the export page: controls are filled from the stored export settings, edits are written
 * back, and the preview, sample name and error text are worked out again from the controls.
 * LoadSettings fills the controls while ready_ is still false, so change handlers do nothing until
 * the constructor has finished. After that a handler saves first, then updates visibility where
 * needed, then calls Refresh. Previews and exports take a copy of the choices on the page's
 * thread, work on a pool thread and report through the dispatcher. A generation number drops stale
 * previews, alive_ tells a late report that the page is gone, and workers_ lets the destructor
 * wait for running tasks.
 */
#include "app/Pages/ExportPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <filesystem>

#include "app/Controls/PageHeader.h"
#include "app/Controls/Toast.h"
#include "app/Pages/ExportPageSupport.h"
#include "app/Pages/Mesh3DAppHost.h"
#include "app/Pages/Mesh3DAppState.h"
#include "app/Utilities/Dispatcher.h"
#include "app/Utilities/DocumentStrings.h"
#include "app/Utilities/ExportStrings.h"
#include "app/Utilities/ExportedPaths.h"
#include "common/ColorExtensions.h"
#include "common/Diagnostics.h"
#include "common/ErrorUtilities.h"
#include "common/Localization.h"
#include "common/PreviewRefreshSignal.h"
#include "common/ProductInfo.h"
#include "common/imaging/ImageFormat.h"
#include "common/Utf8.h"
#include "export/MeshProjection.h"
#include "platform/AsciiText.h"
#include "platform/ThreadPool.h"
#include "platform/XdgPaths.h"
#include "product/BrepFormats.h"
#include "product/Settings.h"

namespace tessaly::app {

using common::Localization;
using exporting::ExportPageMode;
using exporting::Mesh3DExportSettings;
using namespace exportpage;

namespace {

product::Settings& Settings() {
    return product::Settings::Current();
}
Mesh3DExportSettings& Store() {
    return Settings().Export();
}

// White space alone counts as blank, so a folder or path made only of spaces is treated like an
// empty one.
bool IsBlank(std::string_view text) {
    return common::utf8::TrimWhiteSpace(text).empty();
}

std::string Trim(std::string_view text) {
    return std::string(common::utf8::TrimWhiteSpace(text));
}

int ClampIndex(std::int32_t value, Mesh3DExportSettings::Range range) {
    return Mesh3DExportSettings::Clamp(value, range);
}

}  // namespace

// The input of one preview render, copied from the controls so that the pool thread reads no
// widget. Generation is compared with previewGeneration_ before the render starts and again before
// the picture is shown.
struct ExportPage::PreviewJob {
    std::uint64_t Generation = 0;
    std::shared_ptr<const scene::MeshScene> Scene;
    ExportShot Shot;
    scene::Vector4 Background;
    bool Wireframe = false;
    bool Points = false;
    std::optional<render::MeshDrawingStyle> Style;
    std::optional<exporting::MeshOutlineOptions> Outline;
    int Size = PreviewSize;
    float Transparency = 0;
    int Samples = 4;
};

// Counts the pool tasks that are still at work for the page. Running changes only under Lock, and
// the destructor blocks in Wait until it is back at zero.
struct ExportPage::Workers {
    std::mutex Lock;
    std::condition_variable Done;
    int Running = 0;

    // Counts one worker from here until the returned guard goes.
    std::shared_ptr<void> Begin() {
        {
            const std::lock_guard lock(Lock);
            ++Running;
        }
        // The pointer owns nothing: its deleter lowers the count instead of freeing the object.
        // The count therefore drops when the last copy of the guard goes, also when a task ends by
        // an exception. The guard holds a plain pointer to this object, so it must not outlive it.
        return std::shared_ptr<void>(this, [](Workers* self) {
            {
                const std::lock_guard lock(self->Lock);
                --self->Running;
            }
            self->Done.notify_all();
        });
    }
    void Wait() {
        std::unique_lock lock(Lock);
        // The condition is tested under the lock before the first sleep, so a page without running
        // tasks returns at once.
        Done.wait(lock, [this] { return Running == 0; });
    }
};

// ---- construction ----

ExportPage::ExportPage(QWidget* parent)
    : QWidget(parent),
      alive_(std::make_shared<ExportPage*>(this)),
      workers_(std::make_shared<Workers>()),
      toasts_(std::make_unique<ToastHost>(this)) {
    // The texts are registered before the first GetString below, which reads the view names.
    DocumentStrings::Register();
    ExportStrings::Register();
    setObjectName("ExportPage");

    const std::pair<scene::MeshViewKind, const char*> viewSpecs[] = {
        {scene::MeshViewKind::Perspective, "ExportViewDefault"},
        {scene::MeshViewKind::Front, "ViewFront"},
        {scene::MeshViewKind::Side, "ViewSide"},
        {scene::MeshViewKind::Back, "ViewBack"}};
    // The current view must stay the first entry: ChosenViews falls back on the first one when no
    // view is checked. Perspective is in the list twice, here with the flag set and below without
    // it.
    views_.push_back(std::make_unique<ExportViewItem>(scene::MeshViewKind::Perspective,
                                                      Localization::GetString("ExportViewCurrent"), true));
    for (const auto& [kind, key] : viewSpecs)
        views_.push_back(std::make_unique<ExportViewItem>(kind, Localization::GetString(key), false));

    for (const common::ImageFormat& format : common::ImageFormat::All())
        formats_.Images.push_back({format.Extension(), format.DisplayName()});
    // A format is listed once per display name, with the first extension that carries it. If a
    // writer gave .stp and .step the same name, in that order, only .stp would be listed and
    // stored.
    for (const auto& writer : product::BrepFormats::Registry().Writers()) {
        for (const std::string& extension : writer->Extensions()) {
            std::string display = writer->DisplayName(extension);
            const bool known = std::any_of(formats_.Models.begin(), formats_.Models.end(),
                                           [&](const ExportModelFormat& f) { return f.DisplayName == display; });
            if (!known) formats_.Models.push_back({extension, std::move(display)});
        }
    }

    // The order matters: LoadSettings writes into the controls, so they must exist. ready_ goes up
    // only after it, since a handler running halfway would save controls that are not filled yet
    // over the stored values.
    Build();
    LoadSettings();
    ready_ = true;
    UpdateBindings();
}

ExportPage::~ExportPage() {
    *alive_ = nullptr;
    // alive_ is cleared first, so a report that is still queued finds a null page and returns. The
    // wait comes before the members go because the guards held by the tasks point into workers_.
    // Closing the page can therefore take as long as the render or export under way.
    workers_->Wait();
    // Zero means not subscribed, which is the case when hideEvent has already removed the handler.
    if (stateToken_ != 0) Mesh3DAppState::Current().RemovePropertyChanged(stateToken_);
    // Token i belongs to view i; the loop ends at the shorter list.
    for (std::size_t i = 0; i < views_.size() && i < viewTokens_.size(); ++i)
        views_[i]->RemovePropertyChanged(viewTokens_[i]);
}

// Finds a panel by its role in a linear search. UpdateBindings uses the result without a null
// test, so the roles named there must be present in groups_.
QWidget* ExportPage::Group(const std::string& role) const {
    for (const auto& [name, widget] : groups_)
        if (name == role) return widget;
    return nullptr;
}

// ---- settings ----

void ExportPage::LoadSettings() {
    const Mesh3DExportSettings& store = Store();
    // A stored index outside the range is clamped, so settings edited by hand still select an
    // entry.
    int kind = ClampIndex(store.GetValue(std::int32_t{0}, "ExportFormatIndex"), Mesh3DExportSettings::FormatIndexRange);
    // Without any model writer the model kind would have an empty format list, so the page falls
    // back to the first kind.
    if (kind == static_cast<int>(ExportPageMode::Model) && formats_.Models.empty()) kind = 0;
    format_->setCurrentIndex(kind);
    // Must match the kind whose pattern and sizes are loaded below, because SaveSettings stores
    // those two texts under this mode.
    rememberedMode_ = static_cast<ExportPageMode>(kind);
    folder_->setText(Q(store.GetExportFolder()));
    pattern_->setText(Q(store.GetExportPattern(kind)));
    sizes_->setText(Q(store.GetExportSizes(kind)));
    overwrite_->setChecked(store.GetValue(true, "ExportOverwrite"));
    transparent_->setChecked(store.GetValue(true, "ExportTransparent"));
    metadata_->setChecked(store.GetValue(true, "ExportIncludeMetadata"));
    wireframe_->setChecked(store.GetValue(false, "ExportWireframe"));
    points_->setChecked(store.GetValue(false, "ExportPoints"));
    vectorContent_->setCurrentIndex(
        ClampIndex(store.GetValue(std::int32_t{0}, "ExportVectorContent"), Mesh3DExportSettings::VectorContentRange));
    binary_->setChecked(store.GetValue(true, "ExportBinary"));
    // A negative stored limit becomes 0.
    vectorLimit_->setValue(std::max(0, store.GetValue(std::int32_t{200000}, "ExportVectorTriangles")));
    style_->setCurrentIndex(
        ClampIndex(store.GetValue(std::int32_t{0}, "ExportStyleIndex"), Mesh3DExportSettings::StyleIndexRange));
    crease_->setValue(
        ClampIndex(store.GetValue(std::int32_t{30}, "ExportOutlineCrease"), Mesh3DExportSettings::OutlineCreaseRange));
    LoadLineWidth();
    LoadInk();
    cadContent_->setCurrentIndex(ClampIndex(store.GetValue(std::int32_t{0}, "ExportCadContentIndex"),
                                            Mesh3DExportSettings::CadContentIndexRange));
    cadUnits_->setCurrentIndex(
        ClampIndex(store.GetValue(std::int32_t{0}, "ExportCadUnitsIndex"), Mesh3DExportSettings::CadUnitsIndexRange));
    cadVersion_->setCurrentIndex(ClampIndex(store.GetValue(std::int32_t{6}, "ExportCadVersionIndex"),
                                            Mesh3DExportSettings::CadVersionIndexRange));
    cadBinary_->setChecked(store.GetValue(false, "ExportCadBinary"));
    cadMonochrome_->setChecked(store.GetValue(false, "ExportCadMonochrome"));
    cadSeparate_->setChecked(store.GetValue(false, "ExportCadSeparateFiles"));

    const auto savedImage = store.GetText("ExportImageFormat");
    // Choice in three steps: the stored extension in any letter case, else .png, else the first
    // entry. The loops test savedImage and image in their conditions, so the first is skipped
    // without a stored value and the second once a match is found. An empty list selects nothing
    // (-1).
    int image = -1;
    for (std::size_t i = 0; i < formats_.Images.size() && savedImage; ++i)
        if (platform::ascii::EqualsIgnoreCase(formats_.Images[i].Extension, *savedImage)) image = static_cast<int>(i);
    for (std::size_t i = 0; i < formats_.Images.size() && image < 0; ++i)
        if (formats_.Images[i].Extension == ".png") image = static_cast<int>(i);
    imageFormat_->setCurrentIndex(formats_.Images.empty() ? -1 : std::max(image, 0));
    const auto savedModel = store.GetText("ExportModelFormat");
    // An unknown or missing extension leaves the first model format chosen.
    int model = 0;
    for (std::size_t i = 0; i < formats_.Models.size() && savedModel; ++i)
        if (platform::ascii::EqualsIgnoreCase(formats_.Models[i].Extension, *savedModel)) {
            model = static_cast<int>(i);
            break;
        }
    modelFormat_->setCurrentIndex(formats_.Models.empty() ? -1 : model);

    std::vector<std::string> names;
    // With nothing stored, the entry named Current is looked for.
    const std::string viewsText = store.GetText("ExportViews").value_or("Current");
    std::size_t start = 0;
    // Splits at commas and drops blank entries. "Front,,Side" has 11 characters: start 0 gives
    // Front, start 6 gives an empty entry that is skipped, start 7 gives Side, and start 12 ends
    // the loop. An empty text runs the loop once and yields no name.
    while (start <= viewsText.size()) {
        std::size_t end = viewsText.find(',', start);
        if (end == std::string::npos) end = viewsText.size();
        std::string entry = Trim(std::string_view(viewsText).substr(start, end - start));
        if (!entry.empty()) names.push_back(std::move(entry));
        start = end + 1;
    }
    // Each view is set either way, so one that is not listed is unchecked, and a listed name that
    // matches no view has no effect.
    for (const auto& item : views_) {
        const bool listed = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return platform::ascii::EqualsIgnoreCase(name, item->Name());
        });
        item->SetIsChecked(listed);
    }
}

// Stores the controls as a whole, whichever one changed. The pattern and sizes go under
// rememberedMode_, not under the list's current index: when the kind has just changed, the boxes
// still hold the texts of the kind before.
void ExportPage::SaveSettings() {
    Mesh3DExportSettings& store = Store();
    const int mode = static_cast<int>(rememberedMode_);
    store.SetValue(std::int32_t{format_->currentIndex()}, "ExportFormatIndex");
    store.SetValue(S(folder_->text()), "ExportFolder");
    store.SetExportPattern(mode, S(pattern_->text()));
    store.SetExportSizes(mode, S(sizes_->text()));
    store.SetValue(overwrite_->isChecked(), "ExportOverwrite");
    store.SetValue(transparent_->isChecked(), "ExportTransparent");
    store.SetValue(metadata_->isChecked(), "ExportIncludeMetadata");
    store.SetValue(wireframe_->isChecked(), "ExportWireframe");
    store.SetValue(points_->isChecked(), "ExportPoints");
    store.SetValue(std::int32_t{vectorContent_->currentIndex()}, "ExportVectorContent");
    store.SetValue(binary_->isChecked(), "ExportBinary");
    store.SetValue(std::int32_t{vectorLimit_->value()}, "ExportVectorTriangles");
    store.SetValue(std::int32_t{style_->currentIndex()}, "ExportStyleIndex");
    store.SetValue(std::int32_t{Crease()}, "ExportOutlineCrease");
    // The line width is the viewer's own setting; the box holds it as read when the page showed.
    const double box = lineWidth_->value() <= lineWidth_->minimum() ? std::nan("") : lineWidth_->value();
    // A box at its minimum means that no width is set, the reverse of what LoadLineWidth does, and
    // is handed over as NaN.
    const auto width = Mesh3DAppHost::OutlineWidthOf(box);
    // Compared first, so that limits are applied again only when the width really differs.
    if (width != Settings().OutlineWidth()) {
        Settings().SetOutlineWidth(width);
        Settings().ApplyLimits();
    }
    store.SetValue(std::int32_t{cadContent_->currentIndex()}, "ExportCadContentIndex");
    store.SetValue(std::int32_t{cadUnits_->currentIndex()}, "ExportCadUnitsIndex");
    store.SetValue(std::int32_t{cadVersion_->currentIndex()}, "ExportCadVersionIndex");
    store.SetValue(cadBinary_->isChecked(), "ExportCadBinary");
    store.SetValue(cadMonochrome_->isChecked(), "ExportCadMonochrome");
    store.SetValue(cadSeparate_->isChecked(), "ExportCadSeparateFiles");
    const int image = imageFormat_->currentIndex();
    // With nothing selected the index is -1, and the extension stored earlier is kept. The model
    // format below works the same way.
    if (image >= 0 && image < static_cast<int>(formats_.Images.size()))
        store.SetValue(formats_.Images[image].Extension, "ExportImageFormat");
    const int model = modelFormat_->currentIndex();
    if (model >= 0 && model < static_cast<int>(formats_.Models.size()))
        store.SetValue(formats_.Models[model].Extension, "ExportModelFormat");
    std::string names;
    // Writes the comma-separated list that LoadSettings splits. With no view checked it stores an
    // empty text, which loads as no view checked, not as the default for a missing value.
    for (const auto& item : views_) {
        if (!item->IsChecked()) continue;
        if (!names.empty()) names += ",";
        names += item->Name();
    }
    store.SetValue(names, "ExportViews");
    Settings().Serialize(false, 300);
    common::PreviewRefreshSignal::SignalAfterSave();
}

void ExportPage::LoadLineWidth() {
    // Signals are blocked because this only shows the stored width. OnLineWidthChanged calls this
    // method, so a signal from here could lead back into it.
    const QSignalBlocker block(lineWidth_);
    const auto width = Settings().OutlineWidth();
    lineWidth_->setValue(width ? *width : lineWidth_->minimum());
}

void ExportPage::LoadInk() {
    const auto saved = Settings().ExportOutlineColor();
    std::optional<common::D3DCOLORVALUE> parsed;
    // A stored colour that cannot be parsed is treated as if none were stored: the automatic ink
    // is shown, under the automatic name.
    if (saved) parsed = common::ColorExtensions::ParseColor(*saved);
    scene::Vector4 ink = AutomaticInk();
    if (parsed) ink = {parsed->r, parsed->g, parsed->b, parsed->a};
    // Scales 0..1 to 0..255 and cuts off the fraction, so 0.5 becomes 127. Alpha is not shown on
    // the button.
    const QColor shown(static_cast<int>(ink.X * 255), static_cast<int>(ink.Y * 255), static_cast<int>(ink.Z * 255));
    QPalette palette = ink_->palette();
    palette.setColor(QPalette::Button, shown);
    ink_->setPalette(palette);
    ink_->setStyleSheet(QString("QPushButton { background: %1; border: 1px solid palette(mid); }").arg(shown.name()));
    inkName_->setText(Tr(saved && parsed ? "ExportInkChosenName" : "ExportInkAutomaticName"));
}

// ---- change handlers ----

void ExportPage::OnFormatChanged() {
    if (!ready_) return;
    // The first save stores the new index, but the boxes' texts still go under the old kind. Going
    // from kind 0 to 2, it writes index 2 and keeps the pattern under 0. Only then does
    // rememberedMode_ become 2 and the boxes take that kind's texts. Moving this save below the
    // assignment would overwrite the new kind's pattern and sizes with the old ones.
    SaveSettings();
    // An empty selection (-1) becomes kind 0, so the mode always names a valid kind.
    rememberedMode_ = static_cast<ExportPageMode>(std::clamp(format_->currentIndex(), 0, 5));
    {
        // Filling the boxes must not run their own handlers: those would store the texts shown
        // so far under the new kind's keys.
        const QSignalBlocker blockPattern(pattern_);
        const QSignalBlocker blockSizes(sizes_);
        pattern_->setText(Q(Store().GetExportPattern(static_cast<int>(rememberedMode_))));
        sizes_->setText(Q(Store().GetExportSizes(static_cast<int>(rememberedMode_))));
    }
    // Saves again now that the mode and the texts belong together, so the new kind's keys hold
    // what its boxes show.
    SaveSettings();
    UpdateBindings();
    Refresh();
}

// For options that decide which groups show. UpdateBindings runs before Refresh because Refresh
// computes the vector note afresh and sets its visibility last.
void ExportPage::OnOptionChanged() {
    if (!ready_) return;
    SaveSettings();
    UpdateBindings();
    Refresh();
}

// Leaves out UpdateBindings, so it suits only controls on which no panel's visibility depends.
void ExportPage::OnToggleChanged() {
    if (!ready_) return;
    SaveSettings();
    Refresh();
}

void ExportPage::OnPrimitivesChanged(QCheckBox* changed, QCheckBox* other) {
    // Unchecking the other box can call this handler again. exclusive_ makes that inner call
    // return at once, so one click leads to one save and one refresh, after both boxes have
    // settled. Unchecking a box leaves the other alone, so both may be off.
    if (!ready_ || exclusive_) return;
    exclusive_ = true;
    if (changed->isChecked()) other->setChecked(false);
    exclusive_ = false;
    SaveSettings();
    UpdateBindings();
    Refresh();
}

void ExportPage::OnTextChanged() {
    if (!ready_) return;
    SaveSettings();
    Refresh();
}

// Saves without Refresh, so the preview, the sample name and the error text stay as they are.
void ExportPage::OnNumberChanged() {
    if (!ready_) return;
    SaveSettings();
}

void ExportPage::OnLineWidthChanged() {
    if (!ready_) return;
    const double box = lineWidth_->value() <= lineWidth_->minimum() ? std::nan("") : lineWidth_->value();
    if (auto host = Mesh3DAppHost::Current()) host->SetOutlineWidth(Mesh3DAppHost::OutlineWidthOf(box));
    // The box is read back from the settings after the host has been told, so SaveSettings
    // compares the width as the box now shows it, not as it was typed.
    LoadLineWidth();
    SaveSettings();
    Refresh();
}

void ExportPage::OnViewChanged() {
    if (!ready_) return;
    SaveSettings();
    Refresh();
}

void ExportPage::OnInkChanged(const QColor& colour) {
    if (!ready_) return;
    char text[16];
    // Seven characters and the closing zero fit in the 16 bytes. Red 255, green 128 and blue 0
    // give "#FF8000"; alpha is not kept. SaveSettings does not cover the ink, so this handler
    // stores it and signals the change itself.
    std::snprintf(text, sizeof text, "#%02X%02X%02X", colour.red(), colour.green(), colour.blue());
    Settings().SetExportOutlineColor(std::string(text));
    Settings().Serialize(false, 300);
    common::PreviewRefreshSignal::SignalAfterSave();
    LoadInk();
    Refresh();
}

void ExportPage::OnAutomaticInk() {
    // Clearing the setting, instead of storing the present automatic colour, lets the ink keep
    // following the background.
    Settings().SetExportOutlineColor(std::nullopt);
    Settings().Serialize(false, 300);
    common::PreviewRefreshSignal::SignalAfterSave();
    LoadInk();
    Refresh();
}

void ExportPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The page listens to the document state only while it is shown. The test keeps a repeated
    // show event from adding a second handler, whose token would replace the first and leave that
    // one without a way to be removed.
    if (stateToken_ == 0) {
        stateToken_ = Mesh3DAppState::Current().AddPropertyChanged(
            [this](common::NotifyPropertyChanged&, const std::string& name) {
                // An empty name is handled as a change of everything.
                if (name.empty() || name == "Document" || name == "HasDocument") {
                    UpdateBindings();
                    Refresh();
                }
            });
    }
    // The document page may have changed the width since the page last showed.
    LoadLineWidth();
    // Changes made while the page was hidden were not reported to it, so the ink, the panels and
    // the preview are all brought up to date here.
    LoadInk();
    UpdateBindings();
    Refresh();
}

void ExportPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (stateToken_ != 0) {
        Mesh3DAppState::Current().RemovePropertyChanged(stateToken_);
        stateToken_ = 0;
    }
    // Raising the number makes a render already under way stale when it reports. The next two
    // lines drop the one that still waits for the timer.
    ++previewGeneration_;
    pendingPreview_.reset();
    previewTimer_->stop();
}

// ---- derived values ----

ExportChoices ExportPage::Choices() const {
    // Reads the controls anew on each call and keeps nothing, so an answer always fits what the
    // page shows at that moment. The two lists are pointed to, not copied.
    ExportChoices choices;
    choices.Formats = &formats_;
    choices.Views = &views_;
    choices.Kind = format_->currentIndex();
    choices.ImageFormat = imageFormat_->currentIndex();
    choices.ModelFormat = modelFormat_->currentIndex();
    choices.Folder = S(folder_->text());
    choices.Pattern = S(pattern_->text());
    choices.SizesText = S(sizes_->text());
    choices.Wireframe = wireframe_->isChecked();
    choices.Points = points_->isChecked();
    choices.VectorContentIndex = vectorContent_->currentIndex();
    choices.StyleIndex = style_->currentIndex();
    choices.CadContentIndex = cadContent_->currentIndex();
    return choices;
}

bool ExportPage::IsBinaryVisible() const {
    if (!IsModelFormatVisible()) return false;
    // The writer is found by the chosen extension; if there is none, the box stays hidden.
    const auto writer = product::BrepFormats::Registry().WriterFor(Extension());
    return writer && writer->HasBinaryForm();
}

bool ExportPage::HasError() const {
    return !IsBlank(errorText_);
}

std::string ExportPage::Title() const {
    return Localization::GetString("ExportTitle");
}

int ExportPage::Crease() const {
    // The spin box keeps a value while its text is empty, so an emptied box falls back on the
    // stored angle, or on 30 when none is stored.
    if (crease_->text().trimmed().isEmpty()) return Store().GetValue(std::int32_t{30}, "ExportOutlineCrease");
    const double rounded = std::nearbyint(static_cast<double>(crease_->value()));
    // Keeps the angle in 1..180; a 0 becomes 1.
    return static_cast<int>(std::clamp(rounded, 1.0, 180.0));
}

scene::Vector4 ExportPage::ExportBackground() const {
    // Transparent means zero in all four parts. Otherwise the viewer's background is used, or the
    // dark default without a host, with its bytes scaled to 0..1: 51 becomes 0.2.
    if (transparent_->isChecked()) return {0, 0, 0, 0};
    common::Color colour = Mesh3DAppHost::DarkBackground;
    if (auto host = Mesh3DAppHost::Current()) colour = host->EffectiveViewBackground();
    return {colour.R / 255.0f, colour.G / 255.0f, colour.B / 255.0f, colour.A / 255.0f};
}

scene::Vector4 ExportPage::AutomaticInk() const {
    return exporting::ExportRun::AutomaticInk(ExportBackground());
}

// Gathers the outline choices for both the preview and the export, so the two get the same
// outline. An empty result means that no outline is drawn, which Vector also relies on.
std::optional<exporting::MeshOutlineOptions> ExportPage::Outline() const {
    exporting::ExportOutlineChoice choice;
    choice.Mode = PageMode();
    choice.ViewChoiceVisible = IsViewChoiceVisible();
    choice.StyleIndex = style_->currentIndex();
    choice.Wireframe = wireframe_->isChecked();
    choice.Points = points_->isChecked();
    choice.Crease = Crease();
    choice.LineWidth = lineWidth_->value() <= lineWidth_->minimum() ? std::nan("") : lineWidth_->value();
    // The width scales with depth only while no fixed width is set.
    choice.ScaleWithDepth = !Settings().OutlineWidth().has_value();
    choice.Weighting = Settings().OutlineWeighting();
    // Ink stays unset when no colour is stored or the stored one cannot be parsed.
    if (const auto saved = Settings().ExportOutlineColor())
        if (const auto parsed = common::ColorExtensions::ParseColor(*saved))
            choice.Ink = scene::Vector4{parsed->r, parsed->g, parsed->b, parsed->a};
    choice.Background = ExportBackground();
    return exporting::ExportRun::Outline(choice);
}

std::shared_ptr<const MeshViewSnapshot> ExportPage::CurrentView(const std::shared_ptr<scene::MeshScene>& scene) const {
    const auto& provider = Mesh3DAppState::Current().ViewSnapshotProvider;
    if (!provider || !scene) return nullptr;
    auto snapshot = provider();
    // The viewer may still hold another scene. Its camera and transparency would not fit this one,
    // so the snapshot counts only if it points to the very same scene object. Callers take null as
    // no transparency and no current view.
    if (!snapshot || snapshot->Scene.get() != scene.get()) return nullptr;
    return snapshot;
}

// Returns the text key of the reason why the shapes choice is unavailable, or nothing.
// Transparency is tested first and counts whichever views are checked; an exploded model counts
// only if the current view is checked.
std::optional<std::string> ExportPage::Forced(const std::shared_ptr<scene::MeshScene>& scene) const {
    const auto current = CurrentView(scene);
    if (!current) return std::nullopt;
    if (current->Transparency > 0) return std::string("ExportVectorSeeThrough");
    const bool currentChosen = std::any_of(views_.begin(), views_.end(),
                                           [](const auto& item) { return item->IsChecked() && item->IsCurrent(); });
    if (current->Explode > 0 && currentChosen) return std::string("ExportVectorExploded");
    return std::nullopt;
}

std::optional<std::string> ExportPage::Vector(const std::shared_ptr<scene::MeshScene>& scene) {
    if (!IsVectorExport()) return std::nullopt;
    const auto forced = Forced(scene);
    // Besides returning the note, this switches the Shapes entry of the list on or off. It must
    // run before the early return below, or the entry would stay enabled while a reason forbids
    // it.
    EnableItem(vectorContent_, static_cast<int>(exporting::ExportVectorContent::Shapes), !forced);
    if (forced) return Localization::GetString(*forced);
    switch (VectorContent()) {
        case exporting::ExportVectorContent::Picture:
            return Localization::GetString("ExportVectorAsPicture");
        case exporting::ExportVectorContent::Shapes:
            return Localization::GetString("ExportVectorAsShapes");
        default:
            break;
    }
    // Primitives are counted only when they would be drawn one by one: without an outline, or as
    // wireframe or points. The limit itself is still allowed: with 200000 set, 200000 primitives
    // pass and 200001 give the limit note.
    if (!Outline() || DrawsPrimitives()) {
        const std::int64_t count = exporting::MeshProjection::CountPrimitives(scene.get());
        if (count > Store().ExportVectorTriangles()) return Localization::GetString("ExportVectorLimitFormat", count);
    }
    return Localization::GetString("ExportVectorShapes");
}

// ---- naming ----

std::string ExportPage::BaseName(const scene::MeshScene& scene) {
    if (IsBlank(scene.SourcePath)) return "model";
    // Only the last extension is cut off: "part.v2.step" gives "part.v2".
    return std::filesystem::path(scene.SourcePath).stem().string();
}

std::string ExportPage::SourceFolder() const {
    const auto& document = Mesh3DAppState::Current().Document();
    if (!document || IsBlank(document->SourcePath)) return {};
    // Gives the name of the folder that holds the source, not its path: "/home/parts/gear.step"
    // gives "parts". For "/gear.step" the parent is "/", which is empty once its slash is
    // stripped, so the result is empty; a bare file name gives the same.
    std::string directory = std::filesystem::path(document->SourcePath).parent_path().string();
    while (!directory.empty() && (directory.back() == '/' || directory.back() == '\\')) directory.pop_back();
    if (directory.empty()) return {};
    return std::filesystem::path(directory).filename().string();
}

ExportName ExportPage::NameParts(const std::string& baseName, const ExportViewItem& view, int size) const {
    return Choices().NameParts(baseName, view, size, SourceFolder());
}

void ExportPage::UpdateSample() {
    const auto& document = Mesh3DAppState::Current().Document();
    if (!document) {
        sampleText_.reset();
        vectorText_.reset();
    } else {
        // The sample is the name for the first chosen view and the first size, with 256 when the
        // sizes text yields none. Snapshot uses the same fallback, so the two must be changed
        // together. Taking front() relies on the view list not being empty, which the constructor
        // ensures.
        const std::vector<int> sizes = Sizes();
        const std::string name =
            FileName(NameParts(BaseName(*document), *ChosenViews().front(), sizes.empty() ? 256 : sizes.front()));
        sampleText_ = Localization::GetString("ExportSampleFormat", name + Extension());
        // Runs on each refresh with a document, which also keeps the Shapes entry in step with the
        // viewer.
        vectorText_ = Vector(document);
    }
    sample_->setText(Q(sampleText_.value_or(std::string())));
    vectorNote_->setText(Q(vectorText_.value_or(std::string())));
    vectorNote_->setVisible(HasVectorText());
}

// ---- validation, refresh and bindings ----

void ExportPage::SetErrorText(const std::string& text) {
    // An unchanged text returns before the button is touched. A caller that has changed exporting_
    // must therefore set the button itself, as FinishExport does.
    if (text == errorText_) return;
    errorText_ = text;
    error_->setText(Q(errorText_));
    errorIcon_->setVisible(HasError());
    export_->setEnabled(!HasError() && !exporting_);
}

void ExportPage::Validate() {
    // A null key means that no problem was found, and the empty text then clears an earlier error.
    const char* key = Choices().ErrorKey();
    SetErrorText(key ? Localization::GetString(key) : std::string());
}

// Order is free of visibility changes except for the vector note. The preview is asked for even
// when validation finds an error, since a missing folder, for example, does not keep a picture
// from being drawn.
void ExportPage::Refresh() {
    Validate();
    UpdateSample();
    RefreshPreview();
}

void ExportPage::UpdateBindings() {
    const bool hasDocument = Mesh3DAppState::Current().HasDocument();
    // The cast gives both branches the same pointer type.
    stack_->setCurrentWidget(hasDocument ? static_cast<QWidget*>(form_) : emptyState_);
    header_->SetTitle(Title());
    Group("VectorPanel")->setVisible(IsVectorExport());
    vectorNote_->setVisible(HasVectorText());
    Group("StylePanel")->setVisible(IsStyleVisible());
    Group("ViewPanel")->setVisible(IsViewChoiceVisible());
    Group("SizePanel")->setVisible(IsSizeVisible());
    // Pictures are measured in pixels, drawings in points.
    sizesLabel_->setText(Tr(IsVectorExport() ? "ExportSizesPoints" : "ExportSizes"));
    Group("VectorLimitPanel")->setVisible(IsVectorLimitVisible());
    Group("CadPanel")->setVisible(IsCadExport());
    cadBinary_->setVisible(IsDxfExport());
    transparent_->setVisible(IsPictureExport());
    Group("PrimitivesPanel")->setVisible(IsWireframeVisible());
    binary_->setVisible(IsBinaryVisible());
    // This panel is dimmed, not hidden, when its choice does not apply. Without an opacity effect
    // on it the cast gives null and nothing is dimmed.
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(Group("StyleChoicePanel")->graphicsEffect()))
        effect->setOpacity(StyleChoiceOpacity());
    Group("OutlinePanel")->setVisible(IsOutlineExport());
    styleReplaced_->setVisible(IsStyleReplaced());
    style_->setEnabled(IsStyleChoiceEnabled());
    Group("ImageFormatPanel")->setVisible(IsImageFormatVisible());
    Group("ModelFormatPanel")->setVisible(IsModelFormatVisible());
    errorIcon_->setVisible(HasError());
    error_->setText(Q(errorText_));
    // The button needs both conditions: no error and no export under way. SetErrorText uses the
    // same test.
    export_->setEnabled(!HasError() && !exporting_);
}

void ExportPage::RefreshPreview() {
    const auto& document = Mesh3DAppState::Current().Document();
    if (!document) {
        // A render still waiting belongs to a document that is gone.
        ++previewGeneration_;
        pendingPreview_.reset();
        previewTimer_->stop();
        preview_->clear();
        return;
    }
    auto job = std::make_shared<PreviewJob>();
    job->Scene = document;
    // Only the first chosen view is previewed. It gets the viewer's snapshot only if it is the
    // current view; the transparency below is taken from the viewer for any view.
    const ExportViewItem* view = ChosenViews().front();
    job->Shot.Kind = view->Kind();
    const auto current = CurrentView(document);
    if (view->IsCurrent()) job->Shot.Current = current;
    job->Background = ExportBackground();
    job->Wireframe = wireframe_->isChecked();
    job->Points = points_->isChecked();
    job->Style = PictureStyle();
    job->Outline = Outline();
    const std::vector<int> sizes = Sizes();
    job->Size = sizes.empty() ? PreviewSize : sizes.front();
    job->Transparency = current ? current->Transparency : 0;
    job->Samples = Settings().AntiAliasing() ? 4 : 1;
    // Taking a new number makes each earlier job stale, including one that is being drawn. The
    // pending job is replaced and starting a running timer again restarts its delay, so a burst of
    // edits ends in one render of the last state.
    job->Generation = ++previewGeneration_;
    pendingPreview_ = std::move(job);
    previewTimer_->start(PreviewDelayMs);
}

void ExportPage::RenderPendingPreview() {
    // Moving the job out leaves nothing pending, so a further call without a new job returns on
    // the next line.
    auto job = std::move(pendingPreview_);
    if (!job || job->Generation != previewGeneration_) return;
    std::weak_ptr<ExportPage*> alive = alive_;
    // Begin runs here, while the lambda is being built, so the task is counted before the pool has
    // started it. Counted inside the task, it could be missed by a destructor that runs in
    // between.
    platform::ThreadPool::Instance().Post([job, alive, running = workers_->Begin()]() mutable {
        std::vector<std::uint8_t> png;
        std::optional<std::string> failure;
        // No exception may leave the pool task, so a failure is turned into text and travels with
        // the result.
        try {
            png = exporting::ExportRun::RenderPreview(job->Scene, job->Shot, job->Background, job->Wireframe,
                                                      job->Points, job->Style, job->Outline, job->Size,
                                                      job->Transparency, job->Samples, PreviewSize);
        } catch (...) {
            failure = common::ErrorUtilities::FullText(std::current_exception());
        }
        // Widgets may be touched only on the application's thread, so the encoded picture is
        // handed over there. The destructor does not wait for this callback, which is why it
        // checks alive first.
        Dispatcher::TryEnqueue([job, alive, png = std::move(png), failure] {
            auto page = alive.lock();
            if (!page || *page == nullptr) return;
            ExportPage& self = **page;
            // Counts finished renders, including failed and stale ones; previewsShown_ counts only
            // pictures that reached the label.
            ++self.previewsRendered_;
            if (failure) {
                TESSALY_TRACE_ERROR("Cannot draw the export preview: " + *failure);
                return;
            }
            // Checked again because the choices may have changed during the render. A stale or
            // empty result leaves the present picture in place.
            if (job->Generation != self.previewGeneration_ || png.empty()) return;
            QImage picture;
            if (!picture.loadFromData(png.data(), static_cast<int>(png.size()), "PNG")) return;
            self.preview_->setPixmap(QPixmap::fromImage(picture));
            ++self.previewsShown_;
        });
        // Released only after the result has been handed over, so the page counts as busy until
        // then.
        running.reset();
    });
}

// ---- the export command ----

exporting::MeshExportMetadata ExportPage::BuildMetadata(const scene::MeshScene& scene) {
    std::string producer = Settings().ProductName();
    // The signed product name replaces the plain one only when product information is available.
    if (const auto product = common::ProductInfo::TryCurrent()) producer = product->Sign(Settings().ProductName());
    return exporting::ExportRun::BuildMetadata(scene, producer);
}

// Copies the choices into a request before the work leaves this thread. Edits made during the
// export then change nothing in it, and the worker reads no control.
ExportRequest ExportPage::Snapshot(const std::shared_ptr<scene::MeshScene>& scene) {
    ExportRequest request;
    request.Mode = PageMode();
    request.Folder = S(folder_->text());
    request.Extension = Extension();
    const std::string baseName = BaseName(*scene);
    request.Names = Names(baseName);
    request.Sizes = Sizes();
    // Must come before FirstName below, which takes the front of this list.
    if (request.Sizes.empty()) request.Sizes.push_back(256);
    const auto chosen = ChosenViews();
    request.FirstName = NameParts(baseName, *chosen.front(), request.Sizes.front());
    const auto current = CurrentView(scene);
    // Shots follow the order of the chosen views, as the names do with the sizes inside. Two views
    // and the sizes 64 and 128 give four names: the first two for shot 0, the others for shot 1.
    // The snapshot goes only to the current view, and is null when the viewer shows another scene.
    for (const ExportViewItem* view : chosen)
        request.Shots.push_back({view->Kind(), view->IsCurrent() ? current : nullptr});
    request.Background = ExportBackground();
    request.Transparency = current ? current->Transparency : 0;
    request.Wireframe = wireframe_->isChecked();
    request.Points = points_->isChecked();
    request.VectorContent = VectorContent();
    request.Overwrite = overwrite_->isChecked();
    request.Binary = binary_->isChecked();
    // Left unset when the box is not checked.
    if (metadata_->isChecked()) request.Metadata = BuildMetadata(*scene);
    request.SampleCount = Settings().AntiAliasing() ? 4 : 1;
    request.VectorLimit = Store().ExportVectorTriangles();
    request.NoWriterText = Localization::GetString("ExportErrorNoWriter");
    // An empty extension is not looked up, so Writer keeps its default.
    if (!request.Extension.empty()) request.Writer = product::BrepFormats::Registry().WriterFor(request.Extension);
    request.Outline = Outline();
    request.PictureStyle = PictureStyle();
    request.CadFlat = cadContent_->currentIndex() == 1;
    request.CadInches = cadUnits_->currentIndex() == 1;
    // No selection (-1) becomes 0.
    request.CadVersion = std::clamp(cadVersion_->currentIndex(), 0, 6);
    request.CadBinary = cadBinary_->isChecked();
    request.CadMonochrome = cadMonochrome_->isChecked();
    request.CadSeparateFiles = cadSeparate_->isChecked();
    return request;
}

void ExportPage::OnExport() {
    // One export at a time: the command is off until the running one has reported.
    if (exporting_) return;
    // An own reference, passed on to the worker, keeps the scene alive even if another document is
    // opened during the export.
    std::shared_ptr<scene::MeshScene> document = Mesh3DAppState::Current().Document();
    if (!document) return;
    // Checked afresh, because what the error text shows may date from an earlier state.
    Validate();
    if (HasError()) return;
    auto request = std::make_shared<const ExportRequest>(Snapshot(document));
    busyText_->setText(Tr("ExportWorking"));
    busy_->setVisible(true);
    // Set before anything can fail: the folder error below ends in FinishExport, which resets the
    // flag, the busy sign and the button for both ways out.
    exporting_ = true;
    export_->setEnabled(false);
    try {
        std::filesystem::create_directories(request->Folder);
    } catch (...) {
        // No task has been posted yet, so the failure is reported directly, with an empty outcome.
        FinishExport(*request, {}, PlainCurrentMessage());
        return;
    }
    std::weak_ptr<ExportPage*> alive = alive_;
    platform::ThreadPool::Instance().Post([document, request, alive, running = workers_->Begin()]() mutable {
        ExportOutcome outcome;
        std::optional<std::string> failure;
        try {
            outcome = exporting::ExportRun::Write(document, *request);
        } catch (...) {
            // The message is taken inside the handler, the only place where the current exception
            // can be read. After a throw the outcome stays empty, so files written before it are
            // not listed.
            failure = PlainCurrentMessage();
            TESSALY_TRACE_ERROR("Export failed: " + common::ErrorUtilities::FullText(std::current_exception()));
        }
        const bool queued = Dispatcher::TryEnqueue([alive, request, outcome, failure] {
            auto page = alive.lock();
            if (page && *page != nullptr) (*page)->FinishExport(*request, outcome, failure);
        });
        // Without an application there is no page to tell, so the lost report is only logged.
        if (!queued) TESSALY_TRACE_WARNING("Cannot report the export: no application");
        running.reset();
    });
}

// The single end of an export, for success, a failed write and a folder that could not be created.
// It must run on the page's thread, since it changes controls.
void ExportPage::FinishExport(const ExportRequest& request, const ExportOutcome& outcome,
                              const std::optional<std::string>& failure) {
    exporting_ = false;
    busy_->setVisible(false);
    lastOutcome_ = outcome;
    ++exportsFinished_;
    if (failure) {
        // Cleared first, so that SetErrorText does not return early when the same failure happens
        // twice and the label is written again.
        errorText_.clear();
        SetErrorText(*failure);
    } else {
        SetErrorText(std::string());
    }
    // Needed after a success without an earlier error: SetErrorText("") then sees no change and
    // returns before it enables the button. After a failure the button stays off until the error
    // text is cleared.
    export_->setEnabled(!HasError());
    if (!outcome.Paths.empty()) {
        ExportedPaths::Add(request.Folder);
        for (const std::string& path : outcome.Paths) ExportedPaths::Add(path);
    }
    // The first case that fits wins, so a failure hides all else, and skipped files give a warning
    // even if others were written: 3 written and 1 skipped is not shown as a success. The plural
    // calls pass Written twice, once to pick the plural form and once to fill the text.
    if (failure)
        ShowToast(Localization::GetString("ExportFailedFormat", *failure), false);
    else if (outcome.Written == 0)
        ShowToast(Localization::GetString("ExportNothingWritten"), false);
    else if (outcome.Skipped > 0)
        ShowToast(
            Localization::GetPluralString("ExportSkippedFormat", outcome.Written, outcome.Written, outcome.Skipped),
            false);
    else if (outcome.Companions)
        ShowToast(Localization::GetPluralString("ExportSucceededWithFilesFormat", outcome.Written, outcome.Written,
                                                request.Folder, *outcome.Companions),
                  true);
    else
        ShowToast(
            Localization::GetPluralString("ExportSucceededFormat", outcome.Written, outcome.Written, request.Folder),
            true);
}

void ExportPage::ShowToast(const std::string& text, bool success) {
    // Kept before the attempt, so the text is on record even when the toast cannot be shown.
    lastToast_ = text;
    try {
        if (success)
            toasts_->ShowSuccess(text, "Success", 3000);
        else
            toasts_->ShowWarning(text, "Warning", 4000);
    } catch (...) {
        // A page that is not shown has nowhere to put a toast.
        TESSALY_TRACE_WARNING("Cannot show the export toast: " + DescribeCurrentException());
    }
}

void ExportPage::OnOpenFolder() {
    const std::string folder = S(folder_->text());
    std::error_code error;
    // The overload with an error code reports an unreadable path as not a directory instead of
    // throwing.
    if (IsBlank(folder) || !std::filesystem::is_directory(folder, error)) {
        SetErrorText(Localization::GetString("ExportFolderMissing"));
        return;
    }
    SetErrorText(std::string());
    QDesktopServices::openUrl(QUrl::fromLocalFile(Q(folder)));
}

void ExportPage::OnBrowseFolder() {
    std::error_code error;
    QString start = folder_->text();
    // The dialog starts in the typed folder if it exists, else in the pictures folder.
    if (start.trimmed().isEmpty() || !std::filesystem::is_directory(S(start), error))
        start = Q(platform::PicturesDir().string());
    QWidget* owner = window();
    if (auto host = Mesh3DAppHost::Current(); host && host->Window()) owner = host->Window();
    const QString chosen = QFileDialog::getExistingDirectory(owner, Tr("ExportBrowseTitle"), start);
    // Cancelling the dialog gives an empty text, and the folder stays as it was.
    if (!chosen.isEmpty()) folder_->setText(chosen);
}

}  // namespace tessaly::app
