/*
 * Builds a class table entry and derives its display texts. The constructor looks up the
 * extensions once, so an entry keeps the list it got then.
 */
#include "shell/Hosting/ComType.h"

#include "common/ProductInfo.h"

#include <cctype>

namespace tessaly::shell {

ComType::ComType(std::string fullName, GUID clsid, HandlerRegistrationType registration, Factory factory,
                 common::FileTypeRoles role)
    : fullName_(std::move(fullName)), clsid_(clsid), registration_(registration), factory_(std::move(factory)) {
    // Tests the member because the parameter has already been moved from.
    if (!factory_) throw ArgumentNullError("factory");
    extensions_ = common::ProductInfo::Current()->ExtensionsFor(role);
}

// "a::StepPreviewHandler" gives "Step Preview Handler": the text after the last colon is split
// where a capital follows a lower-case letter. Runs of capitals stay together, so "StepABCHandler"
// gives "Step ABCHandler".
std::string ComType::DisplayName() const {
    auto separator = fullName_.rfind(':');
    std::string name = separator == std::string::npos ? fullName_ : fullName_.substr(separator + 1);
    std::string words;
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (i > 0 && std::isupper(c) && std::islower(static_cast<unsigned char>(name[i - 1]))) words += ' ';
        words += i == 0 ? static_cast<char>(std::toupper(c)) : name[i];
    }
    return words;
}

std::string ComType::ToString() const {
    std::string text = fullName_ + " (";
    for (std::size_t i = 0; i < extensions_.size(); ++i) text += (i > 0 ? ", " : "") + extensions_[i];
    return text + ")";
}

}  // namespace tessaly::shell
