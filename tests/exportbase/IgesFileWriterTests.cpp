/*
 * Checks IGES files as whole text, down to the column. A test fills an IgesFileWriter through Add,
 * Patch, Transform or Coordinates, Written renders it to a string, Lines splits that at its line
 * ends, and Section picks the lines of one section by letter. ExpectWellFormed checks line width,
 * section order and numbering, while the tests compare single fields by column. Expected global
 * lines rely on the fixed date and names from Metadata.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "export/base/IgesFileWriter.h"
#include "platform/Exceptions.h"

namespace tessaly::exporting {
namespace {

// The creation time is fixed because it is written into the global section; the current time would
// make the expected lines differ from run to run.
MeshExportMetadata Metadata() {
    MeshExportMetadata metadata;
    metadata.Created = common::DateTime(2026, 1, 2, 3, 4, 5);
    metadata.Author = "A. Person";
    metadata.Producer = "Tessaly";
    return metadata;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find("\r\n", pos);
        EXPECT_NE(end, std::string::npos) << "unterminated last line";
        // Leaving the loop here matters: npos + 2 wraps round to 1, and the scan would start over
        // without end.
        if (end == std::string::npos) break;
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

std::string Written(const IgesFileWriter& writer) {
    std::ostringstream out;
    writer.Write(out);
    return out.str();
}

// Checks the fixed layout of every line and returns the lines of one section.
std::vector<std::string> Section(const std::vector<std::string>& lines, char letter) {
    // Lines that are not 80 characters wide are left out silently, so a layout error shows up as a
    // wrong count here and as a failure in ExpectWellFormed.
    std::vector<std::string> section;
    for (const auto& line : lines)
        if (line.size() == 80 && line[72] == letter) section.push_back(line);
    return section;
}

// Sections may be absent but must keep the order S, G, D, P, T, and a section once left may not
// come back. The ASSERT checks leave just this helper, so the calling test goes on after a
// failure.
void ExpectWellFormed(const std::vector<std::string>& lines) {
    const std::string order = "SGDPT";
    std::size_t sectionIndex = 0;
    int expectedNumber = 0;
    char current = 'S';
    for (const auto& line : lines) {
        ASSERT_EQ(line.size(), 80u) << line;
        const char letter = line[72];
        if (letter != current) {
            const auto next = order.find(letter);
            ASSERT_NE(next, std::string::npos) << line;
            ASSERT_GT(next, sectionIndex) << "section out of order: " << line;
            sectionIndex = next;
            current = letter;
            expectedNumber = 0;
        }
        // Columns 74 to 80 hold the number, which restarts at 1 in each section; stoi skips the
        // padding blanks.
        EXPECT_EQ(std::stoi(line.substr(73)), ++expectedNumber) << line;
    }
    // Also fails for an empty list, where the letter is still the initial S.
    EXPECT_EQ(current, 'T');
}

TEST(IgesFileWriter, EmptyFileHasStartGlobalAndTerminateLinesOnly) {
    IgesFileWriter writer("empty", Metadata());
    const auto lines = Lines(Written(writer));
    // The T line repeats the line count of each section: one S, three G, no D and no P. With no
    // coordinates written, the value after 0.0001 is 0.
    const std::vector<std::string> expected = {
        "empty                                                                   S      1",
        "1H,,1H;,5Hempty,5Hempty,7HTessaly,7HTessaly,32,38,6,308,15,5Hempty,1.,2,G      1",
        "2HMM,1,0.1,15H20260102.030405,0.0001,0.,9HA. Person,,11,0,              G      2",
        "15H20260102.030405;                                                     G      3",
        "S      1G      3D      0P      0                                        T      1",
    };
    EXPECT_EQ(lines, expected);
    ExpectWellFormed(lines);
}

// The number before H counts the characters after replacement, not the UTF-8 bytes: a two-byte
// letter gives 1H_. Commas and semicolons need no escape, since the count tells where the string
// ends. An empty string gives no text at all, not 0H.
TEST(IgesFileWriter, TextIsAHollerithStringOfPrintableAscii) {
    const struct {
        std::string value;
        std::string text;
    } cases[] = {
        {"", ""},
        {"MM", "2HMM"},
        {"\xC3\x84", "1H_"},
        {"a\tb", "3Ha_b"},
        {"\xF0\x9F\x98\x80", "2H__"},  // one character, two UTF-16 units
        {"with, comma;", "12Hwith, comma;"},
    };
    for (const auto& c : cases) EXPECT_EQ(IgesFileWriter::Text(c.value), c.text) << c.value;
    EXPECT_EQ(IgesFileWriter::Integer(-42), "-42");
}

TEST(IgesFileWriter, LongNameIsCutOnTheStartLineAndWrappedInTheGlobalSection) {
    const std::string name(100, 'n');
    IgesFileWriter writer(name, Metadata());
    const auto lines = Lines(Written(writer));
    ExpectWellFormed(lines);
    const auto start = Section(lines, 'S');
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].substr(0, 72), name.substr(0, 72));
    // Each Hollerith item is cut into whole lines; its rest starts a line of its own.
    std::string global;
    // Trailing blanks are cut and a bar marks each line end, so the comparison shows where the
    // lines break.
    for (const auto& line : Section(lines, 'G')) {
        const std::string data = line.substr(0, 72);
        global += data.substr(0, data.find_last_not_of(' ') + 1) + "|";
    }
    // 100H and the name make 104 characters, too wide for the 72 data columns: the first line
    // takes 4 + 68, the next the other 32 and the comma. After the second copy of the name,
    // 7HTessaly still fits on that line, hence the bar removed below.
    const std::string cut = "100H" + name.substr(0, 68) + "|" + name.substr(68) + ",|";
    const std::string expected = "1H,,1H;,|" + cut + cut.substr(0, cut.size() - 1) + "7HTessaly,";
    EXPECT_EQ(global.substr(0, expected.size()), expected);
}

TEST(IgesFileWriter, PatchPacksItsParametersAndFillsTheDirectory) {
    IgesFileWriter writer("p", Metadata());
    // The last two corners are equal, so the four-cornered patch stands for a triangle. The result
    // is the number of its first directory line; an entity has two, so the next one would get 3.
    const std::int32_t pointer = writer.Patch({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}, 0, std::nullopt);
    EXPECT_EQ(pointer, 1);
    const auto lines = Lines(Written(writer));
    ExpectWellFormed(lines);
    const auto directory = Section(lines, 'D');
    const auto parameters = Section(lines, 'P');
    ASSERT_EQ(directory.size(), 2u);
    ASSERT_EQ(parameters.size(), 2u);
    EXPECT_EQ(directory[0], "     128       1       0       0       0       0       0       000000000D      1");
    EXPECT_EQ(directory[1], "     128       0       0       2       0                               0D      2");
    // The line is full: 22 characters of integers and 14 reals of three characters make the 64
    // data columns. The 1 before the P points back to the directory entry.
    EXPECT_EQ(parameters[0], "128,1,1,1,1,0,0,1,0,0,0.,0.,1.,1.,0.,0.,1.,1.,1.,1.,1.,1.,0.,0.,       1P      1");
    EXPECT_EQ(parameters[1], "0.,1.,0.,0.,0.,1.,0.,0.,1.,0.,0.,1.,0.,1.;                             1P      2");
    const std::string terminate = Section(lines, 'T').at(0);
    EXPECT_EQ(terminate.substr(0, 32), "S      1G      2D      2P      2");
    // The largest coordinate reaches the global section.
    EXPECT_EQ(writer.MaximumCoordinate(), 1.0);
}

TEST(IgesFileWriter, ColoursAreSharedDefinitionsAndReferencesMarkDependents) {
    IgesFileWriter writer("c", Metadata());
    const ExchangeColor red{0.5f, 0, 0, 1};
    const std::string params[] = {"1.", "2.", "3."};
    const std::int32_t a = writer.Add(116, 0, params, {}, 0, red);  // a colour definition goes first
    const std::int32_t b = writer.Add(116, 0, params, {}, 0, red);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 5);
    // Just the 3 marks an earlier entity as dependent; entity 5 is not listed and keeps its zeros.
    const std::int32_t refs[] = {3, 7, 0, -1};  // 7 (itself) and the others change nothing
    const std::int32_t c = writer.Add(402, 1, params, refs);
    EXPECT_EQ(c, 7);
    const auto directory = Section(Lines(Written(writer)), 'D');
    ASSERT_EQ(directory.size(), 8u);
    EXPECT_EQ(directory[0].substr(0, 8), "     314");
    EXPECT_EQ(directory[0].substr(64, 8), "00000200");
    EXPECT_EQ(directory[2].substr(64, 8), "00010000");  // referenced by entity 7
    EXPECT_EQ(directory[4].substr(64, 8), "00000000");
    EXPECT_EQ(directory[6].substr(64, 8), "00000000");
    EXPECT_EQ(directory[3].substr(16, 8), "      -1");  // colour field: minus the 314's pointer
    EXPECT_EQ(directory[5].substr(16, 8), "      -1");
    EXPECT_EQ(directory[7].substr(32, 8), "       1");  // form
    // The writer is rendered a second time here, so Write must leave its contents in place. In the
    // colour definition 0.5 is written as 50, a percentage.
    const auto parameters = Section(Lines(Written(writer)), 'P');
    EXPECT_EQ(parameters[0].substr(0, 13), "314,50.,0.,0.");
}

// The three axes and the origin are the columns of the matrix, but the numbers go out row by row,
// which puts 5, 6 and 7 at the end of the rows. Form 1 marks the second matrix, whose negated x
// axis makes it a reflection.
TEST(IgesFileWriter, TransformWritesColumnsAndMarksMirrors) {
    IgesFileWriter writer("t", Metadata());
    writer.Transform({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {5, 6, 7});
    writer.Transform({-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0});
    const auto lines = Lines(Written(writer));
    const auto directory = Section(lines, 'D');
    EXPECT_EQ(directory[1].substr(32, 8), "       0");
    EXPECT_EQ(directory[3].substr(32, 8), "       1");
    EXPECT_EQ(Section(lines, 'P')[0].substr(0, 40), "124,1.,0.,0.,5.,0.,1.,0.,6.,0.,0.,1.,7.;");
}

TEST(IgesFileWriter, ItemsWiderThanALineAreCutIntoWholeLines) {
    IgesFileWriter writer("w", Metadata());
    // The text needs three lines of 64 columns: 4 + 60, then 64, then the last 26 with ,2; behind
    // them. Starting it on a fresh line leaves 406,1, alone on the first, so the directory counts
    // four.
    const std::string wide = IgesFileWriter::Text(std::string(150, 'x'));  // 154 characters
    const std::string params[] = {"1", wide, "2"};
    writer.Add(406, 0, params);
    const auto lines = Lines(Written(writer));
    ExpectWellFormed(lines);
    const auto parameters = Section(lines, 'P');
    ASSERT_EQ(parameters.size(), 4u);
    EXPECT_EQ(parameters[0].substr(0, 64), "406,1," + std::string(58, ' '));
    EXPECT_EQ(parameters[1].substr(0, 64), "150H" + std::string(60, 'x'));
    EXPECT_EQ(parameters[2].substr(0, 64), std::string(64, 'x'));
    EXPECT_EQ(parameters[3].substr(0, 64), std::string(26, 'x') + ",2;" + std::string(35, ' '));
    EXPECT_EQ(Section(lines, 'D')[1].substr(24, 8), "       4");
}

// Strings given straight to Add do not pass through Text, so they get question marks, not
// underscores. One mark per UTF-16 unit keeps the lines at 80 bytes, where raw UTF-8 would widen
// them.
TEST(IgesFileWriter, NonAsciiParameterTextBecomesQuestionMarksOfTheSameWidth) {
    IgesFileWriter writer("\xC3\xA9t\xC3\xA9", Metadata());
    const std::string params[] = {"caf\xC3\xA9", "\xF0\x9F\x98\x80"};
    writer.Add(406, 0, params);
    const auto lines = Lines(Written(writer));
    ExpectWellFormed(lines);
    EXPECT_EQ(lines[0].substr(0, 4), "?t? ");
    EXPECT_EQ(Section(lines, 'P')[0].substr(0, 13), "406,caf?,??; ");
}

TEST(IgesFileWriter, CoordinatesRecordTheLargestMagnitude) {
    IgesFileWriter writer("m", Metadata());
    std::vector<std::string> params;
    writer.Coordinates(params, {1, -250.5, 3});
    // These smaller values must not lower the maximum already set by -250.5.
    writer.Coordinates(params, {2, 2, 2});
    EXPECT_EQ(params, (std::vector<std::string>{"1.", "-250.5", "3.", "2.", "2.", "2."}));
    EXPECT_EQ(writer.MaximumCoordinate(), 250.5);
    std::string global;
    for (const auto& line : Section(Lines(Written(writer)), 'G')) global += line.substr(0, 72);
    EXPECT_NE(global.find(",0.0001,250.5,"), std::string::npos);
}

TEST(IgesFileWriter, LargeFilesKeepEveryLineInPlace) {
    // Enough entities to move the parameter lines and the directory to temporary files.
    IgesFileWriter writer("big", Metadata());
    // The coordinates change with i, so the parameter texts differ in length and the pointers have
    // to be tracked rather than computed from a fixed step.
    for (int i = 0; i < 20000; ++i)
        writer.Patch({i * 0.001, 1, 2}, {i * 0.5, 3, 4}, {5, i * 1.25, 6}, {7, 8, i * 3.0}, 0, std::nullopt);
    const auto lines = Lines(Written(writer));
    ExpectWellFormed(lines);
    const auto directory = Section(lines, 'D');
    ASSERT_EQ(directory.size(), 40000u);
    // The directory's first-line pointers agree with the parameter lines' back pointers.
    const auto parameters = Section(lines, 'P');
    // Samples every 997th entity. Entity k has its directory lines at indices 2k and 2k + 1, which
    // makes its pointer 2k + 1; the first gives the starting parameter line, the second the number
    // of lines.
    for (std::size_t k = 0; k < 20000; k += 997) {
        const int first = std::stoi(directory[2 * k].substr(8, 8));
        const int count = std::stoi(directory[2 * k + 1].substr(24, 8));
        for (int line = first; line < first + count; ++line)
            EXPECT_EQ(std::stoi(parameters[static_cast<std::size_t>(line - 1)].substr(65, 7)),
                      static_cast<int>(2 * k + 1));
    }
}

}  // namespace
}  // namespace tessaly::exporting
