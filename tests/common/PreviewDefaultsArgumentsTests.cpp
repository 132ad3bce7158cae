/*
 * Checks both ends of passing preview settings on a command line: one test builds the switch
 * tokens and compares their text, others parse argument lists and read typed values back. Parsing
 * mostly goes through Parse, which replaces the file system by a fixed set of paths, so the case
 * alone decides whether a slash argument is a switch or a path. The typed readers answer an empty
 * optional for a value that is absent or unreadable, and the cases keep that apart from false and
 * zero. The last test looks at the command line by itself and ends with the real file system.
 */
#include "common/CommandLine.h"
#include "common/PreviewDefaultsArguments.h"
#include "platform/Exceptions.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

using tessaly::common::CommandLine;
using tessaly::common::PreviewDefaultsArguments;

namespace {
enum class PartColors { None = 0, Surfaces = 1, Parts = 2 };
// A value is matched against this table by name in any letter case or by number: "parts" and "2"
// both give Parts, while 7 has no entry and reads as absent.
constexpr std::array<std::pair<std::string_view, PartColors>, 3> PartColorMembers{
    {{"None", PartColors::None}, {"Surfaces", PartColors::Surfaces}, {"Parts", PartColors::Parts}}};

// With the default empty set no argument names an existing file, so a known name after a slash is
// read as a switch. The lambda holds its own copy of the set and does not depend on the
// parameter's lifetime.
CommandLine Parse(std::vector<std::string> arguments, std::set<std::string> files = {}) {
    return CommandLine::FromArguments(arguments, CommandLine::ApplicationSwitches(),
                                      [files](const std::string& path) { return files.contains(path); });
}

std::optional<PartColors> PartColorsOf(const CommandLine& line) {
    return PreviewDefaultsArguments::GetEnum<PartColors>(&line, "previewpartcolors", PartColorMembers);
}
}  // namespace

TEST(PreviewDefaultsArguments, TokensInOrderAndValueForms) {
    PreviewDefaultsArguments arguments;
    arguments.Add("previewwireframe", true);
    arguments.Add("previewannotations", true);
    arguments.Add("previewgroundshadow", false);
    arguments.Add("previewmatte", false);
    arguments.Add("previewtransparency", 0.5f);
    arguments.Add("previeworientationcube", true);
    // A string literal converts to bool more readily than to a string class, so the expected
    // ":Parts" also shows that this text does not end up as True.
    arguments.Add("previewpartcolors", "Parts");
    arguments.Add("previewhoverhighlight", true);
    EXPECT_EQ(arguments.ToString(),
              "/previewdefaults /previewwireframe:True /previewannotations:True /previewgroundshadow:False "
              "/previewmatte:False /previewtransparency:0.5 /previeworientationcube:True /previewpartcolors:Parts "
              "/previewhoverhighlight:True");
    // Nine tokens from eight Add calls: the /previewdefaults marker is there before anything is
    // added.
    EXPECT_EQ(arguments.Tokens().size(), 9u);

    struct Case {
        float value;
        const char* text;
    };
    // The text is the short decimal form, not the stored binary value: 0.1f is held as about
    // 0.1000000015 and still gives "0.1". Whole numbers get no decimal point, so 1.0f gives "1".
    for (const auto& c :
         {Case{0.0f, "0"}, Case{0.62f, "0.62"}, Case{1.0f, "1"}, Case{0.125f, "0.125"}, Case{0.1f, "0.1"}}) {
        PreviewDefaultsArguments one;
        one.Add("previewtransparency", c.value);
        EXPECT_EQ(one.Tokens().back(), std::string("/previewtransparency:") + c.text);
    }

    PreviewDefaultsArguments failing;
    try {
        failing.Add("", "x");
        ADD_FAILURE() << "an empty name was accepted";
    } catch (const tessaly::ArgumentError& e) {
        EXPECT_EQ(e.ParamName(), "name");
    }
    try {
        failing.Add("previewmatte", "");
        ADD_FAILURE() << "an empty value was accepted";
    } catch (const tessaly::ArgumentError& e) {
        EXPECT_EQ(e.ParamName(), "value");
    }
    // The one token is the marker, so a refused Add leaves neither a name nor a value behind.
    EXPECT_EQ(failing.Tokens().size(), 1u);
}

TEST(PreviewDefaultsArguments, ReadsTheChoicesTheShellSends) {
    // The last argument combines the tolerated spellings: a dash in place of the slash, a blank
    // before the colon and blanks around the value.
    auto line = Parse({"/previewdefaults", "/previewwireframe:TRUE", "/previewtransparency:0.35",
                       "/previewpartcolors:2", "/previewmatte:false", "-previewgroundshadow : True "});
    EXPECT_TRUE(PreviewDefaultsArguments::IsPresent(&line));
    EXPECT_EQ(PreviewDefaultsArguments::GetBoolean(&line, "previewwireframe"), true);
    EXPECT_EQ(PreviewDefaultsArguments::GetBoolean(&line, "PreviewMatte"), false);
    EXPECT_EQ(PreviewDefaultsArguments::GetBoolean(&line, "previewgroundshadow"), true);
    // Compared exactly: the parsed text and the literal must give the same nearest float, not
    // merely a close one.
    EXPECT_EQ(PreviewDefaultsArguments::GetSingle(&line, "previewtransparency"), 0.35f);
    EXPECT_EQ(PartColorsOf(line), PartColors::Parts);
    // Empty and not false, so a caller can tell a setting that was not sent from one that was
    // switched off.
    EXPECT_EQ(PreviewDefaultsArguments::GetBoolean(&line, "previewannotations"), std::nullopt) << "absent";

    auto byName = Parse({"/PREVIEWDEFAULTS", "/previewpartcolors:surfaces", "/previewpartcolors:parts"});
    EXPECT_TRUE(PreviewDefaultsArguments::IsPresent(&byName));
    EXPECT_EQ(PartColorsOf(byName), PartColors::Parts) << "the later argument wins";
    auto plain = Parse({"a.step"});
    EXPECT_FALSE(PreviewDefaultsArguments::IsPresent(&plain));
    EXPECT_THROW(PreviewDefaultsArguments::IsPresent(nullptr), tessaly::ArgumentNullError);
    EXPECT_THROW(PreviewDefaultsArguments::GetSingle(nullptr, "x"), tessaly::ArgumentNullError);
}

TEST(PreviewDefaultsArguments, UnreadableValuesAreAbsent) {
    // One text goes to all three readers, so a row shows what each type makes of it: "+2" is 2.0
    // as a float, no boolean at all, and the member with the number 2 as an enum.
    struct Case {
        std::string value;
        std::optional<float> single;
        std::optional<bool> boolean;
        std::optional<PartColors> colors;
    };
    // Numbers use the point whatever the locale, without group separators. The overflowing 1e999
    // reads as absent and does not become infinity, and nan and inf are refused as well.
    const std::vector<Case> cases{
        {"0,35", std::nullopt, std::nullopt, std::nullopt},  // the comma is no decimal point
        {" -1.5e-1 ", -0.15f, std::nullopt, std::nullopt},
        {"+2", 2.0f, std::nullopt, PartColors::Parts},
        {".5", 0.5f, std::nullopt, std::nullopt},
        {"1,000", std::nullopt, std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt, std::nullopt},
        {"inf", std::nullopt, std::nullopt, std::nullopt},
        {"1e999", std::nullopt, std::nullopt, std::nullopt},
        {"yes", std::nullopt, std::nullopt, std::nullopt},
        {"fALSe", std::nullopt, false, std::nullopt},
        {"7", 7.0f, std::nullopt, std::nullopt},  // no member 7
        {"SURFACES", std::nullopt, std::nullopt, PartColors::Surfaces},
        {" ", std::nullopt, std::nullopt, std::nullopt},  // blank counts as absent
    };
    for (const auto& c : cases) {
        auto line = Parse({"/previewdefaults", "/previewtransparency:" + c.value, "/previewmatte:" + c.value,
                           "/previewpartcolors:" + c.value});
        EXPECT_EQ(PreviewDefaultsArguments::GetSingle(&line, "previewtransparency"), c.single) << c.value;
        EXPECT_EQ(PreviewDefaultsArguments::GetBoolean(&line, "previewmatte"), c.boolean) << c.value;
        EXPECT_EQ(PartColorsOf(line), c.colors) << c.value;
    }
    // A bare switch is present but has no value, and that does not count as true.
    auto withoutValue = Parse({"/previewmatte"});
    EXPECT_TRUE(withoutValue.HasArgument("previewmatte"));
    EXPECT_EQ(PreviewDefaultsArguments::GetBoolean(&withoutValue, "previewmatte"), std::nullopt);
}

TEST(CommandLine, OnlyKnownSwitchesAreNamedAndPathsStayPaths) {
    // Absolute paths begin with "/" too: unknown names, existing files and everything after "--"
    // are positional.
    auto line = Parse({"/home/ann/part.step", "/hdl", "/previewwireframe:True", "previewmatte:true", "/drp",
                       "-batch:/tmp/list.txt", "--", "/previewmatte:False", "-hdl"},
                      {"/drp"});
    EXPECT_TRUE(line.HasArgument("HDL"));
    EXPECT_FALSE(line.HasArgument("drp")) << "an existing file, not a switch";
    EXPECT_FALSE(line.HasArgument("home"));
    EXPECT_EQ(line.GetNullifiedValue("batch"), "/tmp/list.txt") << "split at the first colon";
    EXPECT_EQ(line.Positional(0), "/home/ann/part.step");
    // Positional takes the index in the whole argument list, switches included.
    EXPECT_EQ(line.Positional(1), std::nullopt) << "position 1 holds a switch";
    // Here switches and the "--" itself are left out, so "/drp" is third in this list although it
    // is argument 4.
    EXPECT_EQ(line.Positionals(), (std::vector<std::string>{"/home/ann/part.step", "previewmatte:true", "/drp",
                                                            "/previewmatte:False", "-hdl"}));
    EXPECT_EQ(PreviewDefaultsArguments::GetBoolean(&line, "previewmatte"), std::nullopt)
        << "written without its slash, or after --, it is not found by name";

    // Blank arguments are skipped but keep their position; the real file system by default.
    tessaly::testing::TempDir folder;
    auto file = folder / "hdl";
    tessaly::testing::WriteFile(file, "x");
    // The blank holds position 0 and the switch position 1, so the file is found at 2. Its path
    // starts with a slash but exists on disk, which keeps it a path.
    std::vector<std::string> arguments{"  ", "/hdl:yes", file.string()};
    auto real = CommandLine::FromArguments(arguments, {"hdl"});
    EXPECT_EQ(real.Positional(2), file.string());
    EXPECT_EQ(real.GetValue("hdl"), "yes");
    EXPECT_TRUE(CommandLine().IsEmpty());
}
