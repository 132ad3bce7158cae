/*
 * Builds a modal sheet around a PropertyListView, sizes it to its rows the first time it is shown
 * and puts its text on the clipboard on request. Show constructs the dialog, runs it and returns
 * copied_, which CopyAndClose settles before it closes the dialog. FitToContents waits for
 * showEvent and fixes the width before the height, since wrapped rows change height with the
 * width.
 */
#include "app/Controls/PropertySheetDialog.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

#include "common/Diagnostics.h"
#include "common/Localization.h"
#include "platform/Exceptions.h"

namespace tessaly::app {

using common::Localization;

namespace {

constexpr int DefaultWidth = 600, DefaultHeight = 480;

}  // namespace

PropertySheetDialog::PropertySheetDialog(QWidget* parent, const std::string& title,
                                         const std::vector<PropertyRow>& rows, Serializer serializer)
    : QDialog(parent), list_(nullptr), serializer_(std::move(serializer)) {
    if (!parent) throw ArgumentNullError("parent");
    setWindowTitle(QString::fromStdString(title));
    resize(DefaultWidth, DefaultHeight);
    auto* layout = new QVBoxLayout(this);
    list_ = new PropertyListView(this);
    list_->SetItems(rows);
    layout->addWidget(list_);
    auto* buttons = new QDialogButtonBox(this);
    auto* copy = buttons->addButton(QString::fromStdString(Localization::GetString("CopyToClipboardAndClose")),
                                    QDialogButtonBox::ActionRole);
    auto* close = buttons->addButton(QString::fromStdString(Localization::GetString("CloseButton")),
                                     QDialogButtonBox::RejectRole);
    // Enter closes the sheet without copying.
    close->setDefault(true);
    connect(copy, &QPushButton::clicked, this, [this] { CopyAndClose(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void PropertySheetDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only the first show fits the size, so a size the user chose survives hiding and showing
    // again.
    if (fitted_) return;
    fitted_ = true;
    FitToContents();
}

void PropertySheetDialog::FitToContents() {
    const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
    const QRect room = shown ? shown->availableGeometry() : QRect(0, 0, 1280, 800);
    // The dialog grows with its longest value up to most of the screen; beyond that values wrap.
    const int chromeWidth = width() - list_->width();
    // With 1920 pixels of room the limit is 1728, so a need of 900 gives 900 and one of 2500 gives
    // 1728. The inner max keeps the upper bound at 600 or more, because std::clamp requires
    // ordered bounds.
    const int wide =
        std::clamp(list_->IdealWidth() + chromeWidth, DefaultWidth, std::max(DefaultWidth, room.width() * 9 / 10));
    resize(wide, height());
    // The list must take its new width now, or ContentHeight would measure rows wrapped at the old
    // one.
    layout()->activate();
    const int chromeHeight = height() - list_->height();
    const int tall = std::clamp(list_->ContentHeight() + chromeHeight, DefaultHeight,
                                std::max(DefaultHeight, room.height() * 9 / 10));
    resize(wide, tall);
}

bool PropertySheetDialog::CopyAndClose() {
    copied_ = false;
    try {
        std::optional<std::string> text;
        if (serializer_) text = serializer_();
        // A missing serializer and one that returns nullopt both fall back to the list's own text.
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
