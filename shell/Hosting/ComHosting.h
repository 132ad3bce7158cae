#pragma once
// The library's COM server: one-time initialisation, the class table, the error wrapper and the
// work of the exported entry points.
#include "platform/KeyStore.h"
#include "shell/Hosting/ComType.h"

#include <functional>
#include <span>

namespace tessaly::shell {

class ComHosting {
public:
    // Installs the product's seams and records the module path, once per process; a caller that
    // arrives while another thread initialises waits for it.
    static void Initialize();
    // Thumbnail, preview and property handler, in that order; built once.
    static std::span<const ComType> ComTypes();
    // Runs the operation; an exception becomes a traced failure code (never a success code).
    static HRESULT WrapErrors(const std::function<HRESULT()>& operation) noexcept;

    static HRESULT GetClassObject(const GUID* clsid, const GUID* iid, void** ppv) noexcept;
    static HRESULT CanUnloadNow() noexcept;
    static HRESULT RegisterServer() noexcept;
    static HRESULT UnregisterServer() noexcept;
    // A command line of "user" (any letter case) switches this process to the user hive first.
    static HRESULT Install(bool install, const wchar_t* commandLine) noexcept;

    // The hive the registration entry points write: the machine's, or the user's after
    // DllInstall with "user".
    static platform::RegistryKey RegistrationRoot();
    static bool IsPerUser();
    // The machine-wide registration only names the library at its installed place: inside the
    // install or the persistent folder, owned by root and writable by no one else.
    static void RequireInstalledModule(const std::string& path);
};

}  // namespace tessaly::shell
