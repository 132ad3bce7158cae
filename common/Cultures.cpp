/*
 * Builds the product's fixed set of culture records once, on first use, and resolves names and the
 * process's locale variables to one of them. A Spec row goes through Make to become a CultureInfo,
 * and the table hands out pointers to these records, which stay put until the program ends. Find
 * tries the invariant names, then own names, then aliases; the environment lookup adds a retry
 * with the neutral language. The current culture is one atomic pointer shared by all threads: null
 * at first, and once it is filled, Current returns it without looking at the environment.
 */
#include "common/Cultures.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <string>

#include "common/PropertyValue.h"

namespace tessaly::common {

namespace {

using Names12 = std::array<std::string, 12>;
using Names7 = std::array<std::string, 7>;

// One row of culture data. The rows below are filled by position, so a field added or moved here
// must change in each row too; swapped neighbours of the same type still compile.
struct Spec {
    const char* name;
    const char* decimal;
    const char* group;
    int percentPositive;
    int percentNegative;
    const char* shortDate;
    const char* longDate;
    const char* shortTime;
    const char* longTime;
    const char* dateSeparator;
    const char* am;
    const char* pm;
    Names12 months;
    Names12 abbreviatedMonths;
    Names7 days;
    Names7 abbreviatedDays;
};

// U+00A0 no-break space and U+202F narrow no-break space.
#define NBSP "\xC2\xA0"
#define NNBSP "\xE2\x80\xAF"

// Starts from a default CultureInfo and overwrites what a Spec carries. The rest keeps the
// invariant defaults, such as groups of 3, "-" as negative sign, ":" as time separator, two
// decimals and the month-day and year-month patterns.
CultureInfo Make(Spec spec) {
    CultureInfo culture;
    culture.Name = spec.name;
    NumberFormatInfo& n = culture.NumberFormat;
    n.DecimalSeparator = spec.decimal;
    n.GroupSeparator = spec.group;
    n.PercentPositivePattern = spec.percentPositive;
    n.PercentNegativePattern = spec.percentNegative;
    DateTimeFormatInfo& d = culture.DateTimeFormat;
    d.DateSeparator = spec.dateSeparator;
    d.ShortDatePattern = spec.shortDate;
    d.LongDatePattern = spec.longDate;
    d.ShortTimePattern = spec.shortTime;
    d.LongTimePattern = spec.longTime;
    d.AMDesignator = spec.am;
    d.PMDesignator = spec.pm;
    d.MonthNames = spec.months;
    // The default genitive names were copied from the English MonthNames when the record was
    // constructed, so setting MonthNames alone would leave English months after a day number.
    d.MonthGenitiveNames = spec.months;
    d.AbbreviatedMonthNames = spec.abbreviatedMonths;
    d.DayNames = spec.days;
    d.AbbreviatedDayNames = spec.abbreviatedDays;
    return culture;
}

// Serves ja-JP for both full and abbreviated months and zh-Hans for the abbreviated ones. It is
// set up with the file's other namespace-scope objects, so the table, which copies it, has to be
// first used after that.
const Names12 NumberedMonths = {"1月", "2月", "3月", "4月", "5月", "6月", "7月", "8月", "9月", "10月", "11月", "12月"};

// Owns the records and a list of their addresses in the same order. A copied Table would still
// point at the first one's records, so there is a single object, behind TheTable.
struct Table {
    std::vector<CultureInfo> cultures;
    std::vector<const CultureInfo*> pointers;

    Table() {
        // en-US has to stay first: FromEnvironment falls back to the front of the list.
        cultures.push_back(Make({"en-US",
                                 ".",
                                 ",",
                                 1,
                                 1,
                                 "M/d/yyyy",
                                 "dddd, MMMM d, yyyy",
                                 "h:mm tt",
                                 "h:mm:ss tt",
                                 "/",
                                 "AM",
                                 "PM",
                                 {"January", "February", "March", "April", "May", "June", "July", "August", "September",
                                  "October", "November", "December"},
                                 {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
                                 {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
                                 {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}}));
        cultures.push_back(
            Make({"de-DE",
                  ",",
                  ".",
                  0,
                  0,
                  "dd.MM.yyyy",
                  "dddd, d. MMMM yyyy",
                  "HH:mm",
                  "HH:mm:ss",
                  ".",
                  "AM",
                  "PM",
                  {"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober",
                   "November", "Dezember"},
                  {"Jan.", "Feb.", "März", "Apr.", "Mai", "Juni", "Juli", "Aug.", "Sept.", "Okt.", "Nov.", "Dez."},
                  {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"},
                  {"So.", "Mo.", "Di.", "Mi.", "Do.", "Fr.", "Sa."}}));
        // The group separator is the narrow no-break space, three bytes in UTF-8, so it can't be
        // handled as a single char.
        cultures.push_back(
            Make({"fr-FR",
                  ",",
                  NNBSP,
                  0,
                  0,
                  "dd/MM/yyyy",
                  "dddd d MMMM yyyy",
                  "HH:mm",
                  "HH:mm:ss",
                  "/",
                  "AM",
                  "PM",
                  {"janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "septembre", "octobre",
                   "novembre", "décembre"},
                  {"janv.", "févr.", "mars", "avr.", "mai", "juin", "juil.", "août", "sept.", "oct.", "nov.", "déc."},
                  {"dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi"},
                  {"dim.", "lun.", "mar.", "mer.", "jeu.", "ven.", "sam."}}));
        // The quotes in the long date mark 'de' as literal text; without them its d would be read
        // as a day field.
        cultures.push_back(Make({"es-ES",
                                 ",",
                                 ".",
                                 0,
                                 0,
                                 "dd/MM/yyyy",
                                 "dddd, d 'de' MMMM 'de' yyyy",
                                 "H:mm",
                                 "H:mm:ss",
                                 "/",
                                 "a.\u00A0m.",
                                 "p.\u00A0m.",
                                 {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto",
                                  "septiembre", "octubre", "noviembre", "diciembre"},
                                 {"ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sept", "oct", "nov", "dic"},
                                 {"domingo", "lunes", "martes", "miércoles", "jueves", "viernes", "sábado"},
                                 {"dom", "lun", "mar", "mié", "jue", "vie", "sáb"}}));
        cultures.push_back(Make({"it-IT",
                                 ",",
                                 ".",
                                 1,
                                 1,
                                 "dd/MM/yyyy",
                                 "dddd d MMMM yyyy",
                                 "HH:mm",
                                 "HH:mm:ss",
                                 "/",
                                 "AM",
                                 "PM",
                                 {"gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto",
                                  "settembre", "ottobre", "novembre", "dicembre"},
                                 {"gen", "feb", "mar", "apr", "mag", "giu", "lug", "ago", "set", "ott", "nov", "dic"},
                                 {"domenica", "lunedì", "martedì", "mercoledì", "giovedì", "venerdì", "sabato"},
                                 {"dom", "lun", "mar", "mer", "gio", "ven", "sab"}}));
        cultures.push_back(Make({"nl-NL",
                                 ",",
                                 ".",
                                 0,
                                 0,
                                 "dd-MM-yyyy",
                                 "dddd d MMMM yyyy",
                                 "HH:mm",
                                 "HH:mm:ss",
                                 "-",
                                 "a.m.",
                                 "p.m.",
                                 {"januari", "februari", "maart", "april", "mei", "juni", "juli", "augustus",
                                  "september", "oktober", "november", "december"},
                                 {"jan", "feb", "mrt", "apr", "mei", "jun", "jul", "aug", "sep", "okt", "nov", "dec"},
                                 {"zondag", "maandag", "dinsdag", "woensdag", "donderdag", "vrijdag", "zaterdag"},
                                 {"zo", "ma", "di", "wo", "do", "vr", "za"}}));
        cultures.push_back(
            Make({"pt-BR",
                  ",",
                  ".",
                  1,
                  1,
                  "dd/MM/yyyy",
                  "dddd, d 'de' MMMM 'de' yyyy",
                  "HH:mm",
                  "HH:mm:ss",
                  "/",
                  "AM",
                  "PM",
                  {"janeiro", "fevereiro", "março", "abril", "maio", "junho", "julho", "agosto", "setembro", "outubro",
                   "novembro", "dezembro"},
                  {"jan", "fev", "mar", "abr", "mai", "jun", "jul", "ago", "set", "out", "nov", "dez"},
                  {"domingo", "segunda-feira", "terça-feira", "quarta-feira", "quinta-feira", "sexta-feira", "sábado"},
                  {"dom", "seg", "ter", "qua", "qui", "sex", "sáb"}}));
        cultures.push_back(Make({"ja-JP",
                                 ".",
                                 ",",
                                 1,
                                 1,
                                 "yyyy/MM/dd",
                                 "yyyy'年'M'月'd'日'",
                                 "H:mm",
                                 "H:mm:ss",
                                 "/",
                                 "午前",
                                 "午後",
                                 NumberedMonths,
                                 NumberedMonths,
                                 {"日曜日", "月曜日", "火曜日", "水曜日", "木曜日", "金曜日", "土曜日"},
                                 {"日", "月", "火", "水", "木", "金", "土"}}));
        cultures.push_back(
            Make({"zh-Hans",
                  ".",
                  ",",
                  1,
                  1,
                  "yyyy/M/d",
                  "yyyy'年'M'月'd'日'",
                  "HH:mm",
                  "HH:mm:ss",
                  "/",
                  "上午",
                  "下午",
                  {"一月", "二月", "三月", "四月", "五月", "六月", "七月", "八月", "九月", "十月", "十一月", "十二月"},
                  NumberedMonths,
                  {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"},
                  {"周日", "周一", "周二", "周三", "周四", "周五", "周六"}}));
        // Addresses are taken only once the last record is in: an earlier push_back could move the
        // records and leave the pointers dangling.
        for (const CultureInfo& culture : cultures) pointers.push_back(&culture);
    }
};

// The first call builds the local static while other threads wait for it. It is const, so
// references into it stay valid until the program shuts down.
const Table& TheTable() {
    static const Table table;
    return table;
}

// Names other than a culture's own that select it.
struct Alias {
    const char* alias;
    const char* culture;
};
// Each target is the own name of a record above. Find looks the target up again, so one that names
// no record would give null, or recurse without end if it were its own alias.
constexpr Alias Aliases[] = {
    {"en", "en-US"},      {"de", "de-DE"},           {"fr", "fr-FR"},      {"es", "es-ES"},    {"it", "it-IT"},
    {"nl", "nl-NL"},      {"pt", "pt-BR"},           {"ja", "ja-JP"},      {"ja-JP", "ja-JP"}, {"zh", "zh-Hans"},
    {"zh-CN", "zh-Hans"}, {"zh-Hans-CN", "zh-Hans"}, {"zh-SG", "zh-Hans"},
};

// Null means no culture has been chosen yet. The slot doesn't own what it points to.
std::atomic<const CultureInfo*>& CurrentSlot() {
    static std::atomic<const CultureInfo*> slot{nullptr};
    return slot;
}

// "de_DE.UTF-8@euro" -> "de-DE".
std::string FromLocaleName(std::string_view locale) {
    std::string name(locale.substr(0, locale.find_first_of(".@")));
    for (char& c : name) {
        if (c == '_') c = '-';
    }
    return name;
}

// Tries a name in full, then by its language: LANG=de_AT.UTF-8 becomes "de-AT", which is no record
// or alias, then "de", an alias of de-DE.
const CultureInfo& FromEnvironment() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') continue;
        std::string name = FromLocaleName(value);
        if (const CultureInfo* culture = Cultures::Find(name)) {
            // A value such as ".UTF-8" shrinks to "", for which Find gives the invariant culture;
            // the empty-name test turns that down, so the result is en-US instead.
            if (!culture->Name.empty()) return *culture;
        }
        if (const CultureInfo* culture = Cultures::Find(Cultures::NeutralName(name))) {
            if (!culture->Name.empty()) return *culture;
        }
        // With LC_ALL=C and LANG=fr_FR, "C" matches nothing and the result is en-US; LANG is not
        // consulted.
        break;  // the first variable that is set decides
    }
    return *Cultures::All().front();
}

}  // namespace

const std::vector<const CultureInfo*>& Cultures::All() {
    return TheTable().pointers;
}

// Own names win over aliases, and only whole names match: "de-CH" and "de_DE" both give null. The
// result points to static storage, so the caller must not delete it.
const CultureInfo* Cultures::Find(std::string_view name) {
    if (name.empty() || platform::ascii::EqualsIgnoreCase(name, "iv")) return &CultureInfo::Invariant();
    for (const CultureInfo* culture : All()) {
        if (platform::ascii::EqualsIgnoreCase(culture->Name, name)) return culture;
    }
    for (const Alias& alias : Aliases) {
        if (platform::ascii::EqualsIgnoreCase(alias.alias, name)) return Find(alias.culture);
    }
    return nullptr;
}

std::string_view Cultures::NeutralName(std::string_view name) {
    // substr clips at the end of a shorter name, so "de" is compared whole and "zh-Hans-CN" by its
    // first seven characters. Other Chinese names fall to the line below: "zh-TW" gives "zh". The
    // result is a view into the argument and must not outlive it.
    if (platform::ascii::EqualsIgnoreCase(name.substr(0, 7), "zh-Hans")) return name.substr(0, 7);
    return name.substr(0, name.find('-'));
}

const CultureInfo& Cultures::Current() {
    const CultureInfo* current = CurrentSlot().load();
    if (current == nullptr) {
        const CultureInfo* initial = &FromEnvironment();
        // Stores the environment's choice only if the slot is still null, so a SetCurrent or
        // another first call made in the meantime is kept. Reading the slot again returns
        // whichever value won.
        CurrentSlot().compare_exchange_strong(current, initial);
        return *CurrentSlot().load();
    }
    return *current;
}

// Keeps the address, not a copy, so the culture must live as long as it may be current. Records
// from Find, All or Invariant do; a local or temporary does not.
void Cultures::SetCurrent(const CultureInfo& culture) {
    CurrentSlot().store(&culture);
}

}  // namespace tessaly::common
