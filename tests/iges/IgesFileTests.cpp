/*
 * Checks how IGES text is recognised, cut into lines, split into tokens and turned into directory
 * entries with their parameters, and how the Global section yields delimiters, units and version.
 * Input is either a short literal or a file from IgesBuilder, which some tests then damage by an
 * override or by editing the text. Such edits must respect the 80-column layout, or they would
 * test something else. The tests for parameter errors ask for the entries' parameters first and
 * look at the recorded errors afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "IgesBuilder.h"
#include "iges/IgesFile.h"
#include "iges/IgesGlobal.h"
#include "platform/Exceptions.h"

namespace tessaly::iges {
namespace {

using testing::IgesBuilder;

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

std::unique_ptr<IgesFile> Load(const std::string& text) {
    return IgesFile::Load(Bytes(text));
}

// The byte at offset 72 of the first line decides, and it must be S or G. In the third case the
// first line ends just before that column, so the S characters of the second line do not help.
TEST(IgesFileTest, RecognisesTheFixedFormByColumn73) {
    struct Case {
        std::string Text;
        bool Expected;
    } cases[] = {
        {std::string(72, ' ') + "S      1\n", true},
        {std::string(72, ' ') + "G\n", true},                         // 73 bytes
        {std::string(72, ' ') + "\n" + std::string(80, 'S'), false},  // 72 bytes before the break
        {std::string(72, ' ') + "D      1\n", false},
        {std::string(72, ' ') + "S      1", true},  // no break: the first 80 bytes
        {"ISO-10303-21;\nHEADER;\n", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IgesFile::IsIges(Bytes(c.Text)), c.Expected) << c.Text;
}

TEST(IgesFileTest, CutsLinesByBreaksOrIntoRecords) {
    auto lines = IgesFile::Lines(Bytes("ab\r\ncd\n\nef\rgh"));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].Length, 2);
    EXPECT_EQ(lines[2].Length, 0);  // the empty line between two breaks
    // The offset counts every break byte before it: "ab" and its two-byte break take 0 to 3, "cd"
    // and two breaks 4 to 7, "ef" and its break 8 to 10.
    EXPECT_EQ(lines[4].Start, 11);
    // A "\r" ends a line of its own unless a "\n" follows it, also after a "\n" and twice over.
    lines = IgesFile::Lines(Bytes("a\n\rb\r\rc"));
    // The empty lines are the one between "\n" and "\r" and the one between the two "\r".
    std::vector<std::int32_t> lengths;
    for (const auto& line : lines) lengths.push_back(line.Length);
    EXPECT_EQ(lengths, (std::vector<std::int32_t>{1, 0, 1, 0, 1}));
    // No break in the first 160 bytes: 80-byte records even though a break comes later.
    std::string records = std::string(170, 'x') + "\n" + std::string(9, 'y');
    // The 180 bytes give records of 80, 80 and 20. The break at offset 170 is just one of the last
    // record's 20 bytes.
    lines = IgesFile::Lines(Bytes(records));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].Start, 160);
    EXPECT_EQ(lines[2].Length, 20);
}

TEST(IgesFileTest, ReadingCallsTheCheckpointEveryMebibyte) {
    // Three whole mebibytes fit into this size, hence the three calls expected below. The half and
    // the 10 bytes on top keep the end well away from a mebibyte boundary.
    const std::size_t size = (std::size_t{7} << 19) + 10;  // 3.5 MiB
    struct Case {
        const char* Name;
        std::string Text;
    } cases[] = {
        {"lines",
         [&] {
             // Each line has 81 bytes, so the text overshoots the size by less than one line and
             // stays under 4 MiB.
             std::string text;
             while (text.size() < size) text += std::string(72, ' ') + "P      1\n";
             return text;
         }()},
        {"records without breaks", std::string(size, ' ')},
        {"one line of the whole file", "ab\n" + std::string(size, 'x')},
    };
    for (const auto& c : cases) {
        int calls = 0;
        auto lines = IgesFile::Lines(Bytes(c.Text), [&] { ++calls; });
        EXPECT_EQ(calls, 3) << c.Name;
        EXPECT_FALSE(lines.empty()) << c.Name;
    }
    // The sections are sorted out a checkpoint at a time too, and a checkpoint that throws ends the load.
    int calls = 0;
    IgesFile::Load(Bytes(cases[0].Text), [&] { ++calls; });
    // Three calls come from cutting the lines and three from sorting them into sections.
    EXPECT_EQ(calls, 6);
    EXPECT_THROW(IgesFile::Load(Bytes(cases[0].Text), [] { throw TimeoutError("stop"); }), TimeoutError);
}

// A token with text carries NAN as its number, so comparing tokens must take NAN as equal to NAN
// for those rows to pass, which plain doubles do not. A Hollerith count protects the comma in
// "A,B"; a count beyond the end takes what is there, and characters after the counted ones are
// dropped up to the delimiter. An empty field between commas is a token, but blanks after the last
// comma are not. "inf" and "0x10" stay text, although the C library would parse them as numbers.
TEST(IgesFileTest, TokenizesDelimitersHollerithAndNumbers) {
    struct Case {
        std::string Text;
        std::vector<IgesToken> Expected;
    } cases[] = {
        {"1,,2;", {{1, std::nullopt, false}, IgesToken::Empty(), {2, std::nullopt, false}}},
        {"1,2,   ", {{1, std::nullopt, false}, {2, std::nullopt, false}}},
        {"1.5D3,1.5d3,1.5E3;9",
         {{1500, std::nullopt, false}, {1500, std::nullopt, false}, {1500, std::nullopt, false}}},
        {"3HA,B,ABC , +4.;", {{NAN, "A,B", false}, {NAN, "ABC", false}, {4, std::nullopt, false}}},
        {"10Hshort", {{NAN, "short", false}}},
        {"2Habxyz,1", {{NAN, "ab", false}, {1, std::nullopt, false}}},
        {"1e400,-1e-400,inf,0x10",
         {{INFINITY, std::nullopt, false}, {-0.0, std::nullopt, false}, {NAN, "inf", false}, {NAN, "0x10", false}}},
    };
    for (const auto& c : cases) {
        IgesParameters p;
        p.Tokenize(c.Text, 0, ',', ';');
        // A wrong count ends the test here, before the loop could index past the tokens.
        ASSERT_EQ(p.Count(), c.Expected.size()) << c.Text;
        for (std::size_t i = 0; i < c.Expected.size(); ++i)
            EXPECT_EQ(p[static_cast<std::int64_t>(i)], c.Expected[i]) << c.Text << " #" << i;
    }
}

TEST(IgesFileTest, IntegerAccessorsRoundHalfToEvenAndSaturateAtBothEnds) {
    IgesParameters p;
    p.Tokenize("2.5,3.5,-2.5,1e12,-1e12,-2147483648.4,X,", 0, ',', ';');
    // Halves go to the even neighbour: 2.5 to 2, 3.5 to 4 and -2.5 to -2.
    EXPECT_EQ(p.Int(0), 2);
    EXPECT_EQ(p.Int(1), 4);
    EXPECT_EQ(p.Int(2), -2);
    EXPECT_EQ(p.Int(3), 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int, and the minus sign would be
    // applied only after the literal.
    EXPECT_EQ(p.Int(4), -2147483647 - 1);
    EXPECT_EQ(p.Int(5), -2147483647 - 1);
    // Text at index 6 and an index past the end both give the caller's fallback value.
    EXPECT_EQ(p.Int(6, 7), 7);
    EXPECT_EQ(p.Int(99, -5), -5);
    EXPECT_EQ(p.Real(6, 1.5), 1.5);
    EXPECT_EQ(IgesFile::ParseInteger("  -99999999999 "), -2147483647 - 1);
    EXPECT_EQ(IgesFile::ParseInteger("+12"), 12);
    // Blanks around a number are accepted, but one between digits makes it no number at all.
    EXPECT_EQ(IgesFile::ParseInteger("1 2"), std::nullopt);
}

TEST(IgesFileTest, ReadsTheDirectoryAndPointers) {
    IgesBuilder b;
    // The status is read as pairs of digits: 01 is the blank status, 01 the subordinate switch and
    // 05 the use flag.
    int line = b.Add(110, "0.,0.,0.,1.,0.,0.", 0, 0, 3, "01010500");
    b.Add(110, "0.,0.,0.,0.,1.,0.");
    b.Add(116, "1.,2.,3.");
    auto file = Load(b.Text());
    ASSERT_EQ(file->Directory().size(), 3u);
    const auto& e = file->Directory()[0];
    EXPECT_EQ(e.Type, 110);
    EXPECT_EQ(e.BlankStatus, 1);
    EXPECT_EQ(e.SubordinateSwitch, 1);
    EXPECT_EQ(e.UseFlag, 5);
    EXPECT_EQ(e.Color, 3);
    EXPECT_EQ(e.ToString(), "110.0 D1");
    EXPECT_EQ(file->PointerToIndex(line), 0);
    EXPECT_EQ(file->PointerToIndex(5), 2);
    // Three entries have the pointers 1, 3 and 5. So 2 is the second line of an entry and 7 is one
    // entry too far; like zero, negative and huge values they give -1.
    for (int none : {0, -1, 2, 7, 2147483647}) EXPECT_EQ(file->PointerToIndex(none), -1) << none;
    // Index 0 holds the type number 116, so index 2 is the second coordinate.
    EXPECT_EQ(file->Parameters(2)->Real(2), 2.0);
    EXPECT_EQ(file->DeclaredParameterLines(), 3);
    EXPECT_EQ(file->PresentParameterLines(), 3);
    EXPECT_EQ(file->ErrorCount(), 0);
    // An odd directory line at the end is ignored.
    std::string text = b.Text();
    // The match is at column 73 of the first parameter line. Going back 72 finds that line's
    // start, where the seventh directory line has to go.
    auto at = text.find("P      1");
    text.insert(at - 72, std::string(72, ' ') + "D      7\n");
    EXPECT_EQ(Load(text)->Directory().size(), 3u);
}

TEST(IgesFileTest, RecordsParameterErrorsOncePerEntry) {
    IgesBuilder b;
    b.Add(110, "0.,0.,0.,1.,0.,0.");
    // Parameter lines are numbered from 1, so 0 points at none of them.
    b.Last().ParameterPointer = 0;
    b.Add(126, "1");
    b.Add(128, "1");
    auto text = b.Text();
    // The 126 gets the parameters 126.9: accepted, the number is truncated for the test.
    text.replace(text.find("126,1;"), 6, "126.9,");
    auto file = Load(text);
    // Together with the next check the faulty entry is asked four times, yet it may add just one
    // error.
    for (int k = 0; k < 3; ++k) file->Parameters(0);
    EXPECT_TRUE(file->Parameters(0)->Empty());
    file->Parameters(1);
    file->Parameters(2);
    EXPECT_EQ(file->ErrorCount(), 1);
    ASSERT_EQ(file->Errors().size(), 1u);
    EXPECT_EQ(file->Errors()[0], "110.0 D1: its parameters point outside the file");

    IgesBuilder c;
    c.Add(126, "1");
    auto other = c.Text();
    // The replacement has the same length as what it replaces, so the columns after it do not
    // shift. The directory still says 126.
    other.replace(other.find("126,1;"), 6, "128,1;");
    auto wrong = Load(other);
    wrong->Parameters(0);
    ASSERT_EQ(wrong->Errors().size(), 1u);
    EXPECT_EQ(wrong->Errors()[0], "126.0 D1: its parameters do not begin with its type");
}

TEST(IgesFileTest, KeepsTwentyErrorTextsAndCountsTheRest) {
    IgesBuilder b;
    // One entry more than the texts kept. Pointer 999 lies beyond the 21 parameter lines, so each
    // entry fails.
    for (int i = 0; i < 21; ++i) {
        b.Add(116, "0.,0.,0.");
        b.Last().ParameterPointer = 999;
    }
    auto file = Load(b.Text());
    for (std::int32_t i = 0; i < 21; ++i) file->Parameters(i);
    EXPECT_EQ(file->ErrorCount(), 21);
    EXPECT_EQ(file->Errors().size(), 20u);
}

TEST(IgesFileTest, TerminateLineGivesTheDeclaredCount) {
    EXPECT_EQ(
        IgesFile::ReadTerminate("S      1G      3D     10P     10                                        T      1"),
        10);
    EXPECT_EQ(IgesFile::ReadTerminate("no count here"), std::nullopt);
    // A P with no number behind it gives no count either.
    EXPECT_EQ(IgesFile::ReadTerminate("xP   x"), std::nullopt);
    // Without a Terminate line the last line's sequence number is the count.
    IgesBuilder b;
    b.Add(116, "1.,2.,3.");
    b.Add(116, "4.,5.,6.");
    std::string text = b.Text();
    // Of all the lines only the Terminate line has a G right after "S      1", so this removes
    // that line and nothing before it.
    text.erase(text.rfind("S      1G"));
    auto file = Load(text);
    EXPECT_EQ(file->DeclaredParameterLines(), 2);
}

TEST(IgesFileTest, ReleaseDropsParameters) {
    IgesBuilder b;
    b.Add(116, "1.,2.,3.");
    auto file = Load(b.Text());
    EXPECT_FALSE(file->Parameters(0)->Empty());
    file->Release();
    // After the release an entry still answers, with empty parameters, and the directory keeps its
    // size.
    EXPECT_TRUE(file->Parameters(0)->Empty());
    EXPECT_EQ(file->Directory().size(), 1u);
    EXPECT_EQ(file->ByteCount(), 0u);
}

// Every entry claims every parameter line: reading stays linear and the overlap is recorded.
TEST(IgesFileTest, EntriesClaimingTheWholeSectionAreReadLinearly) {
    IgesBuilder b;
    std::string longList = "1";
    for (int i = 0; i < 3000; ++i) longList += ",1.";
    // substr drops the leading 1, leaving 3000 values after the count of 1500. The record has 9011
    // characters and takes 141 lines of 64.
    b.Add(106, "1," + std::to_string(3000 / 2) + longList.substr(1));
    const int entries = 20000;
    for (int i = 0; i < entries; ++i) {
        b.Add(116, "0.,0.,0.");
        b.Last().ParameterPointer = 1;
        // The section has 20141 lines, fewer than claimed. Reading all of them for each of the
        // 20000 entries would mean about 400 million lines.
        b.Last().LineCount = 100000;
    }
    // Back pointers blanked, so only the line budget holds the reading.
    b.BlankBackPointers = true;
    auto file = Load(b.Text());
    // The bound is inclusive because the long list is entry 0 and the points are 1 to 20000.
    for (std::int32_t i = 0; i <= entries; ++i) file->Parameters(i);
    EXPECT_GT(file->ErrorCount(), 0);
    EXPECT_FALSE(file->Parameters(entries)->Empty());
}

TEST(IgesFileTest, LinesOfAnotherEntryEndAnEntrysParameters) {
    IgesBuilder b;
    b.Add(116, "1.,2.,3.");
    b.Last().LineCount = 50;  // claims the lines of the next entry too
    b.Add(110, "4.,5.,6.,7.,8.,9.");
    auto file = Load(b.Text());
    // The type number and three coordinates. The overlong claim is not counted as an error.
    EXPECT_EQ(file->Parameters(0)->Count(), 4u);
    EXPECT_EQ(file->ErrorCount(), 0);
}

TEST(IgesGlobalTest, ReadsDelimitersEitherWay) {
    auto a = IgesGlobal::Read(",,4Htest,5Hfile1;");
    auto b = IgesGlobal::Read("1H,,1H;,4Htest,5Hfile1;");
    // The comma after "1H/" still separates the first two fields, though the slash is declared by
    // then; from the second field on the slash does.
    auto c = IgesGlobal::Read("1H/,1H#/4Htest/5Hfile1#");
    for (const auto* g : {&a, &b, &c}) {
        EXPECT_EQ(g->Text(3), "test");
        EXPECT_EQ(g->Text(4), "file1");
    }
    EXPECT_EQ(c.ParameterDelimiter(), '/');
    EXPECT_EQ(c.RecordDelimiter(), '#');
    // The default delimiter is used, but the field itself still reads as empty.
    EXPECT_EQ(a.Field(2), IgesToken::Empty());
}

// The scale divides the unit, so 2 in millimetres gives 0.5, while a scale of zero, below zero or
// given as text counts as 1. The flag is truncated: 6.9 is 6, the metre. With flag 3 the name in
// field 15 decides. Flags 5 and 11 convert with their true length but label the scene as
// millimetres.
TEST(IgesGlobalTest, UnitsAndVersions) {
    struct Case {
        std::string Fields;  // fields 13, 14, 15
        double Millimetres;
        scene::SceneUnit Unit;
    } cases[] = {
        {"", 25.4, scene::SceneUnit::Inch},  // a file without units is in inches
        {"1.,3,6Hin    ", 25.4, scene::SceneUnit::Inch},
        {"1.,3,2HMM", 1, scene::SceneUnit::Millimeter},
        {"1.,3,", 1, scene::SceneUnit::Millimeter},
        {"2.,2,2HMM", 0.5, scene::SceneUnit::Millimeter},
        {"0.,2,", 1, scene::SceneUnit::Millimeter},
        {"-1.,2,", 1, scene::SceneUnit::Millimeter},
        {"1HX,2,", 1, scene::SceneUnit::Millimeter},
        {"1.,6.9,", 1000, scene::SceneUnit::Meter},
        {"1.,10,", 10, scene::SceneUnit::Centimeter},
        // The file's own unit labels the scene, also where the old table said millimetre.
        {"1.,4,", 304.8, scene::SceneUnit::Foot},
        {"1.,9,", 0.001, scene::SceneUnit::Micron},
        {"1.,3,2HFT", 304.8, scene::SceneUnit::Foot},
        {"1.,3,2HUM", 0.001, scene::SceneUnit::Micron},
        {"1.,3,1HM", 1000, scene::SceneUnit::Meter},
        {"1.,3,2Hcm", 10, scene::SceneUnit::Centimeter},
        {"1.,5,", 1609344, scene::SceneUnit::Millimeter},
        {"1.,11,", 2.54e-5, scene::SceneUnit::Millimeter},
    };
    for (const auto& c : cases) {
        // The text begins with two empty fields and field 3. Ten commas then lead to field 13, and
        // the twenty used for the versions lead to field 23.
        std::string text = ",,1Ha" + std::string(10, ',') + c.Fields + ";";
        auto g = IgesGlobal::Read(text);
        EXPECT_DOUBLE_EQ(g.MillimetresPerUnit(), c.Millimetres) << c.Fields;
        EXPECT_EQ(g.SceneUnit(), c.Unit) << c.Fields;
    }
    struct Version {
        std::string Flag;
        std::optional<std::string> Text;
    } versions[] = {{"11", "5.3"},        {"2", "ANSI Y14.26M-1981"}, {"5", std::nullopt},   {"7", std::nullopt},
                    {"12", std::nullopt}, {"0", std::nullopt},        {"1e20", std::nullopt}};
    for (const auto& v : versions) {
        auto g = IgesGlobal::Read(",,1Ha" + std::string(20, ',') + v.Flag + ";");
        EXPECT_EQ(g.Version(), v.Text) << v.Flag;
    }
    // The count covers eight blanks, and a text of nothing but blanks is reported as no text.
    EXPECT_EQ(IgesGlobal::Read(",,8H        ,4Hname;").Text(3), std::nullopt);
}

}  // namespace
}  // namespace tessaly::iges
