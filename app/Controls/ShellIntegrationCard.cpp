/*
 * Shows whether the shell integration is installed and lets the user install, update or remove it.
 * The work goes through an Installer, a set of functions that comes from a factory in a guarded
 * slot or else from ShellInstaller. A click enters Run, which marks the card busy, starts the
 * operation and waits for its future on a pool thread; the Dispatcher callback then calls Finish,
 * which reads the state again and reports the outcome. Meanwhile busy_ blocks a second operation.
 */
#include "app/Controls/ShellIntegrationCard.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include "app/Utilities/ContentDialog.h"
#include "app/Utilities/Dispatcher.h"
#include "app/Utilities/ExceptionGuard.h"
#include "app/Utilities/GuardedSlot.h"
#include "common/Diagnostics.h"
#include "common/Hosting/ShellInstaller.h"
#include "common/Localization.h"
#include "common/ProductInfo.h"
#include "platform/Exceptions.h"
#include "platform/ThreadPool.h"

namespace tessaly::app {

namespace {

// A function-local static is built on first use, so the slot exists whenever SetInstaller or a
// card first asks for it.
GuardedSlot<std::function<ShellIntegrationCard::Installer()>>& InstallerSlot() {
    static GuardedSlot<std::function<ShellIntegrationCard::Installer()>> slot;
    return slot;
}

QString Text(std::string_view key) {
    return QString::fromStdString(common::Localization::GetString(key));
}

// A failing check counts as false: a broken installation shows as not installed or current.
bool Check(const std::function<bool()>& check) {
    try {
        // An unset function also counts as false.
        return check && check();
    } catch (...) {
        TESSALY_TRACE_ERROR("Cannot read the state of the shell integration: " + DescribeCurrentException());
        return false;
    }
}

}  // namespace

ShellIntegrationCard::Installer ShellIntegrationCard::ProductInstaller() {
    return {[] { return common::ShellInstaller::IsInstalled(); },
            [] { return common::ShellInstaller::IsUpdateAvailable(); },
            [] { return common::ShellInstaller::InstallAsync(); },
            [] { return common::ShellInstaller::UninstallAsync(); }};
}

// Affects cards built afterwards, since each takes its installer in the constructor; an empty
// factory brings back ProductInstaller.
void ShellIntegrationCard::SetInstaller(std::function<Installer()> factory) {
    InstallerSlot().Set(std::move(factory));
}

ShellIntegrationCard::ShellIntegrationCard(QWidget* parent) : SettingsCard(parent) {
    setObjectName("ShellIntegrationCard");
    const auto factory = InstallerSlot().Get();
    installer_ = factory ? factory() : ProductInstaller();
    auto product = common::ProductInfo::TryCurrent();
    SetHeader(common::Localization::GetString("ShellIntegrationTitle"));
    SetDescription(common::Localization::GetString("ShellIntegrationDescription",
                                                   product ? product->ProductName() : std::string("Tessaly")));
    progress_ = new QProgressBar();
    progress_->setObjectName("ShellProgress");
    progress_->setRange(0, 0);  // turns while busy
    progress_->setMaximumWidth(60);
    progress_->setTextVisible(false);
    progress_->setVisible(false);
    status_ = new QLabel();
    status_->setObjectName("ShellStatus");
    install_ = new QPushButton();
    install_->setObjectName("ShellInstallButton");
    uninstall_ = new QPushButton(Text("ShellUninstall"));
    uninstall_->setObjectName("ShellUninstallButton");
    AddContent(progress_);
    AddContent(status_);
    AddContent(install_);
    AddContent(uninstall_);
    QObject::connect(install_, &QPushButton::clicked, this,
                     [this] { ExceptionGuard::Run("Shell integration install", [this] { OnInstallClick(); }); });
    QObject::connect(uninstall_, &QPushButton::clicked, this,
                     [this] { ExceptionGuard::Run("Shell integration uninstall", [this] { OnUninstallClick(); }); });
    Refresh();
}

void ShellIntegrationCard::showEvent(QShowEvent* event) {
    SettingsCard::showEvent(event);
    // The constructor has already read the state; the first show reads it again, so a change in
    // between is seen. While an operation runs, a refresh would overwrite the busy text.
    if (!refreshed_ && !busy_) Refresh();
    refreshed_ = true;
}

void ShellIntegrationCard::Refresh() {
    const bool installed = Check(installer_.IsInstalled);
    installed_ = installed;
    // The short circuit skips the update check when nothing is installed.
    const bool update = installed && Check(installer_.IsUpdateAvailable);
    if (!installed) {
        status_->setText(Text("ShellStatusNotInstalled"));
        install_->setText(Text("ShellInstall"));
    } else if (update) {
        status_->setText(Text("ShellStatusUpdateAvailable"));
        install_->setText(Text("ShellUpdate"));
    } else {
        status_->setText(Text("ShellStatusInstalled"));
        install_->setText(Text("ShellReinstall"));
    }
    uninstall_->setEnabled(installed && !busy_);
}

void ShellIntegrationCard::SetBusy(bool busy) {
    busy_ = busy;
    progress_->setVisible(busy);
    install_->setEnabled(!busy);
    // The state is asked for again, so Uninstall comes back only if there is something to remove.
    uninstall_->setEnabled(!busy && Check(installer_.IsInstalled));
    // Ending the busy state leaves this text in place, so Finish calls Refresh to replace it.
    if (busy) status_->setText(Text("ShellBusy"));
}

// The same operation serves install, update and reinstall; Refresh only changes the button's
// caption.
void ShellIntegrationCard::OnInstallClick() {
    Run(installer_.Install, "ShellInstalledMessage");
}

void ShellIntegrationCard::OnUninstallClick() {
    Run(installer_.Uninstall, "ShellUninstalledMessage");
}

// successKey is kept as a bare pointer across threads, so it must outlive the operation; the
// callers pass string literals.
void ShellIntegrationCard::Run(std::function<std::future<bool>()> operation, const char* successKey) {
    if (busy_ || !operation) return;
    SetBusy(true);
    QPointer<ShellIntegrationCard> self(this);
    // std::future can only be moved; the shared pointer keeps the posted lambda copyable.
    std::shared_ptr<std::future<bool>> answer;
    try {
        answer = std::make_shared<std::future<bool>>(operation());
    } catch (...) {
        TESSALY_TRACE_ERROR("Failed to change the shell integration: " + DescribeCurrentException());
        // Starting the operation threw, so there is no future to wait for and Finish runs right
        // here.
        Finish(false, successKey);
        return;
    }
    // The wait (up to a minute for the elevated run) happens on a pool thread; the card may be
    // gone when it ends.
    platform::ThreadPool::Instance().Post([self, answer, successKey] {
        bool succeeded = false;
        try {
            // Blocks until the operation ends and rethrows what it threw, which then counts as a
            // failure.
            succeeded = answer->get();
        } catch (...) {
            TESSALY_TRACE_ERROR("Failed to change the shell integration: " + DescribeCurrentException());
        }
        Dispatcher::TryEnqueue([self, succeeded, successKey] {
            if (self) self->Finish(succeeded, successKey);
        });
    });
}

void ShellIntegrationCard::Finish(bool succeeded, const char* successKey) {
    QPointer<ShellIntegrationCard> self(this);
    // The buttons come back also when showing the outcome fails; the card may be gone by then.
    struct EndBusy {
        QPointer<ShellIntegrationCard>& card;
        ~EndBusy() {
            if (card) card->SetBusy(false);
        }
    } endBusy{self};
    // busy_ is still set here, so Uninstall stays disabled until endBusy runs SetBusy(false) at
    // the end of this method.
    Refresh();
    ContentDialog::Message(this, "ShellIntegrationTitle",
                           common::Localization::GetString(succeeded ? successKey : "ShellFailedMessage"));
}

}  // namespace tessaly::app
