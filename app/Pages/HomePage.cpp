/*
 * Builds the start page as one column of title, description, open button, promotion and link, with
 * the localized texts read once in the constructor. The widgets are children of the page, which
 * deletes them. Both clicks go to handlers that act through the main window's instance and do
 * nothing when there is none.
 */
#include "app/Pages/HomePage.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/Controls/LinkButton.h"
#include "app/MainWindow.h"
#include "common/Localization.h"
#include "common/ProductInfo.h"

namespace tessaly::app {

namespace {

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

std::string HomePage::HomeDetails1Text() {
    std::string text = common::Localization::GetString("HomeDetails1.Text");
    // The test for empty comes first because back() on an empty string is undefined; a text of
    // nothing but white space ends up empty.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t')) {
        text.pop_back();
    }
    return text;
}

std::string HomePage::ShellIntegrationPromoText() {
    auto product = common::ProductInfo::TryCurrent();
    // Without product information the sentence is still shown, with an empty name in it.
    return common::Localization::GetString("ShellIntegrationPromo",
                                           product ? product->ShortProductName() : std::string());
}

HomePage::HomePage(QWidget* parent) : QWidget(parent) {
    setObjectName("HomePage");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 36, 40, 36);
    layout->setSpacing(18);

    auto* title = new QLabel(Text(common::Localization::GetString("HomeTitle")), this);
    QFont titleFont = title->font();
    // Scales the widget's own font, so a 10-point default becomes 19 points and follows the user's
    // font size.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.9);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);

    auto* details = new QLabel(Text(HomeDetails1Text()), this);
    details->setObjectName("HomeDetails");
    details->setWordWrap(true);
    layout->addWidget(details);

    open_ = new QPushButton(Text(common::Localization::GetString("HomeOpenButton")), this);
    open_->setObjectName("HomeOpenButton");
    open_->setMinimumHeight(36);
    // Keeps the button at its natural width instead of letting the column stretch it.
    open_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QObject::connect(open_, &QPushButton::clicked, this, [this] { OnOpen(); });
    layout->addWidget(open_);

    layout->addSpacing(12);
    auto* promo = new QLabel(Text(ShellIntegrationPromoText()), this);
    promo->setObjectName("ShellIntegrationPromo");
    promo->setWordWrap(true);
    layout->addWidget(promo);

    link_ = new LinkButton(Text(common::Localization::GetString("ShellIntegrationLinkText")), this);
    link_->setObjectName("ShellIntegrationLink");
    link_->setToolTip(Text(common::Localization::GetString("ShellIntegrationLinkTooltip")));
    QObject::connect(link_, &QPushButton::clicked, this, [this] { OnShellIntegrationLinkClick(); });
    layout->addWidget(link_);
    // Takes up the spare height, so the widgets stay together at the top.
    layout->addStretch(1);
}

void HomePage::OnOpen() {
    if (MainWindow* window = MainWindow::Instance()) window->OpenModelFile(std::nullopt, true);
}

void HomePage::OnShellIntegrationLinkClick() {
    if (MainWindow* window = MainWindow::Instance()) window->SelectPage(MainWindow::Page::Settings);
}

}  // namespace tessaly::app
