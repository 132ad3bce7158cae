/*
 * Installs, queries and removes the shell integration inside folders that belong to the test. The
 * fixture leads the system root, the configuration home and the install prefix into one temporary
 * folder, so registry keys and library copies land there. ShellInstaller takes the folder of
 * launcher and library from the current ShellIntegrationInstaller and starts the launcher through
 * an elevated runner, which tests replace by one that runs directly, only answers, fails or hangs.
 * Many failures show only as false plus a traced line, so a TraceCapture has to exist before the
 * call it watches.
 */
#include "common/Hosting/ModuleLocator.h"
#include "common/Hosting/ShellInstaller.h"
#include "common/Hosting/ShellIntegrationInstaller.h"
#include "common/ProductInfo.h"
#include "platform/ChildProcess.h"
#include "platform/ElevatedRunner.h"
#include "platform/Exceptions.h"
#include "platform/KeyStore.h"
#include "tests/TestSupport.h"
#include "tests/common/TestProduct.h"
#include "tests/common/TraceCapture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using tessaly::common::ProductInfo;
using tessaly::common::ShellInstaller;
using tessaly::common::ShellIntegrationInstaller;
using tessaly::platform::ChildProcess;
using tessaly::platform::RegistryHive;
using tessaly::platform::RegistryKey;
using tessaly::platform::RegistryValue;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Supplies just the folder and the version; registration checks and version comparison run in the
// base class code that is under test.
class TestIntegration : public ShellIntegrationInstaller {
public:
    explicit TestIntegration(fs::path folder, std::string version = "1.10.0")
        : folder_(std::move(folder)), version_(std::move(version)) {}
    fs::path InstallFolder() const override { return folder_; }
    std::string ProductVersion() const override { return version_; }

private:
    fs::path folder_;
    std::string version_;
};

// pkexec's answers without its prompt: the launcher is not run, the exit code is given.
class AnsweringRunner : public tessaly::platform::IElevatedRunner {
public:
    explicit AnsweringRunner(int exitCode) : exitCode_(exitCode) {}
    ChildProcess Start(const fs::path&, const std::vector<std::string>&) override {
        // A real child process that ends with the given code, so the caller waits for it and reads
        // its status as in any other run.
        return ChildProcess::Start("/bin/sh", {"-c", "exit " + std::to_string(exitCode_)});
    }
    // Asks the real pkexec rule, so the tests also cover which codes count as declined: 126 and
    // 127 do, 3 does not.
    bool IsDeclined(int exitCode) const override { return tessaly::platform::PkexecRunner().IsDeclined(exitCode); }

private:
    int exitCode_;
};

// Fails before there is a child process, as on a machine without pkexec. ENOENT is 2 on Linux,
// which is the "err 2" expected in the trace. As Start throws each time, it yields no exit code
// that IsDeclined could judge.
class UnstartableRunner : public tessaly::platform::IElevatedRunner {
public:
    ChildProcess Start(const fs::path&, const std::vector<std::string>&) override {
        throw tessaly::IoError::FromErrno("Cannot start 'pkexec'", ENOENT);
    }
    bool IsDeclined(int) const override { return false; }
};

// Machine-wide folders, the user's folders and the installed prefix of the test's own.
class ShellInstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto product = std::make_shared<tessaly::testing::TestProduct>();
        product->configHome = root_ / "config";
        ProductInfo::SetCurrent(product);
        // The prefix starts out empty. Tests that run the launcher call InstallPrefix first; those
        // that only read the registration do without it.
        fs::create_directories(prefix_);
        // This version ends up in the name of the installed copy, TessalyPreview.1.0.0.so.
        ShellIntegrationInstaller::SetCurrent(std::make_shared<TestIntegration>(prefix_, "1.0.0"));
        ShellInstaller::SetElevatedRunner(std::make_shared<tessaly::platform::DirectRunner>());
    }
    // The runner and the time limit belong to the process, not to the fixture. They are put back
    // here because this also runs after a failed assertion; otherwise a limit of 200 ms would stay
    // in force for the tests that follow.
    void TearDown() override {
        ShellInstaller::SetElevatedRunner(nullptr);
        ShellInstaller::SetRunTimeout(ShellInstaller::RunTimeout);
    }

    // The launcher and the library, installed as a package would install them.
    void InstallPrefix() {
        // Real copies are needed: the launcher refuses a library that is a link out of its folder.
        for (const fs::path& source : {fs::path(TESSALY_SHELL_LAUNCHER), fs::path(TESSALY_SHELL_FIXTURE)}) {
            fs::copy_file(source, prefix_ / source.filename(), fs::copy_options::overwrite_existing);
            // Set explicitly, because the copies could carry group write permission from the build
            // folder, and the launcher refuses a library that others may write.
            fs::permissions(prefix_ / source.filename(), fs::perms(0755));
        }
    }

    static RegistryKey Machine() { return RegistryKey::Root(RegistryHive::LocalMachine, true); }
    // Writes the unnamed value of InprocServer32, the place the registered library path is read
    // from. This fakes a registration without running the launcher or creating any file.
    static void Register(const std::string& clsid, const std::string& path) {
        Machine()
            .CreateSubKey("Software\\Classes\\CLSID\\" + clsid + "\\InprocServer32")
            .SetValue("", RegistryValue::String(path));
    }

    // The order of these members matters: the ones below are initialised from root_, so it must
    // come first. Destruction runs the other way round, so the folder outlives the variables that
    // name it.
    tessaly::testing::TempDir root_;
    fs::path prefix_ = root_ / "prefix/lib/tessaly";
    // Machine-wide paths are moved below this folder, so /var/lib becomes root_/system/var/lib.
    tessaly::testing::ScopedEnv system_{"TESSALY_SYSTEM_ROOT", (root_ / "system").string()};
    tessaly::testing::ScopedEnv config_{"XDG_CONFIG_HOME", (root_ / "config").string()};
};

std::string Text(const tessaly::common::FormatArg& value) {
    return tessaly::common::FormatValue(value);
}

}  // namespace

TEST_F(ShellInstallerTest, InstallAndUninstallRunEndToEndThroughTheLauncher) {
    InstallPrefix();
    EXPECT_FALSE(ShellInstaller::IsInstalled());
    tessaly::testing::TraceCapture trace;

    // get() waits for the launcher to finish. The remaining checks need the installed state, so a
    // failure ends the test here.
    ASSERT_TRUE(ShellInstaller::InstallAsync().get()) << ::testing::PrintToString(trace.Lines());
    EXPECT_TRUE(ShellInstaller::IsInstalled());
    auto copy = ShellIntegrationInstaller::PersistentDir() / "TessalyPreview.1.0.0.so";
    EXPECT_EQ(ShellIntegrationInstaller::PersistentDir(), root_ / "system/var/lib/Brennix Labs/TessalyShell");
    EXPECT_TRUE(fs::is_regular_file(copy)) << "the library keeps a copy of its own";
    // The registration has to name the copy and not the library in the prefix.
    EXPECT_EQ(ShellIntegrationInstaller::RegisteredDll(ShellIntegrationInstaller::PreviewHandlerClsid), copy.string());
    EXPECT_FALSE(ShellInstaller::IsUpdateAvailable());

    auto values = ShellIntegrationInstaller::DiagnosticsValues();
    std::vector<std::string> texts;
    for (const auto& value : values) texts.push_back(Text(value));
    // Five registration values and then the loaded copy: preview class registered, installed
    // version, registered file present, and two counts over the product's three thumbnail
    // extensions. The last is "other" because the running program is not the registered library.
    EXPECT_EQ(texts, (std::vector<std::string>{"True", "1.0.0", "True", "3/3", "3/3", "other"}));

    ASSERT_TRUE(ShellInstaller::UninstallAsync().get());
    EXPECT_FALSE(ShellInstaller::IsInstalled());
    EXPECT_FALSE(fs::exists(copy));
    // Runs that are declined, fail or take too long leave a line with this word, so a count of
    // zero means that neither run had such trouble.
    EXPECT_EQ(trace.Count("elevated"), 0);
}

TEST_F(ShellInstallerTest, LauncherLoadsOnlyALibraryOfItsOwnFolder) {
    InstallPrefix();
    auto launcher = prefix_ / fs::path(TESSALY_SHELL_LAUNCHER).filename();
    tessaly::testing::TempDir elsewhere;
    fs::copy_file(TESSALY_SHELL_FIXTURE, elsewhere / "TessalyPreview.so");
    fs::create_symlink(elsewhere / "TessalyPreview.so", prefix_ / "Linked.so");
    tessaly::testing::WriteFile(prefix_ / "Text.so", "not a library");
    // Starts the launcher without ShellInstaller in between, so its exit code can be seen.
    auto run = [&](std::vector<std::string> arguments) { return ChildProcess::Start(launcher, arguments).Wait(30s); };
    struct Case {
        std::string library;
        std::string entryPoint;
        int exitCode;
    };
    // The codes tell the stages apart: 3 for a library that is refused or not found in the folder,
    // 4 for a file that is there but cannot be loaded, 2 for an entry point that is not allowed.
    // The last two rows name a good library, so only the entry point can be the cause.
    const std::vector<Case> cases{
        {(elsewhere / "TessalyPreview.so").string(), "InstallShell", 3},  // a path, not a name
        {"../../../../" + fs::relative(elsewhere / "TessalyPreview.so", "/").string(), "InstallShell", 3},
        {"Linked.so", "InstallShell", 3},  // a link out of the folder
        {"Missing.so", "InstallShell", 3},
        {"Text.so", "InstallShell", 4},
        {"TessalyPreview.so", "DllRegisterServer", 2},  // not an entry point it may call
        {"TessalyPreview.so", "", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run({c.library, c.entryPoint}), c.exitCode) << c.library << " " << c.entryPoint;
    // The fixture library's InstallShell fills this folder, so its absence shows that no row got
    // as far as an install.
    EXPECT_FALSE(fs::exists(ShellIntegrationInstaller::PersistentDir())) << "nothing ran";

    // A library or folder that others may write is refused as well.
    fs::permissions(prefix_ / "TessalyPreview.so", fs::perms(0775));
    EXPECT_EQ(run({"TessalyPreview.so", "InstallShell"}), 3);
    // Put back before the next check, so that each refusal has a single cause.
    fs::permissions(prefix_ / "TessalyPreview.so", fs::perms(0755));
    fs::permissions(prefix_, fs::perms(0777));
    EXPECT_EQ(run({"TessalyPreview.so", "InstallShell"}), 3);
    fs::permissions(prefix_, fs::perms(0755));
    // Giving a file to another user takes root. The number only has to differ from the user who
    // runs the launcher.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((prefix_ / "TessalyPreview.so").c_str(), 65534, 65534), 0);
        EXPECT_EQ(run({"TessalyPreview.so", "InstallShell"}), 3) << "another user's library";
        ASSERT_EQ(::chown((prefix_ / "TessalyPreview.so").c_str(), 0, 0), 0);
    }
    // The same call succeeds once mode and owner are restored, so the refusals above came from
    // those and not from the library.
    EXPECT_EQ(run({"TessalyPreview.so", "InstallShell"}), 0);
    EXPECT_TRUE(ShellInstaller::IsInstalled());
}

TEST_F(ShellInstallerTest, DeclinedAndFailedRunsReportFalse) {
    InstallPrefix();
    // "ran" tells whether the launcher was run, which is not the same as whether it installed
    // anything.
    struct Case {
        std::shared_ptr<tessaly::platform::IElevatedRunner> runner;
        bool ran;
        std::string trace;
    };
    const std::vector<Case> cases{
        {std::make_shared<AnsweringRunner>(126), false, "elevated InstallShell not started (err 1223)"},
        {std::make_shared<AnsweringRunner>(127), false, "elevated InstallShell not started (err 1223)"},
        {std::make_shared<AnsweringRunner>(3), true, ""},  // the launcher refused: ran, not installed
        {std::make_shared<UnstartableRunner>(), false, "elevated InstallShell not started (err 2)"},
    };
    for (const auto& c : cases) {
        tessaly::testing::TraceCapture trace;
        ShellInstaller::SetElevatedRunner(c.runner);
        // Exit code 3 still gives true here, since a run took place. InstallAsync below looks at
        // the installed state and gives false in every row, as none of these runners starts the
        // real launcher.
        EXPECT_EQ(ShellInstaller::RunElevatedAsync("InstallShell").get(), c.ran) << c.trace;
        EXPECT_FALSE(ShellInstaller::InstallAsync().get());
        if (!c.trace.empty()) {
            // Two lines, one from RunElevatedAsync and one from the run inside InstallAsync.
            EXPECT_EQ(trace.Count(c.trace), 2) << ::testing::PrintToString(trace.Lines());
        }
        // The total is compared as well, so that no further line goes unnoticed; a run that ends
        // with the launcher's refusal leaves none.
        EXPECT_EQ(trace.Lines().size(), c.trace.empty() ? 0u : 2u) << ::testing::PrintToString(trace.Lines());
    }

    // The library is not installed where the launcher looks: nothing is started.
    tessaly::testing::TraceCapture trace;
    // This runner would really start the launcher, which is still in place, so the missing library
    // has to be noticed before that.
    ShellInstaller::SetElevatedRunner(std::make_shared<tessaly::platform::DirectRunner>());
    fs::remove(prefix_ / "TessalyPreview.so");
    EXPECT_FALSE(ShellInstaller::InstallAsync().get());
    EXPECT_EQ(trace.Count("elevated InstallShell failed: System.IO.FileNotFoundException: The shell library"), 1);
}

TEST_F(ShellInstallerTest, ARunStillGoingAfterTheLimitIsLeftRunning) {
    InstallPrefix();
    // A run that ends only once the test lets it (or its folder is gone): the answer must come before.
    class SlowRunner : public tessaly::platform::IElevatedRunner {
    public:
        explicit SlowRunner(fs::path hold) : hold_(std::move(hold)) {}
        ChildProcess Start(const fs::path&, const std::vector<std::string>&) override {
            // The path is handed over as $0 and not pasted into the script, so nothing in it needs
            // quoting for the shell.
            return ChildProcess::Start("/bin/sh", {"-c", "while [ -e \"$0\" ]; do sleep 0.05; done", hold_.string()});
        }
        bool IsDeclined(int) const override { return false; }

    private:
        fs::path hold_;
    };
    tessaly::testing::TraceCapture trace;
    const fs::path hold = root_ / "hold";
    // The file must exist before the run starts, or the loop would end at once and the limit would
    // not be reached.
    tessaly::testing::WriteFile(hold, "");
    ShellInstaller::SetElevatedRunner(std::make_shared<SlowRunner>(hold));
    ShellInstaller::SetRunTimeout(200ms);
    auto answer = ShellInstaller::RunElevatedAsync("UninstallShell");
    // The 60 s only keep the test from hanging if the limit does not work; the answer is due soon
    // after 200 ms.
    const bool answered = answer.wait_for(60s) == std::future_status::ready;
    // Removed before the assertion, so that the child ends even when the test fails.
    fs::remove(hold);
    ASSERT_TRUE(answered) << "it waits for the run to end";
    // The limit ends the waiting, not the run. The run did start, so the answer is true.
    EXPECT_TRUE(answer.get());
    EXPECT_EQ(trace.Count("elevated UninstallShell still runs after 200 ms"), 1);
}

TEST_F(ShellInstallerTest, RegistrationIsReadBackExactly) {
    auto persistent = ShellIntegrationInstaller::PersistentDir();
    const std::string thumb(ShellIntegrationInstaller::ThumbnailHandlerClsid);
    struct Case {
        std::string path;
        bool installed;
    };
    // Only a path to something below the persistent folder counts, compared by whole folder names:
    // "TessalyShellOld" shares the text but not the folder. The file itself need not exist, as the
    // first row shows, for nothing is installed in this test.
    const std::vector<Case> cases{
        {(persistent / "TessalyPreview.1.0.0.so").string(), true},
        {"/home/dev/build/TessalyPreview.so", false},            // a developer's registration elsewhere
        {persistent.string() + "Old/TessalyPreview.so", false},  // a sibling folder sharing the prefix
        {persistent.string(), false},
        {(persistent.parent_path() / "tessalyshell/TessalyPreview.so").string(), false},  // paths compare exactly
    };
    for (const auto& c : cases) {
        // Each call overwrites the same value, so no row sees the path of the one before.
        Register(thumb, c.path);
        EXPECT_EQ(ShellInstaller::IsInstalled(), c.installed) << c.path;
    }

    // Asked directly and not made current, so installed versions are compared with 1.10.0 and not
    // with the fixture's 1.0.0.
    auto integration = std::make_shared<TestIntegration>(prefix_, "1.10.0");
    auto version = Machine().CreateSubKey("Software\\Classes\\CLSID\\" + thumb);
    EXPECT_FALSE(integration->IsUpdateAvailable()) << "no version";
    // Versions compare part by part as numbers: 1.2.0 is older than 1.10.0 because 2 is less than
    // 10, although as text it would sort after it. A missing last part does not make 1.10 older,
    // and text that is no version offers no update.
    for (auto [installed, update] : std::vector<std::pair<std::string, bool>>{{"1.2.0", true},
                                                                              {"1.10.0", false},
                                                                              {"1.10", false},
                                                                              {"2.0.0", false},
                                                                              {"1.9.9.9", true},
                                                                              {"garbage", false},
                                                                              {"1..2", false}}) {
        version.SetValue("Version", RegistryValue::String(installed));
        EXPECT_EQ(integration->IsUpdateAvailable(), update) << installed;
    }
    // A value of another type is read as no version; the number is not converted to text.
    version.SetValue("Version", RegistryValue::DWord(1));
    EXPECT_EQ(integration->InstalledVersion(), std::nullopt) << "not a string";

    // The test product has three thumbnail extensions; two carry the entry, one in other letter case.
    auto associations = Machine().CreateSubKey("Software\\Classes\\SystemFileAssociations");
    associations.CreateSubKey(".step\\ShellEx\\" + std::string(ShellIntegrationInstaller::ThumbnailProviderInterfaceId))
        .SetValue("", RegistryValue::String(thumb));
    associations.CreateSubKey(".igs\\ShellEx\\" + std::string(ShellIntegrationInstaller::ThumbnailProviderInterfaceId))
        .SetValue("", RegistryValue::String("{A3F1C791-25AD-4CD9-828F-CF2DA4BC2595}"));
    associations.CreateSubKey(".stp\\ShellEx\\" + std::string(ShellIntegrationInstaller::ThumbnailProviderInterfaceId))
        .SetValue("", RegistryValue::String("{00000000-0000-0000-0000-000000000000}"));
    auto values = ShellIntegrationInstaller::RegistrationValues();
    ASSERT_EQ(values.size(), 5u);
    EXPECT_EQ(Text(values[0]), "False") << "the preview class is not registered";
    // Still without a version, as the number written above remains in the store.
    EXPECT_TRUE(values[1].IsNull());
    // The path checked is the one the last row of the table left registered.
    EXPECT_EQ(Text(values[2]), "False") << "the registered file does not exist";
    // .step and .igs count, because class ids compare without regard to letter case; .stp names
    // another class.
    EXPECT_EQ(Text(values[3]), "2/3");
    EXPECT_EQ(Text(values[4]), "0/3");
}

TEST_F(ShellInstallerTest, ADamagedStoreReadsAsNotInstalled) {
    auto hive = RegistryKey::HivePath(RegistryHive::LocalMachine);
    // Nothing has been written to the store yet, so its folder has to be made first.
    fs::create_directories(hive.parent_path());
    tessaly::testing::WriteFile(hive, "{ damaged");
    tessaly::testing::TraceCapture trace;
    EXPECT_FALSE(ShellInstaller::IsInstalled());
    EXPECT_FALSE(ShellInstaller::IsUpdateAvailable());
    EXPECT_EQ(trace.Count("Cannot read the shell integration state: System.IO.InvalidDataException"), 1);
    EXPECT_EQ(trace.Count("Cannot read the installed shell integration version: "), 1);
    // The two queries above catch the damage, trace it and answer false; this call lets the error
    // through, so its callers must handle it.
    EXPECT_THROW(ShellIntegrationInstaller::RegistrationValues(), tessaly::InvalidDataError);
}

TEST(ShellIntegrationInstaller, UnsetCurrentFailsAtOnce) {
    // Fixture tests set the current integration for the whole process, so the unset state can be
    // relied on only in a process of its own. Where this answers false, there is nothing to check.
    if (!tessaly::testing::InOwnProcess()) return;
    try {
        ShellIntegrationInstaller::Current();
        FAIL() << "a shell integration description is set";
    } catch (const tessaly::InvalidOperationError& e) {
        EXPECT_STREQ(e.what(), "ShellIntegrationInstaller.Current has not been set. Set it during startup.");
    }
    // The call itself throws, before there is a future to wait for.
    EXPECT_THROW(ShellInstaller::InstallAsync(), tessaly::InvalidOperationError);
    tessaly::testing::TraceCapture trace;
    // The status query meets the same unset state but turns it into false and a traced line.
    EXPECT_FALSE(ShellInstaller::IsInstalled());
    EXPECT_EQ(trace.Count("shell integration status failed: System.InvalidOperationException"), 1);
}

TEST_F(ShellInstallerTest, ModulesAreFoundByAddress) {
    tessaly::testing::TraceCapture trace;
    auto self = fs::canonical("/proc/self/exe").string();
    // ModuleAnchor is part of the test program, so its address leads back to the executable. Both
    // sides are resolved paths; /proc/self/exe by itself is only a link.
    EXPECT_EQ(tessaly::common::ModuleLocator::GetModuleFilePath(
                  reinterpret_cast<const void*>(&ShellIntegrationInstaller::ModuleAnchor)),
              self);
    // An address that belongs to no module gives an empty result and a traced line, not an
    // exception.
    EXPECT_EQ(tessaly::common::ModuleLocator::GetModuleFilePath(nullptr), std::nullopt);
    EXPECT_EQ(trace.Count("dladdr failed"), 1);

    EXPECT_EQ(ShellIntegrationInstaller::LoadedCopy(), "other");
    // With the program's own path registered, the loaded file and the registered one are the same,
    // and the answer changes from "other" to "staged".
    Register(std::string(ShellIntegrationInstaller::ThumbnailHandlerClsid), self);
    EXPECT_EQ(ShellIntegrationInstaller::LoadedCopy(), "staged");
}
