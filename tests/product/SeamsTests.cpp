// The product identity and the one-time installation of the seams.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "common/Diagnostics.h"
#include "common/History.h"
#include "common/Hosting/ShellIntegrationInstaller.h"
#include "common/PreviewOptions.h"
#include "common/ProductInfo.h"
#include "platform/DebugOutput.h"
#include "product/BrepFormats.h"
#include "product/Settings.h"
#include "product/StepProductInfo.h"
#include "product/StepSeams.h"
#include "scene/loading/Mesh3DLimits.h"
#include "scene/loading/Mesh3DShellHost.h"
#include "tests/TestSupport.h"

namespace tessaly::product {
namespace {

// The names other processes, installations and packages know the product by. Each is stated once;
// those built from others must agree with them.
TEST(StepProductInfo, Values) {
    testing::TempDir dir;
    testing::ScopedEnv config("XDG_CONFIG_HOME", dir.Path().string());
    StepProductInfo info;
    const std::string word = "Tessaly";
    const std::pair<std::string, std::string> names[] = {
        {info.ProductName(), "Tessaly Preview"},
        {info.ShortProductName(), "STEP"},
        {info.CompanyPrefix(), "BrennixLabs"},
        {info.ProductId(), word},
        {info.StoreAppUserModelId(), "BrennixLabs.TessalyPreview_k7q2w9r4t1m8z!App"},
        {info.PreviewRefreshEventName(), "Local\\Brennix." + word + ".PreviewRefresh"},
    };
    for (const auto& [value, expected] : names) EXPECT_EQ(value, expected);
    EXPECT_EQ(info.ToString(), info.ProductName());
    EXPECT_EQ(info.SingleInstanceKey(), info.CompanyPrefix() + "." + word);
    EXPECT_EQ(info.StorePackageFamilyName() + "!App", info.StoreAppUserModelId());
    // The package name is the family up to its last "_".
    const std::string family = info.StorePackageFamilyName();
    ASSERT_EQ(family.rfind(info.PackageName() + "_", 0), 0u) << info.PackageName();
    EXPECT_EQ(family.find('_', info.PackageName().size() + 1), std::string::npos) << info.PackageName();
    // The settings live in the product word's folder.
    EXPECT_EQ(info.ConfigurationDirectoryPath(), (dir.Path() / word).string());
    EXPECT_FALSE(info.IsAllowedToWriteFiles());  // the test program is not the application
}

TEST(StepSeams, TraceEventTextCarriesTheThreadNumber) {
    std::string text;
    int number = 0;
    std::thread([&] {
        number = platform::CurrentThreadNumber();
        text = StepSeams::TraceEventText("ProductInfo::GetPackageLocalFolderPath No local folder");
    }).join();
    EXPECT_EQ(text, "[" + std::to_string(number) + "]ProductInfo::GetPackageLocalFolderPath No local folder");
}

// One test in a process of its own, because the installation happens once per process.
TEST(StepSeams, InstallSharedRunsOnceAndEveryCallerSeesItDone) {
    if (!testing::InOwnProcess()) return;
    testing::TempDir dir;
    testing::ScopedEnv config("XDG_CONFIG_HOME", dir.Path().string());
    std::filesystem::create_directories(dir / "Tessaly");
    // Read while the seams install: its trace must reach the sink.
    testing::WriteFile(dir / "Tessaly" / "settings.json", R"({"maximumSceneDepth": 7, "theme": 5})");
    scene::ScopedMesh3DLimits keep(scene::Mesh3DLimits::Current());
    ASSERT_FALSE(common::ProductInfo::TryCurrent());

    // Trace lines reach standard error only on the developer's debug channel.
    testing::ScopedEnv debug("TESSALY_DEBUG_OUTPUT", "1");
    ::testing::internal::CaptureStderr();
    constexpr int callers = 8;
    std::latch start(callers);
    std::atomic<int> complete{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            StepSeams::InstallShared();
            bool done = common::ProductInfo::TryCurrent() && scene::Mesh3DShellHost::Current() &&
                        !common::PreviewOptions::IsDefault() && common::Diagnostics::Sink();
            if (done) ++complete;
        });
    }
    for (auto& thread : threads) thread.join();
    std::string traced = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(complete.load(), callers);

    auto first = common::ProductInfo::Current();
    StepSeams::InstallShared();
    EXPECT_EQ(common::ProductInfo::Current(), first);  // a second call changes nothing
    EXPECT_EQ(first->ProductName(), "Tessaly Preview");
    EXPECT_EQ(common::History::Options()->MaximumHistoryEntries(), 100);
    EXPECT_EQ(scene::Mesh3DLimits::MaximumSceneDepth(), 7);  // the saved limits were applied
    EXPECT_EQ(&scene::Mesh3DShellHost::Current()->Formats(), &BrepFormats::Registry());
    EXPECT_NO_THROW(common::ShellIntegrationInstaller::Current());
    // The host answers the wireframe colour from the settings: none while one colour is off.
    const auto host = scene::Mesh3DShellHost::Current();
    EXPECT_FALSE(host->WireframeColor({0, 0, 0, 1}));
    Settings::Current().SetWireframeOneColor(true);
    auto colour = host->WireframeColor({0, 0, 0, 0});
    ASSERT_TRUE(colour);
    EXPECT_NEAR(colour->X, 0x0B / 255.0f, 1e-6);  // dark blue on a transparent background
    Settings::Current().SetWireframeOneColor(false);
    // The settings were read before the limits were applied; the trace of the bad member was not lost.
    EXPECT_NE(traced.find("Cannot read the settings"), std::string::npos) << traced;
    EXPECT_EQ(traced.rfind("[", 0), 0u) << traced;
}

}  // namespace
}  // namespace tessaly::product
