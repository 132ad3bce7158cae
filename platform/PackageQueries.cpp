/*
 * Answers each package query as a system without packages would: no identity, no installed
 * packages, no name lookup and no data folders. The answers are fixed and hold no state, so one
 * shared instance serves all callers.
 */
#include "platform/PackageQueries.h"

#include "platform/Exceptions.h"

namespace tessaly::platform {

namespace {
class NoPackages final : public IPackageQueries {
public:
    std::optional<std::string> CurrentPackageFamilyName() const override { return std::nullopt; }
    std::optional<std::string> CurrentPackageFullName() const override { return std::nullopt; }
    int CountPackagesOfFamily(std::string_view, std::uint32_t& count) const override {
        // Zero packages is a successful answer, so callers read the count rather than handle an
        // error.
        count = 0;
        return packageresults::Success;
    }
    int FamilyNameFromId(std::string_view, std::string_view, std::uint32_t& length, std::string*) const override {
        // Even the first, length-asking call fails here, so no caller goes on to allocate an
        // output.
        length = 0;
        return packageresults::NotSupported;
    }
    std::filesystem::path CurrentPackageLocalFolder() const override {
        throw InvalidOperationError("The process has no package identity.");
    }
    std::filesystem::path PackageLocalFolder(std::string_view familyName) const override {
        throw IoError("No application data for package family '" + std::string(familyName) + "'.",
                      hresults::E_FILENOTFOUND);
    }
};
}  // namespace

const IPackageQueries& NoPackageQueries() {
    static const NoPackages queries;
    return queries;
}

}  // namespace tessaly::platform
