/*
 * Answers questions about the shell integration from the machine-wide registry: whether it is
 * installed, in which version, for how many file types, and whether this module is the registered
 * copy. Current() hands out the installer set at startup, and setting it also connects the
 * diagnostics callbacks. The registry helpers return none for a missing key, and the public checks
 * build on that, so an absent registration is an ordinary answer and not an error. Nothing here
 * writes to the registry.
 */
#include "common/Hosting/ShellIntegrationInstaller.h"

#include "common/Diagnostics.h"
#include "common/Hosting/ModuleLocator.h"
#include "common/Hosting/PreviewHostProbe.h"
#include "common/ProductInfo.h"
#include "platform/AsciiText.h"
#include "platform/Exceptions.h"
#include "platform/KeyStore.h"
#include "platform/SharedLibrary.h"
#include "platform/SystemFolders.h"

#include <atomic>
#include <charconv>

#ifndef TESSALY_PRODUCT_VERSION
#define TESSALY_PRODUCT_VERSION ""
#endif

namespace tessaly::common {

using platform::RegistryHive;
using platform::RegistryKey;

namespace {
std::atomic<std::shared_ptr<const ShellIntegrationInstaller>>& CurrentSlot() {
    static std::atomic<std::shared_ptr<const ShellIntegrationInstaller>> slot;
    return slot;
}

// The folder that holds the application's bin/ folder (the build tree's app/ folder stands in
// for bin/ there).
std::filesystem::path Prefix() {
    // Goes up two levels: /usr/bin/tessaly gives /usr, so InstallFolder() becomes
    // /usr/lib/tessaly. The same path stands in when the executable's own is unknown.
    return platform::ExecutablePath().value_or("/usr/bin/tessaly").parent_path().parent_path();
}

std::string ClassKey(std::string_view clsid) {
    return "Software\\Classes\\CLSID\\" + std::string(clsid);
}

// Reads the local machine hive only, so a registration made for a single user is not seen.
std::optional<std::string> MachineString(const std::string& keyPath, std::string_view name) {
    auto key = RegistryKey::Root(RegistryHive::LocalMachine).OpenSubKey(keyPath);
    if (!key) return std::nullopt;
    return key->GetString(name);
}

// Accepts two to four numeric parts: "1.2.0" gives 1, 2, 0, while "7", "1..2" and "1.2-beta" give
// none. The sign has to be checked separately because from_chars accepts a minus, and a number too
// large for the type is refused through its error code.
std::optional<std::vector<long long>> ParseVersion(std::string_view text) {
    std::vector<long long> parts;
    std::size_t start = 0;
    for (;;) {
        auto end = text.find('.', start);
        std::string_view part =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        long long number = 0;
        auto [stop, error] = std::from_chars(part.data(), part.data() + part.size(), number);
        if (part.empty() || error != std::errc() || stop != part.data() + part.size() || number < 0)
            return std::nullopt;
        parts.push_back(number);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (parts.size() < 2 || parts.size() > 4) return std::nullopt;
    return parts;
}

// Counts the role's extensions whose registered handler is this class: 3 of 5 reads "3/5", and a
// role without extensions reads "0/0".
std::string Coverage(FileTypeRoles role, std::string_view interfaceId, std::string_view clsid) {
    auto extensions = ProductInfo::Current()->ExtensionsFor(role);
    int owned = 0;
    for (const auto& extension : extensions) {
        owned += ShellIntegrationInstaller::FallsThrough(extension, interfaceId, clsid) ? 1 : 0;
    }
    return std::to_string(owned) + "/" + std::to_string(extensions.size());
}
}  // namespace

std::shared_ptr<const ShellIntegrationInstaller> ShellIntegrationInstaller::Current() {
    auto current = CurrentSlot().load();
    if (!current)
        throw InvalidOperationError("ShellIntegrationInstaller.Current has not been set. Set it during startup.");
    return current;
}

// The slot is filled before the callbacks are registered, because the probe callback calls
// Current(). It does so on each run, so it follows a later replacement.
void ShellIntegrationInstaller::SetCurrent(std::shared_ptr<const ShellIntegrationInstaller> value) {
    if (!value) throw ArgumentNullError("value");
    CurrentSlot().store(std::move(value));
    Diagnostics::SetIntegrationValues([] {
        try {
            return DiagnosticsValues();
        } catch (...) {
            // A registry failure costs the diagnostics log only these values: the callback hands
            // back an empty list instead of throwing.
            TESSALY_TRACE_WARNING("Cannot read the shell integration back: " + DescribeCurrentException());
            return std::vector<FormatArg>{};
        }
    });
    Diagnostics::SetPreviewHostProbe([] { return PreviewHostProbe::Run(Current()->PreviewHostProgram()); });
}

std::string ShellIntegrationInstaller::ProductVersion() const {
    std::string version = TESSALY_PRODUCT_VERSION;
    return version.empty() ? "1.0.0" : version;
}

std::filesystem::path ShellIntegrationInstaller::PersistentDir() {
    return platform::CommonAppDataDir() / "Brennix Labs" / "TessalyShell";
}

std::filesystem::path ShellIntegrationInstaller::InstallFolder() const {
    return Prefix() / "lib" / "tessaly";
}

std::filesystem::path ShellIntegrationInstaller::PreviewHostProgram() const {
    return Prefix() / "bin" / PreviewHostProbe::ProgramName;
}

// Compares whole path components, so /opt/x-old/a.so is not inside /opt/x although the text begins
// alike. Normalizing first resolves "..": /opt/x/../y/a.so counts as /opt/y/a.so. Symbolic links
// are not followed, and a relative path on either side gives false.
bool ShellIntegrationInstaller::IsInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto inner = path.lexically_normal();
    auto outer = folder.lexically_normal();
    if (!inner.is_absolute() || !outer.is_absolute()) return false;
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    // Something must remain after the folder's own components: a folder is not inside itself.
    return i != inner.end() && !i->empty();
}

// Judged by the thumbnail handler alone. A library registered from elsewhere, such as a build
// folder, does not count as installed, and neither does a state that cannot be read.
bool ShellIntegrationInstaller::IsInstalled() const {
    try {
        auto dll = RegisteredDll(ThumbnailHandlerClsid);
        return dll && IsInside(*dll, PersistentDir());
    } catch (...) {
        TESSALY_TRACE_WARNING("Cannot read the shell integration state: " + DescribeCurrentException());
        return false;
    }
}

std::optional<std::string> ShellIntegrationInstaller::InstalledVersion() const {
    try {
        return MachineString(ClassKey(ThumbnailHandlerClsid), "Version");
    } catch (...) {
        TESSALY_TRACE_WARNING("Cannot read the installed shell integration version: " + DescribeCurrentException());
        return std::nullopt;
    }
}

// Parts compare as numbers, so 1.10 is newer than 1.9, which a text comparison would reverse. None
// means that at least one side is no version, which callers must keep apart from 0 for equal.
std::optional<int> ShellIntegrationInstaller::CompareVersions(std::string_view a, std::string_view b) {
    auto left = ParseVersion(a);
    auto right = ParseVersion(b);
    if (!left || !right) return std::nullopt;
    // Missing parts count as 0, as in 1.2 = 1.2.0.
    for (std::size_t i = 0; i < 4; ++i) {
        long long x = i < left->size() ? (*left)[i] : 0;
        long long y = i < right->size() ? (*right)[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Offers an update only for a strictly older version. A missing, unreadable or malformed installed
// version gives false, so nothing is offered on a guess.
bool ShellIntegrationInstaller::IsUpdateAvailable() const {
    auto installed = InstalledVersion();
    if (!installed) return false;
    auto order = CompareVersions(*installed, ProductVersion());
    return order && *order < 0;
}

std::optional<std::string> ShellIntegrationInstaller::RegisteredDll(std::string_view clsid) {
    return MachineString(ClassKey(clsid) + "\\InprocServer32", "");
}

bool ShellIntegrationInstaller::FallsThrough(std::string_view extension, std::string_view interfaceId,
                                             std::string_view clsid) {
    auto value = MachineString("Software\\Classes\\SystemFileAssociations\\" + std::string(extension) + "\\ShellEx\\" +
                                   std::string(interfaceId),
                               "");
    // Class identifiers contain hexadecimal letters that may be written in either case, so case is
    // ignored.
    return value && platform::ascii::EqualsIgnoreCase(*value, clsid);
}

// The values carry no names, so their order is what gives them meaning; keep it when changing this
// list. The first one asks for both handlers to be registered, wherever their libraries lie, and
// so can differ from IsInstalled().
std::vector<FormatArg> ShellIntegrationInstaller::RegistrationValues() {
    auto thumbnailDll = RegisteredDll(ThumbnailHandlerClsid);
    bool installed = thumbnailDll && RegisteredDll(PreviewHandlerClsid);
    std::error_code error;
    // With the error_code overload, a path that cannot be checked reads as a missing file instead
    // of ending the whole report.
    bool dllExists = thumbnailDll && std::filesystem::is_regular_file(*thumbnailDll, error);
    return {installed, MachineString(ClassKey(ThumbnailHandlerClsid), "Version"), dllExists,
            Coverage(FileTypeRoles::Thumbnail, ThumbnailProviderInterfaceId, ThumbnailHandlerClsid),
            Coverage(FileTypeRoles::Preview, PreviewHandlerInterfaceId, PreviewHandlerClsid)};
}

std::vector<FormatArg> ShellIntegrationInstaller::DiagnosticsValues() {
    auto values = RegistrationValues();
    // Appended last, so the positions of the registration values stay as they are.
    values.emplace_back(LoadedCopy());
    return values;
}

// Serves as an address inside this module for LoadedCopy(), which takes the address without
// calling the function.
void ShellIntegrationInstaller::ModuleAnchor() {
    // Not folded into another function: its address must be its own.
    static std::atomic<int> calls{0};
    calls.fetch_add(1, std::memory_order_relaxed);
}

// None means that the module could not be found; without any registration the answer is "other".
// The two paths are compared as exact text.
std::optional<std::string> ShellIntegrationInstaller::LoadedCopy() {
    auto module = ModuleLocator::GetModuleFilePath(reinterpret_cast<const void*>(&ModuleAnchor));
    if (!module) return std::nullopt;
    // Linux has no application packages: a module is the registered copy or another one.
    auto registered = RegisteredDll(ThumbnailHandlerClsid);
    return registered && *registered == *module ? "staged" : "other";
}

}  // namespace tessaly::common
