/*
 * Shows the state of a diagnostics log and passes the user's choices on to it. Refresh copies the
 * log's level and end time into the widgets; it runs at construction, whenever the card is shown,
 * after SetLog and after a level change. The handlers ask Log() anew each time, so they follow a
 * log that was swapped. Saving answers with a popup when there is no data or the report fails, and
 * otherwise tries to show the archive in a file manager.
 */
#include "app/Controls/DiagnosticsCard.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/Utilities/ExceptionGuard.h"
#include "app/Utilities/FileManager.h"
#include "common/Diagnostics.h"
#include "common/DiagnosticsLog.h"
#include "common/Localization.h"
#include "platform/DebugOutput.h"
#include "platform/Exceptions.h"
#include "platform/XdgPaths.h"

namespace tessaly::app {

namespace {

QString Text(std::string_view key) {
    return QString::fromStdString(common::Localization::GetString(key));
}

}  // namespace

DiagnosticsCard::DiagnosticsCard(QWidget* parent, std::shared_ptr<common::DiagnosticsLog> log)
    : SettingsCard(parent, common::Localization::GetString("DiagnosticsTitle")), log_(std::move(log)) {
    setObjectName("DiagnosticsCard");
    level_ = new QComboBox();
    level_->setObjectName("DiagnosticsLevel");
    // The order matters: Refresh and OnLevelChanged cast directly between the index of an entry
    // and DiagnosticsLevel.
    for (const char* key : {"DiagnosticsLevelOff", "DiagnosticsLevelErrors", "DiagnosticsLevelDetailed"})
        level_->addItem(Text(key));
    AddContent(level_);

    untilRow_ = new QWidget();
    untilRow_->setObjectName("DiagnosticsUntilRow");
    auto* untilLayout = new QHBoxLayout(untilRow_);
    untilLayout->setContentsMargins(0, 0, 0, 0);
    untilLayout->addWidget(new QLabel(Text("DiagnosticsUntil"), untilRow_));
    until_ = new QLabel(untilRow_);
    until_->setObjectName("DiagnosticsUntilText");
    untilLayout->addWidget(until_);
    AddRow({}, untilRow_);

    auto* buttons = new QWidget();
    auto* buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    save_ = new QPushButton(Text("DiagnosticsSave"), buttons);
    save_->setObjectName("DiagnosticsSave");
    clear_ = new QPushButton(Text("DiagnosticsClear"), buttons);
    clear_->setObjectName("DiagnosticsClear");
    buttonLayout->addWidget(save_);
    buttonLayout->addWidget(clear_);
    AddRow({}, buttons);

    // The flyout under the save button with its two messages.
    flyout_ = new QFrame(this, Qt::Popup);
    // Qt::Popup makes the frame a window of its own that closes on a click outside it; the card
    // still owns it.
    flyout_->setObjectName("DiagnosticsFlyout");
    flyout_->setFrameShape(QFrame::StyledPanel);
    auto* flyoutLayout = new QVBoxLayout(flyout_);
    noData_ = new QLabel(Text("DiagnosticsNoData"), flyout_);
    noData_->setObjectName("DiagnosticsNoData");
    failure_ = new QLabel(Text("DiagnosticsSaveFailed"), flyout_);
    failure_->setObjectName("DiagnosticsSaveFailed");
    flyoutLayout->addWidget(noData_);
    flyoutLayout->addWidget(failure_);

    SetRecordsFileExplorer(false);
    // Connected after the entries are in. Adding the first one moves the index from -1 to 0, which
    // would otherwise reach OnLevelChanged and write that level to the log.
    QObject::connect(level_, &QComboBox::currentIndexChanged, this,
                     [this] { ExceptionGuard::Run("Diagnostics level", [this] { OnLevelChanged(); }); });
    QObject::connect(save_, &QPushButton::clicked, this,
                     [this] { ExceptionGuard::Run("Diagnostics report", [this] { OnSave(); }); });
    QObject::connect(clear_, &QPushButton::clicked, this,
                     [this] { ExceptionGuard::Run("Diagnostics clear", [this] { OnClear(); }); });
    Refresh();
}

// The result can be null when neither log exists, so callers check it.
std::shared_ptr<common::DiagnosticsLog> DiagnosticsCard::Log() const {
    return log_ ? log_ : common::DiagnosticsLog::Instance();
}

void DiagnosticsCard::SetLog(std::shared_ptr<common::DiagnosticsLog> log) {
    log_ = std::move(log);
    Refresh();
}

void DiagnosticsCard::SetRecordsFileExplorer(bool value) {
    recordsFileExplorer_ = value;
    SetDescription(
        common::Localization::GetString(value ? "DiagnosticsDescriptionExplorer" : "DiagnosticsDescription"));
}

void DiagnosticsCard::showEvent(QShowEvent* event) {
    SettingsCard::showEvent(event);
    Refresh();
}

void DiagnosticsCard::Refresh() {
    const auto log = Log();
    // Without a log the card is disabled and its widgets keep what they last showed.
    setEnabled(log != nullptr);
    if (!log) return;
    updating_ = true;
    // Lowers the flag on every way out, also when a call below throws. A flag left up would make
    // OnLevelChanged ignore the user from then on.
    struct Lower {
        bool& flag;
        ~Lower() { flag = false; }
    } lower{updating_};
    const common::DiagnosticsLevel level = log->Level();
    // A level outside the three entries selects the nearest one: 3 would select index 2.
    level_->setCurrentIndex(std::clamp(static_cast<int>(level), 0, 2));
    // The row follows the level, not the end time; while recording without an end time it shows
    // with an empty text.
    untilRow_->setVisible(level != common::DiagnosticsLevel::Off);
    const auto until = log->Switch().Until();
    if (until) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(until->ToUnixMilliseconds()).toLocalTime();
        until_->setText(QLocale().toString(local, QLocale::ShortFormat));
    } else {
        until_->setText(QString());
    }
}

void DiagnosticsCard::OnLevelChanged() {
    const auto log = Log();
    // Setting the index in Refresh raises the same signal as a user's choice; updating_ tells the
    // two apart.
    if (updating_ || !log) return;
    const int index = std::clamp(level_->currentIndex(), 0, 2);
    log->Enable(static_cast<common::DiagnosticsLevel>(index));
    // Reads back what the log made of the change, including the end time that goes with it.
    Refresh();
}

void DiagnosticsCard::OnSave() {
    const auto log = Log();
    if (!log) return;
    if (log->Length() == 0) {
        ShowMessage(noData_);
        return;
    }
    const auto archive = log->SaveReport(platform::DesktopDir().string());
    if (!archive) {
        ShowMessage(failure_);
        return;
    }
    // The report is already saved here, so a failure to show it is only written to the debug
    // output. The throw brings a false result and a real exception into the same handler.
    try {
        if (!FileManager::ShowItem(*archive)) throw InvalidOperationError("no file manager could be started");
    } catch (...) {
        platform::DebugOutput("Cannot show the diagnostics report: " + DescribeCurrentException());
    }
}

void DiagnosticsCard::OnClear() {
    if (const auto log = Log()) log->Clear();
}

void DiagnosticsCard::ShowMessage(QLabel* message) {
    noData_->setVisible(message == noData_);
    failure_->setVisible(message == failure_);
    // Sized after the visibility is set, because a hidden label takes no room in the layout.
    flyout_->adjustSize();
    // The popup is a window, so the button's lower left corner is converted to screen coordinates.
    flyout_->move(save_->mapToGlobal(QPoint(0, save_->height())));
    flyout_->show();
}

}  // namespace tessaly::app
