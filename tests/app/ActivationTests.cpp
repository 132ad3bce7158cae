/*
 * Checks how launch arguments become an activation mode: which argument is the document, which are
 * switches, and how files, unknown kinds and null are treated. It also covers the steps around
 * that decision, from splitting a raw command line and dropping the program name to making paths
 * absolute and passing the arguments through their wire form and back. The tests use fixed inputs
 * and keep no state between them.
 */
#include <gtest/gtest.h>
#include <filesystem>

#include "app/Utilities/Activation.h"
#include "platform/Exceptions.h"
#include "platform/SharedLibrary.h"
#include "tests/TestSupport.h"

namespace tessaly::app {
namespace {

AppActivationMode Launch(std::vector<std::string> arguments) {
    ActivationArguments args;
    args.Arguments = std::move(arguments);
    return Activation::GetMode(&args);
}

TEST(Activation, ReadsTheDocumentAndTheSwitches) {
    struct Case {
        std::vector<std::string> Arguments;
        std::optional<std::string> ParsingName;
        bool Headless;
        std::optional<std::string> Batch;
    };
    // Reading the rows: a bare hdl switch turns headless on, "no" and the unknown word "maybe"
    // leave it off, and neither letter case nor a leading dash matters. An empty first argument
    // still takes the document's place, so the path after it is ignored. After "--" the next
    // argument is the document even when it looks like a switch.
    const Case cases[] = {
        {{}, std::nullopt, false, std::nullopt},
        {{"/models/a.step", "/hdl"}, "/models/a.step", true, std::nullopt},
        {{"/models/a.step", "/HDL:no"}, "/models/a.step", false, std::nullopt},
        {{"/models/a.step", "/hdl:maybe"}, "/models/a.step", false, std::nullopt},
        {{"/models/a.step", "-hdl:Yes"}, "/models/a.step", true, std::nullopt},
        // The document is the first argument: after a switch it is not taken.
        {{"/hdl", "/models/a.step"}, std::nullopt, true, std::nullopt},
        {{"/batch:/jobs/list.txt"}, std::nullopt, false, "/jobs/list.txt"},
        {{"", "/models/a.step"}, std::nullopt, false, std::nullopt},
        // An absolute path that is no known switch is a path.
        {{"/nonexistent/drp.step"}, "/nonexistent/drp.step", false, std::nullopt},
        {{"--", "/hdl"}, "/hdl", false, std::nullopt},
    };
    for (const Case& c : cases) {
        // Names the failing row by its first argument; front() needs a non-empty vector, hence the
        // check.
        SCOPED_TRACE(c.Arguments.empty() ? "(none)" : c.Arguments.front());
        const AppActivationMode mode = Launch(c.Arguments);
        EXPECT_EQ(mode.ParsingName, c.ParsingName);
        EXPECT_EQ(mode.IsHeadless, c.Headless);
        EXPECT_EQ(mode.BatchPath, c.Batch);
        ASSERT_TRUE(mode.CommandLine);
    }
}

TEST(Activation, FilesTheFirstFileAndIgnoresUnsupportedKinds) {
    ActivationArguments files;
    files.Kind = static_cast<int>(ActivationKind::File);
    files.Files = {"/a/one.step", "/a/two.step"};
    const AppActivationMode mode = Activation::GetMode(&files);
    EXPECT_EQ(mode.ParsingName, "/a/one.step");
    EXPECT_FALSE(mode.CommandLine);

    ActivationArguments other;
    other.Kind = 44;
    // The same path would be a document under the default kind, so an empty result can only come
    // from the kind.
    other.Arguments = {"/a/one.step"};
    const AppActivationMode empty = Activation::GetMode(&other);
    EXPECT_FALSE(empty.ParsingName);
    EXPECT_FALSE(empty.CommandLine);
    EXPECT_THROW(Activation::GetMode(nullptr), ArgumentNullError);
}

TEST(Activation, TokenizesQuotedTextAndStripsTheProgram) {
    EXPECT_EQ(Activation::Tokenize("\"/My Models/part 1.step\""), std::vector<std::string>{"/My Models/part 1.step"});
    // Quotes inside a word join rather than split: a"b c"d is the single token "ab cd".
    EXPECT_EQ(Activation::Tokenize("a\"b c\"d"), std::vector<std::string>{"ab cd"});
    // An empty pair of quotes counts as a token of its own.
    EXPECT_EQ(Activation::Tokenize("\"\" a.step"), (std::vector<std::string>{"", "a.step"}));
    const auto exe = platform::ExecutablePath();
    ASSERT_TRUE(exe);
    EXPECT_EQ(Activation::StripProgram("\"" + exe->string() + "\""), std::nullopt);
    // The bare file name is recognised as the program too, and the spaces after it go with it.
    EXPECT_EQ(Activation::StripProgram(exe->filename().string() + "   a.step /hdl"), "a.step /hdl");
    EXPECT_EQ(Activation::StripProgram("other a.step"), "other a.step");
}

TEST(Activation, LaterInstanceSendsAbsolutePathsOverTheWire) {
    // Only the relative path is joined to the working directory; the switch and the absolute path
    // stay as they are.
    const ActivationArguments args = Activation::FromProcess({"parts/a.step", "/hdl", "/abs/b.step"}, "/work/here");
    EXPECT_EQ(args.Arguments, (std::vector<std::string>{"/work/here/parts/a.step", "/hdl", "/abs/b.step"}));
    auto back = ActivationArguments::FromWire(args.ToWire());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Arguments, args.Arguments);
    EXPECT_EQ(back->WorkingDirectory, "/work/here");
    // Covers empty text, the wrong JSON type, a field of the wrong type, cut-off JSON and bytes
    // that are not UTF-8.
    for (const char* bad : {"", "[]", "{\"kind\":\"x\"}", "{", "\xff\xfe"})
        EXPECT_FALSE(ActivationArguments::FromWire(bad)) << bad;
}

}  // namespace
}  // namespace tessaly::app
