/*
 * Draws toast cards and runs their life inside a host widget. Show puts a card on the host, lists
 * it as active and starts the in-animation, whose end starts the wait timer. The timer's timeout
 * and the close button both lead to Hide, whose out-animation ends by dropping the card, erasing
 * its entry and running its done callback. Animation steps, host resizes and removals call
 * Position, which restacks the cards from the bottom up. Hiding the host or destroying the service
 * clears the list without animation.
 */
#include "app/Controls/Toast.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>

#include <algorithm>

#include "common/Localization.h"
#include "platform/Exceptions.h"

namespace tessaly::app {

using common::Localization;

// ---- Toast ----

Toast::Toast(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(false);
    setMinimumWidth(260);
    setMaximumWidth(380);
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(12, 10, 8, 10);
    glyph_ = new QLabel(this);
    title_ = new QLabel(this);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    auto* close = new QToolButton(this);
    close->setText(QStringLiteral("\u2715"));
    close->setAutoRaise(true);
    close->setToolTip(QString::fromStdString(Localization::GetString("ToastClose")));
    connect(close, &QToolButton::clicked, this, [this] {
        if (CloseRequested) CloseRequested();
    });
    layout->addWidget(glyph_, 0, 0, Qt::AlignTop);
    layout->addWidget(title_, 0, 1);
    layout->addWidget(close, 0, 2, Qt::AlignTop);
    layout->addWidget(message_, 1, 1, 1, 2);
    layout->setColumnStretch(1, 1);
    effect_ = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(effect_);
    ApplySeverity(ToastSeverity::Information);
}

void Toast::ApplySeverity(ToastSeverity severity) {
    struct Look {
        const char* Glyph;
        QColor Background, Border;
    };
    static const Look looks[] = {
        {"\u2139", QColor(232, 242, 252), QColor(0, 120, 212)},
        {"\u2714", QColor(223, 246, 221), QColor(80, 180, 85)},
        {"\u26A0", QColor(255, 244, 206), QColor(255, 185, 0)},
        {"\u2716", QColor(253, 231, 233), QColor(196, 43, 28)},
    };
    // The unsigned cast makes negative values large, so one comparison catches both ends: -1
    // becomes 4294967295, is above 3 and takes the look at index 0.
    const auto index = static_cast<std::uint32_t>(severity);
    const Look& look = looks[index <= 3 ? index : 0];
    glyph_->setText(QString::fromUtf8(look.Glyph));
    background_ = look.Background;
    border_ = look.Border;
    // Must match the #toast selector below, which keeps the background and border off the labels
    // inside the card.
    setObjectName("toast");
    setStyleSheet(
        QString("#toast { background: %1; border: 1px solid %2; border-radius: 6px; } QLabel { color: #1b1b1f; }")
            .arg(background_.name(), border_.name()));
}

void Toast::SetTexts(const std::string& title, const std::string& message) {
    title_->setText(QString::fromStdString(title));
    message_->setText(QString::fromStdString(message));
}

QString Toast::Glyph() const {
    return glyph_->text();
}
QString Toast::Title() const {
    return title_->text();
}
QString Toast::Message() const {
    return message_->text();
}

// Applies the opacity at once but only stores the offset; the card moves at the next Position, so
// the animations call that after each step.
void Toast::SetMotion(double opacity, double translateY) {
    opacity_ = opacity;
    translateY_ = translateY;
    effect_->setOpacity(opacity);
}

// ---- ToastPopupService ----

struct ToastPopupService::ActiveToast {
    Toast* Control = nullptr;  // owned by the host widget until dropped
    QTimer* Wait = nullptr;
    QVariantAnimation* Animation = nullptr;
    std::function<void()> Done;
    // Set once Hide has begun: a second Hide then does nothing, and the end of the in-animation no
    // longer starts the timer.
    bool Hiding = false;
};

ToastPopupService::ToastPopupService(QWidget* host) : host_(host) {
    if (!host) throw ArgumentNullError("host");
    host_->installEventFilter(this);
    // The cards are the host's children and go with it, so their entries are only forgotten here;
    // neither Drop nor a done callback runs.
    connect(host_, &QObject::destroyed, this, [this] {
        host_ = nullptr;
        active_.clear();
    });
}

ToastPopupService::~ToastPopupService() {
    Clear();
}

bool ToastPopupService::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_) {
        if (event->type() == QEvent::Resize) Position();
        if (event->type() == QEvent::Hide) Clear();
    }
    return QObject::eventFilter(watched, event);
}

// Compares addresses without reading the card, so a pointer whose toast has left the list simply
// gives null.
ToastPopupService::ActiveToast* ToastPopupService::Find(const Toast* toast) {
    for (auto& a : active_)
        if (a->Control == toast) return a.get();
    return nullptr;
}

std::vector<Toast*> ToastPopupService::Active() const {
    std::vector<Toast*> list;
    for (const auto& a : active_) list.push_back(a->Control);
    return list;
}

Toast* ToastPopupService::Show(const std::string& title, const std::string& message, ToastSeverity severity,
                               int milliseconds, std::function<void()> done) {
    if (!host_ || !host_->isVisible())
        throw InvalidOperationError("The host element must be loaded before showing a toast.");
    auto* toast = new Toast(host_);
    toast->ApplySeverity(ToastSeverity::Information);
    toast->SetTexts(title, message);
    toast->ApplySeverity(severity);
    auto active = std::make_unique<ActiveToast>();
    active->Control = toast;
    active->Done = std::move(done);
    toast->CloseRequested = [this, toast] { Hide(toast); };
    active_.push_back(std::move(active));
    toast->adjustSize();
    toast->show();
    toast->raise();
    EnforceLimit();
    Position();

    // EnforceLimit can run done callbacks, and these can change the list, so the entry is looked
    // up again; null means the new toast is already gone.
    ActiveToast* entry = Find(toast);
    if (!entry) return nullptr;
    toast->SetMotion(0, 16);
    auto* in = new QVariantAnimation(toast);
    in->setDuration(InMs);
    in->setStartValue(0.0);
    in->setEndValue(1.0);
    connect(in, &QVariantAnimation::valueChanged, toast, [this, toast](const QVariant& v) {
        const double t = v.toDouble();
        // The card rises into place as it fades in: at t = 0.25 the opacity is 0.25 and the offset
        // 16 * 0.75 = 12 pixels.
        toast->SetMotion(t, 16 * (1 - t));
        Position();
    });
    entry->Animation = in;
    entry->Wait = new QTimer(toast);
    entry->Wait->setSingleShot(true);
    entry->Wait->setInterval(std::max(0, milliseconds));
    connect(entry->Wait, &QTimer::timeout, this, [this, toast] { Hide(toast); });
    // The wait begins only when the card is fully in, so the slide-in does not count towards the
    // given milliseconds.
    connect(in, &QVariantAnimation::finished, toast, [this, toast] {
        if (ActiveToast* a = Find(toast); a && !a->Hiding) a->Wait->start();
    });
    in->start();
    return toast;
}

void ToastPopupService::Hide(Toast* toast) {
    ActiveToast* active = Find(toast);
    if (!active || active->Hiding) return;
    active->Hiding = true;
    active->Wait->stop();
    toast->CloseRequested = nullptr;
    if (active->Animation) active->Animation->stop();
    auto* out = new QVariantAnimation(toast);
    out->setDuration(OutMs);
    // Starts from the present state so that a toast closed halfway in does not jump: from opacity
    // 0.5 and offset 8, t = 0.5 gives 0.25 and 9.
    const double opacity = toast->Opacity(), offset = toast->TranslateY();
    out->setStartValue(0.0);
    out->setEndValue(1.0);
    connect(out, &QVariantAnimation::valueChanged, toast, [this, toast, opacity, offset](const QVariant& v) {
        const double t = v.toDouble();
        toast->SetMotion(opacity * (1 - t), offset + (10 - offset) * t);
        Position();
    });
    connect(out, &QVariantAnimation::finished, this, [this, toast] {
        auto it = std::find_if(active_.begin(), active_.end(), [toast](const auto& a) { return a->Control == toast; });
        if (it == active_.end()) return;
        // The callback is moved out before the entry is erased and runs last, so it may show or
        // clear toasts without disturbing this handler.
        auto done = std::move((*it)->Done);
        Drop(**it);
        active_.erase(it);
        Position();
        if (done) done();
    });
    active->Animation = out;
    out->start();
}

// Ends the card only; the caller still has to erase the entry and run done. The timer and
// animation are null while Show is still setting the toast up.
void ToastPopupService::Drop(ActiveToast& active) {
    if (active.Wait) active.Wait->stop();
    if (active.Animation) active.Animation->stop();
    active.Control->CloseRequested = nullptr;
    active.Control->hide();
    // Deletion waits for the event loop, because Drop also runs inside the finished signal of an
    // animation that the card owns.
    active.Control->deleteLater();
}

void ToastPopupService::EnforceLimit() {
    // The oldest go at once, without animation.
    while (active_.size() > static_cast<std::size_t>(MaxVisibleToasts)) {
        Drop(*active_.front());
        // As in Hide, done runs after the erase. It may change the list, so the loop reads the
        // size afresh each time.
        auto done = std::move(active_.front()->Done);
        active_.erase(active_.begin());
        if (done) done();
    }
}

// Walks from the newest toast, at the bottom, to the oldest. In a host 600 high with cards 60
// high, the newest gets y = 600 - 60 - 24 = 516; the offset grows to 96 and the next gets 444.
void ToastPopupService::Position() {
    if (!host_) return;
    int offset = Margin;
    for (auto it = active_.rbegin(); it != active_.rend(); ++it) {
        Toast* toast = (*it)->Control;
        toast->adjustSize();
        const int x = std::max(0, host_->width() - toast->width() - Margin);
        const int y = std::max(0, host_->height() - toast->height() - offset);
        // The slide offset is added to this card's place alone, so a moving card does not push its
        // neighbours.
        toast->move(x, y + static_cast<int>(toast->TranslateY()));
        offset += toast->height() + Gap;
    }
}

void ToastPopupService::Clear() {
    // The list is taken out first, so a toast shown by a done callback joins a fresh list and is
    // not dropped by this loop.
    auto list = std::move(active_);
    active_.clear();
    for (auto& a : list) {
        if (host_) Drop(*a);
        if (a->Done) a->Done();
    }
}

// ---- ToastHost ----

ToastPopupService& ToastHost::Service() {
    // Made on first use and then kept, so the toasts of one ToastHost share a stack and a limit.
    if (!service_) service_ = std::make_unique<ToastPopupService>(host_);
    return *service_;
}

Toast* ToastHost::ShowInfo(const std::string& message, const std::string& titleKey, int ms) {
    return Service().Show(Localization::GetString(titleKey), message, ToastSeverity::Information, ms);
}
Toast* ToastHost::ShowSuccess(const std::string& message, const std::string& titleKey, int ms) {
    return Service().Show(Localization::GetString(titleKey), message, ToastSeverity::Success, ms);
}
Toast* ToastHost::ShowWarning(const std::string& message, const std::string& titleKey, int ms) {
    return Service().Show(Localization::GetString(titleKey), message, ToastSeverity::Warning, ms);
}

}  // namespace tessaly::app
