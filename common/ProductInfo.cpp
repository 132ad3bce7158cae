/*
 * Derives the product's names, versions, package identity and configuration directory from a few
 * base values and from package queries. The current identity lives in one atomic slot and must be
 * installed with SetCurrent before Current is called. The package families and the configuration
 * directory pass through Cached, which keeps them per object: resolving the directory may ask for
 * the package family, and that may ask for the direct family.
 */
#include "common/ProductInfo.h"

#include "common/Diagnostics.h"
#include "common/Utf8.h"
#include "platform/AsciiText.h"
#include "platform/Exceptions.h"
#include "platform/SharedLibrary.h"
#include "platform/XdgPaths.h"

#include <algorithm>
#include <atomic>

#ifndef TESSALY_INFORMATIONAL_VERSION
// A build may define this and the two below as string literals; an empty version or publisher is
// read as none.
#define TESSALY_INFORMATIONAL_VERSION ""
#endif
#ifndef TESSALY_COMPONENT_VERSION
#define TESSALY_COMPONENT_VERSION ""
#endif
#ifndef TESSALY_DIRECT_PUBLISHER
#define TESSALY_DIRECT_PUBLISHER ""
#endif

namespace tessaly::common {

namespace {
std::atomic<std::shared_ptr<const ProductInfo>>& CurrentSlot() {
    static std::atomic<std::shared_ptr<const ProductInfo>> slot;
    return slot;
}

}  // namespace

ProductInfo::ProductInfo(std::shared_ptr<const platform::IPackageQueries> packages) : packages_(std::move(packages)) {}

std::shared_ptr<const ProductInfo> ProductInfo::Current() {
    auto current = CurrentSlot().load();
    if (!current)
        throw InvalidOperationError("ProductInfo.Current has not been set. Set it before anything else runs.");
    return current;
}

std::shared_ptr<const ProductInfo> ProductInfo::TryCurrent() noexcept {
    return CurrentSlot().load();
}

void ProductInfo::SetCurrent(std::shared_ptr<const ProductInfo> value) {
    if (!value) throw ArgumentNullError("value");
    CurrentSlot().store(std::move(value));
    // Opens the process's log for this identity.
    Diagnostics::Log();
}

const platform::IPackageQueries& ProductInfo::Packages() const {
    // Callers can use the result without a null test, because NoPackageQueries takes the place of
    // an absent query object.
    return packages_ ? *packages_ : platform::NoPackageQueries();
}

std::optional<std::string> ProductInfo::InformationalVersion() const {
    std::string version = TESSALY_INFORMATIONAL_VERSION;
    if (version.empty()) return std::nullopt;
    return version;
}

std::string ProductInfo::ComponentVersion() const {
    return TESSALY_COMPONENT_VERSION;
}

std::optional<std::filesystem::path> ProductInfo::ExecutablePath() const {
    return platform::ExecutablePath();
}

std::filesystem::path ProductInfo::LocalApplicationDataPath() const {
    return platform::ConfigHome();
}

std::string ProductInfo::Version() const {
    auto version = InformationalVersion();
    if (!version) return {};
    // "2.1.0+abc" gives "2.1.0"; without a '+' find returns npos and the whole text stays.
    return version->substr(0, version->find('+'));
}

std::string ProductInfo::CompanyPrefix() const {
    std::string name = CompanyName();
    name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
    return name;
}

std::string ProductInfo::SingleInstanceKey() const {
    return CompanyPrefix() + "." + ProductId();
}

std::string ProductInfo::StorePackageFamilyName() const {
    std::string id = StoreAppUserModelId();
    return id.substr(0, id.find('!'));
}

std::string ProductInfo::PackageName() const {
    std::string family = StorePackageFamilyName();
    // The last underscore separates the name from the publisher part, so the name in "My_App_x1"
    // stays whole as "My_App".
    auto underscore = family.rfind('_');
    return underscore == std::string::npos ? family : family.substr(0, underscore);
}

std::optional<std::string> ProductInfo::DirectPublisher() const {
    std::string publisher = TESSALY_DIRECT_PUBLISHER;
    if (publisher.empty()) return std::nullopt;
    return publisher;
}

// Returns the slot's value, or computes and stores it. Two threads may compute at the same time;
// the first to store wins and both return that value. If compute throws, the slot stays empty and
// the next call tries again. Compute may itself read another cached value, as
// ResolvePackageFamilyName does.
template <typename Compute>
std::string ProductInfo::Cached(std::optional<std::string>& slot, Compute compute) const {
    {
        std::lock_guard lock(cacheMutex_);
        if (slot) return *slot;
    }
    // Computed outside the lock: computing traces, and a trace may read these values again.
    std::string value = compute();
    std::lock_guard lock(cacheMutex_);
    if (!slot) slot = std::move(value);
    return *slot;
}

// Failure is cached too, so later calls neither ask nor trace again.
std::optional<std::string> ProductInfo::DirectPackageFamilyName() const {
    // A failed computation is kept as "" and read back as none.
    std::string value =
        Cached(directFamily_, [&] { return FamilyNameOf(PackageName(), DirectPublisher()).value_or(""); });
    if (value.empty()) return std::nullopt;
    return value;
}

// Resolved once per object, so a package installed or removed later does not change the answer.
std::string ProductInfo::PackageFamilyName() const {
    return Cached(packageFamily_, [&] { return ResolvePackageFamilyName(); });
}

std::string ProductInfo::ConfigurationDirectoryPath() const {
    return Cached(configurationDirectory_, [&] { return ResolveConfigurationDirectoryPath(); });
}

std::string ProductInfo::PackageAppUserModelId() const {
    std::string id = StoreAppUserModelId();
    auto bang = id.find('!');
    // Puts the resolved family before the application part: "Shop.App_x1!Main" with family
    // "Shop.App_y2" gives "Shop.App_y2!Main".
    return bang == std::string::npos ? PackageFamilyName() : PackageFamilyName() + id.substr(bang);
}

std::string ProductInfo::PreviewRefreshEventName() const {
    return "Local\\Brennix." + ProductId() + ".PreviewRefresh";
}

bool ProductInfo::IsApplicationExecutable(const std::optional<std::filesystem::path>& executable) {
    if (!executable || executable->empty()) return false;
    // The whole file name must match, extension included: "/opt/bin/Tessaly" does,
    // "tessaly-helper" does not.
    return platform::ascii::EqualsIgnoreCase(utf8::TrimWhiteSpace(executable->filename().string()), "tessaly");
}

bool ProductInfo::IsAllowedToWriteFiles() const {
    return IsApplicationExecutable(ExecutablePath());
}

std::string ProductInfo::Sign(std::string_view text) const {
    std::string version = Version();
    if (version.empty()) return std::string(text);
    return std::string(text) + " V" + version;
}

std::vector<std::string> ProductInfo::ExtensionsFor(FileTypeRoles roles) const {
    std::vector<std::string> extensions;
    for (const auto& type : FileTypes()) {
        // A type must have every requested role: asking for 3 (1 and 2) skips a type with 1 alone,
        // and asking for 0 takes all types.
        if ((type.Roles & roles) == roles) extensions.push_back(type.Extension);
    }
    return extensions;
}

std::optional<bool> ProductInfo::IsPackageFamilyInstalled(std::string_view familyName) const {
    std::uint32_t count = 0;
    int result = Packages().CountPackagesOfFamily(familyName, count);
    // Only the count is wanted and no buffer is passed, so InsufficientBuffer is as good an answer
    // as Success.
    if (result == platform::packageresults::Success || result == platform::packageresults::InsufficientBuffer) {
        return count > 0;
    }
    TESSALY_TRACE_ERROR("Failed to read the packages of '" + std::string(familyName) + "': " + std::to_string(result));
    return std::nullopt;
}

bool ProductInfo::IsOwnFamily(const std::optional<std::string>& familyName) const {
    if (!familyName) return false;
    if (platform::ascii::EqualsIgnoreCase(*familyName, StorePackageFamilyName())) return true;
    auto direct = DirectPackageFamilyName();
    return direct && platform::ascii::EqualsIgnoreCase(*familyName, *direct);
}

std::optional<std::string> ProductInfo::FamilyNameOf(std::string_view packageName,
                                                     const std::optional<std::string>& publisher) const {
    if (!publisher) return std::nullopt;
    std::uint32_t length = 0;
    // The first call passes no string and only asks for the length, so InsufficientBuffer is its
    // expected result; the second call fetches the name. The trace below shows the code of the
    // last call made.
    int result = Packages().FamilyNameFromId(packageName, *publisher, length, nullptr);
    if (result == platform::packageresults::InsufficientBuffer && length > 0) {
        std::string name;
        result = Packages().FamilyNameFromId(packageName, *publisher, length, &name);
        if (result == platform::packageresults::Success) return name;
    }
    TESSALY_TRACE_ERROR("Failed to name the family of '" + std::string(packageName) + "' by '" + *publisher +
                        "': " + std::to_string(result));
    return std::nullopt;
}

std::string ProductInfo::ResolvePackageFamilyName() const {
    auto own = Packages().CurrentPackageFamilyName();
    // Inside one of the product's own packages the answer is that package; a process in a foreign
    // package goes on below.
    if (IsOwnFamily(own)) return *own;
    if (auto direct = DirectPackageFamilyName()) {
        // A failed query counts as not installed. The direct family is chosen only when it alone
        // is installed; with both, or neither, the store family is returned.
        bool directInstalled = IsPackageFamilyInstalled(*direct).value_or(false);
        bool storeInstalled = IsPackageFamilyInstalled(StorePackageFamilyName()).value_or(false);
        if (directInstalled && !storeInstalled) return *direct;
    }
    return StorePackageFamilyName();
}

std::optional<std::string> ProductInfo::GetPackageLocalFolderPath() const {
    std::string family = PackageFamilyName();
    try {
        return Packages().PackageLocalFolder(family).string();
    } catch (const Exception& error) {
        // No such package is the normal case outside a package: every process asks, so only an
        // unexpected failure is worth a trace.
        if (error.HResult() != hresults::E_FILENOTFOUND)
            TESSALY_TRACE_WARNING("No local folder for package '" + family + "': " + DescribeCurrentException());
        return std::nullopt;
    } catch (...) {
        TESSALY_TRACE_WARNING("No local folder for package '" + family + "': " + DescribeCurrentException());
        return std::nullopt;
    }
}

std::string ProductInfo::ResolveConfigurationDirectoryPath() const {
    if (IsOwnFamily(Packages().CurrentPackageFamilyName())) return Packages().CurrentPackageLocalFolder().string();
    // An executable that is not the application takes the package's local folder when there is
    // one. The application itself, run outside the product's packages, skips this and uses the
    // product's folder under the local data path.
    if (!IsAllowedToWriteFiles()) {
        if (auto folder = GetPackageLocalFolderPath()) return *folder;
    }
    return (LocalApplicationDataPath() / ProductId()).string();
}

}  // namespace tessaly::common
