// The application as a person starts it: separate processes on the off-screen platform.
#include <QElapsedTimer>
#include <QLocalServer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "AppTestSupport.h"
#include "app/Utilities/SingleInstance.h"
#include "common/PropertyValue.h"
#include "tests/TestSupport.h"

namespace tessaly::app {
namespace {

// A user of its own: configuration, runtime folder and desktop in a fresh folder.
class InstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(home_.Path() / "config");
        std::filesystem::create_directories(home_.Path() / "runtime");
        // Replacing the permissions removes the group and other bits that the usual umask leaves,
        // as a runtime folder has to belong to its owner alone.
        std::filesystem::permissions(home_.Path() / "runtime", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }
    void TearDown() override {
        for (auto& process : processes_) {
            // A failed assertion leaves a test early with its processes still running. They are
            // killed and waited for here, while their home folder still exists.
            if (process->state() != QProcess::NotRunning) {
                ::kill(static_cast<pid_t>(process->processId()), SIGKILL);
                process->waitForFinished(5000);
            }
        }
    }

    // Starts the application inside this test's folders. The fixture keeps ownership; because the
    // vector holds pointers, the returned reference stays valid when later starts make the vector
    // grow.
    QProcess& Start(const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", QString::fromStdString(home_.Path().string()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString((home_.Path() / "config").string()));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString((home_.Path() / "runtime").string()));
        env.insert("XDG_DESKTOP_DIR", QString::fromStdString(home_.Path().string()));
        // This address leads to no bus, so the process cannot reach the session bus of whoever
        // runs the tests.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessaly-test-bus");
        // Qt's own caches are not this program's leaks.
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(TESSALY_APP_EXE, arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        processes_.push_back(std::move(process));
        return *processes_.back();
    }

    std::filesystem::path Config(const char* name) const { return home_.Path() / "config" / "Tessaly" / name; }

    // Tells only that a socket file exists, not that a process is behind it: a killed instance
    // leaves its file, and this still returns true. Use Answers() to tell the two apart.
    bool Listening() const {
        for (const auto& entry : std::filesystem::directory_iterator(home_.Path() / "runtime")) {
            if (entry.path().extension() == ".instance") return true;
        }
        return false;
    }

    // A live instance accepts a connection on its socket; a dead one's socket refuses it.
    bool Answers() const {
        for (const auto& entry : std::filesystem::directory_iterator(home_.Path() / "runtime")) {
            if (entry.path().extension() != ".instance") continue;
            const std::string path = entry.path().string();
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // The copy below includes the closing zero, so a path as long as the array does not
            // fit: with the 108 bytes Linux gives, 107 characters are the most.
            if (path.size() >= sizeof address.sun_path) return false;
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return false;
            // Connecting succeeds as soon as a process listens, even before it accepts, so this
            // shows a live listener and not that it handles requests.
            const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            return connected;
        }
        return false;
    }

    // Gives null for a missing file and a discarded value for one that does not parse, without
    // throwing, so tests can poll while the application is still writing. Comments in the file are
    // allowed.
    static common::Json ReadJson(const std::filesystem::path& path) {
        std::error_code error;
        if (!std::filesystem::exists(path, error)) return nullptr;
        return common::Json::parse(tessaly::testing::ReadFile(path), nullptr, false, true);
    }

    // Holds only if the application turns SIGTERM into an ordinary exit: a process that the signal
    // itself ends reports CrashExit, and the result is false.
    bool Terminate(QProcess& process) {
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit;
    }

    // Declared before the processes, so it is destroyed after them.
    tessaly::testing::TempDir home_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

TEST_F(InstanceTest, SecondStartHandsItsFileToTheFirstAndEnds) {
    QProcess& first = Start({});
    // The second start must find a listening instance. Without this wait the two would race, and
    // either could become the first.
    ASSERT_TRUE(testing::WaitUntil([&] { return Listening(); }, std::chrono::milliseconds(30000)));
    const std::string model = std::filesystem::path(TESSALY_SAMPLE_STEP).string();
    QProcess& second = Start({QString::fromStdString(model)});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    // The first instance opened it: it is in the recent files.
    ASSERT_TRUE(testing::WaitUntil(
        [&] {
            // While the file is missing this is null, whose dump is the text "null", so the search
            // fails and the polling goes on.
            const auto history = ReadJson(Config("history.json"));
            return history.dump().find("sample.step") != std::string::npos;
        },
        std::chrono::milliseconds(20000)));
    // Closing writes the window's position at once; the next start reads it back.
    ASSERT_TRUE(Terminate(first));
    const auto settings = ReadJson(Config("settings.json"));
    ASSERT_TRUE(settings.is_object());
    ASSERT_TRUE(settings.contains("mainPosition"));
    EXPECT_GE(settings["mainPosition"]["dipsWidth"].get<int>(), 1);
}

// Neither start waits for the other's socket, so which one wins is open; the test finds out from
// the states and accepts both outcomes.
TEST_F(InstanceTest, SimultaneousStartsLeaveOneProcess) {
    QProcess& a = Start({});
    QProcess& b = Start({});
    // One of them hands over and ends; the other keeps running.
    ASSERT_TRUE(
        testing::WaitUntil([&] { return a.state() == QProcess::NotRunning || b.state() == QProcess::NotRunning; },
                           std::chrono::milliseconds(30000)));
    QProcess& ended = a.state() == QProcess::NotRunning ? a : b;
    // Comparing addresses picks the other process: if a ended, b is the one expected to run on.
    QProcess& running = &ended == &a ? b : a;
    EXPECT_EQ(ended.exitCode(), 0);
    QThread::msleep(300);
    EXPECT_EQ(running.state(), QProcess::Running);
    EXPECT_TRUE(Terminate(running));
}

TEST_F(InstanceTest, ASocketLeftByADeadInstanceIsTakenOver) {
    QProcess& dead = Start({});
    ASSERT_TRUE(testing::WaitUntil([&] { return Listening(); }, std::chrono::milliseconds(30000)));
    ::kill(static_cast<pid_t>(dead.processId()), SIGKILL);
    // SIGKILL leaves the process no chance to tidy up, so its socket file stays behind, as the
    // next check confirms.
    dead.waitForFinished(10000);
    EXPECT_TRUE(Listening());
    QProcess& next = Start({});
    // Listening() is already true because of the old file; only an accepted connection shows that
    // the new process has taken the socket over.
    ASSERT_TRUE(testing::WaitUntil([&] { return Answers(); }, std::chrono::milliseconds(30000)));
    EXPECT_EQ(next.state(), QProcess::Running);
    // A third start that ends with 0 shows that the new owner also takes activations, beyond
    // merely holding the socket.
    QProcess& later = Start({});
    ASSERT_TRUE(later.waitForFinished(20000));
    EXPECT_EQ(later.exitCode(), 0);
    EXPECT_TRUE(Terminate(next));
}

TEST_F(InstanceTest, PreviewDefaultsAreSaved) {
    QProcess& first = Start({"/previewdefaults", "/previewwireframe:True"});
    // The file is polled while the process still runs, so the setting has to be saved without
    // waiting for the exit.
    ASSERT_TRUE(testing::WaitUntil(
        [&] {
            const auto settings = ReadJson(Config("settings.json"));
            return settings.is_object() && settings.contains("explorerWireframe") &&
                   settings["explorerWireframe"] == true;
        },
        std::chrono::milliseconds(30000)));
    EXPECT_TRUE(Terminate(first));
}

}  // namespace
}  // namespace tessaly::app

namespace tessaly::app {
namespace {

TEST_F(InstanceTest, AFileOpenedJustBeforeClosingStaysInTheRecentFiles) {
    const std::string model = std::filesystem::path(TESSALY_SAMPLE_STEP).string();
    QProcess& first = Start({QString::fromStdString(model)});
    ASSERT_TRUE(testing::WaitUntil([&] { return Listening(); }, std::chrono::milliseconds(30000)));
    // Closed well within the history's 300 ms debounce: the save is flushed at exit.
    ASSERT_TRUE(Terminate(first));
    // Read once, without polling: the process has ended, so whatever it did not write by then is
    // lost.
    EXPECT_NE(ReadJson(Config("history.json")).dump().find("sample.step"), std::string::npos);
}

TEST_F(InstanceTest, AnInstanceThatDoesNotAnswerIsNotWaitedForForever) {
    // Something listens on the instance's socket but never takes the activation.
    QLocalServer silent;
    // The name has to be the one the application itself uses. With another, the process would
    // simply become the first instance and the test would pass without meeting the silent
    // listener.
    const QString path = QString::fromStdString((home_.Path() / "runtime" / "BrennixLabs.Tessaly.instance").string());
    ASSERT_TRUE(silent.listen(path));
    const std::string model = std::filesystem::path(TESSALY_SAMPLE_STEP).string();
    QProcess& second = Start({QString::fromStdString(model)});
    // The request is not lost: this process opens the file itself.
    ASSERT_TRUE(testing::WaitUntil(
        [&] { return ReadJson(Config("history.json")).dump().find("sample.step") != std::string::npos; },
        std::chrono::milliseconds(40000)));
    EXPECT_EQ(second.state(), QProcess::Running);
    EXPECT_TRUE(Terminate(second));
}

}  // namespace
}  // namespace tessaly::app
