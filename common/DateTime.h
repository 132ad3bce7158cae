#pragma once
// A point in time as a clock reading in 100 ns ticks since 0001-01-01T00:00:00, with the
// offset of that clock from UTC. Local values carry the offset that was in force for them.
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaly::common {

enum class DateTimeKind : int { Unspecified = 0, Utc = 1, Local = 2 };
enum class DayOfWeek : int { Sunday = 0, Monday, Tuesday, Wednesday, Thursday, Friday, Saturday };

class DateTime {
public:
    static constexpr std::int64_t TicksPerMillisecond = 10'000;
    static constexpr std::int64_t TicksPerSecond = 10'000'000;
    static constexpr std::int64_t TicksPerMinute = 60 * TicksPerSecond;
    static constexpr std::int64_t TicksPerHour = 60 * TicksPerMinute;
    static constexpr std::int64_t TicksPerDay = 24 * TicksPerHour;
    // Ticks of 1970-01-01T00:00:00.
    static constexpr std::int64_t UnixEpochTicks = 621'355'968'000'000'000;
    // Ticks of 9999-12-31T23:59:59.9999999.
    static constexpr std::int64_t MaxTicks = 3'155'378'975'999'999'999;

    constexpr DateTime() = default;
    // Throws ArgumentOutOfRangeError for fields outside their ranges.
    DateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int millisecond = 0,
             DateTimeKind kind = DateTimeKind::Unspecified, int offsetMinutes = 0);
    static DateTime FromTicks(std::int64_t ticks, DateTimeKind kind = DateTimeKind::Unspecified, int offsetMinutes = 0);
    // A UTC instant from nanoseconds since the Unix epoch.
    static DateTime FromUnixNanoseconds(std::int64_t nanoseconds);

    static DateTime UtcNow();
    static DateTime Now();

    // The clock reading.
    std::int64_t Ticks() const noexcept { return ticks_; }
    DateTimeKind Kind() const noexcept { return kind_; }
    // Minutes the clock is ahead of UTC (always 0 for UTC values).
    int OffsetMinutes() const noexcept { return offsetMinutes_; }
    // The instant in UTC ticks.
    std::int64_t UtcTicks() const noexcept { return ticks_ - offsetMinutes_ * TicksPerMinute; }
    std::int64_t ToUnixMilliseconds() const noexcept { return (UtcTicks() - UnixEpochTicks) / TicksPerMillisecond; }

    int Year() const noexcept;
    int Month() const noexcept;
    int Day() const noexcept;
    int Hour() const noexcept { return static_cast<int>(ticks_ / TicksPerHour % 24); }
    int Minute() const noexcept { return static_cast<int>(ticks_ / TicksPerMinute % 60); }
    int Second() const noexcept { return static_cast<int>(ticks_ / TicksPerSecond % 60); }
    int Millisecond() const noexcept { return static_cast<int>(ticks_ / TicksPerMillisecond % 1000); }
    // The part below one second, in ticks (0 to 9,999,999).
    int FractionTicks() const noexcept { return static_cast<int>(ticks_ % TicksPerSecond); }
    common::DayOfWeek DayOfWeek() const noexcept;

    DateTime ToUniversalTime() const;
    DateTime ToLocalTime() const;
    // Moves the instant; the kind and offset stay (local values take the new local offset).
    DateTime AddTicks(std::int64_t ticks) const;
    DateTime AddDays(double days) const;
    DateTime AddSeconds(double seconds) const;

    // Compares instants.
    friend bool operator==(const DateTime& a, const DateTime& b) noexcept { return a.UtcTicks() == b.UtcTicks(); }
    friend std::strong_ordering operator<=>(const DateTime& a, const DateTime& b) noexcept {
        return a.UtcTicks() <=> b.UtcTicks();
    }

    // Culture-independent parse: ISO 8601 ("2026-01-02", "2026-01-02T03:04:05.1234567+01:00",
    // "...Z", a space instead of "T") and the invariant "MM/dd/yyyy[ HH:mm[:ss]]". A value without
    // offset is taken in the local time zone. None when the text is not a date.
    static std::optional<DateTime> TryParse(std::string_view text);

private:
    std::int64_t ticks_ = 0;
    DateTimeKind kind_ = DateTimeKind::Unspecified;
    int offsetMinutes_ = 0;
};

// Days since 0001-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(int year, int month, int day) noexcept;
bool IsLeapYear(int year) noexcept;
int DaysInMonth(int year, int month) noexcept;
// Minutes the local clock is ahead of UTC at a UTC instant.
int LocalOffsetMinutesAtUtc(std::int64_t utcTicks) noexcept;

}  // namespace tessaly::common
