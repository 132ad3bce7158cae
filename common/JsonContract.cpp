/*
 * Turns a member name into its JSON spelling by lowering an ASCII first letter.
 */
#include "common/JsonContract.h"

namespace tessaly::common {

std::string ToCamelCase(std::string_view name) {
    std::string text(name);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
    return text;
}

}  // namespace tessaly::common
