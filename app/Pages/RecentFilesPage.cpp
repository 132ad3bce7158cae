/*
 * Shows the history as a column of buttons and passes a clicked path to a callback shared by the
 * pages. SortedHistory supplies entries_, and ShowEntries rebuilds the buttons from it; Reload
 * does both, while the two commands change the history first and then adjust entries_ without
 * sorting again. Each button carries its path as a dynamic property, so a click needs no index
 * into entries_.
 */
#include "app/Pages/RecentFilesPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "app/Controls/PageHeader.h"
#include "app/Controls/RecentFileButton.h"
#include "app/Utilities/ExceptionGuard.h"
#include "app/Utilities/GuardedSlot.h"
#include "common/Localization.h"

namespace tessaly::app {

namespace {

// A function-local static is created on first use, so the callback can be set before a page exists
// and does not depend on the order of static initialization.
GuardedSlot<RecentFilesPage::OpenFileCallback>& Callback() {
    static GuardedSlot<RecentFilesPage::OpenFileCallback> callback;
    return callback;
}

QString Text(std::string_view key) {
    return QString::fromStdString(common::Localization::GetString(key));
}

constexpr const char* PathProperty = "parsingName";

}  // namespace

void RecentFilesPage::SetOpenFile(OpenFileCallback callback) {
    Callback().Set(std::move(callback));
}

RecentFilesPage::RecentFilesPage(QWidget* parent) : QWidget(parent) {
    setObjectName("RecentFilesPage");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    layout->addWidget(new PageHeader(this, common::Localization::GetString("NavRecentFiles")));

    auto* commands = new QHBoxLayout();
    removeMissing_ = new QPushButton(Text("RecentFilesRemoveMissing"), this);
    removeMissing_->setObjectName("RemoveMissing");
    clear_ = new QPushButton(Text("RecentFilesClear"), this);
    clear_->setObjectName("ClearRecent");
    commands->addWidget(removeMissing_);
    commands->addWidget(clear_);
    commands->addStretch(1);
    layout->addLayout(commands);

    empty_ = new QLabel(Text("RecentFilesEmpty"), this);
    empty_->setObjectName("RecentFilesEmpty");
    layout->addWidget(empty_);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    list_ = new QVBoxLayout(content);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(2);
    // This stretch stays the last item of the list. It pushes the rows to the top, and ShowEntries
    // relies on it when clearing and inserting.
    list_->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    QObject::connect(clear_, &QPushButton::clicked, this,
                     [this] { ExceptionGuard::Run("Clear recent files", [this] { OnClearRecent(); }); });
    QObject::connect(removeMissing_, &QPushButton::clicked, this,
                     [this] { ExceptionGuard::Run("Remove missing files", [this] { OnRemoveMissingClick(); }); });
    Reload();
}

void RecentFilesPage::showEvent(QShowEvent* event) {
    // Each visit shows the history as it is now, as a new page would.
    if (!event->spontaneous()) Reload();
    QWidget::showEvent(event);
}

std::vector<common::HistoryEntry> RecentFilesPage::SortedHistory() {
    auto entries = common::History::Current().Entries();
    // CompareTo above zero puts the greater entry first, which gives the descending order; entries
    // that compare equal keep the history's order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const common::HistoryEntry& a, const common::HistoryEntry& b) { return a.CompareTo(&b) > 0; });
    return entries;
}

void RecentFilesPage::Reload() {
    entries_ = SortedHistory();
    ShowEntries();
}

// Makes the rows anew from entries_. An entry without a path stays in entries_ but gets no button,
// so the two can differ in length.
void RecentFilesPage::ShowEntries() {
    // The stretch at the end stays; the buttons before it are made again.
    while (list_->count() > 1) {
        QLayoutItem* item = list_->takeAt(0);
        // deleteLater lets a button finish a click that is still being delivered. The layout item
        // is deleted separately, as takeAt hands it over and it does not own the widget.
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    int row = 0;
    for (const common::HistoryEntry& entry : entries_) {
        if (!entry.ParsingName) continue;
        const std::filesystem::path path(*entry.ParsingName);
        const std::string detail = common::Localization::GetString("RecentFilesDetailFormat",
                                                                   path.parent_path().string(), entry.LastVisitedTime);
        auto* button = new RecentFileButton(QString::fromStdString(path.filename().string()),
                                            QString::fromStdString(detail), list_->parentWidget());
        button->setObjectName("RecentEntry");
        button->setProperty(PathProperty, QString::fromStdString(*entry.ParsingName));
        button->setToolTip(QString::fromStdString(*entry.ParsingName));
        QObject::connect(button, &QAbstractButton::clicked, this, [this, button] {
            ExceptionGuard::Run("Open a recent file", [this, button] { OnRecentClick(button); });
        });
        // Inserting at 0, 1, 2 and so on keeps the order of entries_ and leaves the stretch behind
        // the last button.
        list_->insertWidget(row++, button);
    }
    // Counts the buttons made, not the entries, so a history of entries without paths also shows
    // the hint.
    empty_->setVisible(row == 0);
}

std::vector<RecentFileButton*> RecentFilesPage::EntryButtons() const {
    std::vector<RecentFileButton*> buttons;
    for (int i = 0; i < list_->count(); ++i) {
        // The stretch has no widget; the cast of its null pointer gives null and it is skipped.
        auto* button = dynamic_cast<RecentFileButton*>(list_->itemAt(i)->widget());
        if (button != nullptr) buttons.push_back(button);
    }
    return buttons;
}

void RecentFilesPage::OnRecentClick(QObject* sender) {
    if (sender == nullptr) return;
    const QVariant path = sender->property(PathProperty);
    // Works on a copy of the callback. A click without a path property or before a callback was
    // set does nothing.
    const OpenFileCallback open = Callback().Get();
    if (!path.isValid() || !open) return;
    open(path.toString().toStdString());
}

void RecentFilesPage::OnClearRecent() {
    common::History::Current().Clear();
    entries_.clear();
    ShowEntries();
}

// Filters the shown list instead of reading the history again. If A, B, C are shown and the
// history now holds C, A, D, the list becomes A, C: the order stays and D waits for the next
// Reload.
void RecentFilesPage::OnRemoveMissingClick() {
    common::History::Current().RemoveMissingEntries();
    // Entries that are gone leave the list; the others keep their places.
    const auto remaining = common::History::Current().Entries();
    std::erase_if(entries_, [&](const common::HistoryEntry& entry) {
        return std::none_of(remaining.begin(), remaining.end(),
                            [&](const common::HistoryEntry& kept) { return kept == entry; });
    });
    ShowEntries();
}

}  // namespace tessaly::app
