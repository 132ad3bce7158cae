// The library's entry points, the only symbols it exports. None lets an exception out.
#include "shell/Hosting/ComHosting.h"
#include "shell/Hosting/ShellIntegrationWriter.h"

using tessaly::HRESULT;
using tessaly::shell::ComHosting;
using tessaly::shell::GUID;
using tessaly::shell::ShellIntegrationWriter;

extern "C" {

HRESULT DllGetClassObject(const GUID* clsid, const GUID* iid, void** ppv) {
    return ComHosting::GetClassObject(clsid, iid, ppv);
}

HRESULT DllCanUnloadNow() {
    return ComHosting::CanUnloadNow();
}

HRESULT DllRegisterServer() {
    return ComHosting::RegisterServer();
}

HRESULT DllUnregisterServer() {
    return ComHosting::UnregisterServer();
}

HRESULT DllInstall(int install, const wchar_t* commandLine) {
    // Any nonzero install value counts as true, so -1 and 1 mean the same.
    return ComHosting::Install(install != 0, commandLine);
}

void InstallShell(void*, void*, const char*, int) {
    // The four arguments are ignored. Both steps run inside the callback, Initialize first, so
    // that a failure in either arises within Run and not in this function's own body.
    ShellIntegrationWriter::Run("InstallShell", [] {
        ComHosting::Initialize();
        ShellIntegrationWriter::Install();
    });
}

void UninstallShell(void*, void*, const char*, int) {
    // Uninstalling needs the same Initialize call first, and keeps it inside Run for the same
    // reason.
    ShellIntegrationWriter::Run("UninstallShell", [] {
        ComHosting::Initialize();
        ShellIntegrationWriter::Uninstall();
    });
}
}
