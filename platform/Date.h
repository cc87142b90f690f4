// A point in time as seconds since 2001-01-01 00:00:00 UTC, the reference date of the stored formats.
#pragma once

#include <cmath>
#include <compare>
#include <cstdint>
#include <string>

namespace plat {

class Date {
public:
    /// Seconds between 1970-01-01 and 2001-01-01.
    static constexpr double kUnixEpochOffset = 978307200.0;

    constexpr Date() = default;
    constexpr explicit Date(double secondsSinceReferenceDate) : seconds_(secondsSinceReferenceDate) {}

    static Date now();
    static constexpr Date fromUnixTime(double unixSeconds) { return Date(unixSeconds - kUnixEpochOffset); }
    static constexpr Date distantPast() { return Date(-63114076800.0); }
    static constexpr Date distantFuture() { return Date(63113904000.0); }

    constexpr double timeIntervalSinceReferenceDate() const { return seconds_; }
    constexpr double timeIntervalSince1970() const { return seconds_ + kUnixEpochOffset; }
    constexpr double timeIntervalSinceDate(Date other) const { return seconds_ - other.seconds_; }
    constexpr Date dateByAddingTimeInterval(double seconds) const { return Date(seconds_ + seconds); }

    /// "yyyy-MM-dd HH:mm:ss +0000", the plain description of a date in log lines.
    std::string description() const;

    constexpr auto operator<=>(const Date&) const = default;

private:
    double seconds_ = 0.0;
};

}  // namespace plat
