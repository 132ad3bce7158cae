// The library as a host loads it: through dlopen and its exported entry points only.
#include "platform/KeyStore.h"
#include "shell/Com/Com.h"
#include "tests/shell/ShellTestFolders.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

using tessaly::HRESULT;
using tessaly::platform::RegistryHive;
using tessaly::platform::RegistryKey;
using tessaly::shell::ComPtr;
using tessaly::shell::GUID;
using tessaly::shell::IClassFactory;
using tessaly::shell::IUnknown;
namespace hresults = tessaly::hresults;

namespace {

// Opens the built library with dlopen and drives it through symbols found with dlsym: it asks for
// class factories and objects, puts the unload question, and installs and removes the library for
// the user. The fixture opens the library before a test and does not close it, so state kept
// inside the library outlives the test that caused it. For that reason the installing test runs in
// its own process. The class ids below are used twice, as factories to request and as keys to find
// after a user install.
constexpr const char* Classes[] = {"{a3f1c791-25ad-4cd9-828f-cf2da4bc2595}", "{931637e5-348b-409b-9422-670871d140a3}",
                                   "{f01feaca-7823-4037-ae8e-832e5cce7220}"};

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves the functions at load, so an unresolved one fails here and not halfway
        // through a test. RTLD_LOCAL keeps the library's symbols out of the global scope, which
        // leaves the handle as the way to reach them.
        library_ = ::dlopen(TESSALY_PREVIEW_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << ::dlerror();
    }
    // Left loaded: the library never agrees to be unloaded.

    template <class F>
    F* Entry(const char* name) {
        // F is a bare function type that must match the exported signature, since the cast checks
        // nothing. The check is EXPECT because the fatal form cannot be used in a function that
        // returns a value.
        auto* entry = reinterpret_cast<F*>(::dlsym(library_, name));
        EXPECT_NE(entry, nullptr) << name;
        return entry;
    }
    HRESULT GetClassObject(const GUID& clsid, const GUID& iid, void** ppv) {
        return Entry<HRESULT(const GUID*, const GUID*, void**)>("DllGetClassObject")(&clsid, &iid, ppv);
    }

    tessaly::testing::ShellTestFolders folders_;
    void* library_ = nullptr;
};

TEST_F(HostTest, ExportsOnlyTheEntryPoints) {
    for (const char* name : {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer",
                             "DllInstall", "InstallShell", "UninstallShell"}) {
        EXPECT_NE(::dlsym(library_, name), nullptr) << name;
    }
    // The mangled name of ComHosting::Initialize(), a C++ function inside the library: finding it
    // would mean that internals are exported too.
    EXPECT_EQ(::dlsym(library_, "_ZN7tessaly5shell10ComHosting10InitializeEv"), nullptr);
}

TEST_F(HostTest, ClassObjectsAndInstances) {
    for (const char* clsid : Classes) {
        SCOPED_TRACE(clsid);
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(GetClassObject(GUID::FromString(clsid), IClassFactory::Iid, factory.Put()), hresults::S_OK);
        ASSERT_TRUE(factory);
        ComPtr<IUnknown> object;
        EXPECT_EQ(factory->CreateInstance(nullptr, IUnknown::Iid, object.Put()), hresults::S_OK);
        EXPECT_TRUE(object);
        ComPtr<IUnknown> wrong;
        EXPECT_EQ(factory->CreateInstance(nullptr, IClassFactory::Iid, wrong.Put()), hresults::E_NOINTERFACE);
        EXPECT_FALSE(wrong);
        // Starts as a non-null value, so the null check below proves that the refused call cleared
        // it.
        void* aggregated = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory->CreateInstance(object.Get(), IUnknown::Iid, &aggregated),
                  tessaly::shell::CLASS_E_NOAGGREGATION);
        EXPECT_EQ(aggregated, nullptr);
        EXPECT_EQ(factory->LockServer(1), hresults::S_OK);
    }

    struct Case {
        const char* clsid;
        GUID iid;
    };
    // One half of each pair is acceptable and the other is not: a known class with the wrong
    // interface, then an unknown class with the right one.
    const Case refused[] = {
        {Classes[0], IUnknown::Iid},  // only the class factory is handed out
        {"{00000000-1111-2222-3333-444444444444}", IClassFactory::Iid},
    };
    for (const auto& c : refused) {
        void* pointer = reinterpret_cast<void*>(1);
        EXPECT_EQ(GetClassObject(GUID::FromString(c.clsid), c.iid, &pointer), hresults::E_NOINTERFACE) << c.clsid;
        EXPECT_EQ(pointer, nullptr);
    }
}

TEST_F(HostTest, NeverAgreesToUnload) {
    auto canUnload = Entry<HRESULT()>("DllCanUnloadNow");
    // S_FALSE is itself a success code, so the exact value is compared.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(canUnload(), tessaly::shell::S_FALSE);
}

// In a process of its own: once installed for the user, the loaded library stays with the user
// hive for the rest of the process.
TEST_F(HostTest, UserInstallWritesTheUserHive) {
    if (!tessaly::testing::InOwnProcess()) return;
    auto install = Entry<HRESULT(int, const wchar_t*)>("DllInstall");
    auto registerServer = Entry<HRESULT()>("DllRegisterServer");

    // Machine-wide, the library registers itself only from its installed place.
    HRESULT machine = registerServer();
    // A failed HRESULT has its top bit set and is negative as a signed number; the exact code is
    // left open.
    EXPECT_LT(machine, 0);
    // A longer word that begins with "user" is refused, while "USER" below is accepted: the whole
    // word counts, its case does not.
    EXPECT_LT(install(1, L"users"), 0);
    EXPECT_FALSE(RegistryKey::Root(RegistryHive::LocalMachine).OpenSubKey("Software\\Classes\\CLSID"));

    ASSERT_EQ(install(1, L"USER"), hresults::S_OK);
    auto user = RegistryKey::Root(RegistryHive::CurrentUser);
    for (const char* clsid : Classes) {
        auto server = user.OpenSubKey(std::string("Software\\Classes\\CLSID\\") + clsid + "\\InprocServer32");
        ASSERT_TRUE(server) << clsid;
        EXPECT_EQ(server->GetString(""), std::filesystem::canonical(TESSALY_PREVIEW_LIBRARY).string());
        EXPECT_EQ(server->GetString("ThreadingModel"), "Both");
    }
    // The user's file manager reads the entries from the user's data folder; the thumbnailer is
    // the one beside the registered library.
    auto thumbnailers = folders_.Data() / "thumbnailers/tessaly.thumbnailer";
    auto entry = tessaly::testing::ReadFile(thumbnailers);
    // Three steps up drop the file name and two folders: /t/lib/tessaly/TessalyPreview.so gives
    // /t, and so /t/bin/tessaly-thumbnailer.
    auto own = std::filesystem::canonical(TESSALY_PREVIEW_LIBRARY).parent_path().parent_path().parent_path() /
               "bin/tessaly-thumbnailer";
    EXPECT_NE(entry.find("\nTryExec=" + own.string() + "\n"), std::string::npos) << entry;
    EXPECT_NE(tessaly::testing::ReadFile(folders_.Data() / "mime/types").find("model/step"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folders_.System() / "usr/share/thumbnailers"));
    EXPECT_EQ(registerServer(), hresults::S_OK) << "the process stays with the user hive";
    // Zero uninstalls. No "user" is passed, yet the user's entries must go, because the process
    // already works on that hive.
    ASSERT_EQ(install(0, nullptr), hresults::S_OK);
    EXPECT_FALSE(user.OpenSubKey(std::string("Software\\Classes\\CLSID\\") + Classes[0]));
    EXPECT_FALSE(std::filesystem::exists(thumbnailers));
    EXPECT_FALSE(std::filesystem::exists(folders_.Data() / "mime/packages/tessaly-step.xml"));
}

}  // namespace
