#pragma once
// The formatting conventions of one culture: what the composite formatter needs to write numbers
// and dates. The invariant culture is built in; other cultures are records filled the same way.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaly::common {

struct NumberFormatInfo {
    std::string DecimalSeparator = ".";
    std::string GroupSeparator = ",";
    // Sizes of the digit groups from the decimal point leftwards; the last one repeats (0: no more groups).
    std::vector<int> GroupSizes = {3};
    std::string NegativeSign = "-";
    std::string PositiveSign = "+";
    std::string PercentSymbol = "%";
    std::string PerMilleSymbol = "\xE2\x80\xB0";  // U+2030
    std::string NaNSymbol = "NaN";
    std::string PositiveInfinitySymbol = "Infinity";
    std::string NegativeInfinitySymbol = "-Infinity";
    // "n %" (0), "n%" (1), "%n" (2), "% n" (3).
    int PercentPositivePattern = 0;
    // "-n %" (0), "-n%" (1), "-%n" (2), "%-n" (3), "%n-" (4), "n-%" (5), "n%-" (6), "-% n" (7),
    // "n %-" (8), "% n-" (9), "% -n" (10), "n- %" (11).
    int PercentNegativePattern = 0;
    // "(n)" (0), "-n" (1), "- n" (2), "n-" (3), "n -" (4).
    int NumberNegativePattern = 1;
    int NumberDecimalDigits = 2;
    int PercentDecimalDigits = 2;
};

struct DateTimeFormatInfo {
    std::string DateSeparator = "/";
    std::string TimeSeparator = ":";
    std::string ShortDatePattern = "MM/dd/yyyy";
    std::string LongDatePattern = "dddd, dd MMMM yyyy";
    std::string ShortTimePattern = "HH:mm";
    std::string LongTimePattern = "HH:mm:ss";
    std::string MonthDayPattern = "MMMM dd";
    std::string YearMonthPattern = "yyyy MMMM";
    std::string AMDesignator = "AM";
    std::string PMDesignator = "PM";
    std::array<std::string, 12> MonthNames = {"January", "February", "March",     "April",   "May",      "June",
                                              "July",    "August",   "September", "October", "November", "December"};
    std::array<std::string, 12> AbbreviatedMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Month names as they stand after a day number ("d MMMM"); the same as MonthNames in most cultures.
    std::array<std::string, 12> MonthGenitiveNames = MonthNames;
    std::array<std::string, 7> DayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                           "Thursday", "Friday", "Saturday"};
    std::array<std::string, 7> AbbreviatedDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
};

// The forms a counted noun takes in the languages of the product: the singular ("1 file") and the
// form of every other count.
enum class PluralCategory { One, Other };

struct CultureInfo {
    // The language tag ("" for the invariant culture, "de-DE", "ja-JP", ...).
    std::string Name;
    NumberFormatInfo NumberFormat;
    DateTimeFormatInfo DateTimeFormat;

    // The form a whole count takes by the plural rules of the culture's language: One for 1 (and
    // for 0 in French and Portuguese), never in Japanese and Chinese, whose nouns have one form;
    // the invariant culture follows English.
    PluralCategory Plural(std::int64_t count) const;

    // The culture-independent conventions ("." decimal point, "," groups, English names).
    static const CultureInfo& Invariant();
};

}  // namespace tessaly::common
