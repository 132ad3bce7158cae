/*
 * Renders the main settings as one line of text, with unset optional values left blank. The
 * encoding appears as a fixed name, so two unequal option sets can give the same text.
 */
#include "rar/archive/ReaderOptions.h"

namespace tessaly::rar {

std::string ReaderOptions::ToString() const {
    auto flag = [](bool value) { return value ? std::string("True") : std::string("False"); };
    std::string text = "ReaderOptions { ";
    text += "LeaveStreamOpen = " + flag(LeaveStreamOpen);
    text += ", ArchiveEncoding = ArchiveEncoding";
    text += ", LookForHeader = " + flag(LookForHeader);
    // Shows only whether a password is set, not its length or content.
    text += ", Password = " + std::string(Password ? "***" : "");
    text += ", DisableCheckIncomplete = " + flag(DisableCheckIncomplete);
    text += ", BufferSize = " + std::to_string(BufferSize);
    text += ", ExtensionHint = " + ExtensionHint.value_or("");
    text +=
        ", RewindableBufferSize = " + (RewindableBufferSize ? std::to_string(*RewindableBufferSize) : std::string());
    text += " }";
    return text;
}

}  // namespace tessaly::rar
