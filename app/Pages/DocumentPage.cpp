#include "app/Pages/DocumentPage.h"

#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/Controls/ScenePictureView.h"
#include "app/Pages/Mesh3DAppHost.h"
#include "app/Pages/Mesh3DAppState.h"
#include "common/Localization.h"

namespace tessaly::app {

DocumentPage::DocumentPage(QWidget* parent) : QWidget(parent) {
    setObjectName("DocumentPage");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    notice_ = new QLabel(this);
    notice_->setObjectName("DocumentNotice");
    notice_->setContentsMargins(12, 6, 12, 6);
    notice_->hide();
    outer->addWidget(notice_);
    auto* host = new QWidget(this);
    stack_ = new QStackedLayout(host);
    message_ = new QLabel(host);
    message_->setObjectName("DocumentMessage");
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->setContentsMargins(24, 24, 24, 24);
    view_ = new ScenePictureView(host);
    stack_->addWidget(message_);
    stack_->addWidget(view_);
    outer->addWidget(host, 1);

    // Handlers run on the UI thread: the state changes only there.
    token_ = Mesh3DAppState::Current().AddPropertyChanged(
        [this](common::NotifyPropertyChanged&, const std::string&) { Refresh(); });
    Refresh();
}

DocumentPage::~DocumentPage() { Mesh3DAppState::Current().RemovePropertyChanged(token_); }

QString DocumentPage::MessageText() const { return stack_->currentWidget() == message_ ? message_->text() : QString(); }

void DocumentPage::Refresh() {
    const Mesh3DAppState& state = Mesh3DAppState::Current();
    if (auto host = Mesh3DAppHost::Current()) view_->SetBackground(host->EffectiveViewBackground());
    const bool drawable = state.Document() && !state.Document()->Nodes().empty();
    view_->SetScene(drawable ? state.Document() : nullptr);

    QString text;
    if (state.IsLoading()) {
        text = QString::fromStdString(state.LoadingText().value_or(""));
    } else if (state.DocumentError()) {
        text = QString::fromStdString(*state.DocumentError());
    } else if (!state.DocumentParsingName()) {
        text = QString::fromStdString(common::Localization::GetString("DocumentEmpty"));
    }
    message_->setText(text);
    // A scene is shown together with its error text: the text goes to the notice line then.
    const bool showModel = drawable && !state.IsLoading();
    stack_->setCurrentWidget(showModel ? static_cast<QWidget*>(view_) : message_);
    QString notice = QString::fromStdString(state.DocumentNotice().value_or(""));
    if (showModel && state.DocumentError()) notice = QString::fromStdString(*state.DocumentError());
    notice_->setText(notice);
    notice_->setVisible(!notice.isEmpty());
}

}  // namespace tessaly::app
