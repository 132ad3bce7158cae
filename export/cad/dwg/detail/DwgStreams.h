#pragma once
// The three streams of a DWG record: data, strings (a separate stream from R2007 on) and
// handle references (a separate stream in objects, and in the header from R2007 on).
#include <cstdint>
#include <string>
#include <string_view>

#include "export/cad/CadColor.h"
#include "export/cad/CadVersion.h"
#include "export/cad/dwg/detail/DwgBitWriter.h"

namespace tessaly::exporting::cad::detail {

class DwgStreams {
public:
    // separateHandles: handles go to their own stream (objects always, the header from R2007 on).
    DwgStreams(CadVersion version, bool separateHandles);

    bool R2004Plus() const noexcept { return AtLeast(version_, CadVersion::AC1018); }
    bool R2007Plus() const noexcept { return AtLeast(version_, CadVersion::AC1021); }

    DwgBitWriter& Data() noexcept { return data_; }
    const DwgBitWriter& Strings() const noexcept { return strings_; }
    const DwgBitWriter& Handles() const noexcept { return handles_; }

    // T/TV: code-page bytes with a counted NUL up to R2004, UTF-16 in the string stream after.
    void T(std::string_view utf8);
    void H(int code, std::uint64_t handle);
    // Colour of table entries, objects and the header (CMC).
    void Cmc(const CadColor& color);
    // Colour of an entity (CMC up to R2004, ENC after).
    void EntityColor(const CadColor& color);

    // Data, then from R2007 on the string stream with its size and presence bit.
    DwgBitWriter DataWithStrings() const;

private:
    CadVersion version_;
    bool separateHandles_;
    DwgBitWriter data_;
    DwgBitWriter strings_;
    DwgBitWriter handles_;
};

// Text in the drawing code page (1252); other characters as \U+XXXX.
std::string DwgCodePageText(std::string_view utf8);
// UTF-16 code units of UTF-8 text; malformed bytes become U+FFFD.
std::u16string DwgUtf16(std::string_view utf8);

}  // namespace tessaly::exporting::cad::detail
