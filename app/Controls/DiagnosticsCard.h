#pragma once
// The card that controls the diagnostics log: the recording level of every process of the
// product, until when it records, the zipped report saved to the desktop, and deleting the logs.
#include <memory>

#include "app/Controls/SettingsCard.h"

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;

namespace tessaly::common {
class DiagnosticsLog;
}

namespace tessaly::app {

class DiagnosticsCard : public SettingsCard {
public:
    explicit DiagnosticsCard(QWidget* parent = nullptr, std::shared_ptr<common::DiagnosticsLog> log = nullptr);

    // The log the card works on: its own, else the process's.
    std::shared_ptr<common::DiagnosticsLog> Log() const;
    void SetLog(std::shared_ptr<common::DiagnosticsLog> log);
    // Chooses which of the two descriptions shows.
    bool RecordsFileExplorer() const { return recordsFileExplorer_; }
    void SetRecordsFileExplorer(bool value);

    void Refresh();
    void OnLevelChanged();
    void OnSave();
    void OnClear();
    // Shows one of the two messages under the save button.
    void ShowMessage(QLabel* message);

    QComboBox* LevelCombo() const { return level_; }
    QWidget* UntilRow() const { return untilRow_; }
    QLabel* UntilText() const { return until_; }
    QPushButton* SaveButton() const { return save_; }
    QPushButton* ClearButton() const { return clear_; }
    QLabel* NoDataMessage() const { return noData_; }
    QLabel* FailureMessage() const { return failure_; }
    QFrame* Flyout() const { return flyout_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::shared_ptr<common::DiagnosticsLog> log_;
    bool recordsFileExplorer_ = false;
    bool updating_ = false;
    QComboBox* level_;
    QWidget* untilRow_;
    QLabel* until_;
    QPushButton* save_;
    QPushButton* clear_;
    QFrame* flyout_;
    QLabel* noData_;
    QLabel* failure_;
};

}  // namespace tessaly::app
