/*
 * Writes a set of role flags as their names in table order, or as a plain number when a bit has no
 * name.
 */
#include "common/FileTypeInfo.h"

namespace tessaly::common {

std::string ToString(FileTypeRoles roles) {
    static constexpr std::pair<FileTypeRoles, const char*> names[] = {
        {FileTypeRoles::OpenWithApp, "OpenWithApp"}, {FileTypeRoles::Thumbnail, "Thumbnail"},
        {FileTypeRoles::Preview, "Preview"},         {FileTypeRoles::Properties, "Properties"},
        {FileTypeRoles::WicDecode, "WicDecode"},     {FileTypeRoles::WicEncode, "WicEncode"},
    };
    auto bits = static_cast<std::uint32_t>(roles);
    if (bits == 0) return "None";
    // 63 is the sum of the six named flags, 1 to 32. One unknown bit turns the whole text into a
    // number: 65 gives "65", not "OpenWithApp" and a rest.
    if ((bits & ~std::uint32_t{63}) != 0) return std::to_string(bits);
    std::string text;
    for (const auto& [flag, name] : names) {
        if ((bits & static_cast<std::uint32_t>(flag)) == 0) continue;
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

}  // namespace tessaly::common
