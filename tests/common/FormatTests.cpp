/*
 * Checks the formatting of numbers and dates, composite format strings, culture settings, and the
 * fields and parsing of DateTime. Tables of ValueCase rows go through FormatValue with one value
 * and one format, while Format and FormatIn cover whole strings with numbered items. Malformed
 * formats must throw FormatError, whereas DateTime::TryParse reports bad text with an empty
 * result. The tests share no state.
 */
#include "common/Format.h"

#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tessaly::common;

namespace {
// The C++ type of the value matters as well as its number: -1 gives eight hexadecimal digits as an
// int and sixteen as a 64-bit integer.
struct ValueCase {
    FormatArg value;
    const char* format;
    const char* expected;
};
}  // namespace

// Ties round to the even digit in these rows: with "F0" 2.5 gives 2 and 3.5 gives 4. Rounding
// works on the shortest decimal form of the number rather than its binary value, so 2.675 is a
// true tie and becomes 2.68. A negative number that rounds to zero loses its sign, as -0.001 with
// "F2" shows.
TEST(Format, NumbersInTheInvariantCulture) {
    // In custom patterns '0' forces a digit and '#' prints one only where needed, so 0 with "#"
    // gives an empty string. A comma after the last digit place divides by a thousand: 1234567
    // with "#,##0," becomes 1234.567 and prints 1,235. Digits fill the places from the right, so
    // 1234 in the phone-like pattern leaves the first group empty. A second section after ';'
    // takes negative numbers and a third takes zero.
    const ValueCase cases[] = {
        // general form
        {0, "", "0"},
        {-42, "", "-42"},
        {1234567890123LL, "", "1234567890123"},
        {std::numeric_limits<std::int64_t>::min(), "", "-9223372036854775808"},
        {std::numeric_limits<std::uint64_t>::max(), "", "18446744073709551615"},
        {0.1, "", "0.1"},
        {1.0 / 3, "", "0.3333333333333333"},
        {1e15, "", "1E+15"},
        {123456789012345.0, "", "123456789012345"},
        {0.0001, "", "0.0001"},
        {0.00001, "", "1E-05"},
        {2.5f, "", "2.5"},
        {1e7f, "", "1E+07"},
        {std::nan(""), "", "NaN"},
        {-std::numeric_limits<double>::infinity(), "N2", "-Infinity"},
        // N, F, P, D, E, G
        {1234567, "N0", "1,234,567"},
        {-1234.5, "N0", "-1,234"},
        {1235.5, "N0", "1,236"},
        {1234.567, "N2", "1,234.57"},
        {0.125, "N2", "0.12"},
        {0.375, "F2", "0.38"},
        {2.5, "F0", "2"},
        {3.5, "F0", "4"},
        {-0.001, "F2", "0.00"},
        {1.0, "F", "1.00"},
        {42, "F1", "42.0"},
        {0.5, "P0", "50 %"},
        {-0.1234, "P1", "-12.3 %"},
        {7, "D4", "0007"},
        {-7, "D3", "-007"},
        {1234.5678, "E2", "1.23E+003"},
        {1234.5678, "e3", "1.235e+003"},
        {12345, "G3", "1.23E+04"},
        {0.000012345, "G3", "1.23E-05"},
        {123.456, "G5", "123.46"},
        // hexadecimal keeps the value's width
        {255, "X", "FF"},
        {255, "x4", "00ff"},
        {static_cast<std::int32_t>(0x80004005u), "X8", "80004005"},
        {-1, "X", "FFFFFFFF"},
        {std::int64_t{-1}, "X", "FFFFFFFFFFFFFFFF"},
        {std::uint16_t{0x10DE}, "X4", "10DE"},
        {std::uint8_t{0xAB}, "x2", "ab"},
        // custom patterns
        {1.5, "0.##", "1.5"},
        {1.0, "0.##", "1"},
        {1.005, "0.##", "1"},
        {0.125, "0.##", "0.12"},
        {2.675, "0.00", "2.68"},  // the decimal 2.675, not the binary 2.67499999...
        {0.1 + 0.2, "0.#################", "0.30000000000000004"},
        {12.0, "0.0", "12.0"},
        {0.05, "0.0", "0.0"},
        {0.15, "0.0", "0.2"},
        {0.25, "0.0", "0.2"},
        {-0.04, "0.0", "0.0"},
        {-1.25, "0.0", "-1.2"},
        {1234567.891, "#,##0.00", "1,234,567.89"},
        {1234567, "#,#", "1,234,567"},
        {1234567, "#,##0,", "1,235"},
        {0, "#", ""},
        {0, "0", "0"},
        {5, "00", "05"},
        {0.5, "#.##", ".5"},
        {3.14159, "0.###", "3.142"},
        {0.256, "0%", "26%"},
        {0.5, "0.0 %", "50.0 %"},
        {5, "0' units'", "5 units"},
        {5, "\\#0", "#5"},
        {-5, "0;(0)", "(5)"},
        {0, "0;(0);'zero'", "zero"},
        {1234, "(###) ###-####", "() -1234"},
        {12.5, "0.0", "12.5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatValue(c.value, c.format), c.expected) << "format '" << c.format << "'";
    }
    // A double cannot hold 10 to the power 300 exactly. The zeros come out only if the digits are
    // taken from the shortest decimal form, and the result must have room for 301 characters.
    EXPECT_EQ(FormatValue(1e300, "0"), "1" + std::string(300, '0'));
}

TEST(Format, CompositeItemsAlignmentAndBraces) {
    EXPECT_EQ(Format("{0} V{1}", "Tessaly Preview", "1.4.2"), "Tessaly Preview V1.4.2");
    EXPECT_EQ(Format("shown with {0:N0} of its {1:N0} triangles", 250000, 1234567),
              "shown with 250,000 of its 1,234,567 triangles");
    // The value is above the int32 maximum, hence the cast. X8 prints the bits of the negative
    // number.
    EXPECT_EQ(Format("0x{0:X8}", static_cast<std::int32_t>(0x80070005u)), "0x80070005");
    // A positive width pads on the left and a negative one on the right. 1.25 rounds to 1.2, which
    // already fills its width of 3.
    EXPECT_EQ(Format("[{0,5}|{0,-5}|{1,3:0.0}]", 42, 1.25), "[   42|42   |1.2]");
    // Doubled braces are literal ones: "{{" gives "{", "{0}" gives 7 and "}}" gives "}".
    EXPECT_EQ(Format("{{{0}}} {{x}}", 7), "{7} {x}");
    EXPECT_EQ(Format("{1}{0}{1}", "a", "b"), "bab");
    // A null pointer and an empty optional print as nothing, and true prints with a capital.
    EXPECT_EQ(Format("{0}|{1}|{2}|{3}", true, nullptr, 'c', std::optional<int>()), "True||c|");
    EXPECT_EQ(Format("no items"), "no items");
    // 0.0004 rounds to zero at three places, and the optional digits then vanish together with the
    // decimal point.
    EXPECT_EQ(Format("{0:0.###} x {1:0.###} x {2:0.###} mm", 10.0, 2.5, 0.0004), "10 x 2.5 x 0 mm");
    EXPECT_EQ(Format("#{0:X2}{1:X2}{2:X2}", 255, 128, 0), "#FF8000");
}

TEST(Format, MalformedFormatsThrowFormatErrors) {
    // Three arguments are passed, so "{3}" is one past the last. "{2:D2}" fails because D takes
    // integers only and argument 2 is 3.5.
    const char* bad[] = {"{", "}", "{0", "{a}", "{0,}", "{0:{}}", "a } b", "{3}", "{0,x}", "{0:Q}", "{2:D2}"};
    for (const char* format : bad) {
        EXPECT_THROW(Format(format, 1, 2.5, 3.5), tessaly::FormatError) << "'" << format << "'";
    }
    EXPECT_THROW(FormatValue(1.5, "D2"), tessaly::FormatError);
    EXPECT_THROW(FormatValue(1.5, "X"), tessaly::FormatError);
}

TEST(Format, DatePatterns) {
    DateTime when(2026, 3, 7, 14, 5, 9, 42, DateTimeKind::Utc);
    // One tick is 100 nanoseconds, so 42 ms is 420000 ticks and 1234 more give the fraction
    // .0421234. The 90 minutes are the offset, printed as +01:30; the clock reading does not
    // shift.
    DateTime offset = DateTime::FromTicks(when.Ticks() + 1234, DateTimeKind::Unspecified, 90);
    // A single letter picks a standard pattern, and longer strings are read as custom ones. FFF
    // drops trailing zeros, and the point too when no digit is left: 42 ms gives "09.042", 0 ms
    // just "00".
    const ValueCase cases[] = {
        {when, "yyyyMMdd-HHmmss", "20260307-140509"},
        {when, "yyyyMMdd_HHmmss", "20260307_140509"},
        {when, "yyyy-MM-ddTHH:mm:ss.fffZ", "2026-03-07T14:05:09.042Z"},
        {when, "o", "2026-03-07T14:05:09.0420000Z"},
        {offset, "o", "2026-03-07T14:05:09.0421234+01:30"},
        {offset, "yyyy-MM-ddTHH:mm:ss.fffffffzzz", "2026-03-07T14:05:09.0421234+01:30"},
        {when, "s", "2026-03-07T14:05:09"},
        {when, "u", "2026-03-07 14:05:09Z"},
        {when, "d", "03/07/2026"},
        {when, "g", "03/07/2026 14:05"},
        {when, "G", "03/07/2026 14:05:09"},
        {when, "D", "Saturday, 07 March 2026"},
        {when, "R", "Sat, 07 Mar 2026 14:05:09 GMT"},
        {when, "h:mm tt", "2:05 PM"},
        {when, "'D:'yyyyMMddHHmmss", "D:20260307140509"},
        {when, "ss.FFF", "09.042"},
        {DateTime(2026, 1, 1, 0, 0, 0, 0, DateTimeKind::Utc), "ss.FFF", "00"},
        {when, "yy M d", "26 3 7"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatValue(c.value, c.format), c.expected) << "format '" << c.format << "'";
    }
    EXPECT_EQ(Format("{0}-diagnostics-{1:yyyyMMdd-HHmmss}.zip", "Tessaly-Preview", when),
              "Tessaly-Preview-diagnostics-20260307-140509.zip");
}

TEST(Format, CultureRecordChangesSeparatorsAndNames) {
    // Only the changed fields differ from a new CultureInfo. The '.' in "0.##" marks a place and
    // prints as the culture's separator, so 0.5 becomes "0,5". MonthNames counts from zero, so
    // index 2 is March.
    CultureInfo german;
    german.Name = "de-DE";
    german.NumberFormat.DecimalSeparator = ",";
    german.NumberFormat.GroupSeparator = ".";
    german.DateTimeFormat.ShortDatePattern = "dd.MM.yyyy";
    german.DateTimeFormat.MonthNames[2] = "März";
    DateTime when(2026, 3, 7, 14, 5, 9, 0, DateTimeKind::Utc);
    EXPECT_EQ(FormatIn(german, "{0:N2} {1:0.##} {2:d} {2:MMMM}", 1234567.891, 0.5, when),
              "1.234.567,89 0,5 07.03.2026 März");
    CultureInfo indian;
    // Sizes apply from the right and the last one repeats: 789, then 56, 34 and 12.
    indian.NumberFormat.GroupSizes = {3, 2};
    EXPECT_EQ(FormatIn(indian, "{0:N0}", 123456789), "12,34,56,789");
}

TEST(DateTime, CivilFieldsParseAndRoundTrip) {
    DateTime leap(2024, 2, 29, 23, 59, 59, 999, DateTimeKind::Utc);
    EXPECT_EQ(leap.Year(), 2024);
    EXPECT_EQ(leap.Month(), 2);
    EXPECT_EQ(leap.Day(), 29);
    EXPECT_EQ(leap.DayOfWeek(), DayOfWeek::Thursday);
    EXPECT_EQ(DateTime(1970, 1, 1, 0, 0, 0, 0, DateTimeKind::Utc).Ticks(), DateTime::UnixEpochTicks);
    // Ticks count from the first day of year 1.
    EXPECT_EQ(DateTime(1, 1, 1).Ticks(), 0);
    EXPECT_THROW(DateTime(2023, 2, 29), tessaly::ArgumentOutOfRangeError);

    auto parsed = DateTime::TryParse("2026-03-07T14:05:09.0420000+00:00");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, DateTime(2026, 3, 7, 14, 5, 9, 42, DateTimeKind::Utc));
    // 15:35:09 at +01:30 is 14:05:09 in UTC.
    auto shifted = DateTime::TryParse("2026-03-07T15:35:09+01:30");
    ASSERT_TRUE(shifted);
    EXPECT_EQ(shifted->UtcTicks(), DateTime(2026, 3, 7, 14, 5, 9, 0, DateTimeKind::Utc).Ticks());
    EXPECT_TRUE(DateTime::TryParse("03/07/2026 14:05"));
    // An impossible month, day or hour and trailing text are all refused without an exception.
    for (const char* bad : {"", "tomorrow", "2026-13-01", "2026-02-30", "2026-01-01T25:00", "2026-01-01X"}) {
        EXPECT_FALSE(DateTime::TryParse(bad)) << bad;
    }
}
