/*
 * Pins down what a product description derives from its base data: names, version text, package
 * family, configuration folder and the right to write files. Cases build a TestProduct from the
 * package source, version and executable path that matter to them and leave the rest at defaults.
 * FakePackages plays the package system and is filled before the product is built, because a
 * product may keep the result of a query. SinkLines collects traced lines, so a test can tell a
 * quiet fallback from a reported one.
 */
#include "common/ActivationMode.h"
#include "common/Diagnostics.h"
#include "common/ProductInfo.h"
#include "platform/Exceptions.h"

#include "tests/TestSupport.h"
#include "tests/common/SinkLines.h"
#include "tests/common/TestProduct.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

using namespace tessaly::common;
using tessaly::testing::FakePackages;
using tessaly::testing::SinkLines;
using tessaly::testing::TestProduct;
namespace platform = tessaly::platform;

TEST(ProductInfo, DerivedNamesAndVersion) {
    TestProduct product;
    EXPECT_EQ(product.ToString(), "Tessaly Preview");
    EXPECT_EQ(product.Version(), "1.4.2");
    EXPECT_EQ(product.Sign("Tessaly Preview"), "Tessaly Preview V1.4.2");
    EXPECT_EQ(product.CompanyPrefix(), "BrennixLabs");
    EXPECT_EQ(product.SingleInstanceKey(), "BrennixLabs.Tessaly");
    EXPECT_EQ(product.StorePackageFamilyName(), "BrennixLabs.TessalyPreview_k7q2w9r4t1m8z");
    EXPECT_EQ(product.PackageName(), "BrennixLabs.TessalyPreview");
    EXPECT_EQ(product.PackageFamilyName(), "BrennixLabs.TessalyPreview_k7q2w9r4t1m8z");
    EXPECT_EQ(product.PackageAppUserModelId(), "BrennixLabs.TessalyPreview_k7q2w9r4t1m8z!App");
    EXPECT_EQ(product.PreviewRefreshEventName(), "Local\\Brennix.Tessaly.PreviewRefresh");
    EXPECT_FALSE(product.DirectPackageFamilyName());

    // The part from the plus sign on is cut off, so "2.0.1+abc" signs as V2.0.1.
    EXPECT_EQ(TestProduct(nullptr, "2.0.1+abc").Sign("Export"), "Export V2.0.1");
    // Without a version the "V" goes as well, and Version gives an empty string.
    EXPECT_EQ(TestProduct(nullptr, std::nullopt).Sign("Export"), "Export");
    EXPECT_EQ(TestProduct(nullptr, std::nullopt).Version(), "");
}

TEST(ProductInfo, ExtensionsByRoleAndTypeTexts) {
    TestProduct product;
    using V = std::vector<std::string>;
    EXPECT_EQ(product.ExtensionsFor(FileTypeRoles::Thumbnail), (V{".step", ".stp", ".igs"}));
    EXPECT_EQ(product.ExtensionsFor(FileTypeRoles::WicEncode), V{});
    // None works as no filter: all four extensions come back, among them .zip, which has neither
    // of the two roles asked for above.
    EXPECT_EQ(product.ExtensionsFor(FileTypeRoles::None), (V{".step", ".stp", ".igs", ".zip"}));
    EXPECT_EQ(product.FileTypes()[0].ToString(), ".step OpenWithApp, Thumbnail, Preview, Properties");
    EXPECT_EQ(ToString(FileTypeRoles::None), "None");
    // A bit without a name is written as its number, so an unknown role still shows up in the
    // text.
    EXPECT_EQ(ToString(static_cast<FileTypeRoles>(64)), "64");
    EXPECT_EQ((ActivationMode{"/m/a.step", true, std::nullopt}.ToString()),
              "ParsingName: '/m/a.step', IsHeadless: True, BatchPath: ''");
}

// The executable's file name is compared as a whole, trimmed and without regard to letter case. "
// tessaly " passes, while "tessaly-thumbnailer" does not, although it begins the same. Without a
// known executable the answer is no.
TEST(ProductInfo, ExecutableNameDecidesWhoWrites) {
    struct Case {
        std::optional<std::filesystem::path> exe;
        bool allowed;
    } cases[] = {
        {std::filesystem::path("/usr/bin/tessaly"), true},
        {std::filesystem::path("/opt/x/TESSALY"), true},
        {std::filesystem::path("/opt/x/ tessaly "), true},
        {std::filesystem::path("/usr/bin/tessaly-thumbnailer"), false},
        {std::filesystem::path("/usr/bin/nautilus"), false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TestProduct(nullptr, "1", {}, c.exe).IsAllowedToWriteFiles(), c.allowed)
            << (c.exe ? c.exe->string() : "none");
    }
}

TEST(ProductInfo, ConfigurationFolderIsTheSameForEveryProcessWithoutPackage) {
    // Set up before the products, so that a line traced while one is being built would be counted
    // too.
    SinkLines sink;
    TestProduct app;
    EXPECT_EQ(app.ConfigurationDirectoryPath(), "/home/user/.config/Tessaly");
    EXPECT_TRUE(sink.lines.empty());

    // No package at all is the normal case and stays quiet; a package query that fails is traced.
    TestProduct thumbnailer(nullptr, "1", {}, std::filesystem::path("/usr/bin/tessaly-thumbnailer"));
    EXPECT_EQ(thumbnailer.ConfigurationDirectoryPath(), "/home/user/.config/Tessaly");
    EXPECT_TRUE(sink.lines.empty());
    // An empty FakePackages has no local folder to offer, so the query fails. The result is still
    // the common folder, and one line tells why it was chosen.
    TestProduct failing(std::make_shared<FakePackages>(), "1", {},
                        std::filesystem::path("/usr/bin/tessaly-thumbnailer"));
    EXPECT_EQ(failing.ConfigurationDirectoryPath(), "/home/user/.config/Tessaly");
    ASSERT_EQ(sink.lines.size(), 1u);
    // A search from position 0 backwards can match only at the start, so this compares the prefix
    // and leaves the reason after the colon open.
    EXPECT_EQ(sink.lines[0].rfind("ProductInfo::GetPackageLocalFolderPath No local folder for package "
                                  "'BrennixLabs.TessalyPreview_k7q2w9r4t1m8z': ",
                                  0),
              0u)
        << sink.lines[0];
}

TEST(ProductInfo, PackageResolutionRules) {
    const std::string store = "BrennixLabs.TessalyPreview_k7q2w9r4t1m8z";
    const std::string direct = "BrennixLabs.TessalyPreview_direct123";
    {
        // Running inside the own package: its family and its local folder.
        auto packages = std::make_shared<FakePackages>();
        // Written in lower case, unlike the store family name: the family is recognised all the
        // same, and the running package's own spelling is what comes back.
        packages->currentFamily = "brennixlabs.tessalypreview_k7q2w9r4t1m8z";
        packages->localFolders[*packages->currentFamily] = "/packages/store/LocalState";
        TestProduct product(packages);
        EXPECT_EQ(product.PackageFamilyName(), *packages->currentFamily);
        EXPECT_EQ(product.ConfigurationDirectoryPath(), "/packages/store/LocalState");
    }
    {
        // Only the direct package installed: an unpackaged process resolves to it, and the shell
        // side finds that family's folder.
        auto packages = std::make_shared<FakePackages>();
        packages->familyFromId = direct;
        packages->installed[direct] = 1;
        packages->localFolders[direct] = "/packages/direct/LocalState";
        TestProduct product(packages, "1", "CN=Brennix", std::filesystem::path("/usr/bin/explorer"));
        EXPECT_EQ(product.DirectPackageFamilyName(), direct);
        EXPECT_TRUE(product.IsOwnFamily(direct));
        // A process without a family is not taken for one of the product's own.
        EXPECT_FALSE(product.IsOwnFamily(std::nullopt));
        EXPECT_EQ(product.PackageFamilyName(), direct);
        EXPECT_EQ(product.ConfigurationDirectoryPath(), "/packages/direct/LocalState");
    }
    {
        // Both installed: the store family wins.
        auto packages = std::make_shared<FakePackages>();
        // Both families count as installed here, so the result shows the order of preference and
        // not merely what is present.
        packages->familyFromId = direct;
        packages->installed[direct] = 1;
        packages->installed[store] = 2;
        TestProduct product(packages, "1", "CN=Brennix");
        EXPECT_EQ(product.PackageFamilyName(), store);
    }
    {
        // Failing queries trace and count as not installed / no family.
        SinkLines sink;
        auto packages = std::make_shared<FakePackages>();
        // The code set here comes back at the end of the first traced line.
        packages->countFailures[store] = 5;
        // familyFromId was left unset, so naming the direct family fails too, which gives the
        // second line with its code 87.
        TestProduct product(packages, "1", "CN=Brennix");
        EXPECT_FALSE(product.IsPackageFamilyInstalled(store));
        EXPECT_FALSE(product.DirectPackageFamilyName());
        EXPECT_FALSE(product.DirectPackageFamilyName());  // cached: traced once
        // Two lines from three calls: an empty result is kept just like a found name, so the
        // failing query is not repeated.
        ASSERT_EQ(sink.lines.size(), 2u);
        EXPECT_EQ(sink.lines[0],
                  "ProductInfo::IsPackageFamilyInstalled Failed to read the packages of '" + store + "': 5");
        EXPECT_EQ(sink.lines[1],
                  "ProductInfo::FamilyNameOf Failed to name the family of 'BrennixLabs.TessalyPreview' by "
                  "'CN=Brennix': 87");
    }
}

TEST(ProductInfo, CurrentMustBeSetFirst) {
    // An earlier test in the same process may have set the product already. The message for the
    // unset state cannot be seen then, and that half is passed over.
    auto previous = ProductInfo::TryCurrent();
    if (!previous) {
        try {
            ProductInfo::Current();
            FAIL() << "no throw";
        } catch (const tessaly::InvalidOperationError& e) {
            EXPECT_STREQ(e.what(), "ProductInfo.Current has not been set. Set it before anything else runs.");
        }
    }
    try {
        // As null is refused, this call cannot return the process to the unset state.
        ProductInfo::SetCurrent(nullptr);
        FAIL() << "no throw";
    } catch (const tessaly::ArgumentNullError& e) {
        EXPECT_EQ(e.ParamName(), "value");
    }
}
