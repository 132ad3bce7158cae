#pragma once
// Stream, size and time helpers shared across the RAR reader, and the date-time value that
// header times are kept in.
#include <cstdint>
#include <span>
#include <vector>

namespace tessaly::rar {

class Stream;

enum class DateTimeKind { Unspecified = 0, Utc = 1, Local = 2 };

// A calendar time as 100-ns ticks since 0001-01-01 00:00:00, with the zone it is expressed in.
struct DateTime {
    std::int64_t Ticks = 0;
    DateTimeKind Kind = DateTimeKind::Unspecified;

    static constexpr std::int64_t TicksPerSecond = 10'000'000;
    static constexpr std::int64_t UnixEpochTicks = 621'355'968'000'000'000;      // 1970-01-01
    static constexpr std::int64_t FileTimeEpochTicks = 504'911'232'000'000'000;  // 1601-01-01
    static constexpr std::int64_t MaxTicks = 3'155'378'975'999'999'999;          // 9999-12-31 23:59:59.9999999

    static DateTime MinValue() { return {}; }
    // Fails with ArgumentOutOfRangeError when the fields do not form a valid date-time.
    static DateTime FromParts(int year, int month, int day, int hour, int minute, int second, DateTimeKind kind);
    static bool IsValid(int year, int month, int day, int hour, int minute, int second);

    DateTime AddTicks(std::int64_t ticks) const;
    DateTime AddSeconds(std::int64_t seconds) const { return AddTicks(seconds * TicksPerSecond); }
    // Calendar fields.
    int Year() const;
    int Month() const;
    int Day() const;
    int Hour() const { return static_cast<int>((Ticks / (3600 * TicksPerSecond)) % 24); }
    int Minute() const { return static_cast<int>((Ticks / (60 * TicksPerSecond)) % 60); }
    int Second() const { return static_cast<int>((Ticks / TicksPerSecond) % 60); }
    // The same instant as local time (a UTC value is converted, others are returned as they are).
    DateTime ToLocalTime() const;

    friend bool operator==(const DateTime&, const DateTime&) = default;
};

class Utility {
public:
    // Reads until `buffer` is full (true) or the stream ends (false; what arrived stays).
    static bool ReadFully(Stream& stream, std::span<std::uint8_t> buffer);
    // Cuts the list to `size` bytes or pads it with zero bytes.
    static void SetSize(std::vector<std::uint8_t>& list, std::size_t size);
    // DOS date and time as a local date-time; an impossible value gives DateTime::MinValue().
    static DateTime DosDateToDateTime(std::uint16_t date, std::uint16_t time);
    static DateTime DosDateToDateTime(std::uint32_t value);
    // Seconds since 1970-01-01 UTC as a UTC date-time; ArgumentOutOfRangeError beyond the calendar.
    static DateTime UnixTimeToDateTime(std::int64_t seconds);
};

}  // namespace tessaly::rar
