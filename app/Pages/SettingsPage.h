#pragma once
// The settings page: theme and language, the 3D view's appearance and navigation, the
// file-manager integration with what its previews draw, their budget, the load limits, the
// product's extra cards, diagnostics, resets, system information and the about block. Each
// control writes its setting as soon as it changes; filling the controls writes nothing.
#include <QColor>
#include <QWidget>
#include <memory>
#include <string>

#include "common/ValueTypes.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace tessaly::app {

class ColorChooser;
class DiagnosticsCard;
class LanguageCard;
class NumberBox;
class ResetSettingsCard;
class SettingsCard;
class ShellIntegrationCard;
class ToastHost;

class SettingsPage : public QWidget {
public:
    // The smallest budgets that still draw a recognisable model, and the ceilings.
    static constexpr int MinimumBudgetTriangles = 1000;
    static constexpr int MaximumBudgetTriangles = 50'000'000;
    static constexpr int MaximumHandlerSeconds = 300;
    static constexpr int MinimumLoadTriangles = 1000;
    static constexpr double MaximumExplodeReach = 20;

    explicit SettingsPage(QWidget* parent = nullptr);
    ~SettingsPage() override;

    // Fills every control from the settings with the loading flag raised.
    void OnPageLoaded();
    bool IsLoading() const { return loading_; }

    // The settings' product name and the localized "Version {0}".
    static std::string AppName();
    static std::string Version();
    // The application's rights notice; empty when it has none.
    static std::string RightsNotice();

    // A number box's whole number: NaN gives the default, 2^31 or more gives 2^31 - 1, anything
    // else is truncated toward zero.
    static int Limit(double value, int defaultValue);
    // A stored colour for display (channels truncated, opaque) and a picked colour for storage.
    static QColor Shown(const common::D3DCOLORVALUE& colour);
    static std::string Stored(const QColor& colour);

    QComboBox* ThemeCombo() const { return theme_; }
    LanguageCard* Language() const { return language_; }
    ShellIntegrationCard* ShellIntegration() const { return shell_; }
    DiagnosticsCard* Diagnostics() const { return diagnostics_; }
    ResetSettingsCard* ResetCard() const { return reset_; }
    QWidget* ExtraCards() const { return extraCards_; }
    ToastHost& Toasts();

    // The check box of a boolean setting and the number box of a numeric one, by key.
    QCheckBox* Switch(const char* key) const;
    NumberBox* Box(const char* key) const;
    QComboBox* Selector(const char* key) const;
    ColorChooser* Chooser(const char* key) const;
    QPushButton* Button(const char* name) const;
    QSlider* OrbitSpeedSlider() const { return orbitSpeed_; }
    QWidget* ThumbnailColorRow() const { return thumbnailColorRow_; }
    QLabel* VersionText() const { return version_; }
    SettingsCard* AboutCard() const { return about_; }

    // Handlers, each bound to its control.
    void OnThemeChanged();
    void OnAntiAliasingToggled();
    void OnTransparencyAmount(double value);
    void OnExplodeReach(double value);
    void OnRecentFilesToggled();
    void OnOrbitToggled();
    void OnOrbitPointerToggled();
    void OnOrbitSpeed();
    void OnModelColorChanged(const QColor& colour);
    void OnResetModelColor();
    void OnWireframeOneColorToggled();
    void OnWireframeColorChanged(const QColor& colour);
    void OnAutomaticWireframeColor();
    void OnExplorerDrawsToggled();
    void OnPreviewBackgroundChanged(const QColor& colour);
    void OnPreviewBackgroundHost();
    void OnThumbnailsBackgroundModeChanged();
    void OnThumbnailsColorChanged(const QColor& colour);
    void OnBudgetChanged();
    void OnResetBudget();
    void OnLimitChanged(NumberBox* sender, double oldValue, double newValue);
    void OnResetLimits();
    void OnResetSettingsConfirmed();
    void OnResetThumbnailsClick();
    void OnSysInfo();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The page's column of cards in a scroll area, then its sections top to bottom.
    void Build();
    QVBoxLayout* BuildScrollingColumn();
    void AddAppearanceSection(QVBoxLayout* column);
    void AddViewSection(QVBoxLayout* column);
    void AddModelColorCard(QVBoxLayout* column);
    void AddWireframeCard(QVBoxLayout* column);
    void AddOrbitCard(QVBoxLayout* column);
    void AddFileManagerSection(QVBoxLayout* column);
    void AddExplorerDrawsCard(QVBoxLayout* column);
    void AddPreviewBackgroundCard(QVBoxLayout* column);
    void AddThumbnailBackgroundCard(QVBoxLayout* column);
    void AddBudgetCard(QVBoxLayout* column);
    void AddLimitsSection(QVBoxLayout* column);
    void AddExtraCards(QVBoxLayout* column);
    void AddAboutSection(QVBoxLayout* column);
    void AddAboutCard(QVBoxLayout* column);
    // Runs a fill with the loading flag raised; the flag comes down also when it throws.
    template <class Fill>
    void Loading(Fill&& fill);
    void LoadTheme();
    void LoadViewer();
    void LoadModelColor();
    void LoadWireframe();
    void LoadExplorerIntegration();
    void LoadBudget();
    void LoadLimits();
    void ApplyAndSave();
    void SaveAndSignal();

    bool loading_ = false;
    QComboBox* theme_ = nullptr;
    LanguageCard* language_ = nullptr;
    QSlider* orbitSpeed_ = nullptr;
    QWidget* thumbnailColorRow_ = nullptr;
    QWidget* extraCards_ = nullptr;
    QLabel* version_ = nullptr;
    SettingsCard* about_ = nullptr;
    ShellIntegrationCard* shell_ = nullptr;
    DiagnosticsCard* diagnostics_ = nullptr;
    ResetSettingsCard* reset_ = nullptr;
    std::unique_ptr<ToastHost> toasts_;
};

}  // namespace tessaly::app
