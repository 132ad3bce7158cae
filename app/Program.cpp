/*
 * Runs the process from its first step to its exit code. Prepare wires the shared pieces to the
 * settings, the main window and the viewer host. Main then either hands its launch to a running
 * instance and returns, or builds the application and its window and enters the event loop. Quit
 * signals and a language restart leave that loop through QCoreApplication::quit, after which
 * settings and history are flushed. Callbacks look the window up when they run, because Prepare is
 * done before one exists.
 */
#include "app/Program.h"

#include <QProcess>
#include <QSocketNotifier>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "app/App.h"
#include "app/MainWindow.h"
#include "app/Pages/RecentFilesPage.h"
#include "app/StepAppHost.h"
#include "app/Utilities/Activation.h"
#include "app/Utilities/AppLanguage.h"
#include "app/Utilities/AppSysInfo.h"
#include "app/Utilities/ExceptionGuard.h"
#include "app/Utilities/SingleInstance.h"
#include "common/Diagnostics.h"
#include "common/ErrorUtilities.h"
#include "common/History.h"
#include "common/ProductInfo.h"
#include "platform/Interprocess.h"
#include "platform/SharedLibrary.h"
#include "platform/ThreadPool.h"
#include "product/Settings.h"
#include "product/StepSeams.h"

namespace tessaly::app {

namespace {

// The last resort: an error that nothing caught is reported before the process ends.
[[noreturn]] void OnTerminate() {
    // Terminate can also be reached with no active exception, and then there is nothing to report.
    // A report that throws is swallowed so that abort is still reached.
    if (auto error = std::current_exception()) {
        try {
            CrashReporter::Report(error, MainWindow::Instance());
        } catch (...) {
        }
    }
    std::abort();
}

// SIGTERM and SIGINT (logout, kill) close the window as the user would, so the settings are kept.
std::unique_ptr<QSocketNotifier> WatchQuitSignals() {
    const int signals = platform::WatchQuitSignals();
    // Without a descriptor the application still runs, only without this way of closing.
    if (signals < 0) return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(signals, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [] {
        // Taken first, because a Read notifier keeps firing for as long as its descriptor has
        // something to read.
        platform::TakeQuitSignal();
        if (MainWindow* window = MainWindow::Instance()) window->close();
        // Quits explicitly as well, since there may be no window whose closing would end the loop.
        QCoreApplication::quit();
    });
    return notifier;
}

// The restart callback calls this, and Main calls it again once the loop has ended, so both
// Dispose calls must tolerate repetition.
void FlushSaves() {
    try {
        product::Settings::Current().Dispose();
        common::History::Current().Dispose();
    } catch (const std::exception& e) {
        TESSALY_TRACE_ERROR(std::string("Cannot save at exit: ") + e.what());
    }
}

}  // namespace

// A code added here also needs an entry in AppLanguage::DisplayName, which otherwise returns the
// bare code.
const std::vector<std::string>& Program::Languages() {
    static const std::vector<std::string> languages{"en-US", "de", "fr", "es", "it", "nl", "pt-BR", "ja", "zh-Hans"};
    return languages;
}

void Program::Prepare() {
    product::StepSeams::InstallShared();
    SharedResources::Install();
    SharedResources::AddLibrary("Mesh3D.WinUI/Resources");
    // A host that was set earlier is kept.
    if (!Mesh3DAppHost::Current()) Mesh3DAppHost::SetCurrent(std::make_shared<StepAppHost>());

    AppLanguage::SetLanguages(Languages());
    // Must be set before Apply, which reads the override through it; with no getter, Apply would
    // fall back to the startup culture.
    AppLanguage::SetOverrideGetter([] { return product::Settings::Current().LanguageOverride(); });
    AppLanguage::SetOverrideSetter([](const std::optional<std::string>& name) {
        product::Settings::Current().SetLanguageOverride(name);
        product::Settings::Current().Serialize(false, 300);
    });
    AppLanguage::Apply();

    RecentFilesPage::SetOpenFile([](const std::string& path) {
        if (MainWindow* window = MainWindow::Instance()) window->OpenModelFile(path, true);
    });
    AppSysInfo::SetWindowProvider([]() -> const QWidget* { return MainWindow::Instance(); });
    ThemeExtensions::SetThemeProvider([] {
        auto host = Mesh3DAppHost::Current();
        return host ? host->AppTheme() : ThemeExtensions::SystemTheme();
    });
    AppSysInfo::SetSettingsProvider([]() -> const common::PropertiesObject* { return &product::Settings::Current(); });
}

int Program::Main(int argc, char** argv) {
    // Before anything else, so that a failure of the first steps is reported too.
    std::set_terminate(OnTerminate);
    try {
        Prepare();
    } catch (...) {
        CrashReporter::Report(std::current_exception(), nullptr);
        return 1;
    }

    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::error_code error;
    // The overload with an error code does not throw when the folder cannot be read. The text is
    // then empty, and FromProcess leaves relative paths as they are.
    const std::string cwd = std::filesystem::current_path(error).string();
    const ActivationArguments launch = Activation::FromProcess(arguments, cwd);

    try {
        SingleInstance instance(common::ProductInfo::Current()->SingleInstanceKey());
        // Decided before the application object and the window exist, so a redirected start ends
        // without showing anything.
        const SingleInstance::Outcome outcome = instance.TryRedirect(launch.ToWire());
        switch (outcome) {
            case SingleInstance::Outcome::Redirected:
                return 0;
            case SingleInstance::Outcome::Failed:
                // The running instance did not take the request: open it here instead.
                TESSALY_TRACE_WARNING("Opening in this process: the activation could not be redirected");
                break;
            case SingleInstance::Outcome::First:
                break;
        }
        instance.SetHandler([](const std::string& payload) { App::OnMainInstanceActivated(payload); });

        App app(argc, argv);
        const auto quitSignals = WatchQuitSignals();
        // Only the first instance listens. After a failed redirect this process just runs beside
        // the other one.
        if (outcome == SingleInstance::Outcome::First && !instance.Listen()) {
            TESSALY_TRACE_WARNING("Running without the single-instance socket");
        }
        const AppActivationMode mode = Activation::GetMode(&launch);
        const bool ignorePosition = mode.CommandLine && mode.CommandLine->HasArgument("drp");
        int code = 0;
        {
            // The inner scope destroys the window while the application object still exists, as Qt
            // requires of widgets, and before the final FlushSaves.
            MainWindow window(ignorePosition);
            AppLanguage::SetRestarter([&instance, &window] {
                // The open document and its view come back in the new process.
                QStringList arguments;
                // Read before the window closes, while its document and view are still there.
                for (const std::string& argument : window.RestartArguments())
                    arguments << QString::fromStdString(argument);
                window.close();  // stores the position and writes the settings at once
                FlushSaves();
                // Given up before the new process starts, which could otherwise redirect its
                // launch to this closing one.
                instance.Release();
                auto executable = platform::ExecutablePath();
                const bool started =
                    executable && QProcess::startDetached(QString::fromStdString(executable->string()), arguments);
                // Quits even when the start failed, because the window is already closed. The
                // false result lets AppLanguage::Restart trace the failure.
                QCoreApplication::quit();
                return started;
            });
            ExceptionGuard::Run("Start error", [&] { window.Activate(mode); });
            App::FlushPendingActivations();
            code = app.exec();
            // The callback holds references to the window and the instance, so it is dropped
            // before either is destroyed.
            AppLanguage::SetRestarter({});
        }
        FlushSaves();
        // Posted work still running would meet static objects being destroyed after main.
        platform::ThreadPool::Instance().WaitIdle(std::chrono::seconds(2));
        return code;
    } catch (...) {
        TESSALY_TRACE_ERROR("Main unhandled exception: " + common::ErrorUtilities::FullText(std::current_exception()));
        FlushSaves();
        return 1;
    }
}

}  // namespace tessaly::app
