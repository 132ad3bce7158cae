/*
 * Receives every Qt event of the application, keeps the wheel from stepping controls that lack the
 * focus, and hands redirected activations to the main window. While there is no main window,
 * activations wait in a process-wide list guarded by a mutex. FlushPendingActivations empties that
 * list before it looks for the window, so it has to be called once the window exists.
 */
#include "app/App.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QScrollBar>
#include <QWheelEvent>
#include <mutex>

#include "app/MainWindow.h"
#include "app/Utilities/ExceptionGuard.h"
#include "common/Cultures.h"
#include "common/Diagnostics.h"

namespace tessaly::app {

namespace {

// A function-local static is built on first use, so the mutex is ready however early an activation
// arrives.
std::mutex& PendingMutex() {
    static std::mutex mutex;
    return mutex;
}

// Touch this list only while holding PendingMutex.
std::vector<ActivationArguments>& Pending() {
    static std::vector<ActivationArguments> pending;
    return pending;
}

// The guard wraps a single activation, not the whole flush loop, so a failure is handled for that
// activation alone.
void ActivateRedirected(MainWindow& window, const ActivationArguments& args) {
    ExceptionGuard::Run("Activating error", [&] {
        AppActivationMode mode = Activation::GetMode(&args);
        // A redirected activation always brings the window forward.
        AppActivationMode forward = mode;
        forward.IsHeadless = false;
        window.Activate(forward);
    });
}

// Controls whose value the wheel steps: combo boxes, number boxes and sliders (not scroll bars).
bool IsValueControl(const QWidget* widget) {
    // QScrollBar is itself a QAbstractSlider, so it has to be ruled out before the slider test. A
    // null widget gives false.
    return widget && !qobject_cast<const QScrollBar*>(widget) &&
           (qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
            qobject_cast<const QAbstractSlider*>(widget));
}

}  // namespace

App::App(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName("Tessaly");
    setOrganizationName("Brennix Labs");
    setDesktopFileName("com.brennixlabs.Tessaly");
    // The icon of the installed desktop entry; without it the window keeps the default one.
    const QIcon icon = QIcon::fromTheme("com.brennixlabs.Tessaly");
    if (!icon.isNull()) setWindowIcon(icon);
    // A filter on the application object sees the events of all objects in the main thread before
    // they do.
    installEventFilter(this);

    const std::string culture = common::Cultures::Current().Name;
    if (!culture.empty()) {
        qtTexts_ = std::make_unique<QTranslator>();
        // Tries the more specific file name first, for instance qtbase_de_DE before qtbase_de.
        if (qtTexts_->load(QLocale(QString::fromStdString(culture)), "qtbase", "_",
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            // Qt does not take ownership of the translator; the member keeps it alive while it is
            // installed.
            installTranslator(qtTexts_.get());
        } else {
            qtTexts_.reset();
        }
    }
}

bool App::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    // Every event passes here, so the cheap type test comes before the casts.
    if (type != QEvent::Wheel && type != QEvent::Polish) return QApplication::eventFilter(watched, event);
    auto* control = qobject_cast<QWidget*>(watched);
    if (!IsValueControl(control)) return QApplication::eventFilter(watched, event);
    if (type == QEvent::Polish) {
        // The wheel does not give them the focus either.
        if (control->focusPolicy() == Qt::WheelFocus) control->setFocusPolicy(Qt::StrongFocus);
        return QApplication::eventFilter(watched, event);
    }
    if (control->hasFocus()) return QApplication::eventFilter(watched, event);
    // A control that the pointer passes over while the page scrolls keeps its value: the wheel
    // goes on to what holds it, as for a widget that has no use for it.
    const auto* wheel = static_cast<QWheelEvent*>(event);
    // Each holder gets a fresh event with the position in its own coordinates. A holder that
    // ignores it leaves it unaccepted and the next one is tried, up to the window.
    for (QWidget* holder = control->parentWidget(); holder; holder = holder->parentWidget()) {
        QWheelEvent passed(holder->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(), wheel->pixelDelta(),
                           wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                           wheel->source());
        if (QApplication::sendEvent(holder, &passed) && passed.isAccepted()) break;
        if (holder->isWindow()) break;
    }
    // Accepted and filtered out, so the control never sees the event and Qt does not offer it to
    // the parents a second time.
    event->accept();
    return true;
}

bool App::notify(QObject* receiver, QEvent* event) {
    bool result = false;
    // The result stays false when the handler throws before it is assigned.
    ExceptionGuard::Run("Unhandled error in an event handler", [&] { result = QApplication::notify(receiver, event); });
    return result;
}

void App::OnMainInstanceActivated(const std::string& payload) {
    auto args = ActivationArguments::FromWire(payload);
    if (!args) {
        TESSALY_TRACE_WARNING("Error: an activation that cannot be read was ignored");
        return;
    }
    if (MainWindow* window = MainWindow::Instance()) {
        ActivateRedirected(*window, *args);
        return;
    }
    std::lock_guard lock(PendingMutex());
    // With 64 activations waiting, a further one is dropped, which bounds the list.
    if (Pending().size() < 64) Pending().push_back(std::move(*args));
}

void App::FlushPendingActivations() {
    std::vector<ActivationArguments> pending;
    {
        std::lock_guard lock(PendingMutex());
        // Swapped out so that the lock is free while windows are activated; the mutex is not
        // recursive, and an activation that came back to the queue would block on it.
        pending.swap(Pending());
    }
    MainWindow* window = MainWindow::Instance();
    if (window == nullptr) return;
    for (const ActivationArguments& args : pending) ActivateRedirected(*window, args);
}

std::size_t App::PendingActivations() {
    std::lock_guard lock(PendingMutex());
    return Pending().size();
}

}  // namespace tessaly::app
