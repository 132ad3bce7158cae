#pragma once
// Small helpers the export page's source files share.
#include <QComboBox>
#include <QStandardItemModel>
#include <QString>

#include <string>
#include <string_view>

#include "common/Localization.h"

namespace tessaly::app::exportpage {

inline QString Tr(std::string_view key) {
    return QString::fromStdString(common::Localization::GetString(key));
}
inline QString Q(const std::string& text) {
    return QString::fromStdString(text);
}
inline std::string S(const QString& text) {
    return text.toStdString();
}

// The combo box's items enabled or not (a disabled item cannot be picked).
inline void EnableItem(QComboBox* box, int index, bool enabled) {
    auto* model = qobject_cast<QStandardItemModel*>(box->model());
    if (model == nullptr || index >= model->rowCount()) return;
    QStandardItem* item = model->item(index);
    item->setFlags(enabled ? item->flags() | Qt::ItemIsEnabled : item->flags() & ~Qt::ItemIsEnabled);
}

}  // namespace tessaly::app::exportpage
