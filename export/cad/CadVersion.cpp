/*
 * Turns a CadVersion into its $ACADVER text through a switch over string literals, so the returned
 * view never expires.
 */
#include "export/cad/CadVersion.h"

namespace tessaly::exporting::cad {

std::string_view VersionCode(CadVersion version) noexcept {
    switch (version) {
        case CadVersion::AC1009:
            return "AC1009";
        case CadVersion::AC1015:
            return "AC1015";
        case CadVersion::AC1018:
            return "AC1018";
        case CadVersion::AC1021:
            return "AC1021";
        case CadVersion::AC1024:
            return "AC1024";
        case CadVersion::AC1027:
            return "AC1027";
        case CadVersion::AC1032:
            return "AC1032";
    }
    // Only a value cast from outside the enum gets here; it yields the newest code.
    return "AC1032";
}

}  // namespace tessaly::exporting::cad
