#include "app/Pages/ExportPage.h"

#include <QLabel>
#include <QVBoxLayout>

#include "common/Localization.h"

namespace tessaly::app {

ExportPage::ExportPage(QWidget* parent) : QWidget(parent) {
    setObjectName("ExportPage");
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QString::fromStdString(common::Localization::GetString("ExportPlaceholder")), this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

}  // namespace tessaly::app
