/*
 * Asks modal questions and shows messages, either through a presenter installed from outside or
 * through a Qt message box. Confirm and Message fill a Request with localized texts and pass it to
 * Show, which picks the presenter if one is set. The presenter is shared by the whole process.
 */
#include "app/Utilities/ContentDialog.h"

#include <QMessageBox>
#include <QPushButton>

#include "app/Utilities/GuardedSlot.h"
#include "common/Localization.h"

namespace tessaly::app {

namespace {

GuardedSlot<ContentDialog::Presenter>& PresenterSlot() {
    static GuardedSlot<ContentDialog::Presenter> presenter;
    return presenter;
}

// The close button is added even when the request names none, so there is at least one way out of
// the box.
ContentDialog::Result ShowMessageBox(const ContentDialog::Request& request) {
    QMessageBox box(request.Parent);
    box.setWindowTitle(QString::fromStdString(request.Title));
    box.setText(QString::fromStdString(request.Content));
    QPushButton* primary = nullptr;
    QPushButton* secondary = nullptr;
    if (!request.PrimaryButton.empty())
        primary = box.addButton(QString::fromStdString(request.PrimaryButton), QMessageBox::AcceptRole);
    if (!request.SecondaryButton.empty())
        secondary = box.addButton(QString::fromStdString(request.SecondaryButton), QMessageBox::YesRole);
    QPushButton* close = box.addButton(
        QString::fromStdString(request.CloseButton.empty() ? common::Localization::GetString("CloseButton")
                                                           : request.CloseButton),
        QMessageBox::RejectRole);
    // Enter and Escape both land on the close button, so neither can accept a question by
    // accident; both answer None.
    box.setDefaultButton(close);
    box.setEscapeButton(close);
    box.exec();
    // A button that was not requested is null, and the check keeps it from matching when
    // clickedButton returns null.
    if (primary != nullptr && box.clickedButton() == primary) return ContentDialog::Result::Primary;
    if (secondary != nullptr && box.clickedButton() == secondary) return ContentDialog::Result::Secondary;
    return ContentDialog::Result::None;
}

}  // namespace

void ContentDialog::SetPresenter(Presenter presenter) {
    PresenterSlot().Set(std::move(presenter));
}

ContentDialog::Result ContentDialog::Show(const Request& request) {
    // Works on its own copy, so replacing the presenter while a dialog is open does not affect
    // this call.
    const Presenter presenter = PresenterSlot().Get();
    return presenter ? presenter(request) : ShowMessageBox(request);
}

bool ContentDialog::Confirm(QWidget* parent, std::string_view contentKey) {
    Request request;
    request.Parent = parent;
    request.Title = common::Localization::GetString("Confirm");
    request.Content = common::Localization::GetString(contentKey);
    request.SecondaryButton = common::Localization::GetString("Yes");
    request.CloseButton = common::Localization::GetString("Cancel");
    // "Yes" sits on the secondary button, so a presenter has to answer Secondary to confirm;
    // Primary counts as no.
    return Show(request) == Result::Secondary;
}

void ContentDialog::Message(QWidget* parent, std::string_view titleKey, const std::string& message) {
    Request request;
    request.Parent = parent;
    request.Title = common::Localization::GetString(titleKey);
    request.Content = message;
    request.CloseButton = common::Localization::GetString("CloseButton");
    Show(request);
}

}  // namespace tessaly::app
