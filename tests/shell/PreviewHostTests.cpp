// The preview host program under a virtual X server: it loads the library, shows the model and
// the handler's context menu, and the menu's choices, a settings refresh and "save as preview
// defaults" reach the picture and the application.
#include "common/PreviewRefreshSignal.h"
#include "platform/ChildProcess.h"
#include "shell/Hosting/ComHosting.h"
#include "tests/shell/PngFile.h"
#include "tests/shell/ShellTestFolders.h"
#include "tests/shell/StubApplication.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace tessaly::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A picture the host program saved, with the two questions the tests ask of it: the colour at a
// point and how far it differs from another picture.
struct Shot {
    testing::Png Picture;
    std::array<std::uint8_t, 3> At(int x, int y) const {
        // Rows follow each other with four bytes per pixel: in a picture 400 wide, (2, 2) starts
        // at (2 * 400 + 2) * 4 = 3208. The coordinates are not checked, so they must lie inside
        // the picture.
        const auto* p = &Picture.Rgba[(static_cast<std::size_t>(y) * Picture.Width + x) * 4];
        return {p[0], p[1], p[2]};
    }
    // Pixels that differ from the other picture by more than 8/255 in some channel.
    int Differences(const Shot& other) const {
        int count = 0;
        // Stops at the end of the shorter picture, so pictures of different size are compared only
        // as far as both reach, and an empty one gives 0.
        for (std::size_t i = 0; i + 3 < Picture.Rgba.size() && i + 3 < other.Picture.Rgba.size(); i += 4) {
            // Three channels only: alpha does not count, which the background picture in the first
            // test relies on.
            for (int c = 0; c < 3; ++c) {
                if (std::abs(Picture.Rgba[i + c] - other.Picture.Rgba[i + c]) > 8) {
                    ++count;
                    // One channel is enough; leaving the loop here keeps a pixel from being
                    // counted up to three times.
                    break;
                }
            }
        }
        return count;
    }
};

// Each test runs the host as a child process. It steers it by the list of actions given at the
// start, by files both sides wait for and by the refresh signal, and judges it by its exit code
// and the files it writes.
class PreviewHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        xvfbRun_ = FindProgram("xvfb-run");
        // Skipping in SetUp also keeps the test body from running, so the tests can rely on
        // xvfbRun_.
        if (xvfbRun_.empty()) GTEST_SKIP() << "xvfb-run is not installed";
        ComHosting::Initialize();
        fs::create_directories(output_);
    }

    // Runs the host with the file and the actions under a virtual X server; the exit code.
    platform::ChildProcess Start(const fs::path& file, std::vector<std::string> actions,
                                 const fs::path& host = TESSALY_PREVIEW_HOST) {
        // -a lets xvfb-run pick a free display number, so runs side by side do not collide, and -s
        // passes the screen setup to the server as one argument. The host's own command line
        // follows, with the actions after the file.
        std::vector<std::string> arguments{"-a",     "-s",      "-screen 0 800x600x24", host.string(),
                                           "--size", "400x300", file.string()};
        arguments.insert(arguments.end(), actions.begin(), actions.end());
        // Returns while the host is still running; the test has to Wait before it reads what the
        // host writes.
        return platform::ChildProcess::Start(xvfbRun_, arguments);
    }
    Shot Read(const std::string& name) const {
        auto png = testing::ReadPng(output_ / name, false);
        EXPECT_TRUE(png) << name;
        // A missing picture is reported above and replaced by an empty one, for which Differences
        // is 0.
        return {png.value_or(testing::Png{})};
    }
    std::string Out(const std::string& name) const { return (output_ / name).string(); }
    static fs::path Data(const char* name) { return testing::TestDataDir() / name; }

    static fs::path FindProgram(const std::string& name) {
        const char* path = std::getenv("PATH");
        std::string folders = path ? path : "/usr/bin:/bin";
        // Takes the folders one by one: "/usr/bin:/bin" has 13 characters, the first pass covers 0
        // to 8, the second 9 to 13, and the start of 14 then ends the loop.
        for (std::size_t start = 0; start <= folders.size();) {
            auto end = folders.find(':', start);
            if (end == std::string::npos) end = folders.size();
            auto candidate = fs::path(folders.substr(start, end - start)) / name;
            // An empty entry in PATH would leave the bare name, which means the current folder; it
            // has no parent path and is passed over.
            if (!candidate.parent_path().empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
            start = end + 1;
        }
        return {};
    }

    fs::path xvfbRun_;
    testing::ShellTestFolders folders_;
    // Qt, fontconfig and the GL driver keep caches for the process's life.
    testing::ScopedEnv asan_{"ASAN_OPTIONS", "detect_leaks=0"};
    fs::path output_ = testing::TestOutputDir() / "shell";
};

TEST_F(PreviewHostTest, ShowsTheModelAndTheMenuChoicesChangeIt) {
    // The actions run in order, and each choice is undone before the next one: 103 and 106 are
    // toggled back, 300 ends the outline and 500 the explosion. Each picture thus differs from the
    // plain one by a single choice. The wait gives the showcase time to move.
    auto host = Start(Data("assembly.step"), {"--shot",   Out("preview-plain.png"),
                                              "--menu",   Out("preview-menu.txt"),
                                              "--choose", "103",
                                              "--shot",   Out("preview-wireframe.png"),
                                              "--choose", "103",
                                              "--choose", "301",
                                              "--shot",   Out("preview-outline.png"),
                                              "--choose", "300",
                                              "--choose", "504",
                                              "--shot",   Out("preview-explode.png"),
                                              "--choose", "500",
                                              "--choose", "106",
                                              "--shot",   Out("preview-quad.png"),
                                              "--choose", "106",
                                              "--choose", "114",
                                              "--wait",   "500",
                                              "--shot",   Out("preview-showcase.png")});
    // Checked before any picture is read, since the host writes them while it runs.
    ASSERT_EQ(host.Wait(90s), 0);

    auto plain = Read("preview-plain.png");
    ASSERT_EQ(plain.Picture.Width, 400);
    ASSERT_EQ(plain.Picture.Height, 300);
    // Becomes a picture in the single colour of the corner pixel, so the difference from it counts
    // the pixels that are not background. The alpha bytes stay 0, which Differences ignores.
    auto background = plain;
    std::fill(background.Picture.Rgba.begin(), background.Picture.Rgba.end(), 0);
    for (std::size_t i = 0; i < background.Picture.Rgba.size(); i += 4) {
        auto corner = plain.At(2, 2);
        std::copy(corner.begin(), corner.end(), background.Picture.Rgba.begin() + static_cast<std::ptrdiff_t>(i));
    }
    EXPECT_GT(plain.Differences(background), 1000) << "the model is shown";
    for (const char* name : {"preview-wireframe.png", "preview-outline.png", "preview-explode.png", "preview-quad.png",
                             "preview-showcase.png"}) {
        // 200 of the 120000 pixels: enough to rule out noise, few enough for thin lines to pass.
        EXPECT_GT(Read(name).Differences(plain), 200) << name << " looks like the plain preview";
    }

    // Every row with its checks and greying.
    auto menu = "\n" + testing::ReadFile(output_ / "preview-menu.txt");
    // The texts are beginnings of rows. Two leading blanks mark an entry of a submenu, and where
    // only the id is given the wording is left open.
    for (const char* row : {"100 Reset view",
                            "  400 The whole model [checked]",
                            "101 ",
                            "102 ",
                            "-",
                            "103 Wireframe",
                            "104 Points",
                            "  300 No outline [checked]",
                            "  302 Outline over the surfaces",
                            "  301 Outline only",
                            "  600 ",
                            "  500 Assembled [checked]",
                            "105 ",
                            "110 Orientation cube [checked]",
                            "111 ",
                            "112 ",
                            "106 Four views",
                            "108 Ground shadow [checked]",
                            "109 Matte surfaces",
                            "113 Pointer highlight [checked]",
                            "114 Showcase",
                            "  200 ",
                            "  206 ",
                            "117 Use these choices for all previews",
                            "115 Copy details for support",
                            "116 Open with Tessaly"}) {
        EXPECT_NE(menu.find(std::string("\n") + row), std::string::npos) << row << " in\n" << menu;
    }
    EXPECT_EQ(menu.find("107 "), std::string::npos) << "no annotations row without annotations";
}

TEST_F(PreviewHostTest, RefreshRedrawsAndSavedDefaultsStartTheApplication) {
    // The host and the library in a tree of the test's own, whose application is a stub that
    // records its arguments.
    const auto tree = folders_.Root() / "tree";
    // Copies, because the application is looked up relative to the library; from the build's own
    // place the host would not find the stub.
    for (const auto& [source, target] :
         {std::pair{fs::path(TESSALY_PREVIEW_HOST), tree / "bin/tessaly-preview"},
          std::pair{fs::path(TESSALY_PREVIEW_LIBRARY), tree / "lib/tessaly/TessalyPreview.so"}}) {
        fs::create_directories(target.parent_path());
        fs::copy_file(source, target);
    }
    auto record = folders_.Root() / "arguments.txt";
    testing::WriteStubApplication(tree / "bin/tessaly", record);
    auto ready = folders_.Root() / "ready";
    auto go = folders_.Root() / "go";

    // The shadow is switched off before the refresh and wireframe switched on after it, so the
    // recorded arguments tell a dropped choice from a kept one. The last wait keeps the host alive
    // until the stub has written its record.
    auto host = Start(Data("cube.step"),
                      {"--shot", Out("preview-before-refresh.png"), "--choose", "108", "--touch", ready.string(),
                       "--wait-file", go.string(), "--wait", "1500", "--shot", Out("preview-refreshed.png"), "--choose",
                       "103", "--choose", "117", "--wait-file", record.string()},
                      tree / "bin/tessaly-preview");
    auto until = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(ready) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    // Without this file the host has not reached its wait, and a signal sent now could come before
    // it is listening.
    ASSERT_TRUE(fs::exists(ready));

    // The application saves a new background and pulses the refresh event.
    auto settings = folders_.Config() / "Tessaly" / "settings.json";
    fs::create_directories(settings.parent_path());
    // The order matters: the settings must be complete before the signal, since the refresh reads
    // them, and the go file comes last so that the host's 1500 ms start after the signal.
    testing::WriteFile(settings, R"({ "BackgroundColor": "#FF2050C0", "ExplorerMatteSurfaces": true })");
    common::PreviewRefreshSignal::Signal();
    testing::WriteFile(go, "");
    ASSERT_EQ(host.Wait(90s), 0);

    auto before = Read("preview-before-refresh.png");
    auto after = Read("preview-refreshed.png");
    auto corner = after.At(2, 2);
    EXPECT_NE(before.At(2, 2), corner);
    // The colour in the settings is alpha, red, green, blue: FF, 20, 50, C0. The tolerance of 3
    // allows for small deviations in drawing.
    EXPECT_NEAR(corner[0], 0x20, 3);
    EXPECT_NEAR(corner[1], 0x50, 3);
    EXPECT_NEAR(corner[2], 0xC0, 3);

    // One argument per choice; the refresh dropped the local shadow choice, wireframe was chosen after.
    std::vector<std::string> expected{"/previewdefaults",
                                      "/previewwireframe:True",
                                      "/previewannotations:False",
                                      "/previewgroundshadow:True",
                                      "/previewmatte:True",
                                      "/previewtransparency:0",
                                      "/previeworientationcube:True",
                                      "/previewpartcolors:None",
                                      "/previewhoverhighlight:True"};
    std::string lines;
    for (const auto& token : expected) lines += token + "\n";
    // The whole record is compared, so an extra, missing or reordered argument fails too.
    EXPECT_EQ(testing::ReadFile(record), lines);
}

TEST_F(PreviewHostTest, AFileThatIsNoModelShowsTheHeadline) {
    auto host = Start(Data("notes.step"), {"--shot", Out("preview-not-a-model.png")});
    // A file without a model is no error for the host: it shows the text and ends normally.
    ASSERT_EQ(host.Wait(60s), 0);
    auto shot = Read("preview-not-a-model.png");
    auto corner = shot.At(2, 2);
    // Text in the middle band, nothing at the corners.
    int ink = 0;
    for (int y = 100; y < 200; ++y) {
        // Each pixel that is not exactly the corner's colour adds 1. The band has 100 rows of 360
        // pixels, 36000 in all, of which more than 100 must be text.
        for (int x = 20; x < 380; ++x) ink += shot.At(x, y) != corner;
    }
    EXPECT_GT(ink, 100);
    EXPECT_EQ(shot.At(397, 2), corner);
}

}  // namespace
}  // namespace tessaly::shell
