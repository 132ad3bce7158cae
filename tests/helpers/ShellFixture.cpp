// A stand-in for the shell library in the installer's tests: InstallShell keeps a versioned copy
// of itself in the machine-wide folder and registers the two handler classes for it in the
// machine hive; UninstallShell removes both.
#include "platform/KeyStore.h"
#include "platform/SystemFolders.h"

#include <cstdio>
#include <dlfcn.h>
#include <exception>
#include <filesystem>
#include <string>

namespace {
using tessaly::platform::RegistryHive;
using tessaly::platform::RegistryKey;
using tessaly::platform::RegistryValue;

constexpr const char* Thumbnail = "{a3f1c791-25ad-4cd9-828f-cf2da4bc2595}";
constexpr const char* Preview = "{931637e5-348b-409b-9422-670871d140a3}";
constexpr const char* ThumbnailInterface = "{e357fccd-a995-4576-b01f-234630154e96}";
constexpr const char* PreviewInterface = "{8895b1c6-b41f-4c1c-a562-0d564250836f}";
constexpr const char* Extensions[] = {".step", ".stp", ".p21", ".igs", ".iges"};

// Both exported functions take the path from here, so that uninstalling clears the same folder
// installing filled.
std::filesystem::path Folder() {
    return tessaly::platform::CommonAppDataDir() / "Brennix Labs" / "TessalyShell";
}
}  // namespace

// The C linkage keeps the name unmangled, so a caller can look it up by name. None of the
// arguments is used. A std::exception ends up on stderr and the function returns normally, so a
// caller learns of a failure only from the files and keys; steps done before it are not rolled
// back.
extern "C" __attribute__((visibility("default"))) void InstallShell(void*, void*, const char*, int) {
    try {
        Dl_info info{};
        ::dladdr(reinterpret_cast<void*>(&InstallShell), &info);
        // dladdr names the shared object that contains this function, and canonical resolves links
        // and relative parts, so the copy is taken from the real file.
        auto self = std::filesystem::canonical(info.dli_fname);
        std::filesystem::create_directories(Folder());
        // The version macro has to be a string literal, since it is joined to its neighbours at
        // compile time: "1.2" would give TessalyPreview.1.2.so. Different versions therefore lie
        // side by side.
        auto copy = Folder() / ("TessalyPreview." TESSALY_FIXTURE_VERSION ".so");
        // A copy of the same version is kept as it is, even if this library's bytes differ; the
        // registration below is written again either way.
        if (!std::filesystem::exists(copy)) std::filesystem::copy_file(self, copy);
        auto machine = RegistryKey::Root(RegistryHive::LocalMachine, true);
        for (const char* clsid : {Thumbnail, Preview}) {
            auto key = machine.CreateSubKey(std::string("Software\\Classes\\CLSID\\") + clsid);
            key.SetValue("Version", RegistryValue::String(TESSALY_FIXTURE_VERSION));
            auto server = key.CreateSubKey("InprocServer32");
            server.SetValue("", RegistryValue::String(copy.string()));
            server.SetValue("ThreadingModel", RegistryValue::String("Both"));
        }
        for (const char* extension : Extensions) {
            // The extension brings its own dot, as in SystemFileAssociations\.step\ShellEx.
            auto shellEx = machine.CreateSubKey(std::string("Software\\Classes\\SystemFileAssociations\\") + extension +
                                                "\\ShellEx");
            // The interface id is the name of the subkey and the handler's class id its value,
            // which ties the two class registrations above to the file type.
            shellEx.CreateSubKey(ThumbnailInterface).SetValue("", RegistryValue::String(Thumbnail));
            shellEx.CreateSubKey(PreviewInterface).SetValue("", RegistryValue::String(Preview));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "InstallShell failed: %s\n", e.what());
    }
}

// Everything shares one try block, so an exception from an early removal leaves the later keys and
// the folder in place.
extern "C" __attribute__((visibility("default"))) void UninstallShell(void*, void*, const char*, int) {
    try {
        auto machine = RegistryKey::Root(RegistryHive::LocalMachine, true);
        for (const char* clsid : {Thumbnail, Preview})
            machine.DeleteSubKeyTree(std::string("Software\\Classes\\CLSID\\") + clsid);
        for (const char* extension : Extensions) {
            machine.DeleteSubKeyTree(std::string("Software\\Classes\\SystemFileAssociations\\") + extension +
                                     "\\ShellEx");
        }
        // This takes the copies of every version, not just this one's. A folder that does not
        // exist is no error for remove_all.
        std::filesystem::remove_all(Folder());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "UninstallShell failed: %s\n", e.what());
    }
}
