// QFMacOSXVersion: the operating system's version as three integers and comparisons against fixed versions.
// On Linux the running version is the distribution's VERSION_ID from /etc/os-release (its "ProductVersion").
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

/// Major, minor and patch; a missing part is 0.
using QFSystemVersionTriple = std::array<int64_t, 3>;

/// Class operations only; any thread. The running version is read once.
class QFMacOSXVersion {
public:
    /// Pieces split at "." read as integers (leading white space and digits; 0 when none); further pieces ignored.
    /// systemVersionFromString:
    static QFSystemVersionTriple systemVersionFromString(std::string_view text);
    /// The human-readable system version ("Debian GNU/Linux 12 (bookworm), kernel 6.1.0"). systemVersion
    static std::string systemVersion();
    /// "Intel 64 Bit". architecture
    static std::string architecture() { return "Intel 64 Bit"; }
    /// Lexicographic comparison of major, minor and patch. systemVersion:isHigherOrEqualToSystemVsion:
    static bool systemVersionIsHigherOrEqualToSystemVsion(const QFSystemVersionTriple& version,
                                                           const QFSystemVersionTriple& reference);
    /// The running system's triple.
    static QFSystemVersionTriple runningSystemVersion();
    /// Whether the running system is at least the given version (the OSVersionIsHigherOrEqual_… family).
    static bool OSVersionIsHigherOrEqual(int64_t major, int64_t minor, int64_t patch = 0) {
        return systemVersionIsHigherOrEqualToSystemVsion(runningSystemVersion(), {major, minor, patch});
    }
    static bool OSVersionIsHigherOrEqual_10_3() { return OSVersionIsHigherOrEqual(10, 3); }
    static bool OSVersionIsHigherOrEqual_10_4() { return OSVersionIsHigherOrEqual(10, 4); }
    static bool OSVersionIsHigherOrEqual_10_5() { return OSVersionIsHigherOrEqual(10, 5); }
    static bool OSVersionIsHigherOrEqual_10_5_7() { return OSVersionIsHigherOrEqual(10, 5, 7); }
    static bool OSVersionIsHigherOrEqual_10_6() { return OSVersionIsHigherOrEqual(10, 6); }
    static bool OSVersionIsHigherOrEqual_10_7() { return OSVersionIsHigherOrEqual(10, 7); }
    static bool OSVersionIsHigherOrEqual_10_8() { return OSVersionIsHigherOrEqual(10, 8); }
    static bool OSVersionIsHigherOrEqual_10_9() { return OSVersionIsHigherOrEqual(10, 9); }
    static bool OSVersionIsHigherOrEqual_10_10() { return OSVersionIsHigherOrEqual(10, 10); }
    static bool OSVersionIsHigherOrEqual_10_10_3() { return OSVersionIsHigherOrEqual(10, 10, 3); }
    static bool OSVersionIsHigherOrEqual_10_11() { return OSVersionIsHigherOrEqual(10, 11); }
    static bool OSVersionIsHigherOrEqual_10_12() { return OSVersionIsHigherOrEqual(10, 12); }
    static bool OSVersionIsHigherOrEqual_10_13() { return OSVersionIsHigherOrEqual(10, 13); }
    static bool OSVersionIsHigherOrEqual_10_14() { return OSVersionIsHigherOrEqual(10, 14); }
    static bool OSVersionIsHigherOrEqual_10_15() { return OSVersionIsHigherOrEqual(10, 15); }
};
