// Values, escapes and the exact failure texts of the Part 21 cursor.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "step/StepFormatException.h"
#include "step/StepSyntax.h"

namespace tessaly::step {
namespace {

// The span borrows the string's storage, so the text must outlive every cursor that reads it.
// Taking the length from the string keeps embedded zero bytes.
std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Reads one value and ignores whatever follows it. The cursor is gone on return, and callers often
// pass a temporary text, so the result must not depend on either. The name table comes from the
// caller so that several parses can share its entries.
StepValue ParseValue(const std::string& text, StepNames& names) {
    StepSyntax cursor(Bytes(text), names);
    return cursor.ReadValue();
}

struct ValueCase {
    std::string Text;
    StepValueKind Kind;
    // The normalised form, not the source text: 1. prints as 1, and an apostrophe inside a string
    // is printed once, not doubled.
    std::string Printed;
};

TEST(StepSyntaxTest, ReadsEveryValueForm) {
    // Some forms need care. An integer too long for 64 bits becomes a real, and 1e-999 underflows
    // to 0. Leading zeros do not count against the range of an instance number, and a bad number
    // after @ gives null where one after # would fail. A typed value keeps a single argument bare,
    // but wraps none or several in a list, so foo(1,2) holds (1,2). The explicit length 4 keeps
    // the leading zero byte, which is skipped like a blank.
    const ValueCase cases[] = {
        {"$", StepValueKind::Null, "$"},
        {"*", StepValueKind::Derived, "*"},
        {"42", StepValueKind::Integer, "42"},
        {"- 3", StepValueKind::Integer, "-3"},
        {"-/* c */3", StepValueKind::Integer, "-3"},
        {"+.5", StepValueKind::Real, "0.5"},
        {".5", StepValueKind::Real, "0.5"},
        {"1.", StepValueKind::Real, "1"},
        {"1.E3", StepValueKind::Real, "1000"},
        {"-2.5e-3", StepValueKind::Real, "-0.0025"},
        {"1e-999", StepValueKind::Real, "0"},
        {"12345678901234567890123", StepValueKind::Real, "1.2345678901234568e+22"},
        {"'abc'", StepValueKind::String, "'abc'"},
        {"''", StepValueKind::String, "''"},
        {"('','''','a','' )", StepValueKind::List, "('',''','a','')"},
        {"(-12.5,+7,-3)", StepValueKind::List, "(-12.5,7,-3)"},
        {".t.", StepValueKind::Enumeration, ".T."},
        {".UNSPECIFIED.", StepValueKind::Enumeration, ".UNSPECIFIED."},
        {"\"0F3A\"", StepValueKind::Binary, "\"0F3A\""},
        {"#12", StepValueKind::Reference, "#12"},
        {"#2147483647", StepValueKind::Reference, "#2147483647"},
        {"#00000000000000000012", StepValueKind::Reference, "#12"},
        {"@7", StepValueKind::Reference, "#7"},
        {"@x", StepValueKind::Null, "$"},
        {"@99999999999", StepValueKind::Null, "$"},
        {"(1, 2., 'a' ,#4)", StepValueKind::List, "(1,2,'a',#4)"},
        {"( )", StepValueKind::List, "()"},
        {"((1,2),(3))", StepValueKind::List, "((1,2),(3))"},
        {"LENGTH_MEASURE(2.5)", StepValueKind::Typed, "LENGTH_MEASURE(2.5)"},
        {"foo(1,2)", StepValueKind::Typed, "FOO((1,2))"},
        {"BAR()", StepValueKind::Typed, "BAR(())"},
        {std::string("\0\t 7", 4), StepValueKind::Integer, "7"},
        {"/* a */ /* b */ 8", StepValueKind::Integer, "8"},
    };
    StepNames names;
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const StepValue value = ParseValue(c.Text, names);
        EXPECT_EQ(value.Kind(), c.Kind);
        EXPECT_EQ(value.ToString(), c.Printed);
    }
}

TEST(StepSyntaxTest, NamesAreUpperCasedAndShared) {
    StepNames names;
    const StepValue a = ParseValue(".t.", names);
    const StepValue b = ParseValue(".T.", names);
    // Comparing the data pointers proves that both spellings share one stored name, not merely
    // equal text.
    EXPECT_EQ(a.String()->data(), b.String()->data());
    const std::string bytes = "cartesian_point";
    EXPECT_EQ(names.Get(Bytes(bytes)), "CARTESIAN_POINT");
    EXPECT_EQ(names.Find("CARTESIAN_POINT"), names.GetId(Bytes(bytes)));
    // Find takes a name as stored and does not fold case, unlike Get and GetId, so the lower-case
    // spelling is absent even though its entry exists.
    EXPECT_FALSE(names.Find("cartesian_point").has_value());
    // A long name and one with bytes above 127 take the slow path and still meet again.
    const std::string longName(300, 'x');
    EXPECT_EQ(names.Get(Bytes(longName)), std::string(300, 'X'));
    const std::string odd = "caf\xE9";
    // The byte E9 is read as Latin-1 and stored as UTF-8. Only the ASCII letters are raised, so
    // the accented letter stays lower case.
    EXPECT_EQ(names.Get(Bytes(odd)), "CAF\xC3\xA9");
    EXPECT_EQ(names.GetId(Bytes(odd)), names.GetId(Bytes(odd)));
}

TEST(StepSyntaxTest, AccessorsNeverFail) {
    StepNames names;
    // Halves round to the even neighbour, so 2.5 gives 2 but 3.5 gives 4. Values beyond the 64-bit
    // range stop at its ends, and NaN gives 0.
    EXPECT_EQ(StepValue::MakeReal(2.5).Integer(), 2);
    EXPECT_EQ(StepValue::MakeReal(3.5).Integer(), 4);
    EXPECT_EQ(StepValue::MakeReal(-2.5).Integer(), -2);
    EXPECT_EQ(StepValue::MakeReal(2.4).Integer(), 2);
    EXPECT_EQ(StepValue::MakeReal(1e300).Integer(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(StepValue::MakeReal(-1e300).Integer(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(StepValue::MakeReal(std::nan("")).Integer(), 0);
    EXPECT_EQ(StepValue::MakeInteger(7).Integer(), 7);
    EXPECT_EQ(StepValue::MakeString("x").Integer(), 0);

    // Text is never parsed as a number, even when it looks like one; the accessor answers NaN
    // instead.
    EXPECT_TRUE(std::isnan(StepValue::MakeString("5").Number()));
    EXPECT_TRUE(std::isnan(StepValue::Null.Number()));
    // Number looks through the typed wrapper to the value inside.
    EXPECT_EQ(ParseValue("LENGTH_MEASURE(2.5)", names).Number(), 2.5);
    EXPECT_EQ(ParseValue("LENGTH_MEASURE(2.5)", names).Typed()->Name, "LENGTH_MEASURE");
    EXPECT_EQ(ParseValue("FOO(1,2)", names).Typed()->Value.List().size(), 2u);

    // An accessor of the wrong kind gives a neutral result: an empty list, reference 0, no string
    // or a null pointer. Callers can therefore chain them without checking the kind first.
    EXPECT_TRUE(StepValue::MakeReference(4).List().empty());
    EXPECT_EQ(StepValue::MakeInteger(4).Reference(), 0);
    EXPECT_EQ(StepValue::MakeReference(4).Reference(), 4);
    EXPECT_FALSE(StepValue::MakeInteger(4).String().has_value());
    EXPECT_EQ(StepValue::MakeBinary("0F").String(), "0F");
    EXPECT_EQ(StepValue::Null.Typed(), nullptr);
    EXPECT_EQ(StepValue::Derived.Kind(), StepValueKind::Derived);
    // An integer above 2^53 keeps only a double's precision.
    EXPECT_EQ(ParseValue("9007199254740993", names).Number(), 9007199254740992.0);
}

TEST(StepSyntaxTest, SharedValuesOutliveTheirSources) {
    StepNames names;
    const std::string text = "(('a\\X\\E9b',FOO((1,'x''y'))),\"0F\",BAR(.E.))";
    StepValue copy;
    StepValue moved;
    {
        // The value and its second handle die at the closing brace, so the copy and the moved
        // value must keep the nested storage alive themselves.
        StepValue value = ParseValue(text, names);
        copy = value;
        // Self-assignment must not release the storage before taking it again.
        copy = copy;
        StepValue other = value;
        moved = std::move(other);
        // A moved-from value reads as null and can still be queried.
        EXPECT_TRUE(other.IsNull());
        EXPECT_TRUE(other.List().empty());
    }
    const std::string printed = "(('a\u00E9b',FOO((1,'x'y'))),\"0F\",BAR(.E.))";
    EXPECT_EQ(copy.ToString(), printed);
    EXPECT_EQ(moved.ToString(), printed);
    // Overwriting one holder lets go of its share only; the other still prints the whole tree.
    moved = StepValue::MakeInteger(3);
    EXPECT_EQ(copy.ToString(), printed);

    // Copies taken and dropped on other threads: the last one out frees the storage once.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread captures its own copy, then takes and drops further copies of the whole tree
        // and of its first element, so the owner counts change on four threads at once.
        threads.emplace_back([held = copy] {
            for (int i = 0; i < 2000; ++i) {
                StepValue local = held;
                StepValue inner = local.List()[0];
                EXPECT_EQ(inner.List().size(), 2u);
            }
        });
    }
    // Drops the main thread's last hold before joining, which leaves the threads as the only
    // owners.
    copy = StepValue::Null;
    for (std::thread& thread : threads) thread.join();

    // A cursor reading into a value that held a list replaces it whole.
    const std::string sequence = "(1,2) $ 'q' 7 *";
    StepSyntax cursor(Bytes(sequence), names);
    StepValue reused;
    // The values follow each other without commas, so each read must stop exactly at the end of
    // its value and skip the blank before the next.
    for (const char* expected : {"(1,2)", "$", "'q'", "7", "*"}) {
        ASSERT_TRUE(cursor.TryReadValue(reused));
        EXPECT_EQ(reused.ToString(), expected);
    }
}

struct FailureCase {
    std::string Text;
    std::string Message;
};

TEST(StepSyntaxTest, FailuresCarryTheirTextAndOffset) {
    // The offset shows which step failed: a malformed number is reported at its first digit, but a
    // missing one after a sign at the place where a digit was due. The end of input is reported as
    // the character \x00. In the nesting cases the 65th parenthesis, at offset 64, is refused, and
    // the far longer run stops at the same place.
    const FailureCase cases[] = {
        {"1e", "bad number at offset 0"},
        {"1.2.3", "bad number at offset 0"},
        {"1e999", "bad number at offset 0"},
        {"  -x", "expected a number at offset 3"},
        {"?", "unexpected character '?' at offset 0"},
        {"", "unexpected character '\\x00' at offset 0"},
        {"\x01", "unexpected character '\\x01' at offset 0"},
        {"\"abc", "unterminated binary at offset 1"},
        {"#x", "bad instance name at offset 1"},
        {"#2147483648", "bad instance name at offset 1"},
        {"(1 2)", "expected ',' or ')' at offset 3"},
        {"(1,", "unexpected character '\\x00' at offset 3"},
        {"(1", "expected ',' or ')' at offset 2"},
        {"A 1", "expected '(' at offset 2"},
        {std::string(65, '(') + std::string(65, ')'), "lists nest too deeply at offset 64"},
        {"(" + std::string(100000, '('), "lists nest too deeply at offset 64"},
    };
    StepNames names;
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.Text.substr(0, 20));
        // Caught by hand because the message and the offset are compared, not just the exception
        // type.
        try {
            ParseValue(c.Text, names);
            ADD_FAILURE() << "no failure";
        } catch (const StepFormatException& e) {
            EXPECT_EQ(std::string(e.what()), c.Message);
            EXPECT_GE(e.Offset(), 0);
        }
    }
    // Sixty-four levels are still read.
    EXPECT_EQ(ParseValue(std::string(64, '(') + std::string(64, ')'), names).Kind(), StepValueKind::List);
}

TEST(StepSyntaxTest, EntityBodies) {
    StepNames names;
    const std::string simple = " product('a',(#1))";
    StepSyntax one(Bytes(simple), names);
    const auto parts = one.ReadEntityBody();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].ToString(), "PRODUCT('a',(#1))");
    // Items outside the argument list, on either side, read as null instead of failing.
    EXPECT_EQ(parts[0].Item(5).Kind(), StepValueKind::Null);
    EXPECT_EQ(parts[0].Item(-1).Kind(), StepValueKind::Null);

    // The parts of a complex instance have no commas between them, and the blanks between them may
    // vary.
    const std::string complex = "(A(1) b() C(*))";
    StepSyntax many(Bytes(complex), names);
    const auto three = many.ReadEntityBody();
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[1].Name, "B");

    const std::string open = "(A(1) B()";
    StepSyntax cut(Bytes(open), names);
    EXPECT_THROW(cut.ReadEntityBody(), StepFormatException);
    // The cursor still holds the error after the throw. The text is nine bytes long, so offset 9
    // is its end.
    EXPECT_EQ(cut.LastError().Message(), "unterminated complex instance at offset 9");

    const std::string noName = "(A(1) 5)";
    StepSyntax bad(Bytes(noName), names);
    EXPECT_THROW(bad.ReadEntityBody(), StepFormatException);
    EXPECT_EQ(bad.LastError().Message(), "expected a keyword at offset 6");
}

TEST(StepSyntaxTest, SkipRecordRespectsStringsAndComments) {
    StepNames names;
    const std::string text = "A('x;''y', /* ; */ 1); next";
    StepSyntax cursor(Bytes(text), names);
    cursor.SkipRecord();
    // The semicolons inside the string and the comment are passed over, and the cursor stops just
    // after the one that ends the record.
    EXPECT_EQ(cursor.Position(), text.find("; next") + 1);

    const std::string lost = "A(1)\n #12 = B(2);";
    StepSyntax watching(Bytes(lost), names);
    // The first record lacks its semicolon. With the first argument true, the skip stops at a line
    // that looks like a new instance and leaves the cursor on its #, so that record can still be
    // read.
    EXPECT_EQ(watching.SkipRecordTo(true, 0), StepSkipEnd::NextRecord);
    EXPECT_EQ(watching.Position(), lost.find('#'));

    const std::string runaway = "A('never";
    StepSyntax endless(Bytes(runaway), names);
    EXPECT_EQ(endless.SkipRecordTo(false, 0), StepSkipEnd::End);
    // Offset 2 is the opening quote of the string that never closes, which tells where the runaway
    // began.
    EXPECT_EQ(endless.RunawayOffset(), 2);
    EXPECT_FALSE(endless.RunawayIsComment());
}

struct DecodeCase {
    std::string Bytes;
    std::string Text;
};

TEST(StepSyntaxTest, DecodesEscapesAndEncodings) {
    const DecodeCase cases[] = {
        {"plain", "plain"},
        {"it''s", "it's"},
        {"\\X2\\00E9\\X0\\", "\xC3\xA9"},
        {"\\X2\\00E900E8\\X0\\!", "\xC3\xA9\xC3\xA8!"},
        {"\\X2\\00E9", "\xC3\xA9"},
        {"\\X4\\0001F600\\X0\\", "\xF0\x9F\x98\x80"},
        {"\\X4\\00110000\\X0\\", ""},
        {"\\X4\\0000D800\\X0\\", ""},
        {"\\X2\\D83DDE00\\X0\\", "\xF0\x9F\x98\x80"},
        {"\\X2\\D83D\\X0\\", "\xEF\xBF\xBD"},
        {"\\X2\\DE00\\X0\\", "\xEF\xBF\xBD"},
        {"\\X2\\D83D0041\\X0\\",
         "\xEF\xBF\xBD"
         "A"},
        {"\\X2\\ZZZZ0041\\X0\\", "A"},
        {"\\S\\A", "\xC3\x81"},
        {"a\\N\\b", "a\nb"},
        {"\\b", "\\b"},
        {"\\\\", "\\"},
        {"\\X\\E9", "\xC3\xA9"},
        {"\\X\\ZZ", ""},
        {"\\X\\E", "\\X\\E"},
        {"\\X0\\", ""},
        {"\\PA\\x", "x"},
        {"Caf\xC3\xA9", "Caf\xC3\xA9"},
        {"Bl\xE9", "Bl\xC3\xA9"},
        {"\xC3\xA9\\N\\\xE9", "\xC3\xA9\n\xC3\xA9"},
        {"\xC0\x80", "\xC3\x80\xC2\x80"},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.Bytes);
        EXPECT_EQ(StepSyntax::Decode(Bytes(c.Bytes)), c.Text);
    }
}

TEST(StepSyntaxTest, StringsRunningToTheEndKeepAllButTheLastByte) {
    StepNames names;
    EXPECT_EQ(ParseValue("'abcd", names).String(), "abc");
    // A lone quote has no last byte to drop, so the length must stop at zero.
    EXPECT_EQ(ParseValue("'", names).String(), "");
    EXPECT_EQ(ParseValue("'a''b'", names).String(), "a'b");
}

TEST(StepSyntaxTest, ShortDecimalsReadAsTheLibraryReadsThem) {
    // Every digit count, point position and exponent of the short forms, against std::from_chars.
    std::mt19937_64 random(5);
    StepNames names;
    for (int trial = 0; trial < 20000; ++trial) {
        // At most 18 digits, so a text without point or exponent still fits a 64-bit integer.
        std::string text = std::to_string(random() % 1000000000000000000ull);
        text.resize(1 + random() % text.size());
        // The point may land before the first digit or after the last, which gives forms such as
        // .5 and 12. as well.
        const std::size_t point = random() % (text.size() + 1);
        if (trial % 4 != 0) text.insert(point, ".");
        if (trial % 3 == 0) text += (trial % 2 ? "E" : "e-") + std::to_string(random() % 30);
        if (text == ".") continue;
        SCOPED_TRACE(text);
        const StepValue value = ParseValue(text, names);
        double expected = 0;
        std::string general = text;
        // Puts a zero after a point that has no digit behind it, so 12.E5 becomes 12.0E5 for the
        // library; the value stays the same.
        if (general.back() == '.' || general.find(".E") != std::string::npos ||
            general.find(".e") != std::string::npos) {
            general.insert(general.find('.') + 1, "0");
        }
        ASSERT_EQ(std::from_chars(general.data(), general.data() + general.size(), expected).ec, std::errc());
        // Exact equality is meant: the reader must round to the very same double as the library.
        EXPECT_EQ(value.Number(), expected);
        // The kind follows the spelling and not the value, so 5E3 is a real although it is whole.
        const bool real = text.find_first_of(".Ee") != std::string::npos;
        EXPECT_EQ(value.Kind(), real ? StepValueKind::Real : StepValueKind::Integer);
        EXPECT_EQ(ParseValue("-" + text, names).Number(), -expected);
    }
}

TEST(StepSyntaxTest, OverlongNumbersStayBounded) {
    StepNames names;
    // Beyond a double's range: a failure, not infinity.
    const std::string digits(200000, '7');
    EXPECT_THROW(ParseValue(digits, names), StepFormatException);
    // About 7.8e299, which is too long for an integer but still within a double's range.
    EXPECT_EQ(ParseValue(std::string(300, '7'), names).Kind(), StepValueKind::Real);
    // Too small for a double, this becomes zero; only overflow is a failure.
    const std::string fraction = "0." + std::string(100000, '0') + "1";
    EXPECT_EQ(ParseValue(fraction, names).Number(), 0.0);
}

}  // namespace
}  // namespace tessaly::step
