#pragma once
// The registry entries that let a host find a handler class: the class key with its in-process
// server and the shell entries of its registration kind, per extension. A shell entry that
// another handler owned is kept under our class id and put back when we leave.
#include "platform/KeyStore.h"
#include "shell/Hosting/ComType.h"

#include <optional>
#include <string>
#include <string_view>

namespace tessaly::shell {

class ComRegistration {
public:
    static constexpr std::string_view PreviewHandlerAppId = "{6d2b5079-2f0b-48dd-ab7f-97cec514d30b}";
    static constexpr std::string_view PreviewHandlersKey =
        "Software\\Microsoft\\Windows\\CurrentVersion\\PreviewHandlers";
    static constexpr std::string_view PropertyHandlersKey =
        "Software\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\PropertyHandlers";
    static constexpr std::string_view AssociationsKey = "Software\\Classes\\SystemFileAssociations";
    static constexpr std::string_view PreviewDetails =
        "prop:System.Title;System.Subject;System.Keywords;System.ApplicationName;System.Image.Dimensions;"
        "System.Document.PageCount;System.Comment";
    static constexpr std::string_view FullDetails =
        "prop:System.PropGroup.Description;System.Title;System.Subject;System.Keywords;System.Comment;"
        "System.Image.Dimensions;System.Document.PageCount;System.PropGroup.Origin;System.ApplicationName;"
        "System.Author;System.Copyright";
    static constexpr std::string_view InfoTip =
        "prop:System.Title;System.Subject;System.Image.Dimensions;System.Comment";

    // Writes the class key and the shell entries of the class under a writable root.
    static void RegisterInProcessComObject(const platform::RegistryKey& root, const ComType& comType,
                                           const std::string& assemblyPath,
                                           std::optional<std::string> threadingModel = std::nullopt);
    // Removes them; a shell entry that names another class now is left to it.
    static void UnregisterComObject(const platform::RegistryKey& root, const ComType& comType);
    static platform::RegistryKey EnsureWritableSubKey(const platform::RegistryKey& root, std::string_view path);

    // The shell entry key of an extension for a handler interface.
    static std::string ShellExKey(std::string_view extension, std::string_view interfaceId);
    // Makes the class the entry's owner, keeping a different earlier owner under the class id.
    static void TakeShellEntry(const platform::RegistryKey& root, const std::string& keyPath, const std::string& clsid);
    // Gives the entry back to the kept owner when the class still owns it.
    static void ReleaseShellEntry(const platform::RegistryKey& root, const std::string& keyPath,
                                  const std::string& clsid);
    // Class ids compare ignoring letter case.
    static bool SameClsid(std::string_view a, std::string_view b);
};

}  // namespace tessaly::shell
