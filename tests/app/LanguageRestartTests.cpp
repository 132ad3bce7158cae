// Choosing another language and restarting, as a person does it: the real application on a
// virtual X display, driven through the X test extension.
#include <QComboBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>
#include <algorithm>
#include <csignal>
#include <filesystem>

#include "AppTestSupport.h"
#include "app/Controls/LanguageCard.h"
#include "app/MainWindow.h"
#include "app/Pages/SettingsPage.h"
#include "common/JsonContract.h"
#include "tests/TestSupport.h"

namespace tessaly::app {
namespace {

using namespace std::chrono_literals;

class LanguageRestartTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty()) {
            GTEST_SKIP() << "Xvfb and xdotool are needed";
        }
        std::filesystem::create_directories(home_.Path() / "config");
        std::filesystem::create_directories(home_.Path() / "runtime");
        std::filesystem::permissions(home_.Path() / "runtime", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        // The server picks a free display and tells its number on its output.
        xvfb_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        ASSERT_TRUE(xvfb_.waitForStarted(10000));
        ASSERT_TRUE(testing::WaitUntil([&] { return xvfb_.canReadLine(); }, 60s));
        display_ = ":" + QString::fromUtf8(xvfb_.readLine()).trimmed();
    }

    void TearDown() override {
        for (qint64 pid : pids_) ::kill(static_cast<pid_t>(pid), SIGKILL);
        if (app_.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(app_.processId()), SIGKILL);
            app_.waitForFinished(5000);
        }
        if (xvfb_.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(xvfb_.processId()), SIGTERM);
            xvfb_.waitForFinished(5000);
        }
    }

    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display_);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("HOME", QString::fromStdString(home_.Path().string()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString((home_.Path() / "config").string()));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString((home_.Path() / "runtime").string()));
        env.insert("XDG_DESKTOP_DIR", QString::fromStdString(home_.Path().string()));
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessaly-test-bus");
        env.insert("LANG", "en_US.UTF-8");
        env.insert("LC_ALL", "en_US.UTF-8");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        return env;
    }

    // Runs xdotool; its output, trimmed, or none when it failed.
    std::optional<QString> Xdotool(const QStringList& arguments) const {
        QProcess tool;
        tool.setProcessEnvironment(Environment());
        tool.start("xdotool", arguments);
        if (!tool.waitForFinished(15000) || tool.exitCode() != 0) return std::nullopt;
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }

    // The first visible window whose name matches, waited for.
    std::optional<QString> WaitForWindow(const QString& name, std::chrono::milliseconds timeout = 60s) const {
        std::optional<QString> found;
        testing::WaitUntil(
            [&] {
                auto ids = Xdotool({"search", "--onlyvisible", "--name", name});
                if (ids && !ids->isEmpty()) found = ids->split('\n').front();
                if (!found) QThread::msleep(200);
                return found.has_value();
            },
            timeout);
        return found;
    }

    tessaly::testing::TempDir home_;
    QProcess xvfb_;
    QProcess app_;
    QString display_;
    std::vector<qint64> pids_;
};

// Where the language box sits in a 900 x 800 main window that shows the settings page.
QPoint LanguageComboCentre() {
    MainWindow window(true);
    window.resize(900, 800);
    window.SelectPage(MainWindow::Page::Settings);
    window.show();
    testing::Pump(200ms);
    auto* page = static_cast<SettingsPage*>(window.PageWidget(MainWindow::Page::Settings));
    QComboBox* combo = page->Language()->Combo();
    const QPoint centre = combo->mapTo(&window, combo->rect().center());
    window.hide();
    return centre;
}

TEST_F(LanguageRestartTest, ChoosingGermanAndRestartingBringsTheWindowBackInGermanWithTheDocument) {
    const QPoint combo = LanguageComboCentre();
    app_.setProcessEnvironment(Environment());
    app_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A model is open; "/drp" places the window centred at 900 x 800, as the layout above, and
    // "/previewdefaults" shows the settings page.
    app_.start(TESSALY_APP_EXE, {TESSALY_SAMPLE_STEP, "/drp", "/previewdefaults"});
    ASSERT_TRUE(app_.waitForStarted(10000));
    auto window = WaitForWindow("^sample.step - Tessaly$");
    ASSERT_TRUE(window);
    QThread::msleep(800);
    auto geometry = Xdotool({"getwindowgeometry", "--shell", *window});
    ASSERT_TRUE(geometry);
    int x = 0, y = 0;
    for (const QString& line : geometry->split('\n')) {
        if (line.startsWith("X=")) x = line.mid(2).toInt();
        if (line.startsWith("Y=")) y = line.mid(2).toInt();
    }
    // Open the language box, pick Deutsch, and answer the restart question with its default.
    ASSERT_TRUE(Xdotool({"mousemove", "--sync", QString::number(x + combo.x()), QString::number(y + combo.y())}));
    ASSERT_TRUE(Xdotool({"click", "1"}));
    QThread::msleep(600);
    ASSERT_TRUE(Xdotool({"type", "--delay", "100", "Deutsch"}));
    ASSERT_TRUE(Xdotool({"key", "Return"}));
    auto question = WaitForWindow("Restart to change the language", 60s);
    ASSERT_TRUE(question) << "the restart question did not come";
    Xdotool({"windowfocus", "--sync", *question});
    ASSERT_TRUE(Xdotool({"key", "Return"}));

    // The first process ends; a new one opens its window, whose open dialog speaks German.
    ASSERT_TRUE(app_.waitForFinished(30000));
    EXPECT_EQ(app_.exitCode(), 0);
    // The window comes back with the document, handed over with its view.
    auto restarted = WaitForWindow("^sample.step - Tessaly$");
    ASSERT_TRUE(restarted) << "no window came back with the document";
    auto pid = Xdotool({"getwindowpid", *restarted});
    ASSERT_TRUE(pid);
    pids_.push_back(pid->toLongLong());
    std::string commandLine = tessaly::testing::ReadFile("/proc/" + pid->toStdString() + "/cmdline");
    std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
    EXPECT_NE(commandLine.find(TESSALY_SAMPLE_STEP), std::string::npos) << commandLine;
    EXPECT_NE(commandLine.find("/view:yaw="), std::string::npos) << commandLine;
    QThread::msleep(800);
    Xdotool({"windowfocus", "--sync", *restarted});
    ASSERT_TRUE(Xdotool({"key", "ctrl+o"}));
    // xdotool's patterns do not match beyond ASCII: find the dialog by its first word.
    auto dialog = WaitForWindow("^Modell ", 60s);
    ASSERT_TRUE(dialog) << "the restarted window is not in German";
    EXPECT_EQ(Xdotool({"getwindowname", *dialog}).value_or(QString()).toStdString(), "Modell öffnen");
    const auto settings = common::Json::parse(
        tessaly::testing::ReadFile(home_.Path() / "config" / "Tessaly" / "settings.json"), nullptr, false, true);
    EXPECT_EQ(settings.value("languageOverride", common::Json()), "de");
}

}  // namespace
}  // namespace tessaly::app
