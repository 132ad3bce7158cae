/*
 * Implements calendar arithmetic on 100-nanosecond ticks, conversions from DOS and Unix times, and
 * small stream and buffer helpers. FromParts validates its fields and turns them into ticks
 * through DaysFromCivil; Year, Month and Day go back through CivilFromDays. The two day
 * conversions must stay exact inverses, or stored times would read back as other dates.
 */
#include "rar/headers/Utility.h"

#include "platform/Clock.h"
#include "platform/Exceptions.h"
#include "rar/streams/Stream.h"

namespace tessaly::rar {

namespace {

// Days from 0001-01-01 to the given civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(int year, int month, int day) {
    // Entry month - 1 holds the days before that month in a common year.
    static constexpr int CumulativeDays[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const std::int64_t y = year - 1;
    std::int64_t days = y * 365 + y / 4 - y / 100 + y / 400 + CumulativeDays[month - 1] + (day - 1);
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The leap day counts only from March on. For 2000-03-01 the sum is 730119 + 59 + 0, plus 1
    // here, giving 730179.
    if (leap && month > 2) ++days;
    return days;
}

int DaysInMonth(int year, int month) {
    static constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : Days[month - 1];
}

void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
    // Shift to days since 0000-03-01 and use the era algorithm.
    std::int64_t z = days + 306;  // 0001-01-01 is 306 days after 0000-03-01
    // An era is 400 years or 146097 days. Division truncates toward zero, so z must not be
    // negative, which holds for Ticks of zero or more.
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    // The corrections remove the leap days gathered so far, so dividing by 365 yields a year of
    // the era from 0 to 399.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, which puts the leap day at the very end of the year. Day 306
    // gives mp 10, so January, and day 306 - 306 + 1 = 1.
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close a March-based year, so they belong to the next civil year.
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

bool DateTime::IsValid(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    if (day > DaysInMonth(year, month)) return false;
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

DateTime DateTime::FromParts(int year, int month, int day, int hour, int minute, int second, DateTimeKind kind) {
    if (!IsValid(year, month, day, hour, minute, second)) {
        throw ArgumentOutOfRangeError("year", "Year, Month, and Day parameters describe an un-representable DateTime.");
    }
    const std::int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return {seconds * TicksPerSecond, kind};
}

DateTime DateTime::AddTicks(std::int64_t ticks) const {
    const std::int64_t result = Ticks + ticks;
    if (result < 0 || result > MaxTicks) {
        throw ArgumentOutOfRangeError("value",
                                      "The added or subtracted value results in an un-representable DateTime.");
    }
    return {result, Kind};
}

int DateTime::Year() const {
    int y, m, d;
    CivilFromDays(Ticks / (86400 * TicksPerSecond), y, m, d);
    return y;
}

int DateTime::Month() const {
    int y, m, d;
    CivilFromDays(Ticks / (86400 * TicksPerSecond), y, m, d);
    return m;
}

int DateTime::Day() const {
    int y, m, d;
    CivilFromDays(Ticks / (86400 * TicksPerSecond), y, m, d);
    return d;
}

DateTime DateTime::ToLocalTime() const {
    if (Kind != DateTimeKind::Utc) return *this;
    const std::int64_t unixSeconds = (Ticks - UnixEpochTicks) / TicksPerSecond;
    // If no offset is known, or the shifted value would leave the calendar, the ticks stay
    // unchanged and are only marked Local. An offset of 3600 seconds adds 36,000,000,000 ticks.
    const auto offset = platform::LocalOffsetSeconds(unixSeconds);
    if (!offset) return {Ticks, DateTimeKind::Local};
    const std::int64_t offsetSeconds = *offset;
    const std::int64_t result = Ticks + offsetSeconds * TicksPerSecond;
    if (result < 0 || result > MaxTicks) return {Ticks, DateTimeKind::Local};
    return {result, DateTimeKind::Local};
}

bool Utility::ReadFully(Stream& stream, std::span<std::uint8_t> buffer) {
    std::size_t total = 0;
    while (total < buffer.size()) {
        // A read may deliver fewer bytes than asked, so the loop continues with the rest. An empty
        // buffer succeeds without reading.
        const std::int32_t n = stream.Read(buffer.subspan(total));
        if (n <= 0) return false;
        total += static_cast<std::size_t>(n);
    }
    return true;
}

void Utility::SetSize(std::vector<std::uint8_t>& list, std::size_t size) {
    list.resize(size, 0);
}

DateTime Utility::DosDateToDateTime(std::uint16_t date, std::uint16_t time) {
    // The date packs 7 bits of year since 1980, 4 of month and 5 of day: 0x5A21 gives 45, 1 and 1,
    // so 2025-01-01.
    int year = 1980 + (date >> 9);
    int month = (date >> 5) & 0x0F;
    int day = date & 0x1F;
    // A blank date becomes 1980-01-01 but keeps its time of day, whereas an impossible one such as
    // 30 February ends as MinValue below.
    if (date == 0xFFFF || month == 0 || day == 0) {
        year = 1980;
        month = 1;
        day = 1;
    }
    int hour = time >> 11;
    int minute = (time >> 5) & 0x3F;
    // Seconds are stored in units of two, so a field of 30 or 31 gives 60 or 62 and fails IsValid.
    int second = (time & 0x1F) * 2;
    if (time == 0xFFFF) hour = minute = second = 0;
    if (!DateTime::IsValid(year, month, day, hour, minute, second)) return DateTime::MinValue();
    return DateTime::FromParts(year, month, day, hour, minute, second, DateTimeKind::Local);
}

DateTime Utility::DosDateToDateTime(std::uint32_t value) {
    return DosDateToDateTime(static_cast<std::uint16_t>(value >> 16), static_cast<std::uint16_t>(value & 0xFFFF));
}

DateTime Utility::UnixTimeToDateTime(std::int64_t seconds) {
    if (seconds > 315'537'897'599LL || seconds < -62'135'596'800LL) {
        throw ArgumentOutOfRangeError("seconds", "Valid values are between -62135596800 and 253402300799, inclusive.");
    }
    return DateTime{DateTime::UnixEpochTicks, DateTimeKind::Utc}.AddSeconds(seconds);
}

}  // namespace tessaly::rar
