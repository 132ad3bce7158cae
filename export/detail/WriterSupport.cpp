#include "export/detail/WriterSupport.h"

#include "common/Format.h"
#include "common/Utf8.h"

namespace tessaly::exporting::detail {

bool IsBlank(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size())
        if (!common::utf8::IsWhiteSpace(common::utf8::Next(text, pos))) return false;
    return true;
}

std::string RoundTripText(const common::DateTime& value) { return common::FormatValue(value, "o"); }

}  // namespace tessaly::exporting::detail
