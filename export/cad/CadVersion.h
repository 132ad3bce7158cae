#pragma once
// Drawing versions and output formats of the CAD document writer.
#include <cstdint>
#include <string_view>

namespace tessaly::exporting::cad {

// Version codes in release order; the names are those of the $ACADVER header variable.
enum class CadVersion : std::int32_t {
    AC1009 = 0,  // R12: no handles, no true colour, no HATCH
    AC1015 = 1,  // R2000: handles, owners, block records, objects
    AC1018 = 2,  // R2004: true colour
    AC1021 = 3,  // R2007: UTF-8 text
    AC1024 = 4,  // R2010
    AC1027 = 5,  // R2013
    AC1032 = 6,  // R2018
};

enum class CadFormat : std::int32_t { DxfText = 0, DxfBinary = 1, Dwg = 2 };

// "AC1009" .. "AC1032".
std::string_view VersionCode(CadVersion version) noexcept;

constexpr bool AtLeast(CadVersion version, CadVersion minimum) noexcept {
    return static_cast<std::int32_t>(version) >= static_cast<std::int32_t>(minimum);
}

}  // namespace tessaly::exporting::cad
