/*
 * Finds the handler class for a file, loads the library that holds it and returns a handler
 * already initialised with the file. ForFile drives this: HandlerClass picks a class id by
 * extension, Create asks LibraryOf for the library and FactoryOf for its factory, and the new
 * object is then given the file. Missing registrations fall back to built-in class ids and a
 * library path relative to the program. Failures up to the object's creation are thrown, while a
 * handler that does not take the file yields an empty pointer.
 */
#include "tools/ShellHost.h"

#include "common/Hosting/ShellIntegrationInstaller.h"
#include "platform/KeyStore.h"
#include "platform/SharedLibrary.h"
#include "shell/Hosting/ComRegistration.h"

#include <algorithm>
#include <cctype>

namespace tessaly::shell {

namespace {
using platform::RegistryHive;
using platform::RegistryKey;

constexpr std::string_view OwnThumbnailClass = "{a3f1c791-25ad-4cd9-828f-cf2da4bc2595}";
constexpr std::string_view OwnPropertyClass = "{f01feaca-7823-4037-ae8e-832e5cce7220}";
constexpr std::string_view OwnPreviewClass = "{931637e5-348b-409b-9422-670871d140a3}";

// The default value of a key, from the user's hive, else the machine's.
std::optional<std::string> Registered(const std::string& keyPath) {
    for (auto hive : {RegistryHive::CurrentUser, RegistryHive::LocalMachine}) {
        // The try sits inside the loop so that a failure in the user's hive still lets the
        // machine's be tried.
        try {
            if (auto key = RegistryKey::Root(hive).OpenSubKey(keyPath)) {
                // An empty value counts as missing, so an empty user entry does not hide the
                // machine's.
                if (auto value = key->GetString(""); value && !value->empty()) return value;
            }
        } catch (...) {
            // An unreadable hive counts as no registration.
        }
    }
    return std::nullopt;
}

// Gives 0 to 15, or -1 for a character that is no hex digit, which PathFromUri uses to reject a
// bad escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string ShellHost::HandlerClass(const std::filesystem::path& file, HandlerKind kind) {
    std::string extension = file.extension().string();
    // Lowercased so that "PART.STEP" looks up ".step"; tolower needs the unsigned char, as
    // negative values are undefined for it.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::optional<std::string> clsid;
    using Installer = common::ShellIntegrationInstaller;
    if (!extension.empty()) {
        const auto shellEx = std::string(ComRegistration::AssociationsKey) + "\\" + extension + "\\ShellEx\\";
        switch (kind) {
            case HandlerKind::Thumbnail:
                clsid = Registered(shellEx + std::string(Installer::ThumbnailProviderInterfaceId));
                break;
            case HandlerKind::Preview:
                clsid = Registered(shellEx + std::string(Installer::PreviewHandlerInterfaceId));
                break;
            case HandlerKind::Properties:
                // Property handlers sit directly under the extension in a key of their own, not
                // under ShellEx.
                clsid = Registered(std::string(ComRegistration::PropertyHandlersKey) + "\\" + extension);
                break;
        }
    }
    const std::string_view own = kind == HandlerKind::Thumbnail ? OwnThumbnailClass
                                 : kind == HandlerKind::Preview ? OwnPreviewClass
                                                                : OwnPropertyClass;
    return clsid.value_or(std::string(own));
}

// Has no fallback, so a caller such as the preview host's probe can tell an unregistered class
// from one that fails.
std::optional<std::filesystem::path> ShellHost::RegisteredLibrary(const std::string& clsid) {
    if (auto path = Registered("Software\\Classes\\CLSID\\" + clsid + "\\InprocServer32")) return *path;
    return std::nullopt;
}

std::filesystem::path ShellHost::LibraryOf(const std::string& clsid) {
    if (auto path = RegisteredLibrary(clsid)) return *path;
    auto program = platform::ExecutablePath().value_or(std::filesystem::path("tessaly-thumbnailer"));
    // Goes up from the program's directory: /usr/bin/tool leads to
    // /usr/lib/tessaly/TessalyPreview.so.
    return program.parent_path().parent_path() / "lib/tessaly/TessalyPreview.so";
}

ComPtr<IClassFactory> ShellHost::FactoryOf(const std::filesystem::path& library, const std::string& clsid) {
    // Parsed before the library is loaded, so a malformed registered id throws without running any
    // library code.
    const auto classId = GUID::Parse(clsid);
    if (!classId) throw InvalidDataError("The registered class '" + clsid + "' is not a class id.");
    // Kept loaded for the life of the process, as the shell keeps handler libraries.
    const platform::SharedLibrary module(library.string());
    if (!module.Loaded()) {
        throw IoError("Cannot load '" + library.string() + "': " + module.Error(), hresults::E_FILENOTFOUND);
    }
    using GetClassObject = HRESULT(const GUID*, const GUID*, void**);
    auto* entry = reinterpret_cast<GetClassObject*>(module.Symbol("DllGetClassObject"));
    if (entry == nullptr) throw InvalidOperationError("'" + library.string() + "' has no DllGetClassObject.");
    ComPtr<IClassFactory> factory;
    // A success code without a factory is a failure too; it is thrown as E_FAIL, since the code
    // itself reports no error.
    if (HRESULT result = entry(&*classId, &IClassFactory::Iid, factory.Put()); result < 0 || !factory)
        throw Exception("The library has no class factory for " + clsid + ".", result < 0 ? result : hresults::E_FAIL);
    return factory;
}

ComPtr<IUnknown> ShellHost::Create(const std::string& clsid, const GUID& iid) {
    auto factory = FactoryOf(LibraryOf(clsid), clsid);
    ComPtr<IUnknown> instance;
    if (HRESULT result = factory->CreateInstance(nullptr, iid, instance.Put()); result < 0 || !instance)
        throw Exception("The class " + clsid + " made no handler.", result < 0 ? result : hresults::E_FAIL);
    return instance;
}

ComPtr<IUnknown> ShellHost::ForFile(const std::filesystem::path& file, HandlerKind kind) {
    auto handler = Create(HandlerClass(file, kind), IUnknown::Iid);
    ComPtr<IInitializeWithFile> withFile;
    HRESULT result = handler->QueryInterface(IInitializeWithFile::Iid, withFile.Put());
    if (result >= 0) result = withFile->Initialize(file.c_str(), STGM_READ);
    // Empty both when the handler lacks IInitializeWithFile and when Initialize fails, so callers
    // must test the pointer as well as catch exceptions.
    if (result < 0) return {};
    return handler;
}

std::optional<std::filesystem::path> ShellHost::PathFromUri(std::string_view input) {
    if (input.empty()) return std::nullopt;
    // A plain path is taken literally, with no unescaping: "a%20b.step" keeps its percent sign.
    if (input.find("://") == std::string_view::npos) return std::filesystem::path(std::string(input));
    constexpr std::string_view scheme = "file://";
    if (input.size() < scheme.size() || !std::equal(scheme.begin(), scheme.end(), input.begin(), [](char a, char b) {
            return a == std::tolower(static_cast<unsigned char>(b));
        }))
        return std::nullopt;
    auto rest = input.substr(scheme.size());
    // "file:///path" or "file://localhost/path".
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    std::string path;
    for (std::size_t i = slash; i < rest.size(); ++i) {
        if (rest[i] == '%') {
            // Both digits must be there: a path ending in "%4" is refused.
            if (i + 2 >= rest.size()) return std::nullopt;
            int high = HexValue(rest[i + 1]), low = HexValue(rest[i + 2]);
            // "%00" is refused because a zero byte would cut the path short where it is passed on
            // as a C string.
            if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
            // "%20" gives 2 * 16 + 0 = 32, a space.
            path += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (rest[i] == '?' || rest[i] == '#') {
            // A query or fragment ends the path; a file name holding these characters must have
            // them escaped, as "%23" for '#'.
            break;
        } else {
            path += rest[i];
        }
    }
    return std::filesystem::path(path);
}

}  // namespace tessaly::shell
