#pragma once
// Showing a file in the desktop's file manager.
#include <functional>
#include <string>

namespace tessaly::app {

class FileManager {
public:
    using Shower = std::function<bool(const std::string& path)>;

    // Opens the file's folder with the file selected (org.freedesktop.FileManager1.ShowItems),
    // else the folder through xdg-open. False when neither could be started.
    static bool ShowItem(const std::string& path);
    // Replaces the file manager (tests); none: back to the desktop's.
    static void SetShower(Shower shower);
};

}  // namespace tessaly::app
