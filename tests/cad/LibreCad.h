#pragma once
// LibreCAD showing a drawing on a virtual screen, for the tests that check what a CAD program
// makes of the files written: screenshots are taken one after another until one shows what the
// test waits for and is the same as the one before it, so nothing depends on how long LibreCAD
// takes to start and draw.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"
#include "tests/TestSupport.h"

namespace tessaly::testing::librecad {

struct Pixels {
    int Width = 0, Height = 0;
    std::vector<unsigned char> Rgb;
    std::array<int, 3> At(int x, int y) const {
        const auto* p = Rgb.data() + (static_cast<std::size_t>(y) * Width + x) * 3;
        return {p[0], p[1], p[2]};
    }
};

// A binary PPM (P6, 8 bits); empty when it is not one.
inline Pixels ReadPpm(const std::filesystem::path& path) {
    Pixels pixels;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> pixels.Width >> pixels.Height >> maxValue;
    in.get();
    if (!in || magic != "P6" || maxValue != 255 || pixels.Width <= 0 || pixels.Height <= 0) return {};
    pixels.Rgb.resize(static_cast<std::size_t>(pixels.Width) * pixels.Height * 3);
    in.read(reinterpret_cast<char*>(pixels.Rgb.data()), static_cast<std::streamsize>(pixels.Rgb.size()));
    if (!in) return {};
    return pixels;
}

// Where LibreCAD draws on its 1280 x 900 screen, left of its docks.
struct Area {
    int Left = 80, Top = 140, Right = 720, Bottom = 880;
};

inline bool Installed() {
    for (const char* program : {"librecad", "xvfb-run", "xdotool", "import", "convert", "flock", "timeout"})
        if (std::system((std::string("command -v ") + program + " > /dev/null 2>&1").c_str()) != 0) return false;
    return true;
}

struct Shot {
    Pixels Screen;       // the last screenshot looked at; empty when there was none
    bool Shown = false;  // whether it showed what the test waited for
};

// Opens the drawing in LibreCAD and waits (three minutes at most after the first screenshot)
// for a screenshot whose drawing area is the same as in the one before and that `shows` accepts.
// The screenshot is kept as <folder>/screen.ppm, beside LibreCAD's log <folder>/librecad.log.
inline Shot Screenshot(const std::filesystem::path& drawing, const std::filesystem::path& folder,
                       const std::function<bool(const Pixels&)>& shows) {
    namespace fs = std::filesystem;
    using Clock = std::chrono::steady_clock;
    fs::remove_all(folder);
    fs::create_directories(folder);
    auto script = platform::ChildProcess::Start(
        "/bin/sh",
        {std::string(TESSALY_SOURCE_DIR) + "/tests/cad/tools/librecad_shots.sh", drawing.string(), folder.string()});
    const Area area;
    auto areaBytes = [&](const Pixels& p) {
        std::string bytes;
        for (int y = area.Top; y < std::min(area.Bottom, p.Height); ++y) {
            const auto* row = p.Rgb.data() + (static_cast<std::size_t>(y) * p.Width + area.Left) * 3;
            bytes.append(reinterpret_cast<const char*>(row),
                         static_cast<std::size_t>(std::min(area.Right, p.Width) - area.Left) * 3);
        }
        return bytes;
    };
    Shot shot;
    std::string before;
    std::optional<Clock::time_point> end;
    for (int n = 0; !end || Clock::now() < *end;) {
        const fs::path path = folder / ("shot-" + std::to_string(n) + ".ppm");
        if (!fs::exists(path)) {
            // The script ends after its last screenshot, or when LibreCAD did not start.
            if (script.Wait(std::chrono::milliseconds(100)) && !fs::exists(path)) break;
            continue;
        }
        if (!end) end = Clock::now() + std::chrono::minutes(3);
        Pixels pixels = ReadPpm(path);
        fs::remove(path);
        ++n;
        if (pixels.Width < area.Right || pixels.Height < area.Bottom) continue;
        std::string now = areaBytes(pixels);
        const bool settled = now == before;
        before = std::move(now);
        shot.Screen = std::move(pixels);
        if (settled && shows(shot.Screen)) {
            shot.Shown = true;
            break;
        }
    }
    WriteFile(folder / "stop", "");
    if (!script.Wait(std::chrono::minutes(2))) script.Kill();
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".ppm") fs::remove(entry.path());
    if (shot.Screen.Width > 0) {
        std::ofstream out(folder / "screen.ppm", std::ios::binary);
        out << "P6\n" << shot.Screen.Width << " " << shot.Screen.Height << "\n255\n";
        out.write(reinterpret_cast<const char*>(shot.Screen.Rgb.data()),
                  static_cast<std::streamsize>(shot.Screen.Rgb.size()));
    }
    return shot;
}

}  // namespace tessaly::testing::librecad
