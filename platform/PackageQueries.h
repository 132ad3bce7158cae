#pragma once
// Package identity queries. Linux has no application packages: the default answers "no
// package"; tests drive the resolution rules with a fake.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::platform {

namespace packageresults {
inline constexpr int Success = 0;
inline constexpr int InsufficientBuffer = 122;  // ERROR_INSUFFICIENT_BUFFER
inline constexpr int NotSupported = 50;         // ERROR_NOT_SUPPORTED
inline constexpr int NoPackage = 15700;         // APPMODEL_ERROR_NO_PACKAGE
}  // namespace packageresults

class IPackageQueries {
public:
    virtual ~IPackageQueries() = default;
    // The family name of the calling process's package; none without package identity.
    virtual std::optional<std::string> CurrentPackageFamilyName() const = 0;
    // The full name of the calling process's package; none without package identity.
    virtual std::optional<std::string> CurrentPackageFullName() const = 0;
    // The packages of a family installed for the user: a result code and, on success or
    // InsufficientBuffer, their count.
    virtual int CountPackagesOfFamily(std::string_view familyName, std::uint32_t& count) const = 0;
    // The family name of a package identity with only name and publisher set. Called first with
    // no output, which answers InsufficientBuffer and the length; then with an output.
    virtual int FamilyNameFromId(std::string_view name, std::string_view publisher, std::uint32_t& length,
                                 std::string* familyName) const = 0;
    // Local application-data folder of the current package; throws when there is none.
    virtual std::filesystem::path CurrentPackageLocalFolder() const = 0;
    // Local application-data folder of a package family; throws when there is none.
    virtual std::filesystem::path PackageLocalFolder(std::string_view familyName) const = 0;
};

// The answers of a machine without packages.
const IPackageQueries& NoPackageQueries();

}  // namespace tessaly::platform
