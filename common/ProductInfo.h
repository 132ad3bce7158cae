#pragma once
// The one process-wide description of the product: names, version, package identity, the
// configuration folder, the refresh event's name, the handled file types and whether this
// process may write the shared files. The product supplies a subclass with its constants and
// installs it first thing at start (SetCurrent); everything else is computed here.
#include "common/FileTypeInfo.h"
#include "platform/PackageQueries.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::common {

class ProductInfo {
public:
    virtual ~ProductInfo() = default;
    ProductInfo(const ProductInfo&) = delete;
    ProductInfo& operator=(const ProductInfo&) = delete;

    // The installed identity; throws InvalidOperationError before SetCurrent.
    static std::shared_ptr<const ProductInfo> Current();
    // The installed identity or null.
    static std::shared_ptr<const ProductInfo> TryCurrent() noexcept;
    // Installs the identity (null: ArgumentNullError "value") and opens the process's
    // diagnostics log for it.
    static void SetCurrent(std::shared_ptr<const ProductInfo> value);

    // Product constants, supplied by the product's subclass.
    virtual std::string ProductName() const = 0;
    virtual std::string ProductId() const = 0;
    virtual std::string CompanyName() const = 0;
    virtual std::string ShortProductName() const = 0;
    virtual std::string StoreAppUserModelId() const = 0;
    virtual std::vector<FileTypeInfo> FileTypes() const = 0;

    std::string ToString() const { return ProductName(); }

    // The informational version up to its first '+'; "" when there is none.
    std::string Version() const;
    // The four-part version of the build ("1.0.0.0"); "" when there is none.
    virtual std::string ComponentVersion() const;
    std::string CompanyPrefix() const;
    std::string SingleInstanceKey() const;
    std::string StorePackageFamilyName() const;
    std::string PackageName() const;
    // The build's direct-distribution publisher; none when missing or empty.
    virtual std::optional<std::string> DirectPublisher() const;
    std::optional<std::string> DirectPackageFamilyName() const;
    std::string PackageFamilyName() const;
    std::string ConfigurationDirectoryPath() const;
    std::string PackageAppUserModelId() const;
    std::string PreviewRefreshEventName() const;
    // True only in the application's own executable ("tessaly").
    bool IsAllowedToWriteFiles() const;

    // "<text> V<version>", or the text alone when there is no version.
    std::string Sign(std::string_view text) const;
    // Extensions of the file types whose roles hold every requested bit, in table order.
    std::vector<std::string> ExtensionsFor(FileTypeRoles roles) const;

    // Whether a package family is installed for the user; none when the query failed (traced).
    std::optional<bool> IsPackageFamilyInstalled(std::string_view familyName) const;
    bool IsOwnFamily(const std::optional<std::string>& familyName) const;
    std::optional<std::string> FamilyNameOf(std::string_view packageName,
                                            const std::optional<std::string>& publisher) const;
    std::string ResolvePackageFamilyName() const;
    std::string ResolveConfigurationDirectoryPath() const;
    std::optional<std::string> GetPackageLocalFolderPath() const;

    // Whether an executable path names the application ("tessaly", letter case and surrounding
    // blanks ignored).
    static bool IsApplicationExecutable(const std::optional<std::filesystem::path>& executable);

protected:
    // Package queries: none means the platform's answer (no package).
    explicit ProductInfo(std::shared_ptr<const platform::IPackageQueries> packages = nullptr);

    const platform::IPackageQueries& Packages() const;
    // The informational version text of the build; none when it has none.
    virtual std::optional<std::string> InformationalVersion() const;
    // The running executable.
    virtual std::optional<std::filesystem::path> ExecutablePath() const;
    // The user's local application-data folder ($XDG_CONFIG_HOME).
    virtual std::filesystem::path LocalApplicationDataPath() const;

private:
    template <typename Compute>
    std::string Cached(std::optional<std::string>& slot, Compute compute) const;

    std::shared_ptr<const platform::IPackageQueries> packages_;
    // Cached values; racing threads compute the same value and one wins. Not held while computing,
    // because computing traces and a trace may read the configuration folder again.
    mutable std::mutex cacheMutex_;
    mutable std::optional<std::string> directFamily_;
    mutable std::optional<std::string> packageFamily_;
    mutable std::optional<std::string> configurationDirectory_;
};

}  // namespace tessaly::common
