#include "app/Pages/RecentFilesPage.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "app/Utilities/GuardedSlot.h"
#include "common/History.h"
#include "common/Localization.h"

namespace tessaly::app {

namespace {

GuardedSlot<RecentFilesPage::OpenFileCallback>& Callback() {
    static GuardedSlot<RecentFilesPage::OpenFileCallback> callback;
    return callback;
}

}  // namespace

void RecentFilesPage::SetOpenFile(OpenFileCallback callback) { Callback().Set(std::move(callback)); }

RecentFilesPage::RecentFilesPage(QWidget* parent) : QWidget(parent) {
    setObjectName("RecentFilesPage");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* title = new QLabel(QString::fromStdString(common::Localization::GetString("NavRecentFiles")), this);
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title);
    list_ = new QListWidget(this);
    layout->addWidget(list_, 1);
    QObject::connect(list_, &QListWidget::itemActivated, this, [](QListWidgetItem* item) {
        const OpenFileCallback open = Callback().Get();
        const QString path = item->data(Qt::UserRole).toString();
        if (open && !path.isEmpty()) open(path.toStdString());
    });
}

void RecentFilesPage::showEvent(QShowEvent* event) {
    Reload();
    QWidget::showEvent(event);
}

void RecentFilesPage::Reload() {
    list_->clear();
    auto entries = common::History::Current().Entries();
    std::sort(entries.begin(), entries.end(),
              [](const common::HistoryEntry& a, const common::HistoryEntry& b) { return b.CompareTo(&a) < 0; });
    for (const common::HistoryEntry& entry : entries) {
        if (!entry.ParsingName) continue;
        const std::filesystem::path path(*entry.ParsingName);
        auto* item = new QListWidgetItem(QString::fromStdString(path.filename().string() + "  —  " + *entry.ParsingName), list_);
        item->setData(Qt::UserRole, QString::fromStdString(*entry.ParsingName));
    }
    if (list_->count() == 0) {
        auto* item = new QListWidgetItem(QString::fromStdString(common::Localization::GetString("RecentFilesEmpty")), list_);
        item->setFlags(Qt::NoItemFlags);
    }
}

}  // namespace tessaly::app
