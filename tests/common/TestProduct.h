/*
 * Supplies package answers and a product identity chosen by the test to code that works through
 * ProductInfo. FakePackages answers from public fields which the test fills in, and TestProduct
 * passes the shared queries to its base and returns fixed or constructor-given values from its
 * overrides. The product holds the queries as const, so a test that wants to change an answer
 * later must keep its own non-const pointer.
 */
#pragma once
// A product identity and package answers for tests.
#include "common/ProductInfo.h"
#include "platform/Exceptions.h"
#include "platform/XdgPaths.h"

#include <map>

namespace tessaly::testing {

// Package answers a test sets up.
struct FakePackages : tessaly::platform::IPackageQueries {
    std::optional<std::string> currentFamily;
    std::map<std::string, std::uint32_t> installed;  // family -> count
    std::map<std::string, int> countFailures;        // family -> result code
    std::optional<std::string> familyFromId;         // answer of FamilyNameFromId
    std::map<std::string, std::string> localFolders;

    std::optional<std::string> CurrentPackageFamilyName() const override { return currentFamily; }
    std::optional<std::string> CurrentPackageFullName() const override { return std::nullopt; }
    // A code set in countFailures wins over installed and leaves count untouched. Otherwise a
    // count above 0 comes with InsufficientBuffer, not Success: two installed packages give 2 and
    // InsufficientBuffer, an unknown family gives 0 and Success.
    int CountPackagesOfFamily(std::string_view family, std::uint32_t& count) const override {
        if (auto f = countFailures.find(std::string(family)); f != countFailures.end()) return f->second;
        auto i = installed.find(std::string(family));
        count = i == installed.end() ? 0 : i->second;
        return count > 0 ? tessaly::platform::packageresults::InsufficientBuffer
                         : tessaly::platform::packageresults::Success;
    }
    // Made for a pair of calls: with a null out it sets the length and returns InsufficientBuffer,
    // and with a string it also copies the name. The length has one place more than the name, so
    // four characters give 5.
    int FamilyNameFromId(std::string_view, std::string_view, std::uint32_t& length, std::string* out) const override {
        // Without a family set, the call fails before length is written, so the caller's value
        // stays.
        if (!familyFromId) return 87;
        length = static_cast<std::uint32_t>(familyFromId->size() + 1);
        if (out == nullptr) return tessaly::platform::packageresults::InsufficientBuffer;
        *out = *familyFromId;
        return tessaly::platform::packageresults::Success;
    }
    // A current family without an entry makes at throw std::out_of_range, whereas
    // PackageLocalFolder reports a missing folder as IoError.
    std::filesystem::path CurrentPackageLocalFolder() const override {
        return localFolders.at(currentFamily.value_or(""));
    }
    std::filesystem::path PackageLocalFolder(std::string_view family) const override {
        auto i = localFolders.find(std::string(family));
        if (i == localFolders.end()) throw tessaly::IoError("no folder");
        return i->second;
    }
};

class TestProduct : public tessaly::common::ProductInfo {
public:
    explicit TestProduct(std::shared_ptr<const tessaly::platform::IPackageQueries> packages = nullptr,
                         std::optional<std::string> version = "1.4.2+abc", std::optional<std::string> publisher = {},
                         std::optional<std::filesystem::path> exe = std::filesystem::path("/opt/tessaly/tessaly"))
        : tessaly::common::ProductInfo(std::move(packages)),
          version_(std::move(version)),
          publisher_(std::move(publisher)),
          exe_(std::move(exe)) {}

    std::string ProductName() const override { return productName; }
    std::string ProductId() const override { return "Tessaly"; }
    std::string CompanyName() const override { return "Brennix Labs"; }
    std::string ShortProductName() const override { return "Tessaly"; }
    std::string StoreAppUserModelId() const override { return "BrennixLabs.TessalyPreview_k7q2w9r4t1m8z!App"; }
    std::vector<tessaly::common::FileTypeInfo> FileTypes() const override {
        auto roles = tessaly::common::FileTypeRoles::OpenWithApp | tessaly::common::FileTypeRoles::Thumbnail |
                     tessaly::common::FileTypeRoles::Preview | tessaly::common::FileTypeRoles::Properties;
        return {
            {".step", roles}, {".stp", roles}, {".igs", roles}, {".zip", tessaly::common::FileTypeRoles::OpenWithApp}};
    }
    std::optional<std::string> DirectPublisher() const override { return publisher_; }
    // None: the real $XDG_CONFIG_HOME.
    std::optional<std::filesystem::path> configHome = std::filesystem::path("/home/user/.config");
    std::string productName = "Tessaly Preview";

protected:
    std::optional<std::string> InformationalVersion() const override { return version_; }
    std::optional<std::filesystem::path> ExecutablePath() const override { return exe_; }
    // Reads configHome at the time of the call, so a test can change or reset it after
    // construction.
    std::filesystem::path LocalApplicationDataPath() const override {
        return configHome ? *configHome : tessaly::platform::ConfigHome();
    }

private:
    std::optional<std::string> version_;
    std::optional<std::string> publisher_;
    std::optional<std::filesystem::path> exe_;
};

}  // namespace tessaly::testing
