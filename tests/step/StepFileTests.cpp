// The record index: header, lookup, types, lazy parsing and error counting over small files.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "step/StepFile.h"
#include "step/StepFormatException.h"
#include "step/StepModel.h"
#include "tests/TestSupport.h"

namespace tessaly::step {
namespace {

// Builds an index straight from literal text, so a test can spell out exact byte offsets. The
// bytes are copied into the vector that Load takes, and no progress callback is passed. Text
// without the ISO-10303-21 magic makes Load throw, so the helper returns only for text that has
// it.
std::shared_ptr<StepFile> LoadText(const std::string& text) {
    return StepFile::Load(std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::shared_ptr<StepFile> LoadData(const std::string& name) {
    return StepFile::LoadFile(testing::TestDataDir() / name);
}

// Puts records into a small complete file. The fixed lines before the data take 14 + 8 + 8 + 6 =
// 36 bytes, and the offsets expected for wrapped text count on that, so a change to this prefix
// shifts them all.
std::string Wrap(const std::string& data) {
    return "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n" + data + "\nENDSEC;\nEND-ISO-10303-21;\n";
}

// Collects instance numbers, not ordinals, in the order the range gives them and with repeats
// kept. DuplicateNumbers relies on both: its list is 5, 3, 5.
std::vector<std::int32_t> IdsOf(StepTypeRange range) {
    std::vector<std::int32_t> ids;
    for (const auto& entity : range) ids.push_back(entity->Id);
    return ids;
}

TEST(StepFileTest, ReadsTheHeader) {
    auto file = LoadData("header.stp");
    const StepHeader& h = file->Header();
    EXPECT_EQ(h.Descriptions, (std::vector<std::string>{"A test part", "second line"}));
    EXPECT_EQ(h.ImplementationLevel, "2;1");
    EXPECT_EQ(h.Name, "part.stp");
    EXPECT_EQ(h.TimeStamp, "2026-01-02T03:04:05");
    EXPECT_EQ(h.Authors, (std::vector<std::string>{"Ann Author"}));
    EXPECT_EQ(h.Organizations, (std::vector<std::string>{"Org One"}));
    EXPECT_EQ(h.PreprocessorVersion, "Pre 1.0");
    EXPECT_EQ(h.OriginatingSystem, "Origin CAD");
    EXPECT_EQ(h.Authorization, "approved");
    // The braces and the numbers in them stay part of the schema text, and ProtocolOf still has to
    // find AP214 in it.
    EXPECT_EQ(h.Schemas, (std::vector<std::string>{"AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }"}));
    EXPECT_EQ(StepModel::ProtocolOf(h), "AP214");
    EXPECT_EQ(file->ErrorCount(), 0);
    EXPECT_EQ(file->RecordCount(), 2u);
    EXPECT_EQ(file->Find(20)->ToString(), "#20=DIRECTION('z',(0,0,1))");
}

TEST(StepFileTest, HeaderFieldsAbsentOrShort) {
    auto file = LoadText(
        "ISO-10303-21;HEADER;FILE_NAME($,$,$,$,$,$,$);FILE_DESCRIPTION(('a'),'1');"
        "FILE_DESCRIPTION(('b'),$);ENDSEC;DATA;ENDSEC;");
    const StepHeader& h = file->Header();
    // A $ leaves an optional text without a value, which is not the same as an empty text. In the
    // place of a list it gives an empty list.
    EXPECT_FALSE(h.Name || h.TimeStamp || h.PreprocessorVersion || h.OriginatingSystem || h.Authorization);
    EXPECT_TRUE(h.Authors.empty() && h.Organizations.empty());
    // Given twice: text fields replaced, lists appended.
    EXPECT_EQ(h.Descriptions, (std::vector<std::string>{"a", "b"}));
    // The second FILE_DESCRIPTION has $ as its level, and that clears the '1' of the first instead
    // of leaving it in place.
    EXPECT_FALSE(h.ImplementationLevel.has_value());

    // Two of the seven FILE_NAME parameters are given, and those past the end read as absent. An
    // enumeration in the place of a text gives its bare word, so .T. becomes T. A file without a
    // data section still has its header read.
    auto shortName = LoadText("ISO-10303-21;HEADER;FILE_NAME('n',.T.);ENDSEC;");
    EXPECT_EQ(shortName->Header().Name, "n");
    EXPECT_EQ(shortName->Header().TimeStamp, "T");
    EXPECT_FALSE(shortName->Header().Authorization.has_value());
}

TEST(StepFileTest, ProtocolNames) {
    // The name decides, not the numbers behind it: the second case lists 403 in its braces and is
    // still AP203. Case does not matter, as the ap242 line shows, and an unknown schema gives no
    // value rather than a guess.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"CONFIG_CONTROL_DESIGN", "AP203"},
        {"CONFIGURATION_CONTROL_3D_DESIGN_ED2_MIM_LF { 1 0 10303 403 1 1 4}", "AP203"},
        {"AP203_CONFIGURATION_CONTROLLED_3D_DESIGN_OF_MECHANICAL_PARTS_AND_ASSEMBLIES_MIM_LF", "AP203"},
        {"AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }", "AP214"},
        {"ap242_managed_model_based_3d_engineering_mim_lf", "AP242"},
        {"IFC2X3", std::nullopt},
    };
    for (const auto& [schema, protocol] : cases) EXPECT_EQ(StepModel::ProtocolName(schema), protocol) << schema;
}

TEST(StepFileTest, IndexesRecordsTypesAndSections) {
    auto file = LoadData("records.stp");
    EXPECT_EQ(file->ErrorCount(), 0) << (file->Errors().empty() ? "" : file->Errors()[0]);
    EXPECT_EQ(file->Header().Schemas, (std::vector<std::string>{"CONFIG_CONTROL_DESIGN"}));
    // Two data sections make one index; the lower-case "data" section is skipped.
    EXPECT_EQ(file->RecordCount(), 9u);
    EXPECT_EQ(file->Find(90), nullptr);
    // A forward reference resolves; a lower-case name is indexed upper case.
    auto placement = file->Find(1);
    ASSERT_NE(placement, nullptr);
    // Item(1) holds just the number of another record, so following it takes a second Find. Here
    // that record comes later in the file, which works because the index is complete before the
    // first lookup.
    auto point = file->Find(placement->Item(1).Reference());
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point->Type(), "CARTESIAN_POINT");
    EXPECT_EQ(IdsOf(file->OfType("CARTESIAN_POINT")), (std::vector<std::int32_t>{2}));
    // A complex record is listed under each of its part names.
    EXPECT_EQ(IdsOf(file->OfType("NAMED_UNIT")), (std::vector<std::int32_t>{4, 5}));
    EXPECT_EQ(IdsOf(file->OfType("LENGTH_UNIT")), (std::vector<std::int32_t>{4}));
    EXPECT_TRUE(IdsOf(file->OfType("NO_SUCH_TYPE")).empty());
    auto unit = file->Find(4);
    // The parts of a complex record are printed side by side without commas, each with its own
    // parentheses, and the star is kept as written.
    EXPECT_EQ(unit->ToString(), "#4=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.))");
    EXPECT_TRUE(unit->Is("SI_UNIT"));
    // Arguments are numbered within their own part, so Item(1) is the second argument of SI_UNIT
    // and not of the whole record. String gives the enumeration without its dots.
    EXPECT_EQ(unit->Part("SI_UNIT")->Item(1).String(), "METRE");
    EXPECT_EQ(file->Find(6)->Item(0).Number(), 25.4);
    EXPECT_EQ(file->Find(7)->Item(1).String(), "name with ; semicolon");
    EXPECT_EQ(file->Find(9)->Item(0).String(), "x");
    // The parsed record is kept and given again.
    EXPECT_EQ(file->Find(3).get(), file->Find(3).get());
    // An unknown number and an ordinal outside 0 to 8 both give null, not an exception.
    EXPECT_EQ(file->Find(12345), nullptr);
    EXPECT_EQ(file->Entity(-1), nullptr);
    EXPECT_EQ(file->Entity(1000), nullptr);
}

TEST(StepFileTest, StringsAcrossScanBlocks) {
    // Each shift moves the strings, their doubled quotes and the ";" inside them over the 64-byte
    // blocks of the index scan.
    for (std::size_t shift = 0; shift < 140; ++shift) {
        SCOPED_TRACE(shift);
        std::string data = "#1=A('" + std::string(shift, 'x') + "');\n";
        // The strings of #2 hold characters that mean something outside a string. The 70
        // semicolons of #3 are longer than one block, so they cross a boundary at each shift. The
        // three quotes after them are a doubled quote and the closing one.
        data += "#2=B('a;b''c=d/e', ';', '');\n#3=C('" + std::string(70, ';') + "''');\n#4=D(#2);";
        auto file = LoadText(Wrap(data));
        EXPECT_EQ(file->ErrorCount(), 0);
        // A semicolon inside a string taken as a record end would change this count. Record #4
        // shows that the scan has left the string state again after the quotes of #3.
        ASSERT_EQ(file->RecordCount(), 4u);
        EXPECT_EQ(file->Find(2)->Item(0).String(), "a;b'c=d/e");
        EXPECT_EQ(file->Find(2)->Item(1).String(), ";");
        EXPECT_EQ(file->Find(3)->Item(0).String(), std::string(70, ';') + "'");
        EXPECT_EQ(file->Find(4)->Item(0).Reference(), 2);
    }
}

// The first record of a number wins in Find and the later one counts as an error. The later one
// still stays in the index, so its type list and its ordinal 2 both lead to it.
TEST(StepFileTest, DuplicateNumbers) {
    auto file = LoadData("duplicates.stp");
    EXPECT_EQ(file->ErrorCount(), 1);
    EXPECT_EQ(file->Errors(), (std::vector<std::string>{"#5 is defined twice"}));
    EXPECT_EQ(file->Find(5)->Item(0).String(), "first");
    EXPECT_EQ(file->Find(3)->Item(0).String(), "other");
    EXPECT_EQ(IdsOf(file->OfType("CARTESIAN_POINT")), (std::vector<std::int32_t>{5, 3, 5}));
    EXPECT_EQ(file->Entity(2)->Item(0).String(), "second");
}

TEST(StepFileTest, CacheTellsApartRecordsOfOneNumber) {
    // Ordinals 0 and 65536 share a cache slot and an instance number.
    std::string data = "#1=CARTESIAN_POINT('first',(0.,0.,0.));\n";
    // #1 is ordinal 0 and #n is ordinal n - 1, up to 65535 for #65536. The second #1 therefore
    // gets ordinal 65536.
    for (int n = 2; n <= 65536; ++n) data += "#" + std::to_string(n) + "=A();\n";
    data += "#1=CARTESIAN_POINT('second',(0.,0.,0.));\n";
    auto file = LoadText(Wrap(data));
    ASSERT_EQ(file->RecordCount(), 65537u);
    const StepValue kept = file->Entity(0)->Item(0);
    EXPECT_EQ(kept.String(), "first");
    // Slot and instance number both match the record read just before, so neither is enough to
    // decide that the slot can be given back as it is.
    EXPECT_EQ(file->Entity(65536)->Item(0).String(), "second");
    // A value outlives the eviction of its record while the file lives.
    EXPECT_EQ(kept.String(), "first");
    EXPECT_EQ(file->Entity(0)->Item(0).String(), "first");
    EXPECT_EQ(file->Find(1)->Item(0).String(), "first");
}

TEST(StepFileTest, RecordsSharingACacheSlotStayIntact) {
    // Ordinal n and n + 65536 share a slot; an evicted record may be refilled with the next one.
    std::string forty = "#2=WIDE(";
    // Gives "#1,#2" and so on up to "#40", a list far longer than the single argument of the
    // record that shares its slot.
    for (int i = 0; i < 40; ++i) forty += (i ? ",#" : "#") + std::to_string(i + 1);
    forty += ");\n";
    std::string data = "#1=A('first',(1.5,2.5),#7);\n" + forty + "#3=C(5);\n";
    for (int n = 4; n <= 65536; ++n) data += "#" + std::to_string(n) + "=F();\n";
    // These are ordinals 65536 to 65538, which fall into the slots of ordinals 0 to 2. The last
    // one lacks a closing parenthesis: it is indexed like the others, but its body cannot be
    // parsed.
    data += "#65537=B('second',(3.5),.T.,4);\n#65538=D(6);\n#65539=E((1,2);\n";
    auto file = LoadText(Wrap(data));
    ASSERT_EQ(file->RecordCount(), 65539u);
    const std::string first = "#1=A('first',(1.5,2.5),#7)";
    const std::string second = "#65537=B('second',(3.5),.T.,4)";
    const std::string wide = file->Entity(1)->ToString();
    // The last two characters, the semicolon and the line break, are not part of what ToString
    // prints.
    EXPECT_EQ(wide, forty.substr(0, forty.size() - 2));

    // A record a caller holds is never refilled.
    auto held = file->Entity(0);
    EXPECT_EQ(file->Entity(65536)->ToString(), second);
    EXPECT_EQ(held->ToString(), first);
    // While this pointer is held the slot must take a new record instead of refilling the old one.
    // Letting go of it is what opens the way for the refills in the rounds below.
    held.reset();
    // Released records alternate through one slot, large and small lists alike.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(file->Entity(0)->ToString(), first);
        EXPECT_EQ(file->Entity(65536)->ToString(), second);
        EXPECT_EQ(file->Entity(1)->ToString(), wide);
        EXPECT_EQ(file->Entity(65537)->ToString(), "#65538=D(6)");
    }
    // A failed parse in a slot whose record was released loses only the bad record.
    EXPECT_EQ(file->Entity(2)->ToString(), "#3=C(5)");
    // This failure passes through the slot that #3 was just read from. The next read of ordinal 2
    // must give #3 whole again and must not take over the failure.
    EXPECT_EQ(file->Entity(65538), nullptr);
    EXPECT_EQ(file->ErrorCount(), 1);
    EXPECT_EQ(file->Entity(2)->ToString(), "#3=C(5)");
}

TEST(StepFileTest, ListsOfRefilledRecordsStayWithTheirHolders) {
    // Ordinals 0 and 65536 share a cache slot; their lists have one length, so a refill may take
    // over the storage of the lists it drops, but never of one a caller still holds.
    std::string data = "#1=P((1.,2.,3.),'a');\n";
    for (int n = 2; n <= 65536; ++n) data += "#" + std::to_string(n) + "=F();\n";
    data += "#65537=P((4.,5.,6.),(7.,8.,9.));\n";
    auto file = LoadText(Wrap(data));
    // Just the list is kept here, while the record it came from is let go at once. The record may
    // be refilled, but this list must not be.
    const StepValue held = file->Entity(0)->Item(0);
    StepValue second;
    for (int round = 0; round < 3; ++round) {
        // The numbers are written as 4. and 5. but printed without the point, so the expected text
        // differs from the source text.
        EXPECT_EQ(file->Entity(65536)->ToString(), "#65537=P((4,5,6),(7,8,9))");
        // Taken in the middle round, when storage may already have gone round once. One more round
        // of refills then runs before the value is checked.
        if (round == 1) second = file->Entity(65536)->Item(1);
        EXPECT_EQ(file->Entity(0)->ToString(), "#1=P((1,2,3),'a')");
    }
    EXPECT_EQ(held.ToString(), "(1,2,3)");
    EXPECT_EQ(second.ToString(), "(7,8,9)");
}

TEST(StepFileTest, SparseAndUnorderedNumbers) {
    // A table with one entry per number would need two thousand million entries for these three
    // records, so wide gaps are a case of their own.
    auto sparse = LoadText(Wrap("#10=A(1);#1000000=B(2);#2000000000=C(3);"));
    EXPECT_EQ(sparse->Find(1000000)->Type(), "B");
    EXPECT_EQ(sparse->Find(2000000000)->Type(), "C");
    EXPECT_EQ(sparse->Find(999), nullptr);
    // The largest number comes first and #10 comes twice. Find must cope with the missing order
    // and still give the first #10, which is A.
    auto unordered = LoadText(Wrap("#2000000000=C(3);#10=A(1);#1000000=B(2);#10=D(4);"));
    EXPECT_EQ(unordered->Find(10)->Type(), "A");
    EXPECT_EQ(unordered->Find(2000000000)->Type(), "C");
    EXPECT_EQ(unordered->Find(11), nullptr);
    EXPECT_EQ(unordered->Errors(), (std::vector<std::string>{"#10 is defined twice"}));
}

TEST(StepFileTest, EveryNumberingFindsItsRecords) {
    struct Case {
        std::string Data;
        std::vector<std::int32_t> Present;
        std::vector<std::int32_t> Absent;
    };
    // The extremes try the arithmetic of a lookup: the lowest value minus a first number of 7 does
    // not fit into 32 bits.
    const std::int32_t low = std::numeric_limits<std::int32_t>::min();
    const std::int32_t high = std::numeric_limits<std::int32_t>::max();
    // In turn: numbers without a gap, zero as the one number, a gap at 8, numbers out of order,
    // and the top end of the range. In the fourth case #2 is ordinal 0 and #1 is ordinal 1, so
    // number and position cannot be mixed up unnoticed.
    const Case cases[] = {
        {"#7=A(1);#8=B(2);#9=C(3);", {7, 8, 9}, {6, 10, 0, -1, low, high}},
        {"#0=A(1);", {0}, {-1, 1, low, high}},
        {"#7=A(1);#9=C(3);#10=D(4);", {7, 9, 10}, {6, 8, 11, low, high}},
        {"#2=B(2);#1=A(1);#3=C(3);", {1, 2, 3}, {0, 4, low, high}},
        {"#2147483646=A(1);#2147483647=B(2);", {2147483646, 2147483647}, {2147483645, 0, low}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Data);
        auto file = LoadText(Wrap(c.Data));
        for (const std::int32_t number : c.Present) {
            const std::int32_t ordinal = file->OrdinalOf(number);
            // This has to be an ASSERT, since the ordinal is used as an index next and -1 would
            // turn into a huge one.
            ASSERT_GE(ordinal, 0) << number;
            EXPECT_EQ(file->Numbers()[static_cast<std::size_t>(ordinal)], number);
            EXPECT_EQ(file->Find(number)->Id, number);
        }
        for (const std::int32_t number : c.Absent) EXPECT_EQ(file->OrdinalOf(number), -1) << number;
    }
}

TEST(StepFileTest, FortyBadRecordsKeepThirtyTwoTexts) {
    auto file = LoadData("bad-records.stp");
    EXPECT_EQ(file->ErrorCount(), 40);
    // Counting goes on past the limit, but the list of texts stops at 32. A caller who needs the
    // true number must ask ErrorCount, not the size of the list.
    ASSERT_EQ(file->Errors().size(), 32u);
    EXPECT_EQ(file->Errors()[0], "bad instance name at offset 74");
    EXPECT_EQ(file->RecordCount(), 2u);
    EXPECT_NE(file->Find(2), nullptr);
}

TEST(StepFileTest, DataErrorTexts) {
    struct Case {
        std::string Data;
        std::vector<std::string> Errors;
    };
    // Data starts at offset 36 inside Wrap.
    const Case cases[] = {
        {"#1 A(1);", {"expected '=' at offset 39"}},
        {"#=A(1);", {"bad instance name at offset 37"}},
        {"#99999999999=A(1);", {"bad instance name at offset 37"}},
        {"#1=5;", {"expected a keyword at offset 39"}},
        {"#1=(A(1) B(;", {"unexpected character ';' at offset 47"}},
        {"#1=(A(1) B(2) 7);", {"expected a keyword at offset 50"}},
        {"junk;#2=A();", {"unexpected content at offset 36"}},
        {"WHAT(1);", {"unexpected content at offset 36"}},
        {"#1=A(1)\n#2=B(2);", {"expected ';' at offset 43"}},
        {"#1=A('x);", {"unterminated string at offset 41"}},
        {"#1=A(1); /* open", {"unterminated comment at offset 45"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Data);
        auto file = LoadText(Wrap(c.Data));
        // The offset is that of the byte that does not fit: in "#1=(A(1) B(;" the B is at 45, its
        // parenthesis at 46 and the semicolon at 47. A number that is too large is reported at its
        // first digit, 37. A string or comment that never ends is reported where it opens.
        EXPECT_EQ(file->Errors(), c.Errors);
        EXPECT_EQ(file->ErrorCount(), static_cast<std::int64_t>(c.Errors.size()));
    }
    // Wrap cannot serve here, since its ENDSEC would follow the open record. The magic takes 13
    // bytes and "DATA;" takes 5, so #2 begins at 18 and the text ends at 26, the offset reported.
    EXPECT_EQ(LoadText("ISO-10303-21;DATA;#2=(B(1)")->Errors(),
              (std::vector<std::string>{"unterminated complex instance at offset 26"}));
}

TEST(StepFileTest, BadBodyFailsOnceOnFirstUse) {
    auto file = LoadText(Wrap("#1=A((1,2);\n#2=B(3);"));
    // The missing parenthesis is not noticed while indexing, because the body of a simple record
    // is parsed on first use. So both records count and there is no error yet.
    EXPECT_EQ(file->ErrorCount(), 0);
    ASSERT_EQ(file->RecordCount(), 2u);
    EXPECT_EQ(file->Find(1), nullptr);
    // The record begins at 36, the inner list closes at 45, and the semicolon at 46 stands where a
    // comma or parenthesis was due. Errors found on first use carry the record number in front.
    EXPECT_EQ(file->Errors(), (std::vector<std::string>{"#1: expected ',' or ')' at offset 46"}));
    EXPECT_EQ(file->Find(1), nullptr);
    EXPECT_EQ(file->ErrorCount(), 1);
    // The failed record has lost its offset but keeps its ordinal, so #2 stays at ordinal 1 and
    // the second Find above added no error.
    EXPECT_EQ(file->Offsets()[0], -1);
    EXPECT_EQ(file->Find(2)->Item(0).Integer(), 3);
}

TEST(StepFileTest, MissingSemicolonLosesNoRecord) {
    auto file = LoadData("missing-semicolon.stp");
    EXPECT_EQ(file->ErrorCount(), 1);
    EXPECT_EQ(IdsOf(file->OfType("CARTESIAN_POINT")), (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(file->Find(1)->Item(0).String(), "a");
}

TEST(StepFileTest, UnterminatedStringIsOneError) {
    auto file = LoadData("unterminated-string.stp");
    EXPECT_EQ(file->ErrorCount(), 1);
    EXPECT_EQ(file->Errors(), (std::vector<std::string>{"unterminated string at offset 125"}));
    EXPECT_NE(file->Find(1), nullptr);
    EXPECT_EQ(file->Find(2), nullptr);
    // Asking for the record lost in the runaway string must not count the same fault again.
    EXPECT_EQ(file->ErrorCount(), 1);
}

TEST(StepFileTest, UnterminatedCommentIsOneError) {
    auto file = LoadData("unterminated-comment.stp");
    EXPECT_EQ(file->ErrorCount(), 1);
    EXPECT_EQ(file->Errors(), (std::vector<std::string>{"unterminated comment at offset 72"}));
    EXPECT_EQ(file->RecordCount(), 1u);
}

TEST(StepFileTest, DeepNestingIsCountedNotACrash) {
    auto file = LoadData("deep-nesting.stp");
    // The complex record fails at index time, the simple one on first use.
    EXPECT_EQ(file->ErrorCount(), 1);
    EXPECT_EQ(file->Find(1), nullptr);
    EXPECT_EQ(file->ErrorCount(), 2);
    // The texts are searched rather than compared whole, since an error found on first use begins
    // with its record number and one found while indexing does not.
    for (const auto& text : file->Errors()) EXPECT_NE(text.find("lists nest too deeply at offset"), std::string::npos);
    EXPECT_NE(file->Find(3), nullptr);
}

TEST(StepFileTest, TruncatedFileKeepsEveryRecordBeforeTheEnd) {
    auto file = LoadData("truncated.stp");
    // The record cut off by the end is indexed too. It is its body that fails, on first use, so
    // the error appears only after Find(3).
    EXPECT_EQ(file->RecordCount(), 3u);
    EXPECT_NE(file->Find(1), nullptr);
    EXPECT_NE(file->Find(2), nullptr);
    EXPECT_EQ(file->Find(3), nullptr);
    EXPECT_EQ(file->ErrorCount(), 1);
    EXPECT_EQ(file->Errors()[0].rfind("#3: ", 0), 0u);
    // Every prefix of a file indexes and parses without a crash.
    const std::string whole = testing::ReadFile(testing::TestDataDir() / "records.stp");
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        const std::string prefix = whole.substr(0, cut);
        // Load throws for a prefix too short to hold the magic, so those are passed over.
        if (!StepFile::IsStep({reinterpret_cast<const std::uint8_t*>(prefix.data()), prefix.size()})) continue;
        auto part = LoadText(prefix);
        // The result is dropped on purpose: null is a proper answer for a cut record, and the call
        // is what is being tried.
        for (std::size_t i = 0; i < part->RecordCount(); ++i) part->Entity(static_cast<std::int32_t>(i));
    }
}

TEST(StepFileTest, BinaryGarbageIsCounted) {
    auto file = LoadData("garbage.stp");
    EXPECT_GT(file->ErrorCount(), 0);
    EXPECT_LE(file->Errors().size(), StepFile::MaximumKeptErrors);
    EXPECT_NE(file->Find(1), nullptr);
    // Parsing each record first brings the errors of first use into the list that the next line
    // checks.
    for (std::size_t i = 0; i < file->RecordCount(); ++i) file->Entity(static_cast<std::int32_t>(i));
    for (const auto& text : file->Errors()) EXPECT_NE(text.find(" at offset "), std::string::npos) << text;
}

TEST(StepFileTest, Latin1AndUtf8Texts) {
    auto file = LoadData("latin1.stp");
    // Texts come out as UTF-8. C3 A9 is an e with an acute accent, and EF BF BD below is the
    // replacement character U+FFFD.
    EXPECT_EQ(file->Header().Name, "Bl\xC3\xA9");
    auto product = file->Find(1);
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(product->Item(0).String(), "Caf\xC3\xA9");
    EXPECT_EQ(product->Item(1).String(), "\xC3\xA9 \xEF\xBF\xBD");
}

TEST(StepFileTest, RefusesWhatIsNotStep) {
    const std::string notStep = "  /* c */ HELLO";
    EXPECT_FALSE(StepFile::IsStep({reinterpret_cast<const std::uint8_t*>(notStep.data()), notStep.size()}));
    const std::string step = "/* c */\n ISO-10303-21;";
    EXPECT_TRUE(StepFile::IsStep({reinterpret_cast<const std::uint8_t*>(step.data()), step.size()}));
    try {
        LoadText(notStep);
        FAIL();
    } catch (const StepFormatException& e) {
        // Blanks and comments before the magic are skipped, so the offset is that of the word
        // itself: two spaces, seven bytes of comment and one space put it at 10.
        EXPECT_STREQ(e.what(), "not an ISO 10303-21 file at offset 10");
    }
    EXPECT_THROW(LoadText(""), StepFormatException);
    // Nothing past the magic is needed.
    EXPECT_EQ(LoadText("ISO-10303-21")->RecordCount(), 0u);
}

TEST(StepFileTest, RefusesTwoGibibytes) {
    // The size check runs before a byte is read: a span of that size over a small buffer is safe.
    static const std::uint8_t byte = 0;
    // A size equal to the limit is refused already, so the largest file that loads is one byte
    // smaller.
    std::span<const std::uint8_t> huge(&byte, StepFile::MaximumSize);
    EXPECT_THROW(StepFile::Load(huge, nullptr), NotSupportedError);
}

TEST(StepFileTest, ReportsProgress) {
    std::string data;
    // Gives about 2.3 million bytes, enough for several reports on the way.
    for (int n = 1; n <= 60000; ++n) data += "#" + std::to_string(n) + "=CARTESIAN_POINT('',(1.,2.,3.));\n";
    const std::string text = Wrap(data);
    std::vector<std::int64_t> reports;
    auto file =
        StepFile::Load(std::vector<std::uint8_t>(text.begin(), text.end()), [&](std::int64_t done, std::int64_t total) {
            EXPECT_EQ(total, static_cast<std::int64_t>(text.size()));
            reports.push_back(done);
        });
    ASSERT_GE(reports.size(), 3u);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(reports.back(), static_cast<std::int64_t>(text.size()));
    // Allows 24 bytes a record plus a fixed two million bytes: for 60000 records that is 3,440,000
    // bytes in all, or about 57 a record.
    EXPECT_LT(static_cast<double>(file->IndexMemoryBytes()) / 60000.0, 24.0 + 2.0e6 / 60000.0);
}

}  // namespace
}  // namespace tessaly::step
