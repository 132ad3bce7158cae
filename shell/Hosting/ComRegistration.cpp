/*
 * Writes and removes the registry entries of one handler class under a root the caller opened for
 * writing. Registration fills the class key first and then claims a shell entry for each
 * extension; removal takes the same keys in the same order. The two sides meet in the shell entry:
 * its default value names the owner, and a value named after our class id holds the owner we
 * displaced. TakeShellEntry writes that pair and ReleaseShellEntry undoes it, so a change to one
 * needs the matching change to the other.
 */
#include "shell/Hosting/ComRegistration.h"

#include "common/Hosting/ShellIntegrationInstaller.h"
#include "platform/AsciiText.h"

namespace tessaly::shell {

using platform::RegistryKey;
using platform::RegistryValue;

namespace {
// Text of white space alone gives an empty string. For " Both " the first kept index is 1 and the
// last is 4, so 4 characters are taken.
std::string Trim(std::string text) {
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string ClassKey(const std::string& clsid) {
    return "Software\\Classes\\CLSID\\" + clsid;
}
}  // namespace

bool ComRegistration::SameClsid(std::string_view a, std::string_view b) {
    return platform::ascii::EqualsIgnoreCase(a, b);
}

std::string ComRegistration::ShellExKey(std::string_view extension, std::string_view interfaceId) {
    return std::string(AssociationsKey) + "\\" + std::string(extension) + "\\ShellEx\\" + std::string(interfaceId);
}

RegistryKey ComRegistration::EnsureWritableSubKey(const RegistryKey& root, std::string_view path) {
    return root.CreateSubKey(path);
}

// With owner A in the default value and B registering, value B is set to A and then the default to
// B. Saving comes first, so a failure between the two writes leaves A in charge. When B registers
// again it finds itself as owner and skips the save, which keeps the note about A intact. A
// missing or empty owner is not noted.
void ComRegistration::TakeShellEntry(const RegistryKey& root, const std::string& keyPath, const std::string& clsid) {
    auto key = EnsureWritableSubKey(root, keyPath);
    auto previous = key.GetString("");
    if (previous && !previous->empty() && !SameClsid(*previous, clsid))
        key.SetValue(clsid, RegistryValue::String(*previous));
    key.SetValue("", RegistryValue::String(clsid));
}

void ComRegistration::ReleaseShellEntry(const RegistryKey& root, const std::string& keyPath, const std::string& clsid) {
    // Opened and not created, so releasing an entry that is not there leaves no empty key behind.
    auto key = root.OpenSubKey(keyPath, true);
    if (!key) return;
    auto owner = key->GetString("");
    auto kept = key->GetString(clsid);
    // If the default is B and value B holds A, the default becomes A again. Without a kept owner
    // the default is deleted, so the entry does not go on naming a removed class.
    if (owner && SameClsid(*owner, clsid)) {
        if (kept) {
            key->SetValue("", RegistryValue::String(*kept));
        } else {
            key->DeleteValue("");
        }
    }
    // Another handler that took the entry after us keeps it.
    if (key->GetValue(clsid)) key->DeleteValue(clsid);
}

void ComRegistration::RegisterInProcessComObject(const RegistryKey& root, const ComType& comType,
                                                 const std::string& assemblyPath,
                                                 std::optional<std::string> threadingModel) {
    // Refused before the first write, so no class key without a server path is left behind.
    if (assemblyPath.empty()) throw ArgumentNullError("assemblyPath");
    auto clsid = comType.ClsidText();
    auto displayName = comType.DisplayName();
    {
        auto key = EnsureWritableSubKey(root, ClassKey(clsid));
        key.SetValue("", RegistryValue::String(displayName));
        key.SetValue("AppID", RegistryValue::String(std::string(PreviewHandlerAppId)));
        key.SetValue("DisplayName", RegistryValue::String(displayName));
        auto server = key.CreateSubKey("InprocServer32");
        server.SetValue("", RegistryValue::String(assemblyPath));
        // Only an absent model becomes "Both", which lets COM create the object directly in either
        // kind of apartment. A model that is given is trimmed and used as it is, even when nothing
        // remains of it.
        auto model = threadingModel ? Trim(*threadingModel) : std::string("Both");
        server.SetValue("ThreadingModel", RegistryValue::String(model));
    }
    using Installer = common::ShellIntegrationInstaller;
    for (const auto& extension : comType.Extensions()) {
        switch (comType.Registration()) {
            case HandlerRegistrationType::PreviewHandler:
                TakeShellEntry(root, ShellExKey(extension, Installer::PreviewHandlerInterfaceId), clsid);
                // This list is keyed by class id and not by extension, so each pass writes the
                // same value again; a class without extensions gets no list entry.
                EnsureWritableSubKey(root, PreviewHandlersKey).SetValue(clsid, RegistryValue::String(displayName));
                break;
            case HandlerRegistrationType::ThumbnailHandler:
                TakeShellEntry(root, ShellExKey(extension, Installer::ThumbnailProviderInterfaceId), clsid);
                break;
            case HandlerRegistrationType::PropertyHandler: {
                TakeShellEntry(root, std::string(PropertyHandlersKey) + "\\" + extension, clsid);
                // The property lists belong to the extension's association key, while the owner
                // entry above sits under the separate property handler key.
                auto association = EnsureWritableSubKey(root, std::string(AssociationsKey) + "\\" + extension);
                association.SetValue("PreviewDetails", RegistryValue::String(std::string(PreviewDetails)));
                association.SetValue("FullDetails", RegistryValue::String(std::string(FullDetails)));
                association.SetValue("InfoTip", RegistryValue::String(std::string(InfoTip)));
                break;
            }
        }
    }
}

void ComRegistration::UnregisterComObject(const RegistryKey& root, const ComType& comType) {
    auto clsid = comType.ClsidText();
    if (auto classes = root.OpenSubKey("Software\\Classes\\CLSID", true)) classes->DeleteSubKeyTree(clsid);
    using Installer = common::ShellIntegrationInstaller;
    for (const auto& extension : comType.Extensions()) {
        switch (comType.Registration()) {
            case HandlerRegistrationType::PreviewHandler:
                ReleaseShellEntry(root, ShellExKey(extension, Installer::PreviewHandlerInterfaceId), clsid);
                if (auto list = root.OpenSubKey(PreviewHandlersKey, true)) list->DeleteValue(clsid);
                break;
            case HandlerRegistrationType::ThumbnailHandler:
                ReleaseShellEntry(root, ShellExKey(extension, Installer::ThumbnailProviderInterfaceId), clsid);
                break;
            case HandlerRegistrationType::PropertyHandler:
                ReleaseShellEntry(root, std::string(PropertyHandlersKey) + "\\" + extension, clsid);
                if (auto association = root.OpenSubKey(std::string(AssociationsKey) + "\\" + extension, true)) {
                    for (const char* name : {"PreviewDetails", "FullDetails", "InfoTip"})
                        association->DeleteValue(name);
                }
                break;
        }
    }
}

}  // namespace tessaly::shell
