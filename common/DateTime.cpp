/*
 * Does calendar arithmetic on a count of 100 ns ticks from 0001-01-01 and parses dates from text.
 * Ticks hold the reading as its own clock shows it, with the offset in minutes kept beside them,
 * so UTC is ticks minus offset. Dates turn into day numbers and back through DaysFromCivil and
 * CivilFromDays, and the time of day is added as ticks. Local arithmetic and conversion to local
 * time pass through UTC and ask the platform for the zone's offset there; FromTicks checks the
 * range of what comes out.
 */
#include "common/DateTime.h"

#include "platform/Clock.h"
#include "platform/Exceptions.h"

#include <cctype>
#include <cmath>
#include <string>

namespace tessaly::common {

namespace {
struct Civil {
    int year, month, day;
};

// Howard Hinnant's civil-from-days, counted from 0001-01-01.
Civil CivilFromDays(std::int64_t days) noexcept {
    // Years run from 1 March here, so the leap day comes last and month starts follow one formula.
    // Day 0 traces as z = 306, era 0, yoe 0, doy 306, mp 10, d 1, m 1, and the year steps from 0
    // to 1: 0001-01-01.
    const std::int64_t z = days + 306;  // days since 0000-03-01
    // An era is 400 years, 146097 days. Integer division rounds towards zero, so a negative z is
    // shifted first to round down and keep doe in 0..146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const auto y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

// Nothing is clamped: ticks outside 0..MaxTicks throw, others pass through unchanged.
std::int64_t ClampTicks(std::int64_t ticks) {
    if (ticks < 0 || ticks > DateTime::MaxTicks) {
        throw ArgumentOutOfRangeError("ticks",
                                      "The added or subtracted value results in an un-representable DateTime.");
    }
    return ticks;
}
}  // namespace

bool IsLeapYear(int year) noexcept {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) noexcept {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Inverse of CivilFromDays. Nothing is checked, so the caller must pass a real date. January and
// February count to the year before: 1970-01-01 has y = 1969, era 4, yoe 369, doy 306, doe 135080,
// giving 584388 + 135080 - 306 = 719162.
std::int64_t DaysFromCivil(int year, int month, int day) noexcept {
    // Days from 0000-03-01, then shifted to 0001-01-01.
    const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy =
        (153 * static_cast<unsigned>(month > 2 ? month - 3 : month + 9) + 2) / 5 + static_cast<unsigned>(day) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 306;
}

int LocalOffsetMinutesAtUtc(std::int64_t utcTicks) noexcept {
    // Seconds are cut to whole minutes, and 0 stands in when the platform gives no offset.
    const auto offset = platform::LocalOffsetSeconds((utcTicks - DateTime::UnixEpochTicks) / DateTime::TicksPerSecond);
    return offset ? static_cast<int>(*offset / 60) : 0;
}

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second, int millisecond, DateTimeKind kind,
                   int offsetMinutes) {
    if (year < 1 || year > 9999) throw ArgumentOutOfRangeError("year");
    if (month < 1 || month > 12) throw ArgumentOutOfRangeError("month");
    if (day < 1 || day > DaysInMonth(year, month)) throw ArgumentOutOfRangeError("day");
    if (hour < 0 || hour > 23) throw ArgumentOutOfRangeError("hour");
    if (minute < 0 || minute > 59) throw ArgumentOutOfRangeError("minute");
    if (second < 0 || second > 59) throw ArgumentOutOfRangeError("second");
    if (millisecond < 0 || millisecond > 999) throw ArgumentOutOfRangeError("millisecond");
    if (offsetMinutes < -14 * 60 || offsetMinutes > 14 * 60) throw ArgumentOutOfRangeError("offset");
    ticks_ = DaysFromCivil(year, month, day) * TicksPerDay + hour * TicksPerHour + minute * TicksPerMinute +
             second * TicksPerSecond + millisecond * TicksPerMillisecond;
    kind_ = kind;
    offsetMinutes_ = kind == DateTimeKind::Utc ? 0 : offsetMinutes;
    if (kind == DateTimeKind::Local && offsetMinutes == 0) {
        // No offset given for a local reading: the zone's offset at that reading.
        offsetMinutes_ = LocalOffsetMinutesAtUtc(ticks_);
        // The first lookup takes the reading as if it were UTC; this one uses that guess to look
        // near the true instant. If a zone goes from +60 to +120 at 01:00 UTC, the reading 01:30
        // first gives 120, then 23:30 UTC the day before gives 60.
        offsetMinutes_ = LocalOffsetMinutesAtUtc(ticks_ - offsetMinutes_ * TicksPerMinute);
    }
}

DateTime DateTime::FromTicks(std::int64_t ticks, DateTimeKind kind, int offsetMinutes) {
    DateTime value;
    value.ticks_ = ClampTicks(ticks);
    value.kind_ = kind;
    value.offsetMinutes_ = kind == DateTimeKind::Utc ? 0 : offsetMinutes;
    return value;
}

DateTime DateTime::FromUnixNanoseconds(std::int64_t nanoseconds) {
    return FromTicks(UnixEpochTicks + nanoseconds / 100, DateTimeKind::Utc);
}

DateTime DateTime::UtcNow() {
    return FromUnixNanoseconds(platform::UnixNanosecondsNow());
}

DateTime DateTime::Now() {
    return UtcNow().ToLocalTime();
}

int DateTime::Year() const noexcept {
    return CivilFromDays(ticks_ / TicksPerDay).year;
}
int DateTime::Month() const noexcept {
    return CivilFromDays(ticks_ / TicksPerDay).month;
}
int DateTime::Day() const noexcept {
    return CivilFromDays(ticks_ / TicksPerDay).day;
}

DayOfWeek DateTime::DayOfWeek() const noexcept {
    // 0001-01-01 was a Monday.
    return static_cast<common::DayOfWeek>((ticks_ / TicksPerDay + 1) % 7);
}

DateTime DateTime::ToUniversalTime() const {
    if (kind_ == DateTimeKind::Utc) return *this;
    return FromTicks(UtcTicks(), DateTimeKind::Utc);
}

DateTime DateTime::ToLocalTime() const {
    std::int64_t utc = UtcTicks();
    int offset = LocalOffsetMinutesAtUtc(utc);
    // The shift can leave the range, and FromTicks then throws: 9999-12-31 23:30 UTC has no local
    // reading at +60.
    return FromTicks(utc + offset * TicksPerMinute, DateTimeKind::Local, offset);
}

DateTime DateTime::AddTicks(std::int64_t ticks) const {
    // Local values move by elapsed time and get a fresh offset: 12:00 at +60 plus 24 hours, across
    // a change to +120, reads 13:00. Other kinds keep their offset and just shift the ticks.
    if (kind_ == DateTimeKind::Local) {
        return FromTicks(UtcTicks() + ticks, DateTimeKind::Utc).ToLocalTime();
    }
    return FromTicks(ticks_ + ticks, kind_, offsetMinutes_);
}

DateTime DateTime::AddDays(double days) const {
    return AddTicks(static_cast<std::int64_t>(std::llround(days * static_cast<double>(TicksPerDay))));
}

DateTime DateTime::AddSeconds(double seconds) const {
    return AddTicks(static_cast<std::int64_t>(std::llround(seconds * static_cast<double>(TicksPerSecond))));
}

namespace {
// A cursor that only moves forward. Take leaves it in place on a mismatch, but Digits may have
// passed some digits before it fails, so no other form can be tried from there.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}
    bool AtEnd() const { return pos_ >= text_.size(); }
    char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
    bool Take(char c) {
        if (Peek() != c) return false;
        ++pos_;
        return true;
    }
    // Exactly `min` to `max` digits.
    bool Digits(int min, int max, int& value, int* count = nullptr) {
        int n = 0;
        value = 0;
        // Stops at max even if digits follow, leaving them to fail the next Take: "12345-" reads
        // 1234, then meets 5 where '-' is wanted. The cast keeps isdigit defined for bytes above
        // 127.
        while (n < max && !AtEnd() && std::isdigit(static_cast<unsigned char>(Peek()))) {
            value = value * 10 + (Peek() - '0');
            ++pos_;
            ++n;
        }
        if (count != nullptr) *count = n;
        return n >= min;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

std::string_view TrimBlank(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// Time part "HH:mm[:ss[.fffffff]]" then an optional offset.
bool ParseTimeAndOffset(Scanner& s, int& hour, int& minute, int& second, std::int64_t& fraction,
                        std::optional<int>& offset) {
    if (!s.Digits(1, 2, hour) || !s.Take(':') || !s.Digits(2, 2, minute)) return false;
    if (s.Take(':')) {
        if (!s.Digits(2, 2, second)) return false;
        if (s.Take('.') || s.Take(',')) {
            // Digits past the seventh are below one tick and add nothing.
            int digit = 0;
            // The first digit is worth 1000000 ticks and the next a tenth of that: ".25" gives
            // 2000000 + 500000. After seven digits scale is 0.
            std::int64_t scale = DateTime::TicksPerSecond;
            if (!s.Digits(1, 1, digit)) return false;
            do {
                scale /= 10;
                fraction += digit * scale;
            } while (s.Digits(1, 1, digit));
        }
    }
    while (s.Peek() == ' ') s.Take(' ');
    if (s.Take('Z') || s.Take('z')) {
        offset = 0;
    } else if (s.Peek() == '+' || s.Peek() == '-') {
        int sign = s.Peek() == '-' ? -1 : 1;
        s.Take(s.Peek());
        int hours = 0, minutes = 0;
        if (!s.Digits(1, 2, hours)) return false;
        if (s.Take(':')) {
            if (!s.Digits(2, 2, minutes)) return false;
        } else {
            // Minutes are optional here, and Digits with a min of 0 can't fail: "+0530" gives 330,
            // "+05" gives 300.
            s.Digits(0, 2, minutes);
        }
        if (hours > 14 || minutes > 59) return false;
        offset = sign * (hours * 60 + minutes);
    }
    return s.AtEnd();
}
}  // namespace

std::optional<DateTime> DateTime::TryParse(std::string_view text) {
    text = TrimBlank(text);
    if (text.empty()) return std::nullopt;
    Scanner s(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::int64_t fraction = 0;
    std::optional<int> offset;
    int first = 0, firstCount = 0;
    if (!s.Digits(1, 4, first, &firstCount)) return std::nullopt;
    // The count of leading digits picks the form: four and '-' for "2024-3-5", one or two and '/'
    // for "3/5/2024", month first.
    if (firstCount == 4 && s.Take('-')) {
        year = first;
        if (!s.Digits(1, 2, month) || !s.Take('-') || !s.Digits(1, 2, day)) return std::nullopt;
    } else if (firstCount <= 2 && s.Take('/')) {
        month = first;
        if (!s.Digits(1, 2, day) || !s.Take('/') || !s.Digits(4, 4, year)) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!s.AtEnd()) {
        if (!s.Take('T') && !s.Take(' ')) return std::nullopt;
        if (!ParseTimeAndOffset(s, hour, minute, second, fraction, offset)) return std::nullopt;
    }
    // Runs before DaysFromCivil, which takes what it is given. The scanner reads no signs here, so
    // hour, minute and second need only upper limits.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 59) {
        return std::nullopt;
    }
    std::int64_t ticks = DaysFromCivil(year, month, day) * TicksPerDay + hour * TicksPerHour + minute * TicksPerMinute +
                         second * TicksPerSecond + fraction;
    if (offset) {
        std::int64_t utc = ticks - *offset * TicksPerMinute;
        // "0001-01-01T00:30+01:00" is a real date but lies before tick 0 in UTC, so it gives
        // nothing.
        if (utc < 0 || utc > MaxTicks) return std::nullopt;
        // "+00:00" counts as UTC just like "Z"; other offsets are kept with an Unspecified kind.
        return FromTicks(ticks, *offset == 0 ? DateTimeKind::Utc : DateTimeKind::Unspecified, *offset);
    }
    // A local clock reading: the zone's offset at that reading (twice, for readings near a change).
    int local = LocalOffsetMinutesAtUtc(ticks);
    local = LocalOffsetMinutesAtUtc(ticks - local * TicksPerMinute);
    return FromTicks(ticks, DateTimeKind::Local, local);
}

}  // namespace tessaly::common
