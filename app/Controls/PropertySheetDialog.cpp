#include "app/Controls/PropertySheetDialog.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/Diagnostics.h"
#include "common/Localization.h"
#include "platform/Exceptions.h"

namespace tessaly::app {

using common::Localization;

PropertySheetDialog::PropertySheetDialog(QWidget* parent, const std::string& title,
                                         const std::vector<PropertyRow>& rows, Serializer serializer)
    : QDialog(parent), list_(nullptr), serializer_(std::move(serializer)) {
    if (!parent) throw ArgumentNullError("parent");
    setWindowTitle(QString::fromStdString(title));
    resize(600, 480);
    setMaximumWidth(900);
    auto* layout = new QVBoxLayout(this);
    list_ = new PropertyListView(this);
    list_->SetItems(rows);
    layout->addWidget(list_);
    auto* buttons = new QDialogButtonBox(this);
    auto* copy = buttons->addButton(QString::fromStdString(Localization::GetString("CopyToClipboardAndClose")),
                                    QDialogButtonBox::ActionRole);
    auto* close = buttons->addButton(QString::fromStdString(Localization::GetString("CloseButton")),
                                     QDialogButtonBox::RejectRole);
    close->setDefault(true);
    connect(copy, &QPushButton::clicked, this, [this] { CopyAndClose(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
}

bool PropertySheetDialog::CopyAndClose() {
    copied_ = false;
    try {
        std::optional<std::string> text;
        if (serializer_) text = serializer_();
        if (!text) text = list_->Serialize();
        QGuiApplication::clipboard()->setText(QString::fromStdString(*text));
        copied_ = true;
    } catch (const std::exception& e) {
        TESSALY_TRACE_WARNING(std::string("Cannot put the properties on the clipboard: ") + e.what());
    }
    if (copied_)
        accept();
    else
        reject();
    return copied_;
}

bool PropertySheetDialog::Show(QWidget* parent, const std::string& title, const std::vector<PropertyRow>& rows,
                               Serializer serializer) {
    PropertySheetDialog dialog(parent, title, rows, std::move(serializer));
    dialog.exec();
    return dialog.Copied();
}

}  // namespace tessaly::app
