#pragma once
// The export page: writes the open document as pictures, PDF and SVG drawings, model exchange
// files, and DXF or DWG drawings. Its controls are the live copy of the export choices (every
// change is stored in the export settings at once); a 256 x 256 preview follows the choices,
// rendered on a worker 150 ms after the last change. The export runs on a worker from a copy of
// the choices and reports through a toast.
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Pages/ExportChoices.h"
#include "app/Pages/ExportViewItem.h"
#include "common/NotifyPropertyChanged.h"
#include "common/ValueTypes.h"
#include "export/Mesh3DExportSettings.h"
#include "export/MeshOutlineOptions.h"
#include "export/run/ExportRun.h"
#include "scene/model/MeshScene.h"
#include "scene/render/Mesh3DRenderer.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace tessaly::app {

// The run's records, written by the shared export run.
using exporting::ExportModelFormat;
using exporting::ExportName;
using exporting::ExportOutcome;
using exporting::ExportRequest;
using exporting::ExportShot;
using exporting::MeshViewSnapshot;

class PageHeader;
class ToastHost;

class ExportPage : public QWidget {
public:
    // How long a preview waits for further changes before it renders.
    static constexpr int PreviewDelayMs = 150;
    static constexpr int PreviewSize = 256;

    explicit ExportPage(QWidget* parent = nullptr);
    ~ExportPage() override;

    // ---- choices ----
    const std::vector<std::unique_ptr<ExportViewItem>>& Views() const { return views_; }
    using PictureFormat = ExportPictureFormat;
    const std::vector<PictureFormat>& ImageFormats() const { return formats_.Images; }
    const std::vector<ExportModelFormat>& ModelFormats() const { return formats_.Models; }
    // The choices as the controls hold them now, with the rules that follow from them.
    ExportChoices Choices() const;

    exporting::ExportPageMode PageMode() const { return Choices().PageMode(); }
    bool IsImageFormatVisible() const { return Choices().IsImageFormatVisible(); }
    bool IsRasterExport() const { return IsImageFormatVisible(); }
    bool IsModelFormatVisible() const { return Choices().IsModelFormatVisible(); }
    bool IsBinaryVisible() const;
    bool IsVectorExport() const { return Choices().IsVectorExport(); }
    bool IsPictureExport() const { return Choices().IsPictureExport(); }
    bool IsSizeVisible() const { return IsPictureExport(); }
    bool IsCadExport() const { return Choices().IsCadExport(); }
    bool IsDxfExport() const { return Choices().IsDxfExport(); }
    bool IsViewChoiceVisible() const { return Choices().IsViewChoiceVisible(); }
    bool IsStyleVisible() const { return IsViewChoiceVisible(); }
    bool IsWireframeVisible() const { return IsViewChoiceVisible(); }
    bool DrawsPrimitives() const { return Choices().DrawsPrimitives(); }
    bool IsStyleChoiceEnabled() const { return Choices().IsStyleChoiceEnabled(); }
    bool IsStyleReplaced() const { return Choices().IsStyleReplaced(); }
    double StyleChoiceOpacity() const { return IsStyleChoiceEnabled() ? 1.0 : 0.45; }
    bool IsOutlineExport() const { return Choices().IsOutlineExport(); }
    std::optional<render::MeshDrawingStyle> PictureStyle() const { return Choices().PictureStyle(); }
    exporting::ExportVectorContent VectorContent() const { return Choices().VectorContent(); }
    bool IsVectorLimitVisible() const { return Choices().IsVectorLimitVisible(); }

    const std::string& ErrorText() const { return errorText_; }
    bool HasError() const;
    const std::optional<std::string>& VectorText() const { return vectorText_; }
    bool HasVectorText() const { return vectorText_ && !vectorText_->empty(); }
    const std::optional<std::string>& SampleText() const { return sampleText_; }
    std::string Title() const;

    // The pixel sizes of the sizes box: entries that are not whole numbers in 1..16384 dropped.
    std::vector<int> Sizes() const { return Choices().Sizes(); }
    // The crease box rounded (ties to even) and held to 1..180; the saved value when empty.
    int Crease() const;
    // Transparent when the transparent box is checked, else the view background.
    scene::Vector4 ExportBackground() const;
    scene::Vector4 AutomaticInk() const;
    std::optional<exporting::MeshOutlineOptions> Outline() const;
    // The document page's view when it shows this scene.
    std::shared_ptr<const MeshViewSnapshot> CurrentView(const std::shared_ptr<scene::MeshScene>& scene) const;
    // The text key of the reason drawings must be pictures, or none.
    std::optional<std::string> Forced(const std::shared_ptr<scene::MeshScene>& scene) const;
    std::optional<std::string> Vector(const std::shared_ptr<scene::MeshScene>& scene);

    // ---- naming ----
    ExportName NameParts(const std::string& baseName, const ExportViewItem& view, int size) const;
    static std::string BaseName(const scene::MeshScene& scene);
    std::string Extension() const { return Choices().Extension(); }
    std::string FormatName() const { return Choices().FormatName(); }
    std::string StyleName() const { return Choices().StyleName(); }
    std::string WireframeName() const { return Choices().WireframeName(); }
    std::string SourceFolder() const;
    // A resolved name, or a usable one when it resolves to nothing: the default pattern's, else
    // "model".
    std::string FileName(const ExportName& name) const { return Choices().FileName(name); }

    // ---- commands ----
    void Validate();
    void UpdateSample();
    void Refresh();
    void RefreshPreview();
    void OnExport();
    void OnOpenFolder();
    void OnBrowseFolder();
    void OnInkChanged(const QColor& colour);
    void OnAutomaticInk();
    ExportRequest Snapshot(const std::shared_ptr<scene::MeshScene>& scene);
    // The run's metadata, signed by the product.
    static exporting::MeshExportMetadata BuildMetadata(const scene::MeshScene& scene);
    bool IsExporting() const { return exporting_; }

    // ---- controls the tests drive ----
    QComboBox* FormatBox() const { return format_; }
    QLineEdit* FolderBox() const { return folder_; }
    QLineEdit* PatternBox() const { return pattern_; }
    QLineEdit* SizesBox() const { return sizes_; }
    QCheckBox* OverwriteBox() const { return overwrite_; }
    QCheckBox* TransparentBox() const { return transparent_; }
    QCheckBox* MetadataBox() const { return metadata_; }
    QCheckBox* WireframeBox() const { return wireframe_; }
    QCheckBox* PointsBox() const { return points_; }
    QComboBox* VectorContentBox() const { return vectorContent_; }
    QCheckBox* BinaryBox() const { return binary_; }
    QSpinBox* VectorLimitBox() const { return vectorLimit_; }
    QComboBox* StyleBox() const { return style_; }
    QSpinBox* CreaseBox() const { return crease_; }
    QDoubleSpinBox* LineWidthBox() const { return lineWidth_; }
    QLabel* InkName() const { return inkName_; }
    QComboBox* CadContentBox() const { return cadContent_; }
    QCheckBox* CadSeparateBox() const { return cadSeparate_; }
    QComboBox* ImageFormatBox() const { return imageFormat_; }
    QComboBox* ModelFormatBox() const { return modelFormat_; }
    QCheckBox* ViewBox(std::size_t index) const { return viewBoxes_[index]; }
    QPushButton* ExportButton() const { return export_; }
    QWidget* BusyPanel() const { return busy_; }
    QLabel* PreviewImage() const { return preview_; }
    QLabel* ErrorLine() const { return error_; }
    QWidget* EmptyState() const { return emptyState_; }
    QWidget* Form() const { return form_; }
    ToastHost& Toasts() const { return *toasts_; }
    // Option groups by role, for the tests and screenshots.
    QWidget* Group(const std::string& role) const;

    // Counts the tests wait on.
    int PreviewsRendered() const { return previewsRendered_; }
    int PreviewsShown() const { return previewsShown_; }
    int ExportsFinished() const { return exportsFinished_; }
    const ExportOutcome& LastOutcome() const { return lastOutcome_; }
    const std::string& LastToast() const { return lastToast_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct PreviewJob;
    struct Workers;
    struct FormGrid;

    void Build();
    void BuildEmptyState();
    void BuildBasics(FormGrid& grid);
    void BuildFormats(FormGrid& grid);
    void BuildViews(FormGrid& grid);
    void BuildStyle(FormGrid& grid);
    void BuildVector(FormGrid& grid);
    void BuildCad(FormGrid& grid);
    void BuildCommands(FormGrid& grid);
    void BuildPreview(QWidget* content, QVBoxLayout* column);
    void ConnectHandlers();
    // Renders the pending preview on a worker and shows it when it is still the newest.
    void RenderPendingPreview();
    void LoadSettings();
    void SaveSettings();
    void LoadLineWidth();
    void LoadInk();
    void UpdateBindings();
    void SetErrorText(const std::string& text);
    std::vector<const ExportViewItem*> ChosenViews() const { return Choices().ChosenViews(); }
    std::vector<std::string> Names(const std::string& baseName) const {
        return Choices().Names(baseName, SourceFolder());
    }
    void ShowToast(const std::string& text, bool success);
    void FinishExport(const ExportRequest& request, const ExportOutcome& outcome,
                      const std::optional<std::string>& failure);

    void OnFormatChanged();
    void OnOptionChanged();
    void OnToggleChanged();
    void OnPrimitivesChanged(QCheckBox* changed, QCheckBox* other);
    void OnTextChanged();
    void OnNumberChanged();
    void OnLineWidthChanged();
    void OnViewChanged();

    std::vector<std::unique_ptr<ExportViewItem>> views_;
    std::vector<common::NotifyPropertyChanged::Token> viewTokens_;
    ExportFormatLists formats_;
    bool ready_ = false;
    bool exclusive_ = false;
    exporting::ExportPageMode rememberedMode_ = exporting::ExportPageMode::Images;
    std::string errorText_;
    std::optional<std::string> vectorText_;
    std::optional<std::string> sampleText_;
    bool exporting_ = false;
    common::NotifyPropertyChanged::Token stateToken_ = 0;

    // The newest preview; a newer refresh or leaving the page makes older ones stale.
    std::uint64_t previewGeneration_ = 0;
    std::shared_ptr<PreviewJob> pendingPreview_;
    QTimer* previewTimer_ = nullptr;
    int previewsRendered_ = 0;
    int previewsShown_ = 0;
    int exportsFinished_ = 0;
    ExportOutcome lastOutcome_;
    std::string lastToast_;
    // Lets worker continuations find out that the page is gone.
    std::shared_ptr<ExportPage*> alive_;
    // Renders and writes still running; the page waits for them when it goes, so that no worker
    // outlives the graphics libraries at exit.
    std::shared_ptr<Workers> workers_;

    PageHeader* header_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QWidget* form_ = nullptr;
    QComboBox* format_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QLineEdit* pattern_ = nullptr;
    QLineEdit* sizes_ = nullptr;
    QLabel* sizesLabel_ = nullptr;
    QCheckBox* overwrite_ = nullptr;
    QCheckBox* transparent_ = nullptr;
    QCheckBox* metadata_ = nullptr;
    QCheckBox* wireframe_ = nullptr;
    QCheckBox* points_ = nullptr;
    QComboBox* vectorContent_ = nullptr;
    QCheckBox* binary_ = nullptr;
    QSpinBox* vectorLimit_ = nullptr;
    QComboBox* style_ = nullptr;
    QSpinBox* crease_ = nullptr;
    QDoubleSpinBox* lineWidth_ = nullptr;
    QPushButton* ink_ = nullptr;
    QLabel* inkName_ = nullptr;
    QComboBox* cadContent_ = nullptr;
    QComboBox* cadUnits_ = nullptr;
    QComboBox* cadVersion_ = nullptr;
    QCheckBox* cadBinary_ = nullptr;
    QCheckBox* cadMonochrome_ = nullptr;
    QCheckBox* cadSeparate_ = nullptr;
    QComboBox* imageFormat_ = nullptr;
    QComboBox* modelFormat_ = nullptr;
    std::vector<QCheckBox*> viewBoxes_;
    QLabel* vectorNote_ = nullptr;
    QLabel* styleReplaced_ = nullptr;
    QLabel* sample_ = nullptr;
    QLabel* errorIcon_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* export_ = nullptr;
    QWidget* busy_ = nullptr;
    QLabel* busyText_ = nullptr;
    QLabel* preview_ = nullptr;
    std::vector<std::pair<std::string, QWidget*>> groups_;
    std::unique_ptr<ToastHost> toasts_;
};

}  // namespace tessaly::app
