#pragma once
// The recent files, most recently opened first: a click opens one; two commands drop the files
// that are gone and clear the list.
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "common/History.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tessaly::app {

class RecentFileButton;

class RecentFilesPage : public QWidget {
public:
    using OpenFileCallback = std::function<void(const std::string& path)>;

    explicit RecentFilesPage(QWidget* parent = nullptr);
    // Set at start-up by the application.
    static void SetOpenFile(OpenFileCallback callback);

    // The history's entries, most recent first (equal times: by path, descending).
    static std::vector<common::HistoryEntry> SortedHistory();
    // Reads the history again.
    void Reload();
    const std::vector<common::HistoryEntry>& Entries() const { return entries_; }
    // The buttons of the entries, in list order; each holds its path in the "parsingName" property.
    std::vector<RecentFileButton*> EntryButtons() const;
    QPushButton* ClearButton() const { return clear_; }
    QPushButton* RemoveMissingButton() const { return removeMissing_; }
    QLabel* EmptyHint() const { return empty_; }

    void OnRecentClick(QObject* sender);
    void OnClearRecent();
    void OnRemoveMissingClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ShowEntries();

    std::vector<common::HistoryEntry> entries_;
    QVBoxLayout* list_ = nullptr;
    QLabel* empty_ = nullptr;
    QPushButton* clear_ = nullptr;
    QPushButton* removeMissing_ = nullptr;
};

}  // namespace tessaly::app
