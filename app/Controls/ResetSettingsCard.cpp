/*
 * Wires a push button to the sequence in OnResetClick, run inside ExceptionGuard::Run. The card
 * changes no setting itself: that is left to whoever sets ResetConfirmed, and with no handler set
 * the page is still rebuilt. ReloadPage is static and finds the main window through the element's
 * top-level window.
 */
#include "app/Controls/ResetSettingsCard.h"

#include <QPointer>
#include <QPushButton>

#include "app/MainWindow.h"
#include "app/Utilities/ContentDialog.h"
#include "app/Utilities/ExceptionGuard.h"
#include "common/Localization.h"

namespace tessaly::app {

ResetSettingsCard::ResetSettingsCard(QWidget* parent)
    : SettingsCard(parent, common::Localization::GetString("ResetSettingsTitle"),
                   common::Localization::GetString("ResetSettingsDescription")) {
    setObjectName("ResetSettingsCard");
    button_ = new QPushButton(QString::fromStdString(common::Localization::GetString("ResetSettingsButton")));
    button_->setObjectName("ResetSettingsButton");
    AddContent(button_);
    QObject::connect(button_, &QPushButton::clicked, this,
                     [this] { ExceptionGuard::Run("Reset settings", [this] { OnResetClick(); }); });
}

void ResetSettingsCard::OnResetClick() {
    if (!ContentDialog::Confirm(this, "ResetSettingsConfirm")) return;
    // The handler is the owner's code and may delete this card; the pointer then turns null and
    // the rebuild is skipped.
    QPointer<ResetSettingsCard> self(this);
    if (ResetConfirmed) ResetConfirmed();
    if (self) ReloadPage(self);
}

bool ResetSettingsCard::ReloadPage(QWidget* element) {
    if (element == nullptr) return false;
    auto* window = dynamic_cast<MainWindow*>(element->window());
    if (window == nullptr) return false;
    return window->ReloadPage(element);
}

}  // namespace tessaly::app
