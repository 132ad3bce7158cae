// The arguments a preview sends to the application, and how the application is started.
#include "common/CommandLine.h"
#include "common/PreviewDefaultsArguments.h"
#include "platform/Exceptions.h"
#include "product/Settings.h"
#include "shell/Hosting/ApplicationLauncher.h"
#include "shell/Hosting/ComHosting.h"
#include "shell/Hosting/ShellHostInfo.h"
#include "tests/common/TraceCapture.h"
#include "tests/shell/ShellTestFolders.h"
#include "tests/shell/StubApplication.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

using tessaly::common::PreviewDefaultsArguments;
using tessaly::shell::ApplicationLauncher;
using tessaly::shell::ShellHostInfo;
namespace fs = std::filesystem;
namespace hresults = tessaly::hresults;
using namespace std::chrono_literals;

namespace {

// What the preview writes, the application's reader takes back as the same settings.
TEST(PreviewDefaultsArguments, TheApplicationReadsWhatThePreviewWrites) {
    PreviewDefaultsArguments arguments;
    arguments.Add("previewannotations", true);
    arguments.Add("previewgroundshadow", false);
    arguments.Add("previewmatte", true);
    // One token carries two settings: the reader switches transparency on and takes 0.62 as its
    // amount, as checked below.
    arguments.Add("previewtransparency", 0.62f);
    arguments.Add("previeworientationcube", false);
    arguments.Add("previewpartcolors", "Surfaces");
    arguments.Add("previewhoverhighlight", false);
    // The tokens go through the application's own switch list, so a name that only one side knows
    // makes this test fail.
    auto line = tessaly::common::CommandLine::FromArguments(arguments.Tokens(),
                                                            tessaly::common::CommandLine::ApplicationSwitches());
    tessaly::product::Settings settings;
    // Set beforehand so that a missing token can be told from one that sets false: it has to stay
    // true.
    settings.SetExplorerWireframe(true);
    ASSERT_TRUE(settings.ApplyPreviewDefaultsArguments(&line));
    EXPECT_TRUE(settings.ExplorerWireframe()) << "no wireframe token (points mode) keeps the setting";
    EXPECT_TRUE(settings.ExplorerAnnotations());
    EXPECT_FALSE(settings.ExplorerGroundShadow());
    EXPECT_TRUE(settings.ExplorerMatteSurfaces());
    EXPECT_TRUE(settings.ExplorerTransparent());
    EXPECT_FLOAT_EQ(static_cast<float>(settings.Transparency()), 0.62f);
    EXPECT_FALSE(settings.OrientationCube());
    // The name "Surfaces" has to arrive as the enum value 1.
    EXPECT_EQ(static_cast<int>(settings.ExplorerPartColors()), 1);
    EXPECT_FALSE(settings.HoverHighlight());
}

// The launcher looks for the application relative to the path of the preview library. The fixture
// therefore points that path into a temporary tree, where a test may or may not place a stub
// application that writes down its arguments.
class ApplicationLauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        tessaly::shell::ComHosting::Initialize();
        savedModule_ = ShellHostInfo::ModulePath();
        // The library of an installed tree in the test's folder.
        ShellHostInfo::SetModulePath((Tree() / "lib/tessaly/TessalyPreview.so").string());
    }
    // The module path is static state shared with other tests in the process, so the saved value
    // is put back.
    void TearDown() override { ShellHostInfo::SetModulePath(savedModule_); }

    fs::path Tree() const { return folders_.Root() / "tree"; }
    // That tree's application.
    fs::path Installed() const { return Tree() / "bin/tessaly"; }

    fs::path WriteStub() const { return tessaly::testing::WriteStubApplication(Installed(), record_); }
    // The arguments the stub received; none when it did not run within the time.
    std::optional<std::vector<std::string>> Recorded(std::chrono::milliseconds wait = 60s) const {
        auto until = std::chrono::steady_clock::now() + wait;
        while (!fs::exists(record_) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
        // The loop ends either because the file is there or because time ran out, so the file is
        // checked once more.
        if (!fs::exists(record_)) return std::nullopt;
        std::vector<std::string> lines;
        std::string text = tessaly::testing::ReadFile(record_), line;
        // Splits at line ends only, so blanks, tabs and quotes stay part of an argument. Text
        // after the last line end is not kept.
        for (char c : text) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return lines;
    }

    tessaly::testing::ShellTestFolders folders_;
    // Must stay below folders_: members are initialized in the order of their declaration, and
    // this one uses the folder.
    fs::path record_ = folders_.Root() / "arguments.txt";
    std::optional<std::string> savedModule_;
};

// The application of the library's tree, then that of the host program's tree; the build tree
// keeps its application in app/.
TEST_F(ApplicationLauncherTest, OnlyTheApplicationsOfTheLibrarysAndTheProgramsTrees) {
    using Paths = std::vector<fs::path>;
    const auto root = folders_.Root();
    const auto library = root / "a/lib/tessaly/TessalyPreview.so";
    const auto program = root / "b/bin/tessaly-preview";
    // A library under var/lib that is not in the lib/tessaly folder of a tree, so it yields no
    // application of its own.
    const auto staged = root / "var/lib/Brennix Labs/TessalyShell/TessalyPreview.1.0.0.so";
    const fs::path buildTree = TESSALY_BUILD_TREE_FOR_TESTS;
    struct Case {
        std::optional<fs::path> library, program;
        Paths candidates;
    };
    // From a/lib/tessaly/TessalyPreview.so the tree is a and the candidate a/bin/tessaly; from
    // b/bin/tessaly-preview it is b/bin/tessaly. The library's candidate comes first, and when
    // both lie in the same tree it is listed once. A path in neither layout, or no path, adds
    // nothing.
    const Case cases[] = {
        {library, program, {root / "a/bin/tessaly", root / "b/bin/tessaly"}},
        {library, root / "a/bin/tessaly-preview", {root / "a/bin/tessaly"}},
        {staged, program, {root / "b/bin/tessaly"}},
        {TESSALY_PREVIEW_LIBRARY, program, {buildTree / "app/tessaly", root / "b/bin/tessaly"}},
        {staged, buildTree / "bin/tessaly-preview", {buildTree / "app/tessaly"}},
        {root / "lib/TessalyPreview.so", root / "tools/tessaly-preview", {}},
        {std::nullopt, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ApplicationLauncher::Candidates(c.library, c.program), c.candidates)
            << c.library.value_or("-") << " " << c.program.value_or("-");
    }
    // This process: the loaded library's tree; the test program lies in no bin folder.
    EXPECT_EQ(ApplicationLauncher::Candidates(), Paths{Installed()});

    // Nothing beside or above the library is ever started.
    for (const auto& beside : {Tree() / "lib/tessaly/tessaly", Tree() / "tessaly"}) {
        fs::create_directories(beside.parent_path());
        tessaly::testing::WriteFile(beside, "#!/bin/sh\n");
        // The files are made executable, so they can only be passed over because of where they
        // lie. The tree has no bin/tessaly, so no application may be found.
        fs::permissions(beside, fs::perms::owner_all);
    }
    EXPECT_FALSE(ApplicationLauncher::ApplicationPath());
}

TEST_F(ApplicationLauncherTest, ChecksTheExecutable) {
    auto stub = WriteStub();
    auto plain = folders_.Root() / "plain";
    tessaly::testing::WriteFile(plain, "#!/bin/sh\n");
    // A link is judged by the file it points to, so it must be accepted like the stub itself.
    auto link = folders_.Root() / "link";
    fs::create_symlink(stub, link);
    auto foreign = folders_.Root() / "foreign";
    fs::copy_file(stub, foreign);
    // Only root may give a file to another user, so the ownership checks are left out when the
    // tests run as an ordinary user.
    bool canChown = ::geteuid() == 0 && ::chown(foreign.c_str(), 12345, 12345) == 0;

    struct Case {
        fs::path path;
        bool trusted;
    };
    // The plain file is never given the right to execute, and the folder shows that being there is
    // not enough.
    for (const auto& c : {Case{stub, true}, Case{link, true}, Case{plain, false}, Case{folders_.Root(), false},
                          Case{folders_.Root() / "missing", false}}) {
        EXPECT_EQ(ApplicationLauncher::IsTrustedExecutable(c.path), c.trusted) << c.path;
    }
    if (canChown) {
        EXPECT_FALSE(ApplicationLauncher::IsTrustedExecutable(foreign)) << "owned by another user";
    }
    // The result is the resolved path, so the expected one is made canonical too; the temporary
    // folder may itself be reached through a link.
    EXPECT_EQ(ApplicationLauncher::ApplicationPath(), fs::canonical(stub));

    if (canChown) {
        // The stub is the only candidate in this tree. Once another user owns it no path is left,
        // and the refusal is traced exactly once.
        ASSERT_EQ(::chown(stub.c_str(), 12345, 12345), 0);
        tessaly::testing::TraceCapture traces;
        EXPECT_FALSE(ApplicationLauncher::ApplicationPath());
        EXPECT_EQ(traces.Count("Not starting the application"), 1);
    }
}

// Every argument reaches the application as it was given: quotes and blanks in a file name
// cannot add switches.
TEST_F(ApplicationLauncherTest, StartsWithAnArgumentVector) {
    WriteStub();
    // Contains quotes, blanks, a tab and something that looks like a switch. If the launcher built
    // one command line and had it split again, this would come apart into several arguments.
    const std::string crafted = "/tmp/a \"b\" /previewmatte:True\t.step";
    auto opened = ApplicationLauncher::OpenInApplication(crafted);
    ASSERT_EQ(opened.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(opened.get(), hresults::S_OK);
    // The launcher puts -- ahead of the file name, and the name follows as a single argument.
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"--", crafted}));

    // Recorded() returns as soon as the file exists, so the record of the first start has to go or
    // it would be read again.
    fs::remove(record_);
    // Atomic because the callback belongs to a background start and may run on another thread.
    std::atomic<int> called{0};
    auto started = ApplicationLauncher::ActivateApplicationInBackground({"/previewdefaults", "/previewmatte:True"},
                                                                        [&] { ++called; });
    ASSERT_EQ(started.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(started.get(), hresults::S_OK);
    // Once the future is ready the callback has already run, and only once.
    EXPECT_EQ(called.load(), 1);
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"/previewdefaults", "/previewmatte:True"}));
}

// No stub is written here, so the tree has no application. The future still becomes ready, with
// the error as its value, and the callback must not run because nothing was started.
TEST_F(ApplicationLauncherTest, NoApplicationIsNotFoundAndNoCallback) {
    std::atomic<int> called{0};
    auto started = ApplicationLauncher::ActivateApplicationInBackground({"/previewdefaults"}, [&] { ++called; });
    ASSERT_EQ(started.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(started.get(), hresults::E_FILENOTFOUND);
    EXPECT_EQ(called.load(), 0);
}

}  // namespace
