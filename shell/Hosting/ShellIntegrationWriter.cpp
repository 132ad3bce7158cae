/*
 * Installs by copying the loaded library into the persistent folder and then registering the
 * handler classes against that copy; uninstall takes down the registry entries before the files.
 * Install and Uninstall both run through Record, which turns a count of failed steps into one
 * exception and writes the outcome event. A step that throws outside a handler of its own ends the
 * run, while failed extension entries and key deletions are traced and counted so that the rest
 * still happens. ShellHostInfo must have been given the module path before an install.
 */
#include "shell/Hosting/ShellIntegrationWriter.h"

#include "common/Diagnostics.h"
#include "common/Hosting/ShellIntegrationInstaller.h"
#include "common/ProductInfo.h"
#include "platform/AsciiText.h"
#include "platform/Exceptions.h"
#include "platform/ProcessInfo.h"
#include "shell/Hosting/ComHosting.h"
#include "shell/Hosting/ComRegistration.h"
#include "shell/Hosting/DesktopEntries.h"
#include "shell/Hosting/ShellHostInfo.h"

#include <algorithm>
#include <fstream>

namespace tessaly::shell {

using common::FileTypeRoles;
using common::ShellIntegrationInstaller;
using platform::RegistryHive;
using platform::RegistryKey;
using platform::RegistryValue;
namespace fs = std::filesystem;

namespace {
RegistryKey Machine() {
    return RegistryKey::Root(RegistryHive::LocalMachine, true);
}

std::string ClassKey(std::string_view clsid) {
    return "Software\\Classes\\CLSID\\" + std::string(clsid);
}

// Sizes are compared first, so files of different length are not read. Contents follow in blocks
// of 65536 bytes: two equal files of 150000 bytes take reads of 65536, 65536 and 18928, the last
// of which sets eof on both and ends the loop. A file that cannot be opened or read to its end
// leaves eof unset, so the answer is false.
bool SameBytes(const fs::path& a, const fs::path& b) {
    std::error_code error;
    auto size = fs::file_size(a, error);
    if (error || fs::file_size(b, error) != size || error) return false;
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> left(1 << 16), right(1 << 16);
    while (x && y) {
        x.read(left.data(), static_cast<std::streamsize>(left.size()));
        y.read(right.data(), static_cast<std::streamsize>(right.size()));
        if (x.gcount() != y.gcount() || !std::equal(left.begin(), left.begin() + x.gcount(), right.begin()))
            return false;
    }
    return x.eof() && y.eof();
}

// Both handler classes are written this way; only the preview handler passes an appId, so the
// thumbnail class gets no AppID value.
void RegisterHandlerClsid(const RegistryKey& root, std::string_view clsid, std::string_view displayName,
                          const std::string& dll, const std::string& version, std::optional<std::string_view> appId) {
    auto key = root.CreateSubKey(ClassKey(clsid));
    key.SetValue("", RegistryValue::String(std::string(displayName)));
    key.SetValue("DisplayName", RegistryValue::String(std::string(displayName)));
    key.SetValue("Version", RegistryValue::String(version));
    if (appId) key.SetValue("AppID", RegistryValue::String(std::string(*appId)));
    auto server = key.CreateSubKey("InprocServer32");
    server.SetValue("", RegistryValue::String(dll));
    server.SetValue("ThreadingModel", RegistryValue::String("Both"));
}

// Extensions of the thumbnail and preview roles with the interface and class of each entry.
struct FallbackEntry {
    std::string Extension;
    // Views, not copies: they must refer to text that outlives the entry, as the installer's
    // static ids do.
    std::string_view InterfaceId;
    std::string_view Clsid;
};

// An extension with both roles gives two entries. Install and uninstall walk this same list, so
// that what one takes the other releases.
std::vector<FallbackEntry> FallbackEntries() {
    std::vector<FallbackEntry> entries;
    auto product = common::ProductInfo::Current();
    for (const auto& extension : product->ExtensionsFor(FileTypeRoles::Thumbnail)) {
        entries.push_back({extension, ShellIntegrationInstaller::ThumbnailProviderInterfaceId,
                           ShellIntegrationInstaller::ThumbnailHandlerClsid});
    }
    for (const auto& extension : product->ExtensionsFor(FileTypeRoles::Preview)) {
        entries.push_back({extension, ShellIntegrationInstaller::PreviewHandlerInterfaceId,
                           ShellIntegrationInstaller::PreviewHandlerClsid});
    }
    return entries;
}

// Picked by position, so reordering the list in ComHosting would make install and uninstall act on
// another class.
const ComType& PropertyHandlerType() {
    return ComHosting::ComTypes()[2];
}

std::string SizeText(const fs::path& path) {
    return path.string();
}
}  // namespace

// The temporary name lies in the target's folder, so the final rename stays within one file system
// and replaces the name in one step. Process 4711 writes "x.so.tmp-4711" for "x.so", which keeps
// two running processes from sharing a temporary file.
void ShellIntegrationWriter::StageCopy(const fs::path& source, const fs::path& target, fs::perms mode) {
    auto temporary = target;
    temporary += ".tmp-" + std::to_string(platform::ProcessId());
    // copy_file without options refuses an existing target, so a leftover of the same name has to
    // go first.
    fs::remove(temporary);  // a link left there is removed, not followed
    fs::copy_file(source, temporary);
    if (!SameBytes(source, temporary)) {
        fs::remove(temporary);
        throw IoError("The copy of '" + source.string() + "' differs from it.", hresults::E_FAIL);
    }
    // Set before the rename, so the new file already has its final mode when it takes the target's
    // name.
    fs::permissions(temporary, mode);
    fs::rename(temporary, target);
}

// The version is part of the name: "1.4.0" gives "TessalyPreview.1.4.0.so". A new version
// therefore lands beside the old copy, which stays until RemoveStagedDlls runs.
fs::path ShellIntegrationWriter::PersistentDll() {
    return ShellIntegrationInstaller::PersistentDir() /
           ("TessalyPreview." + ShellIntegrationInstaller::Current()->ProductVersion() + ".so");
}

std::vector<fs::path> ShellIntegrationWriter::EnumerateStagedDlls() {
    std::vector<fs::path> found;
    auto folder = ShellIntegrationInstaller::PersistentDir();
    std::error_code error;
    // The status is that of the name itself, so a missing folder, or one that is a link, gives an
    // empty list.
    if (!fs::is_directory(fs::symlink_status(folder, error))) return found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        auto name = platform::ascii::ToLower(entry.path().filename().string());
        if (name.starts_with("tessalypreview") && name.ends_with(".so")) found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Nothing is reported to the caller: one file that cannot be deleted does not stop the others, and
// the outer handler covers a failed listing. keep is compared as a path, not by file identity, so
// it must be spelled as the listing spells it; PersistentDll starts from the same folder for that.
void ShellIntegrationWriter::RemoveStagedDlls(const std::optional<fs::path>& keep) {
    try {
        for (const auto& path : EnumerateStagedDlls()) {
            if (keep && path == *keep) continue;
            try {
                fs::remove(path);
            } catch (...) {
                TESSALY_TRACE_WARNING("Cannot delete the staged '" + path.string() +
                                      "': " + DescribeCurrentException());
            }
        }
    } catch (...) {
        TESSALY_TRACE_ERROR("remove DLLs failed: " + DescribeCurrentException());
    }
}

// A key is deleted through its parent, hence the split at the last backslash: "A\B\C" opens "A\B"
// and deletes "C", while a path without a backslash is deleted directly under root. A missing
// parent counts as success, since nothing is left to delete.
bool ShellIntegrationWriter::DeleteSubKeyTree(const RegistryKey& root, const std::string& keyPath) {
    try {
        auto split = keyPath.rfind('\\');
        auto parent = split == std::string::npos ? std::optional<RegistryKey>(root)
                                                 : root.OpenSubKey(keyPath.substr(0, split), true);
        if (parent) parent->DeleteSubKeyTree(split == std::string::npos ? keyPath : keyPath.substr(split + 1));
        return true;
    } catch (...) {
        TESSALY_TRACE_ERROR("delete '" + keyPath + "' failed: " + DescribeCurrentException());
        return false;
    }
}

// True means only that nothing threw: a missing key, and one that still has subkeys or values, is
// left as it is and also gives true. keyPath needs a parent part before its last backslash.
bool ShellIntegrationWriter::TryDeleteIfEmpty(const RegistryKey& root, const std::string& keyPath) {
    try {
        auto key = root.OpenSubKey(keyPath);
        if (key && key->GetSubKeyNames().empty() && key->GetValueNames().empty()) {
            auto split = keyPath.rfind('\\');
            if (auto parent = root.OpenSubKey(keyPath.substr(0, split), true))
                parent->DeleteSubKeyTree(keyPath.substr(split + 1));
        }
        return true;
    } catch (...) {
        TESSALY_TRACE_ERROR("prune '" + keyPath + "' failed: " + DescribeCurrentException());
        return false;
    }
}

int ShellIntegrationWriter::InstallRegistration() {
    int failures = 0;
    auto folder = ShellIntegrationInstaller::PersistentDir();
    fs::create_directories(folder);
    // create_directories accepts a link to an existing directory, so the check comes after it;
    // without the check the copy would be written wherever the link leads.
    if (fs::is_symlink(folder))
        throw IoError("The shell folder '" + folder.string() + "' is a link.", hresults::E_ACCESSDENIED);
    auto dll = PersistentDll();
    auto module = ShellHostInfo::ModulePath();
    if (!module) throw InvalidOperationError("ShellHostInfo.ModulePath has not been set.");
    // A copy of the same version is used only when it is this library, whole.
    if (fs::symlink_status(dll).type() != fs::file_type::regular || !SameBytes(*module, dll))
        StageCopy(*module, dll, fs::perms(0644));
    auto version = ShellIntegrationInstaller::Current()->ProductVersion();
    auto machine = Machine();

    {
        auto key = machine.CreateSubKey(UninstallKey);
        key.SetValue("DisplayName", RegistryValue::String(std::string(UninstallDisplayName)));
        key.SetValue("Publisher", RegistryValue::String(std::string(Publisher)));
        key.SetValue("DisplayVersion", RegistryValue::String(version));
        key.SetValue("DisplayIcon", RegistryValue::String(dll.string()));
        key.SetValue("InstallLocation", RegistryValue::String(folder.string()));
        // Taken from beside the loaded library, because StageCopy puts only the library into the
        // shell folder. The quotes in the command keep a path with blanks together.
        auto launcher = fs::path(*module).parent_path() / ShellIntegrationInstaller::LauncherFileName;
        key.SetValue("UninstallString", RegistryValue::String("pkexec \"" + launcher.string() + "\" " +
                                                              std::string(ShellIntegrationInstaller::LibraryFileName) +
                                                              " UninstallShell"));
        key.SetValue("NoModify", RegistryValue::DWord(1));
        key.SetValue("NoRepair", RegistryValue::DWord(1));
        try {
            // Whole KiB, rounded down but at least 1: 2500 bytes give 2 and 900 bytes give 1. A
            // failure here is traced but not counted.
            auto size = fs::file_size(dll) / 1024;
            key.SetValue("EstimatedSize",
                         RegistryValue::DWord(static_cast<std::uint32_t>(std::max<std::uintmax_t>(size, 1))));
        } catch (...) {
            TESSALY_TRACE_WARNING("Cannot write the estimated size of '" + SizeText(dll) +
                                  "': " + DescribeCurrentException());
        }
    }

    RegisterHandlerClsid(machine, ShellIntegrationInstaller::ThumbnailHandlerClsid, ThumbnailHandlerDisplayName,
                         dll.string(), version, std::nullopt);
    RegisterHandlerClsid(machine, ShellIntegrationInstaller::PreviewHandlerClsid, PreviewHandlerDisplayName,
                         dll.string(), version, ComRegistration::PreviewHandlerAppId);
    machine.CreateSubKey(ComRegistration::PreviewHandlersKey)
        .SetValue(std::string(ShellIntegrationInstaller::PreviewHandlerClsid),
                  RegistryValue::String(std::string(PreviewHandlerDisplayName)));

    for (const auto& entry : FallbackEntries()) {
        auto keyPath = ComRegistration::ShellExKey(entry.Extension, entry.InterfaceId);
        // Each entry has its own handler, so one that fails adds to the count and the remaining
        // extensions are still registered.
        try {
            ComRegistration::TakeShellEntry(machine, keyPath, std::string(entry.Clsid));
        } catch (...) {
            TESSALY_TRACE_ERROR("shellex '" + keyPath + "' failed: " + DescribeCurrentException());
            ++failures;
        }
    }

    ComRegistration::RegisterInProcessComObject(machine, PropertyHandlerType(), dll.string(), "Both");
    // Earlier copies go only now that the handler classes name the new one. Deleting them sooner
    // would leave the old registration without its file if a step in between threw.
    RemoveStagedDlls(dll);
    failures += DesktopEntries::Install(DesktopEntries::Scope::Machine, *module);
    return failures;
}

int ShellIntegrationWriter::UninstallRegistration() {
    int failures = 0;
    auto machine = Machine();
    // The negation adds 1 when the deletion reports false and 0 otherwise.
    failures += !DeleteSubKeyTree(machine, ClassKey(ShellIntegrationInstaller::ThumbnailHandlerClsid));
    try {
        if (auto list = machine.OpenSubKey(ComRegistration::PreviewHandlersKey, true)) {
            list->DeleteValue(ShellIntegrationInstaller::PreviewHandlerClsid);
        }
    } catch (...) {
        TESSALY_TRACE_ERROR("unregister preview list '" + std::string(ShellIntegrationInstaller::PreviewHandlerClsid) +
                            "' failed: " + DescribeCurrentException());
        ++failures;
    }
    failures += !DeleteSubKeyTree(machine, ClassKey(ShellIntegrationInstaller::PreviewHandlerClsid));

    // Only entries that name our classes go; an owner from before ours comes back.
    std::vector<std::string> extensions;
    for (const auto& entry : FallbackEntries()) {
        auto keyPath = ComRegistration::ShellExKey(entry.Extension, entry.InterfaceId);
        try {
            ComRegistration::ReleaseShellEntry(machine, keyPath, std::string(entry.Clsid));
        } catch (...) {
            TESSALY_TRACE_ERROR("shellex '" + keyPath + "' failed: " + DescribeCurrentException());
            ++failures;
        }
        // A key that an earlier owner got back still holds a value and therefore stays.
        failures += !TryDeleteIfEmpty(machine, keyPath);
        // Compared in lower case, so an extension listed for both roles, or in two spellings, is
        // pruned once below.
        if (std::find(extensions.begin(), extensions.end(), platform::ascii::ToLower(entry.Extension)) ==
            extensions.end())
            extensions.push_back(platform::ascii::ToLower(entry.Extension));
    }
    // Runs after all entries are released, since an extension with both roles may keep its ShellEx
    // key filled until the second one is gone.
    for (const auto& extension : extensions) {
        failures +=
            !TryDeleteIfEmpty(machine, std::string(ComRegistration::AssociationsKey) + "\\" + extension + "\\ShellEx");
    }

    ComRegistration::UnregisterComObject(machine, PropertyHandlerType());
    failures += !DeleteSubKeyTree(machine, std::string(UninstallKey));
    failures += DesktopEntries::Uninstall(DesktopEntries::Scope::Machine);
    RemoveStagedDlls(std::nullopt);

    // Only files directly in the folder, and never through a link.
    auto folder = ShellIntegrationInstaller::PersistentDir();
    std::error_code error;
    auto status = fs::symlink_status(folder, error);
    if (fs::is_directory(status)) {
        // With the error argument a folder that cannot be opened gives no entries instead of an
        // exception.
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            // A link to a directory is not a directory by this status, so the link itself is
            // removed. A real subfolder stays, and the folder's own removal below then ends in a
            // warning.
            if (fs::is_directory(entry.symlink_status())) continue;
            try {
                fs::remove(entry.path());
            } catch (...) {
                TESSALY_TRACE_WARNING("Cannot delete '" + entry.path().string() + "': " + DescribeCurrentException());
            }
        }
    }
    // A folder left behind is traced but not counted, so it does not make the uninstall fail.
    // remove returns false for a missing folder, and the throw sends that case through the same
    // trace.
    try {
        if (fs::is_symlink(status)) throw IoError("The folder is a link.", hresults::E_ACCESSDENIED);
        if (!fs::remove(folder)) throw IoError::FromErrno("The folder does not exist", ENOENT);
    } catch (...) {
        TESSALY_TRACE_WARNING("Cannot delete the folder '" + folder.string() + "': " + DescribeCurrentException());
    }
    return failures;
}

// A positive count becomes an exception inside the try, so partial and complete failures share one
// path: the failure event is written and the exception goes on to the caller. A count of 2 reads
// "InstallShell completed only in part: 2 steps failed."
void ShellIntegrationWriter::Record(const std::function<int()>& action, std::string_view name, bool install) {
    const auto& success = install ? common::CommonEvents::ShellInstalled : common::CommonEvents::ShellUninstalled;
    const auto& failure =
        install ? common::CommonEvents::ShellInstallFailed : common::CommonEvents::ShellUninstallFailed;
    try {
        int failures = action();
        if (failures > 0) {
            throw InvalidOperationError(std::string(name) + " completed only in part: " + std::to_string(failures) +
                                        (failures == 1 ? " step failed." : " steps failed."));
        }
    } catch (...) {
        common::Diagnostics::Failure(failure, std::current_exception());
        throw;
    }
    // The action has succeeded by now, so trouble with reading the values back is only a warning
    // and does not reach the caller.
    try {
        auto values = ShellIntegrationInstaller::RegistrationValues();
        if (common::Diagnostics::Log()) common::Diagnostics::Event(success, values);
    } catch (...) {
        TESSALY_TRACE_WARNING("Cannot read the shell integration back: " + DescribeCurrentException());
    }
}

void ShellIntegrationWriter::Run(std::string_view name, const std::function<void()>& action) noexcept {
    try {
        action();
    } catch (...) {
        // Building the message can itself throw, and an exception leaving a noexcept function ends
        // the process.
        try {
            TESSALY_TRACE_ERROR(std::string(name) + " failed: " + DescribeCurrentException());
        } catch (...) {
        }
    }
}

void ShellIntegrationWriter::Install() {
    Record(&InstallRegistration, "InstallShell", true);
}

void ShellIntegrationWriter::Uninstall() {
    Record(&UninstallRegistration, "UninstallShell", false);
}

}  // namespace tessaly::shell
