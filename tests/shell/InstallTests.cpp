// The machine-wide install and uninstall end to end: the launcher loads the library from its
// folder and runs its entry point, as pkexec would, against a temporary system root.
#include "common/DiagnosticsLog.h"
#include "common/Hosting/ShellIntegrationInstaller.h"
#include "platform/ChildProcess.h"
#include "platform/KeyStore.h"
#include "shell/Hosting/ComHosting.h"
#include "shell/Hosting/DesktopEntries.h"
#include "tests/shell/ShellTestFolders.h"

#include <gtest/gtest.h>

#include <sstream>

using tessaly::common::ShellIntegrationInstaller;
using tessaly::platform::ChildProcess;
using tessaly::platform::RegistryHive;
using tessaly::platform::RegistryKey;
using tessaly::platform::RegistryValue;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Installs and uninstalls the shell integration in temporary folders, then checks the files, key
// store values and log events it leaves. The main fixture builds a product tree, runs the copied
// launcher in a child process with the name of an entry point, and reads the results back in the
// test process. Other cases start from the build tree, from an application entry that was there
// first, or from links planted in the shell folder. The probe fixture adds hosting set up inside
// the test process and follows the outcome through the diagnostics log.
constexpr const char* Other = "{11111111-2222-3333-4444-555555555555}";
// The default value of this key names the active handler. Installing moves an earlier one into a
// value named after our class id, and uninstalling moves it back: default = Other, then [our id] =
// Other, then default = Other again with the [our id] value gone.
constexpr const char* StepThumbnailEntry =
    "Software\\Classes\\SystemFileAssociations\\.step\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";

class InstallTest : public ::testing::Test {
protected:
    // An installed product's tree: the launcher and the library in lib/tessaly, the thumbnailer
    // and an application in bin/.
    void SetUp() override {
        fs::create_directories(prefix_);
        fs::create_directories(Bin());
        for (const auto& [source, target] :
             {std::pair{fs::path(TESSALY_SHELL_LAUNCHER), prefix_ / "tessaly-shell-launcher"},
              std::pair{fs::path(TESSALY_PREVIEW_LIBRARY), prefix_ / "TessalyPreview.so"},
              std::pair{fs::path(TESSALY_THUMBNAILER), Bin() / "tessaly-thumbnailer"}}) {
            fs::copy_file(source, target);
            fs::permissions(target, fs::perms(0755));
        }
        // A script without commands is enough: the tests look for its path in the desktop entry.
        tessaly::testing::WriteFile(Bin() / "tessaly", "#!/bin/sh\n");
        fs::permissions(Bin() / "tessaly", fs::perms(0755));
    }
    // Worked out from the path alone: prefix/lib/tessaly goes up two levels to prefix, then down
    // to prefix/bin.
    fs::path Bin() const { return prefix_.parent_path().parent_path() / "bin"; }

    int Run(const char* entryPoint) {
        auto code =
            ChildProcess::Start(prefix_ / "tessaly-shell-launcher", {"TessalyPreview.so", entryPoint}).Wait(120s);
        // A child that yields no exit code within the wait counts as -1, which cannot pass for the
        // 0 that the tests ask for.
        return code.value_or(-1);
    }
    fs::path Folder() const { return folders_.System() / "var/lib/Brennix Labs/TessalyShell"; }
    // A directory iterator promises no order, so the names are sorted before they are compared
    // with a list. A folder that does not exist gives an empty list, where the iterator would
    // throw.
    std::vector<std::string> FolderFiles() const {
        std::vector<std::string> names;
        if (fs::exists(Folder())) {
            for (const auto& entry : fs::directory_iterator(Folder()))
                names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    static RegistryKey Machine() { return RegistryKey::Root(RegistryHive::LocalMachine, true); }
    // Empty both when the key is missing and when only the value is, so a check for absence
    // accepts either.
    static std::optional<std::string> Value(const std::string& key, const std::string& name) {
        auto opened = Machine().OpenSubKey(key);
        return opened ? opened->GetString(name) : std::nullopt;
    }

    // Must stay above prefix_: members are initialized in the order of declaration, and prefix_ is
    // built from this one's root.
    tessaly::testing::ShellTestFolders folders_;
    fs::path prefix_ = folders_.Root() / "prefix/lib/tessaly";
};

TEST_F(InstallTest, InstallAndUninstallThroughTheLauncher) {
    // Another product's handler and an older version of ours were there before.
    Machine().CreateSubKey(StepThumbnailEntry).SetValue("", RegistryValue::String(Other));
    fs::create_directories(Folder());
    // Two leftovers with different demands: the file of another version has to go, and the one
    // that already bears the current name has to be replaced, so finding that name must not count
    // as being installed.
    tessaly::testing::WriteFile(Folder() / "TessalyPreview.0.9.0.so", "old library");
    tessaly::testing::WriteFile(Folder() / "TessalyPreview.1.0.0.so", "truncated");  // an interrupted install

    ASSERT_EQ(Run("InstallShell"), 0);
    auto copy = Folder() / "TessalyPreview.1.0.0.so";
    // Comparing the whole list also shows that the install leaves no temporary file behind.
    EXPECT_EQ(FolderFiles(), std::vector<std::string>{"TessalyPreview.1.0.0.so"});
    EXPECT_EQ(tessaly::testing::ReadFile(copy), tessaly::testing::ReadFile(TESSALY_PREVIEW_LIBRARY))
        << "a whole, fresh copy";

    // The registration has to point at the copy in the shell folder, not at the library in the
    // product tree that the launcher loaded.
    for (auto clsid : {ShellIntegrationInstaller::ThumbnailHandlerClsid, ShellIntegrationInstaller::PreviewHandlerClsid,
                       std::string_view("{f01feaca-7823-4037-ae8e-832e5cce7220}")}) {
        EXPECT_EQ(Value("Software\\Classes\\CLSID\\" + std::string(clsid) + "\\InprocServer32", ""), copy.string())
            << clsid;
    }
    EXPECT_EQ(
        Value("Software\\Classes\\CLSID\\" + std::string(ShellIntegrationInstaller::ThumbnailHandlerClsid), "Version"),
        "1.0.0");
    std::string uninstall =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\BrennixLabs.TessalyShellIntegration";
    EXPECT_EQ(Value(uninstall, "DisplayName"), "Tessaly Preview Shell Integration");
    EXPECT_EQ(Value(uninstall, "InstallLocation"), Folder().string());
    // The size is in whole kilobytes, rounded down but at least 1: 1,500,000 bytes give 1464, and
    // 900 bytes give 1 instead of 0.
    EXPECT_EQ(Machine().OpenSubKey(uninstall)->GetValue("EstimatedSize")->AsDWord(),
              std::max<std::uintmax_t>(fs::file_size(copy) / 1024, 1));
    // These lookups run in the test process while the launcher's process wrote the values, so they
    // also show that both see the same store.
    for (const char* extension : {".step", ".stp", ".p21", ".igs", ".iges"}) {
        EXPECT_TRUE(ShellIntegrationInstaller::FallsThrough(extension,
                                                            ShellIntegrationInstaller::ThumbnailProviderInterfaceId,
                                                            ShellIntegrationInstaller::ThumbnailHandlerClsid))
            << extension;
        EXPECT_TRUE(ShellIntegrationInstaller::FallsThrough(extension,
                                                            ShellIntegrationInstaller::PreviewHandlerInterfaceId,
                                                            ShellIntegrationInstaller::PreviewHandlerClsid))
            << extension;
    }
    EXPECT_EQ(Value(StepThumbnailEntry, std::string(ShellIntegrationInstaller::ThumbnailHandlerClsid)), Other)
        << "kept";

    // The desktop's entries name the installed programs by their absolute paths.
    auto mime = folders_.System() / "usr/share/mime";
    EXPECT_TRUE(fs::is_regular_file(mime / "packages/tessaly-step.xml"));
    auto thumbnailer = Bin() / "tessaly-thumbnailer";
    // The full text is compared, so the order of the keys and the final newline count too. The
    // path is quoted in Exec but stands bare in TryExec.
    EXPECT_EQ(tessaly::testing::ReadFile(folders_.System() / "usr/share/thumbnailers/tessaly.thumbnailer"),
              "[Thumbnailer Entry]\nTryExec=" + thumbnailer.string() + "\nExec=\"" + thumbnailer.string() +
                  "\" -s %s %i %o\nMimeType=model/step;model/iges;\n");
    // The package file is only the source; types is the list that the MIME database tools generate
    // from the packages. Finding our types in it shows that the database was rebuilt, not just
    // that a package was dropped in.
    ASSERT_TRUE(fs::is_regular_file(mime / "types"));
    EXPECT_NE(tessaly::testing::ReadFile(mime / "types").find("model/step"), std::string::npos);
    EXPECT_NE(tessaly::testing::ReadFile(mime / "types").find("model/iges"), std::string::npos);
    auto application = folders_.System() / "usr/share/applications/com.brennixlabs.Tessaly.desktop";
    auto entry = tessaly::testing::ReadFile(application);
    // The leading newline ties the match to the start of a line; without it, the tail of a TryExec
    // line could match as Exec.
    EXPECT_NE(entry.find("\nExec=\"" + (Bin() / "tessaly").string() + "\" %F\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nTryExec=" + (Bin() / "tessaly").string() + "\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nMimeType=model/step;model/iges;"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=com.brennixlabs.Tessaly\n"), std::string::npos)
        << "the icon theme holds it: " << entry;
    EXPECT_FALSE(fs::exists(Folder() / "tessaly-thumbnailer")) << "the installed thumbnailer serves";

    // The same version again rewrites the same values and keeps one copy.
    ASSERT_EQ(Run("InstallShell"), 0);
    EXPECT_EQ(FolderFiles(), std::vector<std::string>{"TessalyPreview.1.0.0.so"});
    // By the second run the active handler is our own. Saving that as the earlier one would
    // overwrite Other here, and the uninstall below could no longer bring it back.
    EXPECT_EQ(Value(StepThumbnailEntry, std::string(ShellIntegrationInstaller::ThumbnailHandlerClsid)), Other);

    ASSERT_EQ(Run("UninstallShell"), 0);
    EXPECT_FALSE(fs::exists(Folder()));
    EXPECT_FALSE(Machine().OpenSubKey("Software\\Classes\\CLSID\\" +
                                      std::string(ShellIntegrationInstaller::ThumbnailHandlerClsid)));
    EXPECT_FALSE(Machine().OpenSubKey(uninstall));
    EXPECT_EQ(Value(StepThumbnailEntry, ""), Other) << "the other product's handler is back";
    EXPECT_FALSE(Value(StepThumbnailEntry, std::string(ShellIntegrationInstaller::ThumbnailHandlerClsid)));
    // No handler stood under .stp before the install, so the whole ShellEx key has to go, whereas
    // the .step key stays for the other product.
    EXPECT_FALSE(Machine().OpenSubKey("Software\\Classes\\SystemFileAssociations\\.stp\\ShellEx"));
    EXPECT_FALSE(fs::exists(mime / "packages/tessaly-step.xml"));
    // The list has to be generated again after the package is removed, or it would go on naming
    // the type.
    EXPECT_EQ(tessaly::testing::ReadFile(mime / "types").find("model/step"), std::string::npos) << "refreshed";
    EXPECT_FALSE(fs::exists(folders_.System() / "usr/share/thumbnailers/tessaly.thumbnailer"));
    EXPECT_FALSE(fs::exists(application));
}

// An application entry that the integration did not write stays as it is.
TEST_F(InstallTest, AProductsOwnApplicationEntryIsLeftAlone) {
    // The same path that the integration uses for its own entry, so both steps meet this file: the
    // install could overwrite it and the uninstall could delete it. The text is therefore compared
    // after each.
    auto application = folders_.System() / "usr/share/applications/com.brennixlabs.Tessaly.desktop";
    fs::create_directories(application.parent_path());
    tessaly::testing::WriteFile(application, "[Desktop Entry]\nExec=tessaly %F\n");
    ASSERT_EQ(Run("InstallShell"), 0);
    EXPECT_EQ(tessaly::testing::ReadFile(application), "[Desktop Entry]\nExec=tessaly %F\n");
    ASSERT_EQ(Run("UninstallShell"), 0);
    EXPECT_EQ(tessaly::testing::ReadFile(application), "[Desktop Entry]\nExec=tessaly %F\n");
}

// Installed from the build tree: the thumbnailer is staged in the shell folder, and the
// application's entry names the build tree's application and its icon file, which no icon theme
// holds.
TEST(InstallFromTheBuildTree, TheEntriesNameTheBuildTreesFiles) {
    // Lives to the end of the test, so both launcher runs and the checks between them share one
    // system root. No product tree is copied here: the launcher runs from where it was built.
    tessaly::testing::ShellTestFolders folders;
    const fs::path tree = TESSALY_BUILD_TREE_FOR_TESTS;
    const auto launcher = fs::path(TESSALY_SHELL_LAUNCHER);
    // Wait returns an optional, and an empty one never equals 0, so a child that gives no exit
    // code fails the check as well.
    ASSERT_EQ(ChildProcess::Start(launcher, {"TessalyPreview.so", "InstallShell"}).Wait(300s), 0);
    const auto share = folders.System() / "usr/share";
    // With the product tree of InstallTest this file must be absent; here the entry has to name
    // it.
    const auto staged = folders.System() / "var/lib/Brennix Labs/TessalyShell/tessaly-thumbnailer";
    EXPECT_NE(tessaly::testing::ReadFile(share / "thumbnailers/tessaly.thumbnailer")
                  .find("\nTryExec=" + staged.string() + "\n"),
              std::string::npos);
#ifdef TESSALY_APPLICATION
    const auto entry = tessaly::testing::ReadFile(share / "applications/com.brennixlabs.Tessaly.desktop");
    EXPECT_NE(entry.find("\nTryExec=" + (tree / "app/tessaly").string() + "\n"), std::string::npos) << entry;
    const auto icon = tree / "share/icons/hicolor/256x256/apps/com.brennixlabs.Tessaly.png";
    EXPECT_NE(entry.find("\nIcon=" + icon.string() + "\n"), std::string::npos) << entry;
    // A PNG file begins with one non-text byte and then the letters PNG, so three characters from
    // position 1 tell a real image from an empty or wrong file.
    EXPECT_EQ(tessaly::testing::ReadFile(icon).substr(1, 3), "PNG");
#endif
    ASSERT_EQ(ChildProcess::Start(launcher, {"TessalyPreview.so", "UninstallShell"}).Wait(300s), 0);
    EXPECT_FALSE(fs::exists(share / "applications/com.brennixlabs.Tessaly.desktop"));
    EXPECT_FALSE(fs::exists(staged));
}

TEST(DesktopEntriesTest, ExecLinesQuoteTheProgram) {
    using tessaly::shell::DesktopEntries;
    // The expected lines show two layers of escaping. Inside the quotes, a double quote, backtick,
    // dollar sign or backslash gets a backslash in front; then each backslash is doubled, as in
    // any string of a desktop entry. So a"b becomes a\"b and then a\\"b, and a\b becomes a\\b and
    // then a\\\\b. A percent sign is doubled because a single one starts a field code such as %F.
    // A space needs nothing beyond the quotes.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/tessaly", R"("/usr/bin/tessaly" %F)"},
        {"/var/lib/Brennix Labs/x", R"("/var/lib/Brennix Labs/x" %F)"},
        {"/a\"b`c$d", R"("/a\\"b\\`c\\$d" %F)"},
        {"/a\\b", R"("/a\\\\b" %F)"},
        {"/100%/x", R"("/100%%/x" %F)"},
    };
    for (const auto& [program, line] : cases) EXPECT_EQ(DesktopEntries::ExecLine(program, "%F"), line) << program;
}

TEST_F(InstallTest, UninstallDoesNotFollowLinks) {
    tessaly::testing::TempDir elsewhere;
    // The name has the form of a library version, the kind of file the install clears from its
    // folder, so a cleanup that went through a link would delete it.
    tessaly::testing::WriteFile(elsewhere / "TessalyPreview.2.0.0.so", "someone else's file");
    ASSERT_EQ(Run("InstallShell"), 0);
    fs::create_symlink(elsewhere / "TessalyPreview.2.0.0.so", Folder() / "TessalyPreview.2.0.0.so");
    fs::create_directory_symlink(elsewhere.Path(), Folder() / "linked");

    ASSERT_EQ(Run("UninstallShell"), 0);
    // The links themselves have to go with the folder, while their targets stay.
    EXPECT_FALSE(fs::exists(Folder()));
    EXPECT_TRUE(fs::is_regular_file(elsewhere / "TessalyPreview.2.0.0.so"));

    // The folder itself a link: nothing behind it is deleted.
    fs::create_directories(Folder().parent_path());
    // The path is free for the link because the first uninstall removed the folder. This second
    // uninstall finds nothing installed and still has to exit with 0.
    fs::create_directory_symlink(elsewhere.Path(), Folder());
    ASSERT_EQ(Run("UninstallShell"), 0);
    EXPECT_TRUE(fs::is_regular_file(elsewhere / "TessalyPreview.2.0.0.so"));
}

#ifdef TESSALY_PREVIEW_HOST
// The application's probe of the diagnostics log: our preview host creates the registered
// preview handler out of process, and the log tells whether it could.
class PreviewHostProbeTest : public InstallTest {
protected:
    class HostBesideTests final : public ShellIntegrationInstaller {
    public:
        // Sends the probe to the host program that was built with the tests; the rest of the
        // installer's behavior is inherited.
        fs::path PreviewHostProgram() const override { return TESSALY_PREVIEW_HOST; }
    };

    void SetUp() override {
        // The override hides the base version, so it is called explicitly to lay out the product
        // tree that Run needs.
        InstallTest::SetUp();
        tessaly::shell::ComHosting::Initialize();
        // Set after Initialize, so this installer is the current one when the probe runs.
        ShellIntegrationInstaller::SetCurrent(std::make_shared<HostBesideTests>());
        log_ = tessaly::common::Diagnostics::Log();
        ASSERT_TRUE(log_);
        // The process's one log: emptied of earlier tests' events, and its level put back after.
        level_ = log_->Level();
        log_->Clear();
        log_->Enable(tessaly::common::DiagnosticsLevel::Detailed);
    }
    void TearDown() override {
        // TearDown runs even when SetUp stopped at its assertion on the log, so the pointer can be
        // null here.
        if (log_) log_->Enable(level_);
    }
    // The probe's events in the log so far: code and values.
    std::vector<std::string> ProbeEvents() const {
        std::vector<std::string> events;
        std::istringstream lines(tessaly::testing::ReadFile(log_->LogFilePath()));
        for (std::string line; std::getline(lines, line);) {
            // The spaces on both sides keep a code from matching inside a longer word. The cut
            // starts after the first space, so a line ending in " C041 0x80040154 x" yields "C041
            // 0x80040154 x".
            for (const char* code : {" C040 ", " C041 "}) {
                if (auto at = line.find(code); at != std::string::npos) events.push_back(line.substr(at + 1));
            }
        }
        return events;
    }

    std::shared_ptr<tessaly::common::DiagnosticsLog> log_;
    tessaly::common::DiagnosticsLevel level_ = tessaly::common::DiagnosticsLevel::Off;
};

TEST_F(PreviewHostProbeTest, TheHostCreatesTheHandlerOnlyWhenTheIntegrationIsInstalled) {
    tessaly::common::Diagnostics::ProbePreviewHost();
    auto events = ProbeEvents();
    // The log is read from the start each time and is not cleared between probes, so the count
    // grows 1, 2, 3 and the newest event is the last. The size is asserted first because the next
    // line indexes the list.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("C041 0x80040154 ", 0), 0u) << events[0];

    ASSERT_EQ(Run("InstallShell"), 0);
    tessaly::common::Diagnostics::ProbePreviewHost();
    events = ProbeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].rfind("C040 ", 0), 0u) << events[1];
    // Five characters skip "C040 ", and stoi reads up to the first character that is not a digit:
    // "C040 37 x" gives 37. Text without a number there would throw and fail the test.
    EXPECT_GE(std::stoi(events[1].substr(5)), 0);

    // A registered library that is gone: the host's own failure.
    fs::remove(Folder() / "TessalyPreview.1.0.0.so");
    tessaly::common::Diagnostics::ProbePreviewHost();
    events = ProbeEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].rfind("C041 0x80070002 ", 0), 0u) << events[2];
}
#endif

}  // namespace
