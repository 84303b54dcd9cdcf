#pragma once
// A moment in time as seconds since 2001-01-01 00:00:00 UTC: the number the stored history holds, kept
// as it is so that an item reads back exactly equal.
#include <chrono>
#include <compare>

namespace quillo {

struct Date {
    double secondsSinceReferenceDate = 0;  // seconds since 2001-01-01 00:00:00 UTC

    // Seconds from 1970-01-01 to 2001-01-01, both UTC.
    static constexpr double referenceDateUnixTime = 978307200.0;

    static Date now() { return fromTimePoint(std::chrono::system_clock::now()); }
    static Date fromTimePoint(std::chrono::system_clock::time_point time) {
        return {std::chrono::duration<double>(time.time_since_epoch()).count() - referenceDateUnixTime};
    }
    std::chrono::system_clock::time_point timePoint() const {
        return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(secondsSinceReferenceDate + referenceDateUnixTime)));
    }
    // Whether the moment's milliseconds since 1970 are a number that fits in 64 bits, the count the
    // calendar conversions take (false for NaN and the infinities). A stored date outside this range
    // cannot be shown and is read as unreadable.
    bool isRepresentable() const {
        const double milliseconds = (secondsSinceReferenceDate + referenceDateUnixTime) * 1000.0;
        return milliseconds >= -0x1p63 && milliseconds < 0x1p63;
    }
    // This moment moved by `seconds` (negative: earlier).
    Date addingSeconds(double seconds) const { return {secondsSinceReferenceDate + seconds}; }
    // Seconds from `earlier` to this moment (negative when `earlier` is later).
    double secondsSince(Date earlier) const { return secondsSinceReferenceDate - earlier.secondsSinceReferenceDate; }

    friend auto operator<=>(const Date&, const Date&) = default;
};

}  // namespace quillo
