#include "app/App.h"

#include <QIcon>
#include <mutex>

#include "app/MainWindow.h"
#include "app/Utilities/ExceptionGuard.h"
#include "common/Diagnostics.h"

namespace tessaly::app {

namespace {

std::mutex& PendingMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<ActivationArguments>& Pending() {
    static std::vector<ActivationArguments> pending;
    return pending;
}

void ActivateRedirected(MainWindow& window, const ActivationArguments& args) {
    ExceptionGuard::Run("Activating error", [&] {
        AppActivationMode mode = Activation::GetMode(&args);
        // A redirected activation always brings the window forward.
        AppActivationMode forward = mode;
        forward.IsHeadless = false;
        window.Activate(forward);
    });
}

}  // namespace

App::App(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName("Tessaly");
    setOrganizationName("Brennix Labs");
    setDesktopFileName("com.brennixlabs.Tessaly");
    // The icon of the installed desktop entry; without it the window keeps the default one.
    const QIcon icon = QIcon::fromTheme("com.brennixlabs.Tessaly");
    if (!icon.isNull()) setWindowIcon(icon);
}

bool App::notify(QObject* receiver, QEvent* event) {
    bool result = false;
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
    if (Pending().size() < 64) Pending().push_back(std::move(*args));
}

void App::FlushPendingActivations() {
    std::vector<ActivationArguments> pending;
    {
        std::lock_guard lock(PendingMutex());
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
