/*
 * Gives each extension in the format registry a file type entry with the same four roles.
 * FileTypes builds the list on its first call, keeps it, and returns a fresh copy to each caller.
 */
#include "product/StepProductInfo.h"

#include "product/BrepFormats.h"

namespace tessaly::product {

std::vector<common::FileTypeInfo> StepProductInfo::FileTypes() const {
    static const std::vector<common::FileTypeInfo> types = BuildFileTypes();
    return types;
}

std::vector<common::FileTypeInfo> StepProductInfo::BuildFileTypes() {
    using common::FileTypeRoles;
    constexpr FileTypeRoles all =
        FileTypeRoles::OpenWithApp | FileTypeRoles::Thumbnail | FileTypeRoles::Preview | FileTypeRoles::Properties;
    std::vector<common::FileTypeInfo> types;
    for (const std::string& extension : BrepFormats::Registry().Extensions()) types.push_back({extension, all});
    return types;
}

}  // namespace tessaly::product
