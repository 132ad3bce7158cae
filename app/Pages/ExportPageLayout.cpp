// The export page's controls: a title, the empty state, the option panels on one form grid and
// the preview column; and the connections of their change handlers.
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <utility>

#include "app/Controls/FlowLayout.h"
#include "app/Controls/PageHeader.h"
#include "app/Pages/ExportPage.h"
#include "app/Pages/ExportPageSupport.h"
#include "app/Pages/Mesh3DAppHost.h"
#include "app/Utilities/ThemeExtensions.h"

namespace tessaly::app {

using exporting::ExportPageMode;
using namespace exportpage;

namespace {

// The distance of the title and the form from the page's edges.
constexpr int PageMargin = 12;

}  // namespace

// The option panels of the left column. Every panel is a form on one grid: the labels share one
// column width, so the fields of all panels start at the same x.
struct ExportPage::FormGrid {
    // Bound to the page's own groups_, so the roles registered while building outlive this grid,
    // which exists only during Build.
    std::vector<std::pair<std::string, QWidget*>>& Groups;
    QWidget* Content = nullptr;
    QVBoxLayout* Column = nullptr;
    // Labels of all panels, gathered by Labelled and read once by AlignLabels. Their parent
    // widgets own them; the list only points at them.
    std::vector<QLabel*> Labels;

    // The widget, named by its role for the tests and screenshots.
    QWidget* Group(const std::string& role, QWidget* widget) {
        // Returns the widget it was given, so a call can wrap the creation of a widget. The role
        // is recorded at once, and later lines of the same builder rely on that when they look the
        // panel up.
        widget->setObjectName(Q(role));
        Groups.emplace_back(role, widget);
        return widget;
    }
    // The margins are zero so that the first control of a row starts at the same x as a field that
    // stands in the form directly.
    static std::pair<QWidget*, QHBoxLayout*> Row(QWidget* parent) {
        auto* w = new QWidget(parent);
        auto* l = new QHBoxLayout(w);
        l->setContentsMargins(0, 0, 0, 0);
        return {w, l};
    }
    // Controls that would not fit side by side at a narrow width go onto further rows.
    static std::pair<QWidget*, FlowLayout*> Flow(QWidget* parent) {
        auto* w = new QWidget(parent);
        auto* l = new FlowLayout(w, 12, 4);
        l->setContentsMargins(0, 0, 0, 0);
        return {w, l};
    }
    // Every form needs the same settings for the shared label column to line up: no margins,
    // left-aligned labels, and no row wrapping, which would move a field under its label at a
    // narrow width.
    static QFormLayout* Form(QWidget* panel) {
        auto* layout = new QFormLayout(panel);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        layout->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        layout->setRowWrapPolicy(QFormLayout::DontWrapRows);
        return layout;
    }
    // Takes the label's parent from the layout, so the layout must already be installed on a
    // widget, as Form does. The buddy link lets a mnemonic in the label text move the focus to the
    // field.
    QLabel* Labelled(QFormLayout* layout, const QString& text, QWidget* field) {
        auto* label = new QLabel(text, layout->parentWidget());
        label->setBuddy(field);
        Labels.push_back(label);
        layout->addRow(label, field);
        return label;
    }
    // A field without a label of its own, in the field column.
    static void Unlabelled(QFormLayout* layout, QWidget* field) {
        // rowCount() is the index after the last row, so this appends: with one row present, the
        // field goes to row 1. The label cell stays empty, whereas addRow with a single widget
        // would spread it over both columns.
        layout->setWidget(layout->rowCount(), QFormLayout::FieldRole, field);
    }
    // A panel of the column with its form; the panel is the group of the role.
    QFormLayout* Panel(const std::string& role) {
        // Panels appear in the column in the order of these calls. The role is registered before
        // the form is returned, so a builder may ask the page for Group(role) right afterwards.
        auto* widget = Group(role, new QWidget(Content));
        Column->addWidget(widget);
        return Form(widget);
    }
    // One label column for all forms, at least `width` wide.
    void AlignLabels(int width) const {
        // The first pass finds the widest label, the second gives that width to all. With a start
        // width of 90 and labels wanting 60 and 120, every label gets at least 120. Labels added
        // after this call are not aligned.
        for (QLabel* label : Labels) width = std::max(width, label->sizeHint().width());
        for (QLabel* label : Labels) label->setMinimumWidth(width);
    }
};

// Expects views_ and formats_ to be filled, since the builders make one box or item per entry. It
// is meant to run once, because groups_, viewBoxes_ and viewTokens_ are appended to and never
// cleared here.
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
    // A stacked widget shows the first page added to it, so the empty state is what appears until
    // the form is made current.
    BuildEmptyState();

    auto* scroll = new QScrollArea(stack_);
    // Lets the content follow the width of the viewport. Without it the content would keep its
    // preferred size, and neither the fields nor the flow rows would adapt to the window.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area itself is the page in the stack, so it is the widget to switch to, not the
    // content inside it.
    form_ = scroll;
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    stack_->addWidget(scroll);
    auto* columns = new QHBoxLayout(content);
    columns->setContentsMargins(PageMargin, 4, PageMargin, PageMargin);
    columns->setSpacing(PageMargin);
    auto* left = new QVBoxLayout();
    left->setSpacing(6);
    // Stretch 1 here against 0 for the right column: extra width goes to the option fields, while
    // the preview column keeps its own width.
    columns->addLayout(left, 1);
    auto* right = new QVBoxLayout();
    columns->addLayout(right, 0);

    // The order of the builder calls below is the order of the panels from top to bottom. They all
    // share this one grid, so that its label list covers every form.
    FormGrid grid{groups_, content, left, {}};
    BuildBasics(grid);
    BuildFormats(grid);
    BuildViews(grid);
    BuildStyle(grid);
    BuildVector(grid);
    BuildCad(grid);
    BuildCommands(grid);
    // Takes up the spare height below the last section, so the panels stay together at the top
    // when some of them are hidden.
    left->addStretch(1);
    // Works only while the focus is in the page or one of its children, so other pages may use the
    // same keys. It calls OnExport directly and not through the button, so a condition that must
    // hold for both ways in belongs in OnExport.
    auto* accelerator = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_E), this);
    accelerator->setContext(Qt::WidgetWithChildrenShortcut);
    connect(accelerator, &QShortcut::activated, this, [this] { OnExport(); });
    // Wide enough for either name of the sizes.
    grid.AlignLabels(sizesLabel_->fontMetrics().horizontalAdvance(Tr("ExportSizesPoints")));

    // The preview column also creates previewTimer_, so the timer exists before the option
    // handlers are connected.
    BuildPreview(content, right);
    // Comes last so that all controls exist and filling them raises no option handler. Adding the
    // first item to an empty combo box, for instance, already moves its index from -1 to 0 and
    // emits currentIndexChanged.
    ConnectHandlers();
}

// The equal stretches above and below the text and the button keep them in the middle of the page
// at any height.
void ExportPage::BuildEmptyState() {
    emptyState_ = new QWidget(stack_);
    auto* emptyLayout = new QVBoxLayout(emptyState_);
    emptyLayout->addStretch(1);
    auto* emptyText = new QLabel(Tr("ExportEmpty"), emptyState_);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyText);
    auto* open = new QPushButton(Tr("ExportOpen"), emptyState_);
    connect(open, &QPushButton::clicked, this, [] {
        // Without a current host the click does nothing.
        if (auto host = Mesh3DAppHost::Current()) host->OpenModel();
    });
    emptyLayout->addWidget(open, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(1);
    stack_->addWidget(emptyState_);
}

// Kind, folder, file name.
void ExportPage::BuildBasics(FormGrid& grid) {
    // Not registered as a group, unlike the option panels, so it cannot be reached by a role.
    auto* basics = new QWidget(grid.Content);
    auto* basicsForm = FormGrid::Form(basics);
    format_ = new QComboBox(basics);
    // The item order must match the values of ExportPageMode, because BuildFormats uses
    // ExportPageMode::Model as an item index. The model kind is item 3 here; a new kind has to go
    // to the same place in both.
    for (const char* key :
         {"ExportKindImages", "ExportKindPdf", "ExportKindSvg", "ExportKindModel", "ExportKindDxf", "ExportKindDwg"})
        format_->addItem(Tr(key));
    grid.Labelled(basicsForm, Tr("ExportKind"), format_);
    auto [folderRow, folderLayout] = FormGrid::Row(basics);
    folder_ = new QLineEdit(folderRow);
    // Only the path box stretches; the two buttons keep their natural width.
    folderLayout->addWidget(folder_, 1);
    auto* browse = new QPushButton(Tr("ExportBrowse"), folderRow);
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowseFolder(); });
    folderLayout->addWidget(browse);
    auto* openFolder = new QPushButton(Tr("ExportOpenFolder"), folderRow);
    connect(openFolder, &QPushButton::clicked, this, [this] { OnOpenFolder(); });
    folderLayout->addWidget(openFolder);
    grid.Labelled(basicsForm, Tr("ExportFolder"), folderRow);
    pattern_ = new QLineEdit(basics);
    pattern_->setToolTip(Tr("ExportPatternHint"));
    grid.Labelled(basicsForm, Tr("ExportPattern"), pattern_);
    grid.Column->addWidget(basics);
}

// Sizes (pixels for pictures, points for drawings), picture format, model format and binary form.
void ExportPage::BuildFormats(FormGrid& grid) {
    auto* sizeForm = grid.Panel("SizePanel");
    // The panel is looked up by its role, which works because grid.Panel has just registered it.
    sizes_ = new QLineEdit(Group("SizePanel"));
    sizes_->setPlaceholderText(Tr("ExportSizesHint"));
    sizes_->setToolTip(Tr("ExportSizesHint"));
    // Kept as a member because this label has two texts, one for pixels and one for points. Build
    // reserves width for the second, so the column need not move when the text changes.
    sizesLabel_ = grid.Labelled(sizeForm, Tr("ExportSizes"), sizes_);

    auto* imageForm = grid.Panel("ImageFormatPanel");
    imageFormat_ = new QComboBox(Group("ImageFormatPanel"));
    // One item per entry in list order, so an item's index is also the position of its format in
    // formats_.Images. The model formats below follow the same rule with formats_.Models.
    for (const auto& format : formats_.Images) imageFormat_->addItem(Q(format.DisplayName));
    grid.Labelled(imageForm, Tr("ExportImageFormat"), imageFormat_);

    auto* modelForm = grid.Panel("ModelFormatPanel");
    QWidget* modelPanel = Group("ModelFormatPanel");
    modelFormat_ = new QComboBox(modelPanel);
    for (const auto& format : formats_.Models) modelFormat_->addItem(Q(format.DisplayName));
    grid.Labelled(modelForm, Tr("ExportModelFormat"), modelFormat_);
    binary_ = new QCheckBox(Tr("ExportBinary"), modelPanel);
    // Has a role of its own besides the panel's, since the binary choice follows its own
    // visibility rule, IsBinaryVisible.
    grid.Group("BinaryBox", binary_);
    FormGrid::Unlabelled(modelForm, binary_);
    // The item is disabled and not removed, so the items after it keep their indices: DXF stays 4
    // and DWG stays 5.
    if (formats_.Models.empty()) EnableItem(format_, static_cast<int>(ExportPageMode::Model), false);
}

// Ties each check box to its view item in both directions. A click sets the item, the item's
// change notice updates the box, and OnViewChanged runs from that notice, so a change made in code
// takes the same path as a click.
void ExportPage::BuildViews(FormGrid& grid) {
    auto* viewForm = grid.Panel("ViewPanel");
    auto [viewRow, viewLayout] = FormGrid::Flow(Group("ViewPanel"));
    for (std::size_t i = 0; i < views_.size(); ++i) {
        // The items are held by unique_ptr, so this pointer stays valid even if views_ itself
        // moves its storage. It must not outlive the item.
        ExportViewItem* item = views_[i].get();
        auto* box = new QCheckBox(Q(item->Label()), viewRow);
        // Same order as views_, so ViewBox(i) is the box of Views()[i].
        viewBoxes_.push_back(box);
        viewLayout->addWidget(box);
        connect(box, &QCheckBox::toggled, this, [item](bool checked) { item->SetIsChecked(checked); });
        viewTokens_.push_back(
            item->AddPropertyChanged([this, box, item](common::NotifyPropertyChanged&, const std::string& name) {
                // An empty name is treated as a change of everything, so it updates the box as
                // well.
                if (!name.empty() && name != "IsChecked") return;
                {
                    // Keeps setChecked from emitting toggled, which would call SetIsChecked again
                    // from within its own notice. The block ends with the inner braces, before
                    // OnViewChanged runs.
                    const QSignalBlocker block(box);
                    box->setChecked(item->IsChecked());
                }
                OnViewChanged();
            }));
    }
    grid.Labelled(viewForm, Tr("ExportViews"), viewRow);
}

// Drawing style, primitives and outline.
void ExportPage::BuildStyle(FormGrid& grid) {
    auto* styleForm = grid.Panel("StylePanel");
    QWidget* stylePanel = Group("StylePanel");
    // A group inside the style panel, so that the style choice can be dimmed or disabled while the
    // wireframe and points boxes beside it stay usable.
    auto* styleChoice = grid.Group("StyleChoicePanel", new QWidget(stylePanel));
    auto* styleChoiceLayout = new QHBoxLayout(styleChoice);
    styleChoiceLayout->setContentsMargins(0, 0, 0, 0);
    style_ = new QComboBox(styleChoice);
    // The items carry translated text and no data, so a style can be told only by its index;
    // reordering the keys changes what a stored index means.
    for (const char* key : {"StyleShaded", "StyleOutline", "StyleOutlineOverSurfaces"}) style_->addItem(Tr(key));
    styleChoiceLayout->addWidget(style_);
    styleChoiceLayout->addStretch(1);
    // The effect belongs to the widget it is set on. Qt starts it at an opacity of 0.7, so it
    // shows full strength only once a value is set; StyleChoiceOpacity gives 1.0 or 0.45.
    styleChoice->setGraphicsEffect(new QGraphicsOpacityEffect(styleChoice));
    grid.Labelled(styleForm, Tr("ExportStyle"), styleChoice);
    auto [primitivesRow, primitivesLayout] = FormGrid::Flow(stylePanel);
    wireframe_ = new QCheckBox(Tr("ShowWireframe"), primitivesRow);
    points_ = new QCheckBox(Tr("ShowPoints"), primitivesRow);
    primitivesLayout->addWidget(wireframe_);
    primitivesLayout->addWidget(points_);
    grid.Group("PrimitivesPanel", primitivesRow);
    FormGrid::Unlabelled(styleForm, primitivesRow);
    styleReplaced_ = new QLabel(Tr("ExportStyleReplaced"), stylePanel);
    styleReplaced_->setWordWrap(true);
    grid.Group("StyleReplacedNote", styleReplaced_);
    FormGrid::Unlabelled(styleForm, styleReplaced_);
    auto* outlinePanel = grid.Group("OutlinePanel", new QWidget(stylePanel));
    auto* outlineForm = FormGrid::Form(outlinePanel);
    crease_ = new QSpinBox(outlinePanel);
    // Wider than the 1 to 180 the header gives for Crease(), so the box may show a number other
    // than the one used: by that rule 0 counts as 1 and 200 as 180.
    crease_->setRange(0, 360);
    grid.Labelled(outlineForm, Tr("ExportCrease"), crease_);
    lineWidth_ = new QDoubleSpinBox(outlinePanel);
    // The minimum must stay 0, because Qt shows the special text below exactly when the value
    // equals the minimum.
    lineWidth_->setRange(0, 20);
    lineWidth_->setDecimals(1);
    lineWidth_->setSingleStep(0.1);
    // The lowest value stands for "no width set": the viewer's own width.
    lineWidth_->setSpecialValueText(Tr("ExportLineWidthAutomatic"));
    grid.Labelled(outlineForm, Tr("ExportLineWidth"), lineWidth_);
    auto [inkRow, inkLayout] = FormGrid::Row(outlinePanel);
    ink_ = new QPushButton(inkRow);
    ink_->setFixedSize(36, 22);
    connect(ink_, &QPushButton::clicked, this, [this] {
        // The dialog starts from the button's own palette colour, so the button has to be painted
        // with the current ink for the right colour to be offered.
        const QColor picked = QColorDialog::getColor(ink_->palette().button().color(), this, Tr("ExportInk"));
        // A cancelled dialog returns an invalid colour, and the ink then stays as it was.
        if (picked.isValid()) OnInkChanged(picked);
    });
    inkLayout->addWidget(ink_);
    inkName_ = new QLabel(inkRow);
    inkLayout->addWidget(inkName_, 1);
    auto* automaticInk = new QPushButton(Tr("ExportInkAutomatic"), inkRow);
    connect(automaticInk, &QPushButton::clicked, this, [this] { OnAutomaticInk(); });
    inkLayout->addWidget(automaticInk);
    grid.Labelled(outlineForm, Tr("ExportInk"), inkRow);
    // Spans both columns, so the inner form starts at the panel's left edge. Its labels are in the
    // grid's list too, and so its fields line up with those of the outer forms; placed in the
    // field column they would be indented twice.
    styleForm->addRow(outlinePanel);
}

// The content of PDF and SVG drawings.
void ExportPage::BuildVector(FormGrid& grid) {
    auto* vectorForm = grid.Panel("VectorPanel");
    QWidget* vectorPanel = Group("VectorPanel");
    vectorContent_ = new QComboBox(vectorPanel);
    for (const char* key : {"ExportVectorAutomatic", "ExportVectorShapesItem", "ExportVectorPictureItem"})
        vectorContent_->addItem(Tr(key));
    grid.Labelled(vectorForm, Tr("ExportVectorContent"), vectorContent_);
    // Wrapped in a panel of its own so that the limit's label and box are shown or hidden
    // together.
    auto* limitPanel = grid.Group("VectorLimitPanel", new QWidget(vectorPanel));
    auto* limitLayout = FormGrid::Form(limitPanel);
    vectorLimit_ = new QSpinBox(limitPanel);
    // A spin box stops at 99 unless told otherwise, so the range is opened to the largest int.
    vectorLimit_->setRange(0, std::numeric_limits<int>::max());
    vectorLimit_->setGroupSeparatorShown(true);
    grid.Labelled(limitLayout, Tr("ExportVectorLimit"), vectorLimit_);
    vectorForm->addRow(limitPanel);
    // Created without text, since what it says depends on the scene and the choices.
    vectorNote_ = new QLabel(vectorPanel);
    vectorNote_->setWordWrap(true);
    grid.Group("VectorNote", vectorNote_);
    FormGrid::Unlabelled(vectorForm, vectorNote_);
}

// DXF and DWG.
void ExportPage::BuildCad(FormGrid& grid) {
    auto* cadForm = grid.Panel("CadPanel");
    QWidget* cadPanel = Group("CadPanel");
    cadContent_ = new QComboBox(cadPanel);
    cadContent_->addItems({Tr("ExportCadMeshes"), Tr("ExportCadFlat")});
    grid.Labelled(cadForm, Tr("ExportCadContent"), cadContent_);
    cadUnits_ = new QComboBox(cadPanel);
    cadUnits_->addItems({Tr("ExportCadMillimetres"), Tr("ExportCadInches")});
    grid.Labelled(cadForm, Tr("ExportCadUnits"), cadUnits_);
    cadVersion_ = new QComboBox(cadPanel);
    // Version names are the same in every language and so are not passed through Tr. Their order
    // gives the index, from 0 for R12 to 6 for 2010.
    cadVersion_->addItems({"R12", "R13", "R14", "2000", "2004", "2007", "2010"});
    grid.Labelled(cadForm, Tr("ExportCadVersion"), cadVersion_);
    cadBinary_ = new QCheckBox(Tr("ExportCadBinary"), cadPanel);
    // Its own role lets it be shown or hidden apart from the other two toggles of this panel.
    grid.Group("CadBinaryBox", cadBinary_);
    FormGrid::Unlabelled(cadForm, cadBinary_);
    cadMonochrome_ = new QCheckBox(Tr("ExportCadMonochrome"), cadPanel);
    FormGrid::Unlabelled(cadForm, cadMonochrome_);
    cadSeparate_ = new QCheckBox(Tr("ExportCadSeparate"), cadPanel);
    FormGrid::Unlabelled(cadForm, cadSeparate_);
}

// General toggles, the sample name, the error line and the command.
void ExportPage::BuildCommands(FormGrid& grid) {
    auto* tail = new QWidget(grid.Content);
    auto* tailForm = FormGrid::Form(tail);
    auto [togglesRow, togglesLayout] = FormGrid::Flow(tail);
    overwrite_ = new QCheckBox(Tr("ExportOverwrite"), togglesRow);
    transparent_ = new QCheckBox(Tr("ExportTransparent"), togglesRow);
    // Only this toggle of the row has a role, so it can be hidden while its neighbours stay; the
    // flow layout then closes the gap.
    grid.Group("TransparentBox", transparent_);
    metadata_ = new QCheckBox(Tr("ExportIncludeMetadata"), togglesRow);
    togglesLayout->addWidget(overwrite_);
    togglesLayout->addWidget(transparent_);
    togglesLayout->addWidget(metadata_);
    // An empty label holds the label column, so these rows sit in the field column too.
    grid.Labelled(tailForm, QString(), togglesRow);
    sample_ = new QLabel(tail);
    sample_->setWordWrap(true);
    // Lets the user select and copy the sample name.
    sample_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    FormGrid::Unlabelled(tailForm, sample_);
    auto [errorRow, errorLayout] = FormGrid::Row(tail);
    // Written as UTF-8 bytes, so the text does not depend on the encoding of the source file.
    errorIcon_ = new QLabel(QString::fromUtf8("\xE2\x9A\xA0"), errorRow);
    errorLayout->addWidget(errorIcon_);
    error_ = new QLabel(errorRow);
    error_->setWordWrap(true);
    for (QLabel* label : {errorIcon_, error_}) {
        // The colour is taken from the theme palette passed to the callback and not fixed at build
        // time. Only WindowText is replaced in the widget's own palette; its other colours stay.
        ThemeExtensions::FollowPalette(label, [](QWidget& widget, const QPalette& theme) {
            QPalette palette = widget.palette();
            palette.setColor(QPalette::WindowText, ThemeExtensions::Color(theme, ThemeColor::ErrorText));
            widget.setPalette(palette);
        });
    }
    errorLayout->addWidget(error_, 1);
    FormGrid::Unlabelled(tailForm, errorRow);
    auto [commandRow, commandLayout] = FormGrid::Row(tail);
    export_ = new QPushButton(Tr("ExportButton"), commandRow);
    export_->setDefault(true);
    connect(export_, &QPushButton::clicked, this, [this] { OnExport(); });
    commandLayout->addWidget(export_);
    commandLayout->addStretch(1);
    FormGrid::Unlabelled(tailForm, commandRow);
    grid.Column->addWidget(tail);
}

// Preview and busy panel.
void ExportPage::BuildPreview(QWidget* content, QVBoxLayout* column) {
    auto* previewCaption = new QLabel(Tr("ExportPreview"), content);
    column->addWidget(previewCaption);
    preview_ = new QLabel(content);
    // A fixed size keeps the column from moving when a preview arrives or is missing.
    preview_->setFixedSize(PreviewSize, PreviewSize);
    preview_->setAlignment(Qt::AlignCenter);
    // The colours are palette roles, so the frame and the gradient take them from the current
    // palette. The gradient shows through wherever a preview is transparent.
    preview_->setStyleSheet(
        "QLabel { border: 1px solid palette(mid); background: qlineargradient(x1:0, y1:0, x2:1, y2:1, "
        "stop:0 palette(base), stop:1 palette(alternate-base)); }");
    column->addWidget(preview_);
    busy_ = new QWidget(content);
    auto* busyLayout = new QVBoxLayout(busy_);
    busyText_ = new QLabel(Tr("ExportWorking"), busy_);
    busyLayout->addWidget(busyText_);
    auto* progress = new QProgressBar(busy_);
    // An equal minimum and maximum of 0 makes Qt show a busy indicator without a percentage.
    progress->setRange(0, 0);
    busyLayout->addWidget(progress);
    // Hidden explicitly, since a child widget otherwise appears together with its parent.
    busy_->setVisible(false);
    column->addWidget(busy_);
    column->addStretch(1);

    previewTimer_ = new QTimer(this);
    // No interval is set here, so the delay comes from whoever starts the timer. Starting it again
    // while it runs begins the wait anew: with 150 ms, starts at 0 and 100 ms give a single
    // timeout at 250 ms.
    previewTimer_->setSingleShot(true);
    connect(previewTimer_, &QTimer::timeout, this, [this] { RenderPendingPreview(); });
}

// These signals also fire when code changes a control, not only on user input, so code that fills
// the controls must block them or have the handlers ignore it. The lambdas drop the signal's
// value, so a handler has to read the controls itself.
void ExportPage::ConnectHandlers() {
    connect(format_, &QComboBox::currentIndexChanged, this, [this] { OnFormatChanged(); });
    for (QComboBox* box : {cadUnits_, cadVersion_, cadContent_, vectorContent_, modelFormat_, imageFormat_, style_})
        connect(box, &QComboBox::currentIndexChanged, this, [this] { OnOptionChanged(); });
    for (QCheckBox* box : {cadBinary_, cadMonochrome_, cadSeparate_, overwrite_, transparent_, metadata_, binary_})
        connect(box, &QCheckBox::toggled, this, [this] { OnToggleChanged(); });
    // Both boxes share one handler; the argument order tells it which box changed and which is the
    // other.
    connect(wireframe_, &QCheckBox::toggled, this, [this] { OnPrimitivesChanged(wireframe_, points_); });
    connect(points_, &QCheckBox::toggled, this, [this] { OnPrimitivesChanged(points_, wireframe_); });
    // Emitted for every edit, so the handler also sees half-typed text, such as "5" and "51" on
    // the way to "512".
    for (QLineEdit* box : {sizes_, pattern_, folder_})
        connect(box, &QLineEdit::textChanged, this, [this] { OnTextChanged(); });
    // Spin boxes report each keystroke by default, so typing 30 passes through 3 first.
    connect(crease_, &QSpinBox::valueChanged, this, [this] { OnNumberChanged(); });
    connect(vectorLimit_, &QSpinBox::valueChanged, this, [this] { OnNumberChanged(); });
    // Separate from the other number boxes because 0 here means that no width is set.
    connect(lineWidth_, &QDoubleSpinBox::valueChanged, this, [this] { OnLineWidthChanged(); });
}

}  // namespace tessaly::app
