#include "AppTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>
#include <QThread>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "app/App.h"
#include "app/Program.h"
#include "app/Utilities/ExceptionGuard.h"
#include "scene/model/MeshGeometry.h"
#include "scene/model/MeshNode.h"
#include "common/Localization.h"
#include "common/StringTables.h"
#include "tests/TestSupport.h"
#include "tests/render/RendererTestSupport.h"
#include <gtest/gtest.h>

namespace tessaly::app::testing {

const std::filesystem::path& AppTestHome() {
    static const std::filesystem::path home = [] {
        std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("tessaly-app-tests-" + std::to_string(::getpid()));
        for (const char* sub : {"config", "runtime", "Desktop"}) std::filesystem::create_directories(folder / sub);
        ::chmod((folder / "runtime").c_str(), 0700);
        return folder;
    }();
    return home;
}

void EnsureApplication() {
    // main() below makes it; a test that runs without it is a setup fault.
    ASSERT_NE(QApplication::instance(), nullptr);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

void Pump(std::chrono::milliseconds time) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < time.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

void PointTo(QWidget* widget, QPoint point) {
    QTest::mouseMove(widget, point + QPoint(1, 1));
    QTest::mouseMove(widget, point);
}

void SavePicture(const QImage& image, const std::string& name) {
    const auto dir = tessaly::testing::TestOutputDir() / "app";
    std::filesystem::create_directories(dir);
    image.save(QString::fromStdString((dir / (name + ".png")).string()));
}

int CountNotBackground(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const QRgb ground = rgb.pixel(0, 0);
    int count = 0;
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            if (rgb.pixel(x, y) != ground) ++count;
    return count;
}

std::shared_ptr<scene::MeshScene> MakeCubes(int count) {
    auto s = std::make_shared<scene::MeshScene>();
    for (int i = 0; i < count; ++i)
        s->Add(scene::MeshNode("cube " + std::to_string(i + 1), render::testing::MakeCube({i * 3.0f, 0, 0}, 1), i + 1,
                               false));
    s->FormatName = "STEP";
    s->UpdateStatistics();
    return s;
}

}  // namespace tessaly::app::testing

namespace {

// The application object must outlive every widget and input device the tests make: it is made
// before the first test and destroyed after the last, unless another environment of the program
// already made one.
// The per-user folders (configuration, runtime, desktop) are moved into a temporary folder, and
// the program is prepared as the application's own start prepares it.
class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (QApplication::instance()) return;
        const auto& home = tessaly::app::testing::AppTestHome();
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
        setenv("XDG_DESKTOP_DIR", (home / "Desktop").c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessaly-test-bus", 1);
        setenv("LANG", "en_US.UTF-8", 1);
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        app_ = std::make_unique<tessaly::app::App>(argc_, argv_);
        tessaly::app::Program::Prepare();
        if (!tessaly::common::Localization::Provider())
            tessaly::common::Localization::SetProvider(tessaly::common::StringTables::MakeProvider());
        // Tests see handled errors through the guard's count, not through message boxes.
        tessaly::app::ExceptionGuard::SetUserNotice([](const std::string&, const std::string&) {});
    }
    void TearDown() override {
        app_.reset();
        std::error_code error;
        std::filesystem::remove_all(tessaly::app::testing::AppTestHome(), error);
    }

private:
    int argc_ = 1;
    char name_[24] = "tessaly_app_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<tessaly::app::App> app_;
};

[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace
