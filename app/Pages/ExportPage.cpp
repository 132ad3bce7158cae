#include "app/Pages/ExportPage.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDesktopServices>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <limits>

#include "app/Controls/FlowLayout.h"
#include "app/Controls/PageHeader.h"
#include "app/Controls/Toast.h"
#include "app/Pages/Mesh3DAppHost.h"
#include "app/Pages/Mesh3DAppState.h"
#include "app/Utilities/Dispatcher.h"
#include "app/Utilities/DocumentStrings.h"
#include "app/Utilities/ExportStrings.h"
#include "app/Utilities/ExportedPaths.h"
#include "app/Utilities/ThemeExtensions.h"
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

namespace {

// The distance of the title and the form from the page's edges.
constexpr int PageMargin = 12;

QString Tr(std::string_view key) { return QString::fromStdString(Localization::GetString(key)); }
QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

product::Settings& Settings() { return product::Settings::Current(); }
Mesh3DExportSettings& Store() { return Settings().Export(); }

bool IsBlank(std::string_view text) { return common::utf8::TrimWhiteSpace(text).empty(); }

std::string Trim(std::string_view text) { return std::string(common::utf8::TrimWhiteSpace(text)); }

int ClampIndex(std::int32_t value, Mesh3DExportSettings::Range range) { return Mesh3DExportSettings::Clamp(value, range); }

// The combo box's items enabled or not (a disabled item cannot be picked).
void EnableItem(QComboBox* box, int index, bool enabled) {
    auto* model = qobject_cast<QStandardItemModel*>(box->model());
    if (model == nullptr || index >= model->rowCount()) return;
    QStandardItem* item = model->item(index);
    item->setFlags(enabled ? item->flags() | Qt::ItemIsEnabled : item->flags() & ~Qt::ItemIsEnabled);
}

}  // namespace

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
        Done.wait(lock, [this] { return Running == 0; });
    }
};

// ---- construction ----

ExportPage::ExportPage(QWidget* parent)
    : QWidget(parent),
      alive_(std::make_shared<ExportPage*>(this)),
      workers_(std::make_shared<Workers>()),
      toasts_(std::make_unique<ToastHost>(this)) {
    DocumentStrings::Register();
    ExportStrings::Register();
    setObjectName("ExportPage");

    const std::pair<scene::MeshViewKind, const char*> viewSpecs[] = {
        {scene::MeshViewKind::Perspective, "ExportViewDefault"},
        {scene::MeshViewKind::Front, "ViewFront"},
        {scene::MeshViewKind::Side, "ViewSide"},
        {scene::MeshViewKind::Back, "ViewBack"}};
    views_.push_back(std::make_unique<ExportViewItem>(scene::MeshViewKind::Perspective,
                                                      Localization::GetString("ExportViewCurrent"), true));
    for (const auto& [kind, key] : viewSpecs)
        views_.push_back(std::make_unique<ExportViewItem>(kind, Localization::GetString(key), false));

    for (const common::ImageFormat& format : common::ImageFormat::All())
        imageFormats_.push_back({format.Extension(), format.DisplayName()});
    for (const auto& writer : product::BrepFormats::Registry().Writers()) {
        for (const std::string& extension : writer->Extensions()) {
            std::string display = writer->DisplayName(extension);
            const bool known = std::any_of(modelFormats_.begin(), modelFormats_.end(),
                                           [&](const ExportModelFormat& f) { return f.DisplayName == display; });
            if (!known) modelFormats_.push_back({extension, std::move(display)});
        }
    }

    Build();
    LoadSettings();
    ready_ = true;
    UpdateBindings();
}

ExportPage::~ExportPage() {
    *alive_ = nullptr;
    workers_->Wait();
    if (stateToken_ != 0) Mesh3DAppState::Current().RemovePropertyChanged(stateToken_);
    for (std::size_t i = 0; i < views_.size() && i < viewTokens_.size(); ++i) views_[i]->RemovePropertyChanged(viewTokens_[i]);
}

QWidget* ExportPage::Group(const std::string& role) const {
    for (const auto& [name, widget] : groups_)
        if (name == role) return widget;
    return nullptr;
}

void ExportPage::Build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    header_ = new PageHeader(this, Title());
    // The title keeps the margin the form below it has from the navigation pane.
    header_->setContentsMargins(PageMargin, 8, PageMargin, 4);
    outer->addWidget(header_);

    stack_ = new QStackedWidget(this);
    outer->addWidget(stack_, 1);

    emptyState_ = new QWidget(stack_);
    auto* emptyLayout = new QVBoxLayout(emptyState_);
    emptyLayout->addStretch(1);
    auto* emptyText = new QLabel(Tr("ExportEmpty"), emptyState_);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyText);
    auto* open = new QPushButton(Tr("ExportOpen"), emptyState_);
    connect(open, &QPushButton::clicked, this, [] {
        if (auto host = Mesh3DAppHost::Current()) host->OpenModel();
    });
    emptyLayout->addWidget(open, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(1);
    stack_->addWidget(emptyState_);

    auto* scroll = new QScrollArea(stack_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    form_ = scroll;
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    stack_->addWidget(scroll);
    auto* columns = new QHBoxLayout(content);
    columns->setContentsMargins(PageMargin, 4, PageMargin, PageMargin);
    columns->setSpacing(PageMargin);
    auto* left = new QVBoxLayout();
    left->setSpacing(6);
    columns->addLayout(left, 1);
    auto* right = new QVBoxLayout();
    columns->addLayout(right, 0);

    auto group = [&](const std::string& role, QWidget* widget) {
        widget->setObjectName(Q(role));
        groups_.emplace_back(role, widget);
        return widget;
    };
    auto row = [](QWidget* parent) {
        auto* w = new QWidget(parent);
        auto* l = new QHBoxLayout(w);
        l->setContentsMargins(0, 0, 0, 0);
        return std::pair{w, l};
    };
    // Controls that would not fit side by side at a narrow width go onto further rows.
    auto flow = [](QWidget* parent) {
        auto* w = new QWidget(parent);
        auto* l = new FlowLayout(w, 12, 4);
        l->setContentsMargins(0, 0, 0, 0);
        return std::pair{w, l};
    };
    // Every panel is a form on one grid: the labels share one column width, so the fields of all
    // panels start at the same x.
    std::vector<QLabel*> labels;
    auto form = [&](QWidget* panel) {
        auto* layout = new QFormLayout(panel);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        layout->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        layout->setRowWrapPolicy(QFormLayout::DontWrapRows);
        return layout;
    };
    auto labelled = [&](QFormLayout* layout, const QString& text, QWidget* field) {
        auto* label = new QLabel(text, layout->parentWidget());
        label->setBuddy(field);
        labels.push_back(label);
        layout->addRow(label, field);
        return label;
    };
    // A field without a label of its own, in the field column.
    auto unlabelled = [](QFormLayout* layout, QWidget* field) { layout->setWidget(layout->rowCount(), QFormLayout::FieldRole, field); };
    auto panel = [&](const std::string& role) {
        auto* widget = group(role, new QWidget(content));
        left->addWidget(widget);
        return form(widget);
    };

    // Kind, folder, file name.
    auto* basics = new QWidget(content);
    auto* basicsForm = form(basics);
    format_ = new QComboBox(basics);
    for (const char* key : {"ExportKindImages", "ExportKindPdf", "ExportKindSvg", "ExportKindModel", "ExportKindDxf",
                            "ExportKindDwg"})
        format_->addItem(Tr(key));
    labelled(basicsForm, Tr("ExportKind"), format_);
    auto [folderRow, folderLayout] = row(basics);
    folder_ = new QLineEdit(folderRow);
    folderLayout->addWidget(folder_, 1);
    auto* browse = new QPushButton(Tr("ExportBrowse"), folderRow);
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowseFolder(); });
    folderLayout->addWidget(browse);
    auto* openFolder = new QPushButton(Tr("ExportOpenFolder"), folderRow);
    connect(openFolder, &QPushButton::clicked, this, [this] { OnOpenFolder(); });
    folderLayout->addWidget(openFolder);
    labelled(basicsForm, Tr("ExportFolder"), folderRow);
    pattern_ = new QLineEdit(basics);
    pattern_->setToolTip(Tr("ExportPatternHint"));
    labelled(basicsForm, Tr("ExportPattern"), pattern_);
    left->addWidget(basics);

    // Sizes (pixels for pictures, points for drawings), picture format, model format and binary form.
    auto* sizeForm = panel("SizePanel");
    sizes_ = new QLineEdit(Group("SizePanel"));
    sizes_->setPlaceholderText(Tr("ExportSizesHint"));
    sizes_->setToolTip(Tr("ExportSizesHint"));
    sizesLabel_ = labelled(sizeForm, Tr("ExportSizes"), sizes_);

    auto* imageForm = panel("ImageFormatPanel");
    imageFormat_ = new QComboBox(Group("ImageFormatPanel"));
    for (const auto& format : imageFormats_) imageFormat_->addItem(Q(format.DisplayName));
    labelled(imageForm, Tr("ExportImageFormat"), imageFormat_);

    auto* modelForm = panel("ModelFormatPanel");
    QWidget* modelPanel = Group("ModelFormatPanel");
    modelFormat_ = new QComboBox(modelPanel);
    for (const auto& format : modelFormats_) modelFormat_->addItem(Q(format.DisplayName));
    labelled(modelForm, Tr("ExportModelFormat"), modelFormat_);
    binary_ = new QCheckBox(Tr("ExportBinary"), modelPanel);
    group("BinaryBox", binary_);
    unlabelled(modelForm, binary_);
    if (modelFormats_.empty()) EnableItem(format_, static_cast<int>(ExportPageMode::Model), false);

    // Views.
    auto* viewForm = panel("ViewPanel");
    auto [viewRow, viewLayout] = flow(Group("ViewPanel"));
    for (std::size_t i = 0; i < views_.size(); ++i) {
        ExportViewItem* item = views_[i].get();
        auto* box = new QCheckBox(Q(item->Label()), viewRow);
        viewBoxes_.push_back(box);
        viewLayout->addWidget(box);
        connect(box, &QCheckBox::toggled, this, [item](bool checked) { item->SetIsChecked(checked); });
        viewTokens_.push_back(item->AddPropertyChanged([this, box, item](common::NotifyPropertyChanged&, const std::string& name) {
            if (!name.empty() && name != "IsChecked") return;
            {
                const QSignalBlocker block(box);
                box->setChecked(item->IsChecked());
            }
            OnViewChanged();
        }));
    }
    labelled(viewForm, Tr("ExportViews"), viewRow);

    // Drawing style, primitives and outline.
    auto* styleForm = panel("StylePanel");
    QWidget* stylePanel = Group("StylePanel");
    auto* styleChoice = group("StyleChoicePanel", new QWidget(stylePanel));
    auto* styleChoiceLayout = new QHBoxLayout(styleChoice);
    styleChoiceLayout->setContentsMargins(0, 0, 0, 0);
    style_ = new QComboBox(styleChoice);
    for (const char* key : {"StyleShaded", "StyleOutline", "StyleOutlineOverSurfaces"}) style_->addItem(Tr(key));
    styleChoiceLayout->addWidget(style_);
    styleChoiceLayout->addStretch(1);
    styleChoice->setGraphicsEffect(new QGraphicsOpacityEffect(styleChoice));
    labelled(styleForm, Tr("ExportStyle"), styleChoice);
    auto [primitivesRow, primitivesLayout] = flow(stylePanel);
    wireframe_ = new QCheckBox(Tr("ShowWireframe"), primitivesRow);
    points_ = new QCheckBox(Tr("ShowPoints"), primitivesRow);
    primitivesLayout->addWidget(wireframe_);
    primitivesLayout->addWidget(points_);
    group("PrimitivesPanel", primitivesRow);
    unlabelled(styleForm, primitivesRow);
    styleReplaced_ = new QLabel(Tr("ExportStyleReplaced"), stylePanel);
    styleReplaced_->setWordWrap(true);
    group("StyleReplacedNote", styleReplaced_);
    unlabelled(styleForm, styleReplaced_);
    auto* outlinePanel = group("OutlinePanel", new QWidget(stylePanel));
    auto* outlineForm = form(outlinePanel);
    crease_ = new QSpinBox(outlinePanel);
    crease_->setRange(0, 360);
    labelled(outlineForm, Tr("ExportCrease"), crease_);
    lineWidth_ = new QDoubleSpinBox(outlinePanel);
    lineWidth_->setRange(0, 20);
    lineWidth_->setDecimals(1);
    lineWidth_->setSingleStep(0.1);
    // The lowest value stands for "no width set": the viewer's own width.
    lineWidth_->setSpecialValueText(Tr("ExportLineWidthAutomatic"));
    labelled(outlineForm, Tr("ExportLineWidth"), lineWidth_);
    auto [inkRow, inkLayout] = row(outlinePanel);
    ink_ = new QPushButton(inkRow);
    ink_->setFixedSize(36, 22);
    connect(ink_, &QPushButton::clicked, this, [this] {
        const QColor picked = QColorDialog::getColor(ink_->palette().button().color(), this, Tr("ExportInk"));
        if (picked.isValid()) OnInkChanged(picked);
    });
    inkLayout->addWidget(ink_);
    inkName_ = new QLabel(inkRow);
    inkLayout->addWidget(inkName_, 1);
    auto* automaticInk = new QPushButton(Tr("ExportInkAutomatic"), inkRow);
    connect(automaticInk, &QPushButton::clicked, this, [this] { OnAutomaticInk(); });
    inkLayout->addWidget(automaticInk);
    labelled(outlineForm, Tr("ExportInk"), inkRow);
    styleForm->addRow(outlinePanel);

    // Vector content.
    auto* vectorForm = panel("VectorPanel");
    QWidget* vectorPanel = Group("VectorPanel");
    vectorContent_ = new QComboBox(vectorPanel);
    for (const char* key : {"ExportVectorAutomatic", "ExportVectorShapesItem", "ExportVectorPictureItem"})
        vectorContent_->addItem(Tr(key));
    labelled(vectorForm, Tr("ExportVectorContent"), vectorContent_);
    auto* limitPanel = group("VectorLimitPanel", new QWidget(vectorPanel));
    auto* limitLayout = form(limitPanel);
    vectorLimit_ = new QSpinBox(limitPanel);
    vectorLimit_->setRange(0, std::numeric_limits<int>::max());
    vectorLimit_->setGroupSeparatorShown(true);
    labelled(limitLayout, Tr("ExportVectorLimit"), vectorLimit_);
    vectorForm->addRow(limitPanel);
    vectorNote_ = new QLabel(vectorPanel);
    vectorNote_->setWordWrap(true);
    group("VectorNote", vectorNote_);
    unlabelled(vectorForm, vectorNote_);

    // DXF and DWG.
    auto* cadForm = panel("CadPanel");
    QWidget* cadPanel = Group("CadPanel");
    cadContent_ = new QComboBox(cadPanel);
    cadContent_->addItems({Tr("ExportCadMeshes"), Tr("ExportCadFlat")});
    labelled(cadForm, Tr("ExportCadContent"), cadContent_);
    cadUnits_ = new QComboBox(cadPanel);
    cadUnits_->addItems({Tr("ExportCadMillimetres"), Tr("ExportCadInches")});
    labelled(cadForm, Tr("ExportCadUnits"), cadUnits_);
    cadVersion_ = new QComboBox(cadPanel);
    cadVersion_->addItems({"R12", "R13", "R14", "2000", "2004", "2007", "2010"});
    labelled(cadForm, Tr("ExportCadVersion"), cadVersion_);
    cadBinary_ = new QCheckBox(Tr("ExportCadBinary"), cadPanel);
    group("CadBinaryBox", cadBinary_);
    unlabelled(cadForm, cadBinary_);
    cadMonochrome_ = new QCheckBox(Tr("ExportCadMonochrome"), cadPanel);
    unlabelled(cadForm, cadMonochrome_);
    cadSeparate_ = new QCheckBox(Tr("ExportCadSeparate"), cadPanel);
    unlabelled(cadForm, cadSeparate_);

    // General toggles, the sample name, the error line and the command.
    auto* tail = new QWidget(content);
    auto* tailForm = form(tail);
    auto [togglesRow, togglesLayout] = flow(tail);
    overwrite_ = new QCheckBox(Tr("ExportOverwrite"), togglesRow);
    transparent_ = new QCheckBox(Tr("ExportTransparent"), togglesRow);
    group("TransparentBox", transparent_);
    metadata_ = new QCheckBox(Tr("ExportIncludeMetadata"), togglesRow);
    togglesLayout->addWidget(overwrite_);
    togglesLayout->addWidget(transparent_);
    togglesLayout->addWidget(metadata_);
    // An empty label holds the label column, so these rows sit in the field column too.
    labelled(tailForm, QString(), togglesRow);
    sample_ = new QLabel(tail);
    sample_->setWordWrap(true);
    sample_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    unlabelled(tailForm, sample_);
    auto [errorRow, errorLayout] = row(tail);
    errorIcon_ = new QLabel(QString::fromUtf8("\xE2\x9A\xA0"), errorRow);
    errorLayout->addWidget(errorIcon_);
    error_ = new QLabel(errorRow);
    error_->setWordWrap(true);
    for (QLabel* label : {errorIcon_, error_}) {
        ThemeExtensions::FollowPalette(label, [](QWidget& widget, const QPalette& theme) {
            QPalette palette = widget.palette();
            palette.setColor(QPalette::WindowText, ThemeExtensions::Color(theme, ThemeColor::ErrorText));
            widget.setPalette(palette);
        });
    }
    errorLayout->addWidget(error_, 1);
    unlabelled(tailForm, errorRow);
    auto [commandRow, commandLayout] = row(tail);
    export_ = new QPushButton(Tr("ExportButton"), commandRow);
    export_->setDefault(true);
    connect(export_, &QPushButton::clicked, this, [this] { OnExport(); });
    commandLayout->addWidget(export_);
    commandLayout->addStretch(1);
    unlabelled(tailForm, commandRow);
    left->addWidget(tail);
    left->addStretch(1);
    auto* accelerator = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_E), this);
    accelerator->setContext(Qt::WidgetWithChildrenShortcut);
    connect(accelerator, &QShortcut::activated, this, [this] { OnExport(); });

    // One label column for all forms, wide enough for either name of the sizes.
    int labelWidth = sizesLabel_->fontMetrics().horizontalAdvance(Tr("ExportSizesPoints"));
    for (QLabel* label : labels) labelWidth = std::max(labelWidth, label->sizeHint().width());
    for (QLabel* label : labels) label->setMinimumWidth(labelWidth);

    // Preview and busy panel.
    auto* previewCaption = new QLabel(Tr("ExportPreview"), content);
    right->addWidget(previewCaption);
    preview_ = new QLabel(content);
    preview_->setFixedSize(PreviewSize, PreviewSize);
    preview_->setAlignment(Qt::AlignCenter);
    preview_->setStyleSheet(
        "QLabel { border: 1px solid palette(mid); background: qlineargradient(x1:0, y1:0, x2:1, y2:1, "
        "stop:0 palette(base), stop:1 palette(alternate-base)); }");
    right->addWidget(preview_);
    busy_ = new QWidget(content);
    auto* busyLayout = new QVBoxLayout(busy_);
    busyText_ = new QLabel(Tr("ExportWorking"), busy_);
    busyLayout->addWidget(busyText_);
    auto* progress = new QProgressBar(busy_);
    progress->setRange(0, 0);
    busyLayout->addWidget(progress);
    busy_->setVisible(false);
    right->addWidget(busy_);
    right->addStretch(1);

    previewTimer_ = new QTimer(this);
    previewTimer_->setSingleShot(true);
    connect(previewTimer_, &QTimer::timeout, this, [this] {
        auto job = std::move(pendingPreview_);
        if (!job || job->Generation != previewGeneration_) return;
        std::weak_ptr<ExportPage*> alive = alive_;
        platform::ThreadPool::Instance().Post([job, alive, running = workers_->Begin()]() mutable {
            std::vector<std::uint8_t> png;
            std::optional<std::string> failure;
            try {
                png = exporting::ExportRun::RenderPreview(job->Scene, job->Shot, job->Background, job->Wireframe,
                                                          job->Points, job->Style, job->Outline, job->Size,
                                                          job->Transparency, job->Samples, PreviewSize);
            } catch (...) {
                failure = common::ErrorUtilities::FullText(std::current_exception());
            }
            Dispatcher::TryEnqueue([job, alive, png = std::move(png), failure] {
                auto page = alive.lock();
                if (!page || *page == nullptr) return;
                ExportPage& self = **page;
                ++self.previewsRendered_;
                if (failure) {
                    TESSALY_TRACE_ERROR("Cannot draw the export preview: " + *failure);
                    return;
                }
                if (job->Generation != self.previewGeneration_ || png.empty()) return;
                QImage picture;
                if (!picture.loadFromData(png.data(), static_cast<int>(png.size()), "PNG")) return;
                self.preview_->setPixmap(QPixmap::fromImage(picture));
                ++self.previewsShown_;
            });
            running.reset();
        });
    });

    // Change handlers.
    connect(format_, &QComboBox::currentIndexChanged, this, [this] { OnFormatChanged(); });
    for (QComboBox* box : {cadUnits_, cadVersion_, cadContent_, vectorContent_, modelFormat_, imageFormat_})
        connect(box, &QComboBox::currentIndexChanged, this, [this] { OnOptionChanged(); });
    connect(style_, &QComboBox::currentIndexChanged, this, [this] {
        if (!ready_) return;
        SaveSettings();
        UpdateBindings();
        Refresh();
    });
    for (QCheckBox* box : {cadBinary_, cadMonochrome_, cadSeparate_, overwrite_, transparent_, metadata_, binary_})
        connect(box, &QCheckBox::toggled, this, [this] { OnToggleChanged(); });
    connect(wireframe_, &QCheckBox::toggled, this, [this] { OnPrimitivesChanged(wireframe_, points_); });
    connect(points_, &QCheckBox::toggled, this, [this] { OnPrimitivesChanged(points_, wireframe_); });
    for (QLineEdit* box : {sizes_, pattern_, folder_})
        connect(box, &QLineEdit::textChanged, this, [this] { OnTextChanged(); });
    connect(crease_, &QSpinBox::valueChanged, this, [this] { OnNumberChanged(); });
    connect(vectorLimit_, &QSpinBox::valueChanged, this, [this] { OnNumberChanged(); });
    connect(lineWidth_, &QDoubleSpinBox::valueChanged, this, [this] { OnLineWidthChanged(); });
}

// ---- settings ----

void ExportPage::LoadSettings() {
    const Mesh3DExportSettings& store = Store();
    int kind = ClampIndex(store.GetValue(std::int32_t{0}, "ExportFormatIndex"), Mesh3DExportSettings::FormatIndexRange);
    if (kind == static_cast<int>(ExportPageMode::Model) && modelFormats_.empty()) kind = 0;
    format_->setCurrentIndex(kind);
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
    vectorLimit_->setValue(std::max(0, store.GetValue(std::int32_t{200000}, "ExportVectorTriangles")));
    style_->setCurrentIndex(ClampIndex(store.GetValue(std::int32_t{0}, "ExportStyleIndex"), Mesh3DExportSettings::StyleIndexRange));
    crease_->setValue(ClampIndex(store.GetValue(std::int32_t{30}, "ExportOutlineCrease"), Mesh3DExportSettings::OutlineCreaseRange));
    LoadLineWidth();
    LoadInk();
    cadContent_->setCurrentIndex(
        ClampIndex(store.GetValue(std::int32_t{0}, "ExportCadContentIndex"), Mesh3DExportSettings::CadContentIndexRange));
    cadUnits_->setCurrentIndex(
        ClampIndex(store.GetValue(std::int32_t{0}, "ExportCadUnitsIndex"), Mesh3DExportSettings::CadUnitsIndexRange));
    cadVersion_->setCurrentIndex(
        ClampIndex(store.GetValue(std::int32_t{6}, "ExportCadVersionIndex"), Mesh3DExportSettings::CadVersionIndexRange));
    cadBinary_->setChecked(store.GetValue(false, "ExportCadBinary"));
    cadMonochrome_->setChecked(store.GetValue(false, "ExportCadMonochrome"));
    cadSeparate_->setChecked(store.GetValue(false, "ExportCadSeparateFiles"));

    const auto savedImage = store.GetText("ExportImageFormat");
    int image = -1;
    for (std::size_t i = 0; i < imageFormats_.size() && savedImage; ++i)
        if (platform::ascii::EqualsIgnoreCase(imageFormats_[i].Extension, *savedImage)) image = static_cast<int>(i);
    for (std::size_t i = 0; i < imageFormats_.size() && image < 0; ++i)
        if (imageFormats_[i].Extension == ".png") image = static_cast<int>(i);
    imageFormat_->setCurrentIndex(imageFormats_.empty() ? -1 : std::max(image, 0));
    const auto savedModel = store.GetText("ExportModelFormat");
    int model = 0;
    for (std::size_t i = 0; i < modelFormats_.size() && savedModel; ++i)
        if (platform::ascii::EqualsIgnoreCase(modelFormats_[i].Extension, *savedModel)) {
            model = static_cast<int>(i);
            break;
        }
    modelFormat_->setCurrentIndex(modelFormats_.empty() ? -1 : model);

    std::vector<std::string> names;
    const std::string viewsText = store.GetText("ExportViews").value_or("Current");
    std::size_t start = 0;
    while (start <= viewsText.size()) {
        std::size_t end = viewsText.find(',', start);
        if (end == std::string::npos) end = viewsText.size();
        std::string entry = Trim(std::string_view(viewsText).substr(start, end - start));
        if (!entry.empty()) names.push_back(std::move(entry));
        start = end + 1;
    }
    for (const auto& item : views_) {
        const bool listed = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return platform::ascii::EqualsIgnoreCase(name, item->Name());
        });
        item->SetIsChecked(listed);
    }
}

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
    const auto width = Mesh3DAppHost::OutlineWidthOf(box);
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
    if (image >= 0 && image < static_cast<int>(imageFormats_.size())) store.SetValue(imageFormats_[image].Extension, "ExportImageFormat");
    const int model = modelFormat_->currentIndex();
    if (model >= 0 && model < static_cast<int>(modelFormats_.size())) store.SetValue(modelFormats_[model].Extension, "ExportModelFormat");
    std::string names;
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
    const QSignalBlocker block(lineWidth_);
    const auto width = Settings().OutlineWidth();
    lineWidth_->setValue(width ? *width : lineWidth_->minimum());
}

void ExportPage::LoadInk() {
    const auto saved = Settings().ExportOutlineColor();
    std::optional<common::D3DCOLORVALUE> parsed;
    if (saved) parsed = common::ColorExtensions::ParseColor(*saved);
    scene::Vector4 ink = AutomaticInk();
    if (parsed) ink = {parsed->r, parsed->g, parsed->b, parsed->a};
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
    SaveSettings();
    rememberedMode_ = static_cast<ExportPageMode>(std::clamp(format_->currentIndex(), 0, 5));
    {
        // Filling the boxes must not run their own handlers: those would store the texts shown
        // so far under the new kind's keys.
        const QSignalBlocker blockPattern(pattern_);
        const QSignalBlocker blockSizes(sizes_);
        pattern_->setText(Q(Store().GetExportPattern(static_cast<int>(rememberedMode_))));
        sizes_->setText(Q(Store().GetExportSizes(static_cast<int>(rememberedMode_))));
    }
    SaveSettings();
    UpdateBindings();
    Refresh();
}

void ExportPage::OnOptionChanged() {
    if (!ready_) return;
    SaveSettings();
    UpdateBindings();
    Refresh();
}

void ExportPage::OnToggleChanged() {
    if (!ready_) return;
    SaveSettings();
    Refresh();
}

void ExportPage::OnPrimitivesChanged(QCheckBox* changed, QCheckBox* other) {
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

void ExportPage::OnNumberChanged() {
    if (!ready_) return;
    SaveSettings();
}

void ExportPage::OnLineWidthChanged() {
    if (!ready_) return;
    const double box = lineWidth_->value() <= lineWidth_->minimum() ? std::nan("") : lineWidth_->value();
    if (auto host = Mesh3DAppHost::Current()) host->SetOutlineWidth(Mesh3DAppHost::OutlineWidthOf(box));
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
    std::snprintf(text, sizeof text, "#%02X%02X%02X", colour.red(), colour.green(), colour.blue());
    Settings().SetExportOutlineColor(std::string(text));
    Settings().Serialize(false, 300);
    common::PreviewRefreshSignal::SignalAfterSave();
    LoadInk();
    Refresh();
}

void ExportPage::OnAutomaticInk() {
    Settings().SetExportOutlineColor(std::nullopt);
    Settings().Serialize(false, 300);
    common::PreviewRefreshSignal::SignalAfterSave();
    LoadInk();
    Refresh();
}

void ExportPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (stateToken_ == 0) {
        stateToken_ = Mesh3DAppState::Current().AddPropertyChanged([this](common::NotifyPropertyChanged&, const std::string& name) {
            if (name.empty() || name == "Document" || name == "HasDocument") {
                UpdateBindings();
                Refresh();
            }
        });
    }
    // The document page may have changed the width since the page last showed.
    LoadLineWidth();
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
    ++previewGeneration_;
    pendingPreview_.reset();
    previewTimer_->stop();
}

// ---- derived values ----

ExportPageMode ExportPage::PageMode() const {
    return static_cast<ExportPageMode>(std::clamp(format_->currentIndex(), 0, 5));
}
bool ExportPage::IsImageFormatVisible() const { return format_->currentIndex() <= 0; }
bool ExportPage::IsModelFormatVisible() const { return format_->currentIndex() == 3; }
bool ExportPage::IsBinaryVisible() const {
    if (format_->currentIndex() != 3) return false;
    const auto writer = product::BrepFormats::Registry().WriterFor(Extension());
    return writer && writer->HasBinaryForm();
}
bool ExportPage::IsVectorExport() const {
    const auto mode = PageMode();
    return mode == ExportPageMode::Pdf || mode == ExportPageMode::Svg;
}
bool ExportPage::IsPictureExport() const { return PageMode() == ExportPageMode::Images || IsVectorExport(); }
bool ExportPage::IsCadExport() const {
    const auto mode = PageMode();
    return mode == ExportPageMode::Dxf || mode == ExportPageMode::Dwg;
}
bool ExportPage::IsDxfExport() const { return format_->currentIndex() == 4; }
bool ExportPage::IsViewChoiceVisible() const {
    return IsPictureExport() || (IsCadExport() && cadContent_->currentIndex() == 1);
}
bool ExportPage::DrawsPrimitives() const { return wireframe_->isChecked() || points_->isChecked(); }
bool ExportPage::IsStyleChoiceEnabled() const { return IsStyleVisible() && !DrawsPrimitives(); }
bool ExportPage::IsStyleReplaced() const { return IsStyleVisible() && DrawsPrimitives(); }
bool ExportPage::IsOutlineExport() const { return IsStyleChoiceEnabled() && style_->currentIndex() >= 1; }

std::optional<render::MeshDrawingStyle> ExportPage::PictureStyle() const {
    return exporting::ExportRun::PictureStyle(IsStyleVisible(), DrawsPrimitives(), style_->currentIndex());
}

exporting::ExportVectorContent ExportPage::VectorContent() const {
    return static_cast<exporting::ExportVectorContent>(std::clamp(vectorContent_->currentIndex(), 0, 2));
}

bool ExportPage::IsVectorLimitVisible() const { return IsVectorExport() && vectorContent_->currentIndex() <= 0; }

bool ExportPage::HasError() const { return !IsBlank(errorText_); }

std::string ExportPage::Title() const { return Localization::GetString("ExportTitle"); }

std::vector<int> ExportPage::Sizes() const { return exporting::ExportRun::ParseSizes(S(sizes_->text())); }

int ExportPage::Crease() const {
    if (crease_->text().trimmed().isEmpty()) return Store().GetValue(std::int32_t{30}, "ExportOutlineCrease");
    const double rounded = std::nearbyint(static_cast<double>(crease_->value()));
    return static_cast<int>(std::clamp(rounded, 1.0, 180.0));
}

scene::Vector4 ExportPage::ExportBackground() const {
    if (transparent_->isChecked()) return {0, 0, 0, 0};
    common::Color colour = Mesh3DAppHost::DarkBackground;
    if (auto host = Mesh3DAppHost::Current()) colour = host->EffectiveViewBackground();
    return {colour.R / 255.0f, colour.G / 255.0f, colour.B / 255.0f, colour.A / 255.0f};
}

scene::Vector4 ExportPage::AutomaticInk() const { return exporting::ExportRun::AutomaticInk(ExportBackground()); }

std::optional<exporting::MeshOutlineOptions> ExportPage::Outline() const {
    exporting::ExportOutlineChoice choice;
    choice.Mode = PageMode();
    choice.ViewChoiceVisible = IsViewChoiceVisible();
    choice.StyleIndex = style_->currentIndex();
    choice.Wireframe = wireframe_->isChecked();
    choice.Points = points_->isChecked();
    choice.Crease = Crease();
    choice.LineWidth = lineWidth_->value() <= lineWidth_->minimum() ? std::nan("") : lineWidth_->value();
    choice.ScaleWithDepth = !Settings().OutlineWidth().has_value();
    choice.Weighting = Settings().OutlineWeighting();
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
    if (!snapshot || snapshot->Scene.get() != scene.get()) return nullptr;
    return snapshot;
}

std::optional<std::string> ExportPage::Forced(const std::shared_ptr<scene::MeshScene>& scene) const {
    const auto current = CurrentView(scene);
    if (!current) return std::nullopt;
    if (current->Transparency > 0) return std::string("ExportVectorSeeThrough");
    const bool currentChosen = std::any_of(views_.begin(), views_.end(), [](const auto& item) {
        return item->IsChecked() && item->IsCurrent();
    });
    if (current->Explode > 0 && currentChosen) return std::string("ExportVectorExploded");
    return std::nullopt;
}

std::optional<std::string> ExportPage::Vector(const std::shared_ptr<scene::MeshScene>& scene) {
    if (!IsVectorExport()) return std::nullopt;
    const auto forced = Forced(scene);
    EnableItem(vectorContent_, static_cast<int>(exporting::ExportVectorContent::Shapes), !forced);
    if (forced) return Localization::GetString(*forced);
    switch (VectorContent()) {
        case exporting::ExportVectorContent::Picture: return Localization::GetString("ExportVectorAsPicture");
        case exporting::ExportVectorContent::Shapes: return Localization::GetString("ExportVectorAsShapes");
        default: break;
    }
    if (!Outline() || DrawsPrimitives()) {
        const std::int64_t count = exporting::MeshProjection::CountPrimitives(scene.get());
        if (count > Store().ExportVectorTriangles()) return Localization::GetString("ExportVectorLimitFormat", count);
    }
    return Localization::GetString("ExportVectorShapes");
}

// ---- naming ----

std::string ExportPage::BaseName(const scene::MeshScene& scene) {
    if (IsBlank(scene.SourcePath)) return "model";
    return std::filesystem::path(scene.SourcePath).stem().string();
}

std::string ExportPage::Extension() const {
    switch (PageMode()) {
        case ExportPageMode::Images: {
            const int i = imageFormat_->currentIndex();
            return i >= 0 && i < static_cast<int>(imageFormats_.size()) ? imageFormats_[i].Extension : ".png";
        }
        case ExportPageMode::Pdf: return ".pdf";
        case ExportPageMode::Svg: return ".svg";
        case ExportPageMode::Model: {
            const int i = modelFormat_->currentIndex();
            if (i >= 0 && i < static_cast<int>(modelFormats_.size())) return modelFormats_[i].Extension;
            return modelFormats_.empty() ? std::string() : modelFormats_.front().Extension;
        }
        case ExportPageMode::Dxf: return ".dxf";
        case ExportPageMode::Dwg: return ".dwg";
    }
    return {};
}

std::string ExportPage::FormatName() const {
    switch (PageMode()) {
        case ExportPageMode::Images: {
            const int i = imageFormat_->currentIndex();
            return i >= 0 && i < static_cast<int>(imageFormats_.size()) ? imageFormats_[i].DisplayName : std::string();
        }
        case ExportPageMode::Pdf: return "PDF";
        case ExportPageMode::Svg: return "SVG";
        case ExportPageMode::Model: {
            const int i = modelFormat_->currentIndex();
            return i >= 0 && i < static_cast<int>(modelFormats_.size()) ? modelFormats_[i].DisplayName : std::string();
        }
        case ExportPageMode::Dxf: return "DXF";
        case ExportPageMode::Dwg: return "DWG";
    }
    return {};
}

std::string ExportPage::StyleName() const {
    if (!IsStyleVisible()) return {};
    switch (std::clamp(style_->currentIndex(), 0, 2)) {
        case 1: return Localization::GetString("ExportStyleTokenOutline");
        case 2: return Localization::GetString("ExportStyleTokenBoth");
        default: return Localization::GetString("ExportStyleTokenShaded");
    }
}

std::string ExportPage::WireframeName() const {
    if (!IsWireframeVisible()) return {};
    if (points_->isChecked()) return Localization::GetString("ExportPointsToken");
    return Localization::GetString(wireframe_->isChecked() ? "ExportWireframeTokenOn" : "ExportWireframeTokenOff");
}

std::string ExportPage::SourceFolder() const {
    const auto& document = Mesh3DAppState::Current().Document();
    if (!document || IsBlank(document->SourcePath)) return {};
    std::string directory = std::filesystem::path(document->SourcePath).parent_path().string();
    while (!directory.empty() && (directory.back() == '/' || directory.back() == '\\')) directory.pop_back();
    if (directory.empty()) return {};
    return std::filesystem::path(directory).filename().string();
}

ExportName ExportPage::NameParts(const std::string& baseName, const ExportViewItem& view, int size) const {
    ExportName name;
    name.Pattern = pattern_->text().isEmpty() ? Mesh3DExportSettings::DefaultExportPattern(PageMode()) : S(pattern_->text());
    name.Name = baseName;
    name.View = IsViewChoiceVisible() ? view.Label() : std::string();
    name.Size = IsPictureExport() ? std::to_string(size) : std::string();
    name.Style = StyleName();
    name.Wireframe = WireframeName();
    name.Format = FormatName();
    name.Folder = SourceFolder();
    name.Time = common::DateTime::Now();
    return name;
}

std::string ExportPage::FileName(const ExportName& name) const {
    std::string resolved = name.Resolve();
    if (!resolved.empty()) return resolved;
    // A name of nothing would leave a hidden file of the bare extension.
    ExportName fallback = name;
    fallback.Pattern = Mesh3DExportSettings::DefaultExportPattern(PageMode());
    resolved = fallback.Resolve();
    return resolved.empty() ? std::string("model") : resolved;
}

std::vector<const ExportViewItem*> ExportPage::ChosenViews() const {
    std::vector<const ExportViewItem*> chosen;
    for (const auto& item : views_)
        if (item->IsChecked()) chosen.push_back(item.get());
    if (chosen.empty()) chosen.push_back(views_.front().get());
    return chosen;
}

std::vector<std::string> ExportPage::Names(const std::string& baseName) const {
    std::vector<int> sizes = Sizes();
    if (sizes.empty()) sizes.push_back(256);
    std::vector<std::string> names;
    for (const ExportViewItem* view : ChosenViews())
        for (int size : sizes) names.push_back(FileName(NameParts(baseName, *view, size)));
    return names;
}

void ExportPage::UpdateSample() {
    const auto& document = Mesh3DAppState::Current().Document();
    if (!document) {
        sampleText_.reset();
        vectorText_.reset();
    } else {
        const std::vector<int> sizes = Sizes();
        const std::string name =
            FileName(NameParts(BaseName(*document), *ChosenViews().front(), sizes.empty() ? 256 : sizes.front()));
        sampleText_ = Localization::GetString("ExportSampleFormat", name + Extension());
        vectorText_ = Vector(document);
    }
    sample_->setText(Q(sampleText_.value_or(std::string())));
    vectorNote_->setText(Q(vectorText_.value_or(std::string())));
    vectorNote_->setVisible(HasVectorText());
}

// ---- validation, refresh and bindings ----

void ExportPage::SetErrorText(const std::string& text) {
    if (text == errorText_) return;
    errorText_ = text;
    error_->setText(Q(errorText_));
    errorIcon_->setVisible(HasError());
    export_->setEnabled(!HasError() && !exporting_);
}

void ExportPage::Validate() {
    const bool views = IsViewChoiceVisible();
    int checked = 0;
    for (const auto& item : views_) checked += item->IsChecked() ? 1 : 0;
    const std::string pattern = S(pattern_->text());
    const std::size_t sizes = Sizes().size();
    const char* key = nullptr;
    if (IsBlank(S(folder_->text()))) key = "ExportErrorNoFolder";
    else if (IsBlank(pattern)) key = "ExportErrorNoPattern";
    else if (views && checked == 0) key = "ExportErrorNoView";
    else if (IsPictureExport() && sizes == 0) key = "ExportErrorNoSize";
    else if (views && checked > 1 && !ExportName::ContainsIgnoringCase(pattern, "{view}")) key = "ExportErrorViewToken";
    else if (IsPictureExport() && sizes > 1 && !ExportName::ContainsIgnoringCase(pattern, "{size}")) key = "ExportErrorSizeToken";
    SetErrorText(key ? Localization::GetString(key) : std::string());
}

void ExportPage::Refresh() {
    Validate();
    UpdateSample();
    RefreshPreview();
}

void ExportPage::UpdateBindings() {
    const bool hasDocument = Mesh3DAppState::Current().HasDocument();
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
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(Group("StyleChoicePanel")->graphicsEffect()))
        effect->setOpacity(StyleChoiceOpacity());
    Group("OutlinePanel")->setVisible(IsOutlineExport());
    styleReplaced_->setVisible(IsStyleReplaced());
    style_->setEnabled(IsStyleChoiceEnabled());
    Group("ImageFormatPanel")->setVisible(IsImageFormatVisible());
    Group("ModelFormatPanel")->setVisible(IsModelFormatVisible());
    errorIcon_->setVisible(HasError());
    error_->setText(Q(errorText_));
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
    job->Generation = ++previewGeneration_;
    pendingPreview_ = std::move(job);
    previewTimer_->start(PreviewDelayMs);
}

// ---- the export command ----

exporting::MeshExportMetadata ExportPage::BuildMetadata(const scene::MeshScene& scene) {
    std::string producer = Settings().ProductName();
    if (const auto product = common::ProductInfo::TryCurrent()) producer = product->Sign(Settings().ProductName());
    return exporting::ExportRun::BuildMetadata(scene, producer);
}

ExportRequest ExportPage::Snapshot(const std::shared_ptr<scene::MeshScene>& scene) {
    ExportRequest request;
    request.Mode = PageMode();
    request.Folder = S(folder_->text());
    request.Extension = Extension();
    const std::string baseName = BaseName(*scene);
    request.Names = Names(baseName);
    request.Sizes = Sizes();
    if (request.Sizes.empty()) request.Sizes.push_back(256);
    const auto chosen = ChosenViews();
    request.FirstName = NameParts(baseName, *chosen.front(), request.Sizes.front());
    const auto current = CurrentView(scene);
    for (const ExportViewItem* view : chosen) request.Shots.push_back({view->Kind(), view->IsCurrent() ? current : nullptr});
    request.Background = ExportBackground();
    request.Transparency = current ? current->Transparency : 0;
    request.Wireframe = wireframe_->isChecked();
    request.Points = points_->isChecked();
    request.VectorContent = VectorContent();
    request.Overwrite = overwrite_->isChecked();
    request.Binary = binary_->isChecked();
    if (metadata_->isChecked()) request.Metadata = BuildMetadata(*scene);
    request.SampleCount = Settings().AntiAliasing() ? 4 : 1;
    request.VectorLimit = Store().ExportVectorTriangles();
    request.NoWriterText = Localization::GetString("ExportErrorNoWriter");
    if (!request.Extension.empty()) request.Writer = product::BrepFormats::Registry().WriterFor(request.Extension);
    request.Outline = Outline();
    request.PictureStyle = PictureStyle();
    request.CadFlat = cadContent_->currentIndex() == 1;
    request.CadInches = cadUnits_->currentIndex() == 1;
    request.CadVersion = std::clamp(cadVersion_->currentIndex(), 0, 6);
    request.CadBinary = cadBinary_->isChecked();
    request.CadMonochrome = cadMonochrome_->isChecked();
    request.CadSeparateFiles = cadSeparate_->isChecked();
    return request;
}

void ExportPage::OnExport() {
    // One export at a time: the command is off until the running one has reported.
    if (exporting_) return;
    std::shared_ptr<scene::MeshScene> document = Mesh3DAppState::Current().Document();
    if (!document) return;
    Validate();
    if (HasError()) return;
    auto request = std::make_shared<const ExportRequest>(Snapshot(document));
    busyText_->setText(Tr("ExportWorking"));
    busy_->setVisible(true);
    exporting_ = true;
    export_->setEnabled(false);
    try {
        std::filesystem::create_directories(request->Folder);
    } catch (...) {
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
            failure = PlainCurrentMessage();
            TESSALY_TRACE_ERROR("Export failed: " + common::ErrorUtilities::FullText(std::current_exception()));
        }
        const bool queued = Dispatcher::TryEnqueue([alive, request, outcome, failure] {
            auto page = alive.lock();
            if (page && *page != nullptr) (*page)->FinishExport(*request, outcome, failure);
        });
        if (!queued) TESSALY_TRACE_WARNING("Cannot report the export: no application");
        running.reset();
    });
}

void ExportPage::FinishExport(const ExportRequest& request, const ExportOutcome& outcome,
                              const std::optional<std::string>& failure) {
    exporting_ = false;
    busy_->setVisible(false);
    lastOutcome_ = outcome;
    ++exportsFinished_;
    if (failure) {
        errorText_.clear();
        SetErrorText(*failure);
    } else {
        SetErrorText(std::string());
    }
    export_->setEnabled(!HasError());
    if (!outcome.Paths.empty()) {
        ExportedPaths::Add(request.Folder);
        for (const std::string& path : outcome.Paths) ExportedPaths::Add(path);
    }
    if (failure) ShowToast(Localization::GetString("ExportFailedFormat", *failure), false);
    else if (outcome.Written == 0) ShowToast(Localization::GetString("ExportNothingWritten"), false);
    else if (outcome.Skipped > 0)
        ShowToast(Localization::GetPluralString("ExportSkippedFormat", outcome.Written, outcome.Written,
                                                outcome.Skipped),
                  false);
    else if (outcome.Companions)
        ShowToast(Localization::GetPluralString("ExportSucceededWithFilesFormat", outcome.Written, outcome.Written,
                                                request.Folder, *outcome.Companions),
                  true);
    else
        ShowToast(Localization::GetPluralString("ExportSucceededFormat", outcome.Written, outcome.Written,
                                                request.Folder),
                  true);
}

void ExportPage::ShowToast(const std::string& text, bool success) {
    lastToast_ = text;
    try {
        if (success) toasts_->ShowSuccess(text, "Success", 3000);
        else toasts_->ShowWarning(text, "Warning", 4000);
    } catch (...) {
        // A page that is not shown has nowhere to put a toast.
        TESSALY_TRACE_WARNING("Cannot show the export toast: " + DescribeCurrentException());
    }
}

void ExportPage::OnOpenFolder() {
    const std::string folder = S(folder_->text());
    std::error_code error;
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
    if (start.trimmed().isEmpty() || !std::filesystem::is_directory(S(start), error))
        start = Q(platform::PicturesDir().string());
    QWidget* owner = window();
    if (auto host = Mesh3DAppHost::Current(); host && host->Window()) owner = host->Window();
    const QString chosen = QFileDialog::getExistingDirectory(owner, Tr("ExportBrowseTitle"), start);
    if (!chosen.isEmpty()) folder_->setText(chosen);
}

}  // namespace tessaly::app
