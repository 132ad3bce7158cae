#pragma once
// The Qt application object and small helpers of the application tests.
#include <QImage>
#include <QPoint>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "scene/model/MeshScene.h"

namespace tessaly::app::testing {

// The folder that stands for $HOME, $XDG_CONFIG_HOME, $XDG_RUNTIME_DIR and the desktop.
const std::filesystem::path& AppTestHome();
// Creates the process's QApplication once (off-screen when no platform is chosen).
void EnsureApplication();
// Processes events until the condition holds or the time is up; returns the condition.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(15));
// Processes events for a while.
void Pump(std::chrono::milliseconds time);
// Moves the pointer over the widget to the point. Qt drops a move to where the pointer already
// is (another test may have left it there), so it comes from a pixel beside the point.
void PointTo(QWidget* widget, QPoint point);
// Saves a picture as <test output>/app/<name>.png.
void SavePicture(const QImage& image, const std::string& name);
// Pixels that differ from the colour of the top-left pixel.
int CountNotBackground(const QImage& image);
// Cubes placed side by side, one part each.
std::shared_ptr<scene::MeshScene> MakeCubes(int count);

}  // namespace tessaly::app::testing
