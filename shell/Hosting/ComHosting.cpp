/*
 * Serves the library's handler classes to COM hosts and writes or removes their registration.
 * Initialisation runs once and comes first, then the class table is built; class lookup and
 * registration both walk that table. Entry-point work that can throw goes through WrapErrors, so
 * failures leave as result codes. Install may set the per-user flag before it hands over to
 * RegisterServer or UnregisterServer, which read it to pick the registry hive and to decide
 * whether desktop entries are handled too.
 */
#include "shell/Hosting/ComHosting.h"

#include "common/Diagnostics.h"
#include "common/Hosting/ModuleLocator.h"
#include "common/Hosting/ShellIntegrationInstaller.h"
#include "platform/FileFacts.h"
#include "product/StepSeams.h"
#include "shell/Handlers/Mesh3DShellRes.h"
#include "shell/Hosting/ClassFactory.h"
#include "shell/Hosting/ComRegistration.h"
#include "shell/Hosting/DesktopEntries.h"
#include "shell/Hosting/ShellHostInfo.h"
#include "shell/Strings/ShellStrings.h"
#include "shell/Refresh/PreviewRefreshListener.h"

#include <atomic>
#include <cwctype>
#include <mutex>
#include <vector>

namespace tessaly::shell {

using common::FileTypeRoles;

namespace {
std::atomic<bool> perUser{false};
std::atomic<std::int32_t> unloadQueries{0};

// Its address lies inside this library, so the path lookup in Initialize finds the library's own
// file and not the host program's.
void Anchor() {}
}  // namespace

void ComHosting::Initialize() {
    static std::once_flag once;
    std::call_once(once, [] {
        product::StepSeams::InstallShared();
        auto path = common::ModuleLocator::GetModuleFilePath(reinterpret_cast<const void*>(&Anchor));
        if (!path) throw InvalidOperationError("Cannot resolve the shell module path.");
        ShellHostInfo::SetModulePath(*path);
        ShellStrings::Install(nullptr);
        ShellStrings::AddLibrary(&Mesh3DShellRes::ResourceManager());
    });
}

std::span<const ComType> ComHosting::ComTypes() {
    Initialize();
    static std::once_flag once;
    static std::vector<ComType> table;
    std::call_once(once, [] {
        // Filled apart and moved over at the end, so a constructor that throws leaves the table
        // empty and a later call builds it anew.
        std::vector<ComType> types;
        types.push_back(ComType::ForRole<StepThumbnailHandler>(
            [] {
                // This runs at each creation, not while the table is built. The ComPtr owns the
                // handler before the listener starts, so an exception from Listen releases it.
                auto handler = ComPtr<IUnknown>::Attach((new StepThumbnailHandler())->AsUnknown());
                PreviewRefreshListener::Listen(nullptr);
                return handler;
            },
            FileTypeRoles::Thumbnail));
        types.push_back(ComType::ForRole<StepPreviewHandler>(
            [] { return ComPtr<IUnknown>::Attach(static_cast<IPreviewHandler*>(new StepPreviewHandler())); },
            FileTypeRoles::Preview));
        types.push_back(ComType::ForRole<StepPropertyHandler>(
            [] { return ComPtr<IUnknown>::Attach((new StepPropertyHandler())->AsUnknown()); },
            FileTypeRoles::Properties));
        table = std::move(types);
    });
    // The table does not change after this, so the span and the references that class factories
    // keep to its entries stay valid.
    return table;
}

HRESULT ComHosting::WrapErrors(const std::function<HRESULT()>& operation) noexcept {
    try {
        return operation();
    } catch (...) {
        // Taken before tracing, so a trace that throws cannot change or lose the code the caller
        // gets.
        HRESULT result = CurrentExceptionHResult();
        try {
            common::Diagnostics::TraceError("Ex:" + DescribeCurrentException(), "WrapErrors", __FILE__);
        } catch (...) {
        }
        return result;
    }
}

HRESULT ComHosting::GetClassObject(const GUID* clsid, const GUID* iid, void** ppv) noexcept {
    if (ppv == nullptr) return hresults::E_POINTER;
    *ppv = nullptr;
    return WrapErrors([&] {
        if (clsid == nullptr || iid == nullptr) return hresults::E_INVALIDARG;
        for (const auto& type : ComTypes()) {
            if (type.Clsid() == *clsid && *iid == IClassFactory::Iid) {
                *ppv = static_cast<IClassFactory*>(new ClassFactory(type));
                return S_OK;
            }
        }
        // An unknown class id and a request for an interface other than IClassFactory both end
        // here, with *ppv still null.
        return hresults::E_NOINTERFACE;
    });
}

// The answer is S_FALSE whatever happens, which tells COM to keep the library loaded; the count, 1
// for the first query, only feeds the diagnostic event.
HRESULT ComHosting::CanUnloadNow() noexcept {
    auto count = unloadQueries.fetch_add(1) + 1;
    try {
        if (common::Diagnostics::Log()) common::Diagnostics::Event(common::CommonEvents::CanUnloadQueried, {count});
    } catch (...) {
    }
    return S_FALSE;
}

bool ComHosting::IsPerUser() {
    return perUser.load();
}

platform::RegistryKey ComHosting::RegistrationRoot() {
    return platform::RegistryKey::Root(
        IsPerUser() ? platform::RegistryHive::CurrentUser : platform::RegistryHive::LocalMachine, true);
}

void ComHosting::RequireInstalledModule(const std::string& path) {
    using Installer = common::ShellIntegrationInstaller;
    bool placed = Installer::IsInside(path, Installer::Current()->InstallFolder()) ||
                  Installer::IsInside(path, Installer::PersistentDir());
    // The path itself is inspected and not a link's target, so a symbolic link is no regular file
    // and is refused, as is a path that yields no facts.
    const auto facts = platform::InspectFile(path, platform::FollowLink::No);
    bool owned = facts && facts->Kind == platform::FileKind::Regular && facts->Owner == 0 && !facts->WritableByOthers();
    if (!placed || !owned) {
        throw InvalidOperationError(
            "The shell library is registered machine-wide only from its installed, root-owned place: " + path);
    }
}

HRESULT ComHosting::RegisterServer() noexcept {
    return WrapErrors([] {
        Initialize();
        auto path = ShellHostInfo::ModulePath().value_or("");
        // Checked before the first registry write, so a refused path leaves the registry as it
        // was.
        if (!IsPerUser()) RequireInstalledModule(path);
        auto root = RegistrationRoot();
        for (const auto& type : ComTypes()) ComRegistration::RegisterInProcessComObject(root, type, path);
        // A user's registration brings the desktop entries the user's file manager reads.
        if (IsPerUser()) {
            // The registry entries are already written and stay; the exception only makes the call
            // report failure.
            if (int failures = DesktopEntries::Install(DesktopEntries::Scope::User, path); failures > 0) {
                throw InvalidOperationError(
                    "The desktop entries were written only in part: " + std::to_string(failures) +
                    (failures == 1 ? " step failed." : " steps failed."));
            }
        }
        return S_OK;
    });
}

HRESULT ComHosting::UnregisterServer() noexcept {
    return WrapErrors([] {
        Initialize();
        auto root = RegistrationRoot();
        for (const auto& type : ComTypes()) ComRegistration::UnregisterComObject(root, type);
        if (IsPerUser() && DesktopEntries::Uninstall(DesktopEntries::Scope::User) > 0) {
            throw InvalidOperationError("The desktop entries were removed only in part.");
        }
        return S_OK;
    });
}

HRESULT ComHosting::Install(bool install, const wchar_t* commandLine) noexcept {
    return WrapErrors([&] {
        Initialize();
        if (commandLine != nullptr) {
            const wchar_t user[] = L"user";
            bool same = true;
            // Compares four letters and then the terminator: USER matches, users fails at index 4,
            // and us fails at index 2, which ends the loop before anything past its terminator is
            // read.
            for (int i = 0; i < 5 && same; ++i) {
                same = i == 4 ? commandLine[i] == 0
                              : std::towlower(static_cast<wint_t>(commandLine[i])) == static_cast<wint_t>(user[i]);
            }
            if (same) perUser.store(true);
        }
        return install ? RegisterServer() : UnregisterServer();
    });
}

}  // namespace tessaly::shell
