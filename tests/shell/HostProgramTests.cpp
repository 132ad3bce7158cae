// The file-manager host programs as a file manager runs them: one process per file.
#include "platform/ChildProcess.h"
#include "tests/shell/PngFile.h"
#include "tests/shell/ShellTestFolders.h"
#include "tests/shell/StubApplication.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <unistd.h>

using tessaly::platform::ChildProcess;
using tessaly::testing::ReadPng;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class HostProgramTest : public ::testing::Test {
protected:
    // The program's exit code; its standard output (and with `errors` its standard error) goes to
    // `output` when given.
    static int Run(const fs::path& program, const std::vector<std::string>& arguments, std::string* output = nullptr,
                   bool errors = false) {
        auto child = ChildProcess::Start(program, arguments, output != nullptr, errors);
        if (output != nullptr) {
            while (auto line = child.ReadLine(120s)) *output += *line + "\n";
        }
        return child.Wait(120s).value_or(-1);
    }

    tessaly::testing::ShellTestFolders folders_;
    tessaly::testing::ScopedEnv lang_{"LANG", "C"};
    tessaly::testing::ScopedEnv all_{"LC_ALL", std::nullopt};
    const fs::path data_ = tessaly::testing::TestDataDir();
    const fs::path out_ = folders_.Root() / "thumbnail.png";
};

TEST_F(HostProgramTest, ThumbnailerWritesAnRgbaPngOfTheRequestedSize) {
    // All went well: nothing on standard error, though the drawing falls back to the software
    // renderer here and traces so.
    std::string said;
    ASSERT_EQ(Run(TESSALY_THUMBNAILER, {"-s", "256", (data_ / "cube.step").string(), out_.string()}, &said, true), 0);
    EXPECT_EQ(said, "");
    auto png = ReadPng(out_);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->Width, 256);
    EXPECT_EQ(png->Height, 256);
    EXPECT_EQ(png->At(0, 0)[3], 0);
    EXPECT_EQ(png->At(255, 255)[3], 0);
    EXPECT_EQ(png->At(128, 128)[3], 255);

    // A file:// URI with an escaped name, and a size past the largest.
    const auto spaced = folders_.Root() / "a cube.step";
    fs::copy_file(data_ / "cube.step", spaced);
    ASSERT_EQ(Run(TESSALY_THUMBNAILER,
                  {"-s", "5000", "file://" + folders_.Root().string() + "/a%20cube.step", out_.string()}),
              0);
    EXPECT_EQ(ReadPng(out_)->Width, 1024);
}

TEST_F(HostProgramTest, ThumbnailerFailsOnWhatItCannotShow) {
    const auto text = folders_.Root() / "notes.step";
    std::ofstream(text) << "Not a model, only named like one.\n";
    const auto damaged = folders_.Root() / "damaged.step";
    std::ofstream(damaged) << ReadText(data_ / "cube.step").substr(0, 900);
    struct Case {
        std::vector<std::string> arguments;
        int code;
    };
    const Case cases[] = {
        {{"-s", "0", (data_ / "cube.step").string(), out_.string()}, 1},
        {{"-s", "256", text.string(), out_.string()}, 1},
        {{"-s", "256", damaged.string(), out_.string()}, 1},
        {{"-s", "256", (folders_.Root() / "missing.step").string(), out_.string()}, 1},
        {{"-s", "256", "smb://server/share/cube.step", out_.string()}, 1},
        {{"-s", "big", (data_ / "cube.step").string(), out_.string()}, 2},
        {{(data_ / "cube.step").string(), out_.string()}, 2},
    };
    for (const auto& c : cases) {
        std::string said;
        EXPECT_EQ(Run(TESSALY_THUMBNAILER, c.arguments, &said, true), c.code) << c.arguments[c.arguments.size() - 2];
        EXPECT_FALSE(fs::exists(out_));
        // One line in plain words: no names from the code, no error codes.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        for (const char* internal : {"::", "0x", "Tessaly.", "Exception", "Error:"})
            EXPECT_EQ(said.find(internal), std::string::npos) << said;
    }
}

TEST_F(HostProgramTest, PropertiesPrinterListsTheStore) {
    std::string output;
    ASSERT_EQ(Run(TESSALY_PROPS, {(data_ / "cube.step").string()}, &output), 0);
    EXPECT_EQ(output,
              "System.Title\tCube\n"
              "System.Subject\t12 triangles, 24 vertices\n"
              "System.Comment\tAP214\n"
              "System.Keywords\tSTEP; Vertex colors; AP214\n"
              "System.ApplicationName\tshell tests\n"
              "System.Image.Dimensions\t10 x 10 x 10 mm\n"
              "System.Document.PageCount\t1\n");
    EXPECT_EQ(Run(TESSALY_PROPS, {(folders_.Root() / "missing.step").string()}), 1);
}

// A zip of one entry whose headers declare `declared` bytes; the entry itself is never expanded.
std::string ZipDeclaring(const std::string& name, std::uint32_t declared) {
    std::string bytes;
    auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    const std::string data("\x03\x00", 2);  // an empty deflate stream
    auto header = [&](bool central) {
        put(central ? 0x02014b50 : 0x04034b50, 4);
        if (central) put(20, 2);                                             // made by
        for (std::uint32_t field : {20u, 0u, 8u, 0u, 0x21u}) put(field, 2);  // needed, flags, deflate, time, date
        put(0, 4);                                                           // CRC
        put(static_cast<std::uint32_t>(data.size()), 4);
        put(declared, 4);
        put(static_cast<std::uint32_t>(name.size()), 2);
        put(0, 2);  // extra field
        if (central) {
            for (int field = 0; field < 3; ++field) put(0, 2);  // comment, disk, internal attributes
            put(0, 4);                                          // external attributes
            put(0, 4);                                          // offset of the local header
        }
        bytes += name;
    };
    header(false);
    bytes += data;
    const auto directory = static_cast<std::uint32_t>(bytes.size());
    header(true);
    const auto directorySize = static_cast<std::uint32_t>(bytes.size()) - directory;
    put(0x06054b50, 4);
    for (std::uint32_t field : {0u, 0u, 1u, 1u}) put(field, 2);
    put(directorySize, 4);
    put(directory, 4);
    put(0, 2);
    return bytes;
}

TEST_F(HostProgramTest, FailuresSayWhatHappenedToWhichFile) {
    const auto missing = folders_.Root() / "missing.step";
    const auto text = folders_.Root() / "notes.step";
    std::ofstream(text) << "Not a model, only named like one.\n";
    const auto pipe = folders_.Root() / "pipe.step";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto zip = folders_.Root() / "parts.zip";
    std::ofstream(zip, std::ios::binary) << ZipDeclaring("model.step", 612u << 20);
    struct Case {
        fs::path file;
        std::string what;
    } cases[] = {
        {missing, "Cannot open '" + missing.string() + "': No such file or directory"},
        {text, "'notes.step' does not begin with ISO-10303-21, so it is not a STEP exchange structure"},
        {pipe, "'" + pipe.string() + "' is a named pipe, not a file that can be read"},
        {zip, "model.step in parts.zip is 612 MB, over the 512 MB limit"},
    };
    for (const auto& c : cases) {
        for (const auto& [program, name] : {std::pair{fs::path(TESSALY_THUMBNAILER), "tessaly-thumbnailer"},
                                            std::pair{fs::path(TESSALY_PROPS), "tessaly-props"}}) {
            std::vector<std::string> arguments{c.file.string()};
            if (program == TESSALY_THUMBNAILER) arguments = {"-s", "256", c.file.string(), out_.string()};
            std::string output;
            EXPECT_EQ(Run(program, arguments, &output, true), 1) << name << " " << c.file;
            // The program's own line, after whatever the handler traced.
            const std::string line = std::string(name) + ": " + c.file.string() + ": " + c.what + "\n";
            EXPECT_NE(output.find(line), std::string::npos) << output;
        }
    }
    EXPECT_FALSE(fs::exists(out_));
}

// The freedesktop route end to end: installed with the launcher into a temporary system root, the
// thumbnailer entry's command line, with its substitutions, finds the registered library.
TEST_F(HostProgramTest, ThumbnailThroughTheInstalledEntry) {
    const auto prefix = folders_.Root() / "prefix";
    fs::create_directories(prefix / "lib/tessaly");
    fs::create_directories(prefix / "bin");
    for (const auto& [source, target] :
         {std::pair{fs::path(TESSALY_SHELL_LAUNCHER), prefix / "lib/tessaly/tessaly-shell-launcher"},
          std::pair{fs::path(TESSALY_PREVIEW_LIBRARY), prefix / "lib/tessaly/TessalyPreview.so"},
          std::pair{fs::path(TESSALY_THUMBNAILER), prefix / "bin/tessaly-thumbnailer"}}) {
        fs::copy_file(source, target);
        fs::permissions(target, fs::perms(0755));
    }
    ASSERT_EQ(Run(prefix / "lib/tessaly/tessaly-shell-launcher", {"TessalyPreview.so", "InstallShell"}), 0);
    // The copy beside the program goes: only the registration can lead to the library now.
    fs::remove(prefix / "lib/tessaly/TessalyPreview.so");

    const auto entry = ReadText(folders_.System() / "usr/share/thumbnailers/tessaly.thumbnailer");
    const auto start = entry.find("\nExec=\"");
    ASSERT_NE(start, std::string::npos) << entry;
    // The program by its absolute path in quotes, then the arguments.
    const auto close = entry.find('"', start + 7);
    const fs::path program = entry.substr(start + 7, close - start - 7);
    EXPECT_EQ(program, prefix / "bin/tessaly-thumbnailer");
    std::istringstream exec(entry.substr(close + 1, entry.find('\n', close) - close - 1));
    std::vector<std::string> words;
    for (std::string word; exec >> word;) {
        if (word == "%s")
            word = "128";
        else if (word == "%i")
            word = "file://" + (data_ / "cube.step").string();
        else if (word == "%o")
            word = out_.string();
        words.push_back(word);
    }
    ASSERT_EQ(Run(program, words), 0);
    auto png = ReadPng(out_);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->Width, 128);
    EXPECT_EQ(png->At(64, 64)[3], 255);
}

// The installed tree, staged with `cmake --install --prefix` and moved to another prefix: the
// programs find the library beside them, the integration names the moved thumbnailer, and the
// preview starts the moved application.
TEST_F(HostProgramTest, AnInstalledTreeMovedToAnotherPrefixStillFindsItsParts) {
    const auto staged = folders_.Root() / "stage";
    ASSERT_EQ(Run(TESSALY_CMAKE, {"--install", TESSALY_BUILD_TREE_FOR_TESTS, "--prefix", staged.string()}), 0);
    const auto moved = folders_.Root() / "another prefix";
    fs::rename(staged, moved);
    std::vector<std::string> parts{"bin/tessaly-thumbnailer", "bin/tessaly-props", "bin/tessaly-export",
                                   "lib/tessaly/TessalyPreview.so", "lib/tessaly/tessaly-shell-launcher"};
#if defined(TESSALY_APPLICATION) && defined(TESSALY_PREVIEW_HOST)
    parts.insert(parts.end(), {"bin/tessaly", "bin/tessaly-preview"});
#endif
    for (const auto& part : parts) EXPECT_TRUE(fs::is_regular_file(moved / part)) << part;

    // The installed export writes a model on its own.
    const auto stl = folders_.Root() / "cube.stl";
    std::string exported;
    EXPECT_EQ(Run(moved / "bin/tessaly-export", {(data_ / "cube.step").string(), stl.string()}, &exported), 0);
    EXPECT_EQ(exported.rfind("{\"ok\":true,", 0), 0u) << exported;
    EXPECT_GT(fs::exists(stl) ? fs::file_size(stl) : 0, 0u);

    // The preview's command that opens the file in the application, chosen in the moved host under
    // a virtual X server, starts the moved application: in its place a stub records what it was
    // given. `untried` tells why this part cannot run here.
    const auto record = folders_.Root() / "arguments.txt";
    std::string untried;
#if defined(TESSALY_APPLICATION) && defined(TESSALY_PREVIEW_HOST)
    if (::access("/usr/bin/xvfb-run", X_OK) != 0)
        untried = "xvfb-run is not installed";
    else
        tessaly::testing::WriteStubApplication(moved / "bin/tessaly", record);
#else
    untried = "the application and the preview host are not built";
#endif
    auto expectOpened = [&](const char* how) {
        if (!untried.empty()) return;
        tessaly::testing::ScopedEnv leaks("ASAN_OPTIONS", "detect_leaks=0");  // Qt's caches
        fs::remove(record);
        EXPECT_EQ(Run("/usr/bin/xvfb-run",
                      {"-a", "-s", "-screen 0 800x600x24", (moved / "bin/tessaly-preview").string(), "--size",
                       "400x300", (data_ / "cube.step").string(), "--choose", "116", "--wait-file", record.string()}),
                  0)
            << how;
        EXPECT_EQ(fs::exists(record) ? ReadText(record) : "(not started)",
                  "--\n" + (data_ / "cube.step").string() + "\n")
            << how;
    };

    // Nothing registered: the library beside the program serves, and its tree's application.
    std::string output;
    EXPECT_EQ(Run(moved / "bin/tessaly-props", {(data_ / "cube.step").string()}, &output), 0);
    EXPECT_NE(output.find("System.Title\tCube\n"), std::string::npos) << output;
    expectOpened("found from the library beside the host");

    ASSERT_EQ(Run(moved / "lib/tessaly/tessaly-shell-launcher", {"TessalyPreview.so", "InstallShell"}), 0);
    const auto thumbnailer = moved / "bin/tessaly-thumbnailer";
    const auto entry = ReadText(folders_.System() / "usr/share/thumbnailers/tessaly.thumbnailer");
    EXPECT_NE(entry.find("\nTryExec=" + thumbnailer.string() + "\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nExec=\"" + thumbnailer.string() + "\" -s %s %i %o\n"), std::string::npos) << entry;
    ASSERT_EQ(Run(thumbnailer, {"-s", "128", (data_ / "cube.step").string(), out_.string()}), 0);
    auto png = ReadPng(out_);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->Width, 128);
    EXPECT_EQ(png->At(64, 64)[3], 255);
    // Registered, the host loads the library's copy in the shell folder, outside the tree: the
    // application is found from the host program.
    expectOpened("found from the host program");

    ASSERT_EQ(Run(moved / "lib/tessaly/tessaly-shell-launcher", {"TessalyPreview.so", "UninstallShell"}), 0);
    EXPECT_FALSE(fs::exists(folders_.System() / "usr/share/thumbnailers/tessaly.thumbnailer"));
    if (!untried.empty()) GTEST_SKIP() << "The preview host did not open the file: " << untried;
}

}  // namespace
