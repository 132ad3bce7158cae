#pragma once
// The card that installs, updates, reinstalls and removes the file-manager integration, showing
// its state and the outcome.
#include <functional>
#include <future>

#include "app/Controls/SettingsCard.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tessaly::app {

class ShellIntegrationCard : public SettingsCard {
public:
    // What the card calls to read and change the installation; the default is the product's
    // installer, tests give their own.
    struct Installer {
        std::function<bool()> IsInstalled;
        std::function<bool()> IsUpdateAvailable;
        std::function<std::future<bool>()> Install;
        std::function<std::future<bool>()> Uninstall;
    };
    static Installer ProductInstaller();
    // None: back to the product's installer.
    static void SetInstaller(std::function<Installer()> factory);

    explicit ShellIntegrationCard(QWidget* parent = nullptr);

    void Refresh();
    void SetBusy(bool busy);
    // Runs an install or uninstall off the UI thread, then refreshes and shows the outcome.
    void Run(std::function<std::future<bool>()> operation, const char* successKey);
    void OnInstallClick();
    void OnUninstallClick();
    bool IsBusy() const { return busy_; }
    // The state the card last read.
    bool IsInstalled() const { return installed_; }

    QLabel* Status() const { return status_; }
    QPushButton* InstallButton() const { return install_; }
    QPushButton* UninstallButton() const { return uninstall_; }
    QProgressBar* Progress() const { return progress_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Finish(bool succeeded, const char* successKey);

    Installer installer_;
    QProgressBar* progress_;
    QLabel* status_;
    QPushButton* install_;
    QPushButton* uninstall_;
    bool busy_ = false;
    bool installed_ = false;
    bool refreshed_ = false;
};

}  // namespace tessaly::app
