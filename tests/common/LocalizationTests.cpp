/*
 * Covers the path from a culture and a text key to finished text: culture lookup, number and date
 * formats, string tables with fallback, plural forms, clamping and templates with named tokens.
 * The current culture, the text provider and the string tables are shared state, so the fixture
 * resets them around each test. Tests that look up table texts first register tables, then install
 * the provider and choose a culture, and only then ask for strings.
 */
#include <gtest/gtest.h>

#include "TraceCapture.h"
#include "common/Cultures.h"
#include "common/Format.h"
#include "common/Localization.h"
#include "common/StringFormatter.h"
#include "common/StringTables.h"

namespace tessaly::common {
namespace {

// The UTF-8 bytes of the narrow no-break space, which groups digits in French. It stays a literal
// of its own because a hex escape takes every hex digit that follows: "\xAF234" in one literal
// would be read as a single, too large escape.
#define NNBSP "\xE2\x80\xAF"

// Restores the current culture, the provider and the tables.
class LocalizationTests : public ::testing::Test {
protected:
    // Remembers the culture and starts with empty tables, so texts registered elsewhere cannot
    // satisfy a lookup here.
    void SetUp() override {
        previous_ = &Cultures::Current();
        StringTables::Clear();
    }
    // GoogleTest runs this after a failed assertion too, so one broken test does not leave its
    // culture or provider to the next.
    void TearDown() override {
        Cultures::SetCurrent(*previous_);
        Localization::SetProvider(nullptr);
        StringTables::Clear();
    }

private:
    const CultureInfo* previous_ = nullptr;
};

TEST_F(LocalizationTests, FormattingInTheNineCultures) {
    struct Row {
        const char* culture;
        const char* groups;    // {0:N0} of 1234567
        const char* decimals;  // {0:N2} of -1234.5
        const char* percent;   // {0:P1} of 0.125
        const char* negative;  // {0:P0} of -0.5
        const char* date;      // {0:d} of 2030-05-04
        const char* time;      // {0:t} of 13:05
    } rows[] = {
        {"en-US", "1,234,567", "-1,234.50", "12.5%", "-50%", "5/4/2030", "1:05 PM"},
        {"de", "1.234.567", "-1.234,50", "12,5 %", "-50 %", "04.05.2030", "13:05"},
        {"fr", "1" NNBSP "234" NNBSP "567", "-1" NNBSP "234,50", "12,5 %", "-50 %", "04/05/2030", "13:05"},
        {"es", "1.234.567", "-1.234,50", "12,5 %", "-50 %", "04/05/2030", "13:05"},
        {"it", "1.234.567", "-1.234,50", "12,5%", "-50%", "04/05/2030", "13:05"},
        {"nl", "1.234.567", "-1.234,50", "12,5 %", "-50 %", "04-05-2030", "13:05"},
        {"pt-BR", "1.234.567", "-1.234,50", "12,5%", "-50%", "04/05/2030", "13:05"},
        {"ja", "1,234,567", "-1,234.50", "12.5%", "-50%", "2030/05/04", "13:05"},
        {"zh-Hans", "1,234,567", "-1,234.50", "12.5%", "-50%", "2030/5/4", "13:05"},
    };
    // Day 4 and month 5 differ, so a swapped order shows up, and 13:05 tells 12-hour from 24-hour
    // clocks.
    const DateTime date(2030, 5, 4, 13, 5, 0);
    // A culture added to the list without a row in this table makes the test fail here.
    ASSERT_EQ(Cultures::All().size(), 9u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.culture);
        const CultureInfo* culture = Cultures::Find(row.culture);
        ASSERT_NE(culture, nullptr);
        EXPECT_EQ(FormatIn(*culture, "{0:N0}", 1234567), row.groups);
        EXPECT_EQ(FormatIn(*culture, "{0:N2}", -1234.5), row.decimals);
        EXPECT_EQ(FormatIn(*culture, "{0:P1}", 0.125), row.percent);
        EXPECT_EQ(FormatIn(*culture, "{0:P0}", -0.5), row.negative);
        EXPECT_EQ(FormatIn(*culture, "{0:d}", date), row.date);
        EXPECT_EQ(FormatIn(*culture, "{0:t}", date), row.time);
        // Halves round to even on the exact binary value, whatever the culture.
        EXPECT_EQ(FormatIn(*culture, "{0:N0}|{1:N0}|{2:F1}|{3:0.##}", 2.5, 3.5, 0.25, 1.005),
                  std::string("2|4|0") + culture->NumberFormat.DecimalSeparator + "2|1");
    }
}

TEST_F(LocalizationTests, CultureNamesAndTheCurrentCulture) {
    EXPECT_EQ(Cultures::Find("DE-de")->Name, "de-DE");
    // A regional name can lead to an entry with a different name, here one that carries the
    // script.
    EXPECT_EQ(Cultures::Find("zh-CN")->Name, "zh-Hans");
    EXPECT_EQ(Cultures::Find("pt")->Name, "pt-BR");
    EXPECT_EQ(Cultures::Find("sv-SE"), nullptr);
    EXPECT_EQ(Cultures::NeutralName("de-CH"), "de");
    // Only the region is removed. The script part stays, because it decides which texts apply.
    EXPECT_EQ(Cultures::NeutralName("zh-Hans-CN"), "zh-Hans");

    testing::TraceCapture traces;
    // A blank name means that no language is chosen and is not traced, unlike the unknown name
    // below.
    EXPECT_EQ(Localization::ToCulture("  "), nullptr);
    EXPECT_TRUE(traces.Lines().empty());
    EXPECT_EQ(Localization::ToCulture("xx-YY"), nullptr);
    EXPECT_EQ(traces.Count("Unknown language 'xx-YY': "), 1);
    EXPECT_EQ(Localization::ToCulture("fr")->Name, "fr-FR");

    // Texts are formatted in the current culture.
    Localization::SetProvider([](const std::string&) { return std::string("{0:N1}"); });
    Cultures::SetCurrent(*Cultures::Find("de"));
    EXPECT_EQ(Localization::GetString("Any", 1234.5), "1.234,5");
    Cultures::SetCurrent(*Cultures::Find("en-US"));
    EXPECT_EQ(Localization::GetString("Any", 1234.5), "1,234.5");
}

TEST_F(LocalizationTests, LookupFallsBackToTheNeutralLanguageAndEnglish) {
    const StringEntry english[] = {{"Open", "Open"}, {"Parts", "Found {0} parts"}, {"OnlyEnglish", "English"}};
    const StringEntry german[] = {{"Open", "Öffnen"}, {"Parts", "{0} Teile gefunden"}};
    const StringEntry swiss[] = {{"Open", "Öffne"}};
    const StringEntry chinese[] = {{"Open", "打开"}};
    StringTables::Register("en-US", english);
    StringTables::Register("de", german);
    StringTables::Register("de-CH", swiss);
    StringTables::Register("zh-Hans", chinese);
    // The search goes from the exact culture to its neutral language and then to English. For
    // "de-CH", "Open" is found at once, "Parts" comes from the German table and "OnlyEnglish" from
    // the English one. An empty culture also ends at English. Keys are case-sensitive, so "open"
    // finds nothing.
    struct Case {
        const char* key;
        const char* culture;
        std::optional<std::string> text;
    } cases[] = {
        {"Open", "de-CH", "Öffne"},
        {"Parts", "de-CH", "{0} Teile gefunden"},
        {"OnlyEnglish", "de-CH", "English"},
        {"Open", "de-DE", "Öffnen"},
        {"Open", "zh-Hans-CN", "打开"},
        {"Open", "zh-CN", "打开"},
        {"Open", "fr", "Open"},
        {"Open", "", "Open"},
        {"open", "en-US", std::nullopt},
        {"Nothing", "de", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(StringTables::Lookup(c.key, c.culture), c.text) << c.key << " " << c.culture;

    // A later table of the same culture replaces single texts.
    const StringEntry update[] = {{"Open", "Aufmachen"}};
    // The culture name matches in any case, so "DE" updates the table registered as "de", and
    // texts not named in the update stay.
    StringTables::Register("DE", update);
    EXPECT_EQ(StringTables::Lookup("Open", "de"), "Aufmachen");
    EXPECT_EQ(StringTables::Lookup("Parts", "de"), "{0} Teile gefunden");
}

TEST_F(LocalizationTests, GetStringMarksMissingAndBrokenTexts) {
    const StringEntry english[] = {{"Parts", "Found {0} parts"}, {"Broken", "Size {0"}, {"Empty", ""}};
    StringTables::Register("en-US", english);
    Localization::SetProvider(StringTables::MakeProvider());
    Cultures::SetCurrent(*Cultures::Find("en-US"));
    testing::TraceCapture traces;
    // Blanks around the key are removed before the lookup.
    EXPECT_EQ(Localization::GetString("  Parts  ", 3), "Found 3 parts");
    // Without arguments the text is returned unformatted, so the placeholder remains.
    EXPECT_EQ(Localization::GetString("Parts"), "Found {0} parts");
    // A missing text yields a warning sign followed by the key, so the gap is visible on screen.
    // An empty text is treated the same way below.
    EXPECT_EQ(Localization::GetString("Unknown"), "\xE2\x9A\xA0Unknown");
    EXPECT_EQ(traces.Count("Error missing resource 'Unknown'."), 1);
    // The literal is split because the E of "Empty" is a hex digit and would otherwise become part
    // of the escape before it.
    EXPECT_EQ(Localization::GetString("Empty"),
              "\xE2\x9A\xA0"
              "Empty");
    EXPECT_EQ(Localization::GetString(" "), "\xE2\x9A\xA0");
    // A text with a broken placeholder is returned raw and traced, and the caller gets no
    // exception.
    EXPECT_EQ(Localization::GetString("Broken", 1), "Size {0");
    EXPECT_EQ(traces.Count("Resource 'Broken' has an invalid format: "), 1);

    // A provider that throws must look like a missing text to the caller, with the cause left in
    // the trace.
    Localization::SetProvider(
        [](const std::string&) -> std::optional<std::string> { throw std::runtime_error("down"); });
    EXPECT_EQ(Localization::GetString("Parts"), "\xE2\x9A\xA0Parts");
    EXPECT_EQ(traces.Count("Failed to load resource 'Parts': "), 1);
    Localization::SetProvider(nullptr);
    EXPECT_EQ(Localization::GetString("Parts"), "\xE2\x9A\xA0Parts");

    // Answers only to "ViewCategory", which shows that the attribute appends "Category" to its
    // name before the lookup.
    Localization::SetProvider([](const std::string& key) {
        return key == "ViewCategory" ? std::optional<std::string>("View") : std::nullopt;
    });
    EXPECT_EQ(LocalizedCategoryAttribute("View").Category(), "View");
}

// The words are passed in, so only the choice of form and the digit grouping depend on the
// culture. French and Brazilian Portuguese use the singular for 0 as well as 1; Japanese and
// Chinese have a single form, so even 1 takes the second word.
TEST_F(LocalizationTests, CountsTakeThePluralFormOfTheLanguage) {
    struct Row {
        const char* culture;
        const char* zero;
        const char* one;
        const char* two;
        const char* many;  // 12345
    } rows[] = {
        {"en-US", "0 files", "1 file", "2 files", "12,345 files"},
        {"de", "0 files", "1 file", "2 files", "12.345 files"},
        {"fr", "0 file", "1 file", "2 files", "12" NNBSP "345 files"},
        {"pt-BR", "0 file", "1 file", "2 files", "12.345 files"},
        {"ja", "0 files", "1 files", "2 files", "12,345 files"},
        {"zh-Hans", "0 files", "1 files", "2 files", "12,345 files"},
    };
    for (const Row& row : rows) {
        const CultureInfo& culture = *Cultures::Find(row.culture);
        EXPECT_EQ(FormatCountIn(culture, 0, "file", "files"), row.zero) << row.culture;
        EXPECT_EQ(FormatCountIn(culture, 1, "file", "files"), row.one) << row.culture;
        EXPECT_EQ(FormatCountIn(culture, 2, "file", "files"), row.two) << row.culture;
        EXPECT_EQ(FormatCountIn(culture, 12345, "file", "files"), row.many) << row.culture;
    }
    EXPECT_EQ(FormatCount(1, "record", "records"), "1 record");
    // Only the number 1 itself is singular in this case; its negative is not.
    EXPECT_EQ(FormatCount(-1, "record", "records"), "-1 records");

    // The singular text is the key's ".One" form where the tables have one.
    const StringEntry english[] = {{"WrittenFormat", "{0} files written"},
                                   {"WrittenFormat.One", "{0} file written"},
                                   {"PartsFormat", "{0} parts"}};
    const StringEntry french[] = {{"WrittenFormat", "{0} fichiers écrits"}, {"WrittenFormat.One", "{0} fichier écrit"}};
    StringTables::Register("en-US", english);
    StringTables::Register("fr", french);
    Localization::SetProvider(StringTables::MakeProvider());
    Cultures::SetCurrent(*Cultures::Find("en-US"));
    // The count is passed twice, because choosing the form and filling the placeholder are
    // separate.
    EXPECT_EQ(Localization::GetPluralString("WrittenFormat", 1, 1), "1 file written");
    EXPECT_EQ(Localization::GetPluralString("WrittenFormat", 0, 0), "0 files written");
    // With no ".One" entry the general text is used, and the missing singular is not marked as an
    // error.
    EXPECT_EQ(Localization::GetPluralString("PartsFormat", 1, 1), "1 parts");  // no singular text
    Cultures::SetCurrent(*Cultures::Find("fr"));
    // Zero is singular in French, so the ".One" text is chosen for it.
    EXPECT_EQ(Localization::GetPluralString("WrittenFormat", 0, 0), "0 fichier écrit");
    EXPECT_EQ(Localization::GetPluralString("WrittenFormat", 3, 3), "3 fichiers écrits");
}

TEST_F(LocalizationTests, ClampCutsByCharacters) {
    // The carriage return and line feed together count as one break and become a full stop and a
    // blank.
    EXPECT_EQ(TextExtensions::Clamp("a\r\nb", 10), "a. b");
    // The dots are added on top of the limit: 4 characters kept plus 3 dots make 7.
    EXPECT_EQ(TextExtensions::Clamp("abcdefghijkl", 4), "abcd...");
    // Each of these letters takes two bytes in UTF-8, so a limit counted in bytes would keep only
    // the first one.
    EXPECT_EQ(TextExtensions::Clamp("äöü", 2), "äö...");
    EXPECT_EQ(TextExtensions::Clamp("abc", 3), "abc");
    EXPECT_EQ(TextExtensions::Clamp(std::nullopt, 3), std::nullopt);
}

struct Picture {
    std::string Name;
    int Width = 0;
    int Height = 0;
    std::optional<std::string> Note;
};

TEST_F(LocalizationTests, FormatWithFillsNamedTokens) {
    // Token names ignore case, so {HEIGHT} finds "Height". The later "WIDTH" is therefore a
    // duplicate, and a result of -1 would show that it had wrongly replaced the first.
    FormatProperties<Picture> properties;
    properties.Add("Name", [](const Picture& p) { return FormatArg(p.Name); })
        .Add("Width", [](const Picture& p) { return FormatArg(p.Width); })
        .Add("Height", [](const Picture& p) { return FormatArg(p.Height); })
        .Add("Note", [](const Picture& p) { return FormatArg(p.Note); })
        .Add("WIDTH", [](const Picture&) { return FormatArg(-1); });  // first of equal names wins
    Picture picture{"part", 1920, 1080, std::nullopt};
    // Outer blanks are trimmed and a blank format gives no value. An unknown token stays as
    // written, while a known one without a value becomes empty. A doubled opening brace turns into
    // a single one before a known token or plain text, but stays doubled before an unknown token;
    // doubled closing braces are left alone.
    struct Case {
        const char* format;
        std::optional<std::string> result;
    } cases[] = {
        {"  {name}_{Width}x{HEIGHT}  ", "part_1920x1080"},
        {"{Depth}", "{Depth}"},
        {"{{Width}", "{1920"},
        {"a{{b", "a{b"},
        {"{{Depth}", "{{Depth}"},
        {"}}", "}}"},
        {"[{Note}]", "[]"},
        {"{ Width }", "1920"},
        {"{}", "{}"},
        {"   ", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StringFormatter::FormatWith(c.format, &picture, properties, &CultureInfo::Invariant()), c.result)
            << c.format;
    }
    // Without an object the format is still trimmed, but its tokens remain.
    EXPECT_EQ(StringFormatter::FormatWith(" {Width} ", static_cast<const Picture*>(nullptr), properties), "{Width}");
    // Numbers follow the culture given.
    picture.Width = 12345;
    // A plain token has no digit grouping, so German gives 12345 here and not 12.345.
    EXPECT_EQ(StringFormatter::FormatWith("{Width}", &picture, properties, Cultures::Find("de")), "12345");
}

}  // namespace
}  // namespace tessaly::common
