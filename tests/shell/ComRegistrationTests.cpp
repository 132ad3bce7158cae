/*
 * Checks how COM classes are registered and removed, how exceptions become result codes, how
 * unload queries are counted and how the class factory cleans up after a refused or failed
 * creation. The registration tests pass the fixture's hive file to ComRegistration as the root key
 * and read the entries back through it. The order of steps matters there: an owner written before
 * registering is kept aside, while one written afterwards has taken the entry over. The other
 * tests use no fixture and set up what they need themselves.
 */
#include "common/DiagnosticsLog.h"
#include "platform/KeyStore.h"
#include "shell/Hosting/ClassFactory.h"
#include "shell/Hosting/ComHosting.h"
#include "shell/Hosting/ComRegistration.h"
#include "tests/common/TraceCapture.h"
#include "tests/shell/ShellTestFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>

using tessaly::HRESULT;
using tessaly::platform::RegistryKey;
using tessaly::platform::RegistryValue;
using tessaly::shell::ComHosting;
using tessaly::shell::ComRegistration;
using tessaly::shell::ComType;

namespace {

// Stands for a handler that is not ours; the id differs from the three in the table.
constexpr const char* Other = "{11111111-2222-3333-4444-555555555555}";
// The default value of this key is the owner's class id. An earlier owner is kept in the same key,
// in a value named after our class id.
constexpr const char* StepThumbnailEntry =
    "Software\\Classes\\SystemFileAssociations\\.step\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";
constexpr const char* StepPropertyEntry =
    "Software\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\PropertyHandlers\\.step";

class ComRegistrationTest : public ::testing::Test {
protected:
    // The three accessors go by position, which the first test pins. Returning references relies
    // on the table being built once and outliving the call.
    const ComType& Thumbnail() { return ComHosting::ComTypes()[0]; }
    const ComType& Preview() { return ComHosting::ComTypes()[1]; }
    const ComType& Property() { return ComHosting::ComTypes()[2]; }
    // An empty name reads the key's default value. A missing key and a missing value both give
    // nullopt, so a check that the key itself is gone calls OpenSubKey.
    std::optional<std::string> Value(const std::string& key, const std::string& name) {
        auto opened = root_.OpenSubKey(key);
        return opened ? opened->GetString(name) : std::nullopt;
    }

    // Declared before root_ because the hive's path comes from it; destruction runs in reverse, so
    // the key goes first.
    tessaly::testing::ShellTestFolders folders_;
    RegistryKey root_ = RegistryKey::OpenFile(folders_.Root() / "hive", true);
};

TEST_F(ComRegistrationTest, TableHoldsTheThreeHandlersWithTheirExtensions) {
    auto types = ComHosting::ComTypes();
    ASSERT_EQ(types.size(), 3u);
    EXPECT_EQ(types[0].ClsidText(), "{a3f1c791-25ad-4cd9-828f-cf2da4bc2595}");
    EXPECT_EQ(types[1].ClsidText(), "{931637e5-348b-409b-9422-670871d140a3}");
    EXPECT_EQ(types[2].ClsidText(), "{f01feaca-7823-4037-ae8e-832e5cce7220}");
    EXPECT_EQ(types[0].ToString(), "tessaly::shell::StepThumbnailHandler (.step, .stp, .p21, .igs, .iges)");
    EXPECT_EQ(types[1].DisplayName(), "Step Preview Handler");
    EXPECT_EQ(types[2].DisplayName(), "Step Property Handler");
    EXPECT_EQ(ComHosting::ComTypes().data(), types.data()) << "built once";
}

TEST_F(ComRegistrationTest, ClassKeyNamesTheLibrary) {
    // The blanks around the threading model are there to be trimmed; the value read back is plain
    // Apartment.
    ComRegistration::RegisterInProcessComObject(root_, Preview(), "/opt/lib/TessalyPreview.so",
                                                std::string(" Apartment "));
    std::string key = "Software\\Classes\\CLSID\\{931637e5-348b-409b-9422-670871d140a3}";
    EXPECT_EQ(Value(key, ""), "Step Preview Handler");
    EXPECT_EQ(Value(key, "AppID"), "{6d2b5079-2f0b-48dd-ab7f-97cec514d30b}");
    EXPECT_EQ(Value(key + "\\InprocServer32", ""), "/opt/lib/TessalyPreview.so");
    EXPECT_EQ(Value(key + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(Value(std::string(ComRegistration::PreviewHandlersKey), "{931637e5-348b-409b-9422-670871d140a3}"),
              "Step Preview Handler");
    EXPECT_THROW(ComRegistration::RegisterInProcessComObject(root_, Preview(), ""), tessaly::ArgumentNullError);

    ComRegistration::UnregisterComObject(root_, Preview());
    EXPECT_FALSE(root_.OpenSubKey(key));
    EXPECT_FALSE(Value(std::string(ComRegistration::PreviewHandlersKey), "{931637e5-348b-409b-9422-670871d140a3}"));
    ComRegistration::UnregisterComObject(root_, Preview());  // nothing left: no error
}

// Who owns .step's thumbnail entry after each step, and what is kept under our class id.
TEST_F(ComRegistrationTest, ShellEntriesKeepAndRestoreTheEarlierOwner) {
    const std::string ours = Thumbnail().ClsidText();
    // Our own class id in capitals. An exact text comparison would take it for a foreign owner,
    // keep it and put it back on unregistering. The cast to unsigned char is needed because
    // toupper is undefined for most negative values.
    std::string upper = ours;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        std::optional<std::string> before;      // owner before we register
        std::optional<std::string> takenBy;     // owner written after our registration
        std::optional<std::string> kept;        // kept value after registering twice
        std::optional<std::string> afterwards;  // owner after unregistering
    };
    // For "another handler", Other owns the entry, moves to the kept value when we register and is
    // owner again after we unregister. In the last case the aaaaaaaa id is kept, but Other takes
    // the entry before we leave, so Other stays and the outdated kept id is dropped.
    const std::vector<Case> cases{
        {"empty entry", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"another handler", std::string(Other), std::nullopt, std::string(Other), std::string(Other)},
        {"ours in other letter case", upper, std::nullopt, std::nullopt, std::nullopt},
        {"taken over after us", std::nullopt, std::string(Other), std::nullopt, std::string(Other)},
        {"taken over after us, kept owner", std::string("{aaaaaaaa-2222-3333-4444-555555555555}"), std::string(Other),
         std::string("{aaaaaaaa-2222-3333-4444-555555555555}"), std::string(Other)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root_.DeleteSubKeyTree("Software");
        if (c.before) root_.CreateSubKey(StepThumbnailEntry).SetValue("", RegistryValue::String(*c.before));
        ComRegistration::RegisterInProcessComObject(root_, Thumbnail(), "/lib/TessalyPreview.so");
        // The second call finds our own id as the owner. Storing that over the kept value would
        // lose the earlier owner.
        ComRegistration::RegisterInProcessComObject(root_, Thumbnail(), "/lib/TessalyPreview.so");
        EXPECT_EQ(Value(StepThumbnailEntry, ""), ours);
        EXPECT_EQ(Value(StepThumbnailEntry, ours), c.kept);
        if (c.takenBy) root_.CreateSubKey(StepThumbnailEntry).SetValue("", RegistryValue::String(*c.takenBy));
        ComRegistration::UnregisterComObject(root_, Thumbnail());
        EXPECT_EQ(Value(StepThumbnailEntry, ""), c.afterwards);
        EXPECT_FALSE(Value(StepThumbnailEntry, ours));
    }
}

TEST_F(ComRegistrationTest, PropertyClassWritesAndRemovesOnlyItsDetailLists) {
    std::string association = "Software\\Classes\\SystemFileAssociations\\.stp";
    // Both values exist before we register: this one shares a key with our detail lists, the next
    // is the owner we displace.
    root_.CreateSubKey(association).SetValue("PerceivedType", RegistryValue::String("document"));
    root_.CreateSubKey(StepPropertyEntry).SetValue("", RegistryValue::String(Other));

    ComRegistration::RegisterInProcessComObject(root_, Property(), "/lib/TessalyPreview.so");
    for (const char* extension : {".step", ".stp", ".p21", ".igs", ".iges"}) {
        std::string key = std::string("Software\\Classes\\SystemFileAssociations\\") + extension;
        EXPECT_EQ(Value(key, "PreviewDetails"), std::string(ComRegistration::PreviewDetails)) << extension;
        EXPECT_EQ(Value(key, "FullDetails"), std::string(ComRegistration::FullDetails)) << extension;
        EXPECT_EQ(Value(key, "InfoTip"), std::string(ComRegistration::InfoTip)) << extension;
    }
    EXPECT_EQ(Value(StepPropertyEntry, ""), Property().ClsidText());

    ComRegistration::UnregisterComObject(root_, Property());
    // The key has to survive because it holds a value that is not ours, and only that value may
    // remain.
    EXPECT_EQ(root_.OpenSubKey(association)->GetValueNames(), std::vector<std::string>{"PerceivedType"});
    EXPECT_EQ(Value(StepPropertyEntry, ""), Other);
}

}  // namespace

namespace {

// A failure never reads as success, whatever code the exception carries.
TEST(WrapErrorsTest, FailuresGiveFailureCodes) {
    tessaly::testing::TraceCapture trace;
    struct Case {
        std::function<HRESULT()> operation;
        HRESULT expected;
    };
    // The codes 0 and 1 are not negative, so as an HRESULT they mean success; passed on, they
    // would hide the exception. A negative code such as E_ACCESSDENIED is kept. The thrown int has
    // no std::exception base, so only a catch-all reaches it.
    const std::vector<Case> cases{
        {[] { return tessaly::hresults::S_OK; }, tessaly::hresults::S_OK},
        {[]() -> HRESULT { throw tessaly::Exception("no code", 0); }, tessaly::hresults::E_FAIL},
        {[]() -> HRESULT { throw tessaly::Exception("a success code", 1); }, tessaly::hresults::E_FAIL},
        {[]() -> HRESULT { throw tessaly::IoError("denied", tessaly::hresults::E_ACCESSDENIED); },
         tessaly::hresults::E_ACCESSDENIED},
        {[]() -> HRESULT { throw std::runtime_error("plain"); }, tessaly::hresults::E_FAIL},
        {[]() -> HRESULT { throw 42; }, tessaly::hresults::E_FAIL},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(ComHosting::WrapErrors(cases[i].operation), cases[i].expected) << i;
    EXPECT_EQ(trace.Count("Ex:"), 5);
}

}  // namespace

namespace {

// In a process of its own: the count runs over the process's queries.
TEST(UnloadQueryTest, EveryQueryIsCountedInTheLog) {
    // Leaves early where the body is not to run in this process; queries made by other tests would
    // shift the numbers expected below.
    if (!tessaly::testing::InOwnProcess()) return;
    tessaly::testing::ShellTestFolders folders;
    ComHosting::Initialize();
    auto log = tessaly::common::Diagnostics::Log();
    ASSERT_TRUE(log);
    log->Enable(tessaly::common::DiagnosticsLevel::Detailed);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(ComHosting::CanUnloadNow(), tessaly::shell::S_FALSE);
    std::string text = tessaly::testing::ReadFile(log->LogFilePath());
    std::vector<std::string> counts;
    for (std::size_t at = text.find(" I C006 "); at != std::string::npos; at = text.find(" I C006 ", at + 1)) {
        // The marker is 8 characters long, so the count starts at at + 8 and runs to the line end:
        // " I C006 10" gives "10". Without a line end, end is npos and substr cuts the overlong
        // length at the end of the text.
        auto end = text.find_first_of("\r\n", at);
        counts.push_back(text.substr(at + 8, end - at - 8));
    }
    EXPECT_EQ(counts, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
}

}  // namespace

namespace {

// Goes up in the constructor and down in the destructor, so 0 after a refusal means the object was
// destroyed.
std::atomic<int> liveObjects{0};

// Offers nothing beyond IUnknown, so a request for IClassFactory fails only after the object has
// been made.
class CountedHandler final : public tessaly::shell::ComObject<tessaly::shell::IUnknown> {
public:
    static constexpr std::string_view FullName = "tests::CountedHandler";
    static constexpr std::string_view Clsid = "{12345678-1234-1234-1234-123456789abc}";
    static constexpr auto Registration = tessaly::shell::HandlerRegistrationType::ThumbnailHandler;
    CountedHandler() { ++liveObjects; }
    ~CountedHandler() override { --liveObjects; }
};

TEST(ClassFactoryTest, RefusedAndFailedCreationsLeaveNothingBehind) {
    tessaly::testing::ShellTestFolders folders;
    ComHosting::Initialize();
    tessaly::testing::TraceCapture trace;
    // Attach takes over the reference the new object starts with; one reference more would keep it
    // alive after the refusal.
    auto counted = ComType::ForRole<CountedHandler>(
        [] { return tessaly::shell::ComPtr<tessaly::shell::IUnknown>::Attach(new CountedHandler()); },
        tessaly::common::FileTypeRoles::Thumbnail);
    tessaly::shell::ClassFactory factory(counted);
    // The non-null start value shows that the factory itself clears the pointer when it fails.
    void* pointer = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory.CreateInstance(nullptr, tessaly::shell::IClassFactory::Iid, &pointer),
              tessaly::hresults::E_NOINTERFACE);
    EXPECT_EQ(pointer, nullptr);
    EXPECT_EQ(liveObjects, 0) << "the refused object is released";
    EXPECT_EQ(trace.Count("Type:tests::CountedHandler riid:{00000001-0000-0000-c000-000000000046} ppvObject:0"), 1);

    auto failing = ComType::ForRole<CountedHandler>(
        []() -> tessaly::shell::ComPtr<tessaly::shell::IUnknown> { throw tessaly::Exception("no code", 0); },
        tessaly::common::FileTypeRoles::Thumbnail);
    tessaly::shell::ClassFactory failingFactory(failing);
    EXPECT_EQ(failingFactory.CreateInstance(nullptr, tessaly::shell::IUnknown::Iid, &pointer),
              tessaly::hresults::E_FAIL);
    EXPECT_EQ(trace.Count("Type:tests::CountedHandler failed to construct: "), 1);
    // A missing creator is refused when the type is described, not at the first creation.
    EXPECT_THROW(ComType::ForRole<CountedHandler>(nullptr, tessaly::common::FileTypeRoles::Thumbnail),
                 tessaly::ArgumentNullError);
}

}  // namespace
