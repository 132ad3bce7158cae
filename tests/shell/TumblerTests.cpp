// The integration as a real desktop uses it: installed into a temporary system root, it is found
// by Debian's thumbnail service (tumbler) on a private session bus, which makes the thumbnails
// through the thumbnailer entry and the MIME types of the installed MIME package.
#include "common/ProductInfo.h"
#include "platform/AsciiText.h"
#include "platform/ChildProcess.h"
#include "shell/Hosting/ComHosting.h"
#include "tests/shell/PngFile.h"
#include "tests/shell/ShellTestFolders.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using tessaly::platform::ChildProcess;
using namespace std::chrono_literals;

std::optional<fs::path> FindTumbler() {
    for (const fs::path candidate : {"/usr/lib/x86_64-linux-gnu/tumbler-1/tumblerd", "/usr/lib/tumbler-1/tumblerd"}) {
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/usr/lib", error)) {
        auto candidate = entry.path() / "tumbler-1/tumblerd";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// A file:// URI with every byte outside the unreserved set and "/" escaped.
std::string FileUri(const fs::path& path) {
    static const char* digits = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += digits[c >> 4];
            uri += digits[c & 15];
        }
    }
    return uri;
}

// The thumbnail's file name in the cache: the MD5 of the URI in hexadecimal.
std::string CacheName(const std::string& uri) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(uri.data(), uri.size(), digest, &length, EVP_md5(), nullptr);
    std::string name;
    char hex[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        name += hex;
    }
    return name + ".png";
}

// Runs a program to its end and returns its exit code and standard output.
std::pair<int, std::string> Output(const fs::path& program, const std::vector<std::string>& arguments) {
    auto child = ChildProcess::Start(program, arguments, true);
    std::string output;
    while (auto line = child.ReadLine(120s)) output += *line + "\n";
    return {child.Wait(120s).value_or(-1), output};
}

// Children that must not outlive the test, ended in reverse order.
struct Services {
    std::vector<ChildProcess> Children;
    ~Services() {
        for (auto it = Children.rbegin(); it != Children.rend(); ++it) it->Kill();
    }
};

TEST(TumblerTest, ThumbnailsOfEveryRegisteredTypeThroughTheThumbnailService) {
    const auto tumbler = FindTumbler();
    if (!tumbler) GTEST_SKIP() << "tumbler is not installed";
    for (const char* tool : {"/usr/bin/dbus-daemon", "/usr/bin/gdbus", "/usr/bin/gio"}) {
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
    }
    tessaly::testing::ShellTestFolders folders;
    tessaly::shell::ComHosting::Initialize();
    const auto launcher = fs::path(TESSALY_SHELL_LAUNCHER);

    // Installed from the build tree: the thumbnailer is staged beside the library copy.
    ASSERT_EQ(ChildProcess::Start(launcher, {"TessalyPreview.so", "InstallShell"}).Wait(300s), 0);
    const auto share = folders.System() / "usr/share";
    const auto shellFolder = folders.System() / "var/lib/Brennix Labs/TessalyShell";
    const auto entry = tessaly::testing::ReadFile(share / "thumbnailers/tessaly.thumbnailer");
    EXPECT_NE(entry.find("\nTryExec=" + (shellFolder / "tessaly-thumbnailer").string() + "\n"), std::string::npos)
        << entry;
    EXPECT_EQ(tessaly::testing::ReadFile(shellFolder / "tessaly-thumbnailer"),
              tessaly::testing::ReadFile(TESSALY_THUMBNAILER));

    // The desktop's view: the system's data folders with the temporary root's first.
    tessaly::testing::ScopedEnv dataDirs("XDG_DATA_DIRS", share.string() + ":/usr/share");
    tessaly::testing::ScopedEnv cache("XDG_CACHE_HOME", (folders.Root() / "cache").string());

    // One file of each extension registered for thumbnails, typed by the MIME database.
    const auto files = folders.Root() / "files";
    fs::create_directories(files);
    std::vector<std::string> uris, types;
    for (const auto& extension :
         tessaly::common::ProductInfo::Current()->ExtensionsFor(tessaly::common::FileTypeRoles::Thumbnail)) {
        bool iges = tessaly::platform::ascii::ToLower(extension).starts_with(".ig");
        auto file = files / ("model" + extension);
        fs::copy_file(tessaly::testing::TestDataDir() / (iges ? "solid.igs" : "cube.step"), file);
        auto [code, info] = Output("/usr/bin/gio", {"info", "-a", "standard::content-type", file.string()});
        ASSERT_EQ(code, 0) << info;
        const std::string expected = iges ? "model/iges" : "model/step";
        EXPECT_NE(info.find("standard::content-type: " + expected + "\n"), std::string::npos)
            << extension << ": " << info;
        uris.push_back(FileUri(file));
        types.push_back(expected);
    }
    ASSERT_GE(uris.size(), 2u);

    // A private session bus without service activation, and the thumbnail service on it.
    const auto config = folders.Root() / "bus.conf";
    tessaly::testing::WriteFile(config,
                                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig><type>session</type><listen>unix:path=" +
                                    (folders.Runtime() / "bus").string() +
                                    "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                    "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                    "<allow own=\"*\"/></policy></busconfig>\n");
    Services services;
    services.Children.push_back(ChildProcess::Start(
        "/usr/bin/dbus-daemon", {"--nofork", "--nopidfile", "--config-file=" + config.string(), "--print-address=1"},
        true));
    auto address = services.Children.back().ReadLine(120s);
    ASSERT_TRUE(address && !address->empty()) << "the bus did not start";
    tessaly::testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", *address);
    services.Children.push_back(ChildProcess::Start(*tumbler, {}));

    auto list = [](const std::vector<std::string>& items) {
        std::string text = "[";
        for (const auto& item : items) text += (text.size() > 1 ? ",'" : "'") + item + "'";
        return text + "]";
    };
    const std::vector<std::string> queue{"call",
                                         "--session",
                                         "--dest",
                                         "org.freedesktop.thumbnails.Thumbnailer1",
                                         "--object-path",
                                         "/org/freedesktop/thumbnails/Thumbnailer1",
                                         "--method",
                                         "org.freedesktop.thumbnails.Thumbnailer1.Queue",
                                         list(uris),
                                         list(types),
                                         "normal",
                                         "default",
                                         "0"};
    // The service takes the request once it is on the bus.
    auto deadline = std::chrono::steady_clock::now() + 300s;
    std::pair<int, std::string> queued;
    while ((queued = Output("/usr/bin/gdbus", queue)).first != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(queued.first, 0) << "the thumbnail service did not take the request";

    // Each thumbnail appears in the cache (or the service records a failure).
    const auto normal = folders.Root() / "cache/thumbnails/normal";
    const auto failed = folders.Root() / "cache/thumbnails/fail";
    std::vector<std::optional<tessaly::testing::Png>> thumbnails(uris.size());
    deadline = std::chrono::steady_clock::now() + 600s;
    for (;;) {
        bool done = true;
        for (std::size_t i = 0; i < uris.size(); ++i) {
            if (!thumbnails[i]) thumbnails[i] = tessaly::testing::ReadPng(normal / CacheName(uris[i]), false);
            done = done && thumbnails[i];
        }
        std::error_code error;
        bool anyFailed = fs::exists(failed, error) && !fs::is_empty(failed, error);
        if (done || anyFailed || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(100ms);
    }
    for (std::size_t i = 0; i < uris.size(); ++i) {
        SCOPED_TRACE(uris[i]);
        ASSERT_TRUE(thumbnails[i]) << "no thumbnail";
        const auto& png = *thumbnails[i];
        EXPECT_EQ(std::max(png.Width, png.Height), 128);
        // A picture of the model: a good part of it is covered, in more than one shade.
        int covered = 0, darkest = 255, lightest = 0;
        for (int y = 0; y < png.Height; ++y) {
            for (int x = 0; x < png.Width; ++x) {
                const auto* p = png.At(x, y);
                if (p[3] < 128) continue;
                ++covered;
                int light = (p[0] * 3 + p[1] * 6 + p[2]) / 10;
                darkest = std::min(darkest, light);
                lightest = std::max(lightest, light);
            }
        }
        EXPECT_GT(covered, png.Width * png.Height / 20);
        EXPECT_GT(lightest - darkest, 24);
    }

    // The uninstall takes every entry away again.
    ASSERT_EQ(ChildProcess::Start(launcher, {"TessalyPreview.so", "UninstallShell"}).Wait(300s), 0);
    EXPECT_FALSE(fs::exists(share / "thumbnailers/tessaly.thumbnailer"));
    EXPECT_FALSE(fs::exists(share / "mime/packages/tessaly-step.xml"));
    EXPECT_FALSE(fs::exists(share / "applications/com.brennixlabs.Tessaly.desktop"));
    EXPECT_FALSE(fs::exists(shellFolder));
}

}  // namespace
