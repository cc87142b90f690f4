// The store's date text: writing, the fast parse and the full-pattern parse.
#include "QFLevelDB/Sources/SDBEncoder.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <ctime>

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool digits(std::string_view s, size_t pos, size_t count, int* out) {
    if (pos + count > s.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    *out = v;
    return true;
}

// The stored form "yyyy-MM-ddTHH:mm:ss.SSSS+zzzz" (exactly 29 characters) is read eight characters at a time: its
// first 24 characters as three words in which byte i is character i.
uint64_t textWord(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

// A word with `c` in the bytes whose positions are set in `positions` (bit i for byte i).
constexpr uint64_t bytesAt(unsigned positions, uint8_t c) {
    uint64_t w = 0;
    for (unsigned i = 0; i < 8; ++i) {
        if (positions & (1u << i)) w |= uint64_t{c} << (8 * i);
    }
    return w;
}

// Whether the bytes of `w` whose top bits are set in `positions` are all digits. Each byte is taken to its digit
// value by flipping the bits of '0' (only '0' to '9' give 0 to 9); adding 0x76 then sets the top bit of a value
// above 9. A carry into the next byte comes only out of a byte that already has its top bit set.
bool allDigits(uint64_t w, uint64_t positions) {
    constexpr uint64_t kZeros = bytesAt(0xff, '0'), kAbove9 = bytesAt(0xff, 0x76);
    const uint64_t x = w ^ kZeros;
    return (((x + kAbove9) | x) & positions) == 0;
}

// The digit value of character `i` of a word.
unsigned digitAt(uint64_t w, unsigned i) { return static_cast<unsigned>(w >> (8 * i) & 0xff) - '0'; }
unsigned pairAt(uint64_t w, unsigned i) { return digitAt(w, i) * 10 + digitAt(w, i + 1); }

// The whole seconds of the stored form, as the general parse below gives them, or nothing when the text is not of
// that form (the general parse then decides).
std::optional<double> storedFormSeconds(std::string_view s) {
    if (s.size() != 29 || s[24] != '+') return std::nullopt;
    const uint64_t date = textWord(s.data()), time = textWord(s.data() + 8), rest = textWord(s.data() + 16);
    // "yyyy-MM-", "ddTHH:mm", ":ss.SSSS": the separators, then the digits.
    constexpr uint64_t kDateMask = bytesAt(0x90, 0xff), kDate = bytesAt(0x90, '-');
    constexpr uint64_t kTimeMask = bytesAt(0x24, 0xff), kTime = bytesAt(0x04, 'T') | bytesAt(0x20, ':');
    constexpr uint64_t kRestMask = bytesAt(0x09, 0xff), kRest = bytesAt(0x01, ':') | bytesAt(0x08, '.');
    constexpr uint64_t kDateDigits = bytesAt(0x6f, 0x80), kTimeDigits = bytesAt(0xdb, 0x80),
                       kRestDigits = bytesAt(0x06, 0x80);
    if ((date & kDateMask) != kDate || (time & kTimeMask) != kTime || (rest & kRestMask) != kRest ||
        !allDigits(date, kDateDigits) || !allDigits(time, kTimeDigits) || !allDigits(rest, kRestDigits)) {
        return std::nullopt;
    }
    const unsigned year = pairAt(date, 0) * 100 + pairAt(date, 2), month = pairAt(date, 5), day = pairAt(time, 0),
                   hour = pairAt(time, 3), minute = pairAt(time, 6), second = pairAt(rest, 1);
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 61) return std::nullopt;
    return static_cast<double>(daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second);
}

// digit / 10^(place + 1) for the four fraction digits, as the division gives it.
constexpr double kFractionDigit[4][10] = {
    {0 / 10.0, 1 / 10.0, 2 / 10.0, 3 / 10.0, 4 / 10.0, 5 / 10.0, 6 / 10.0, 7 / 10.0, 8 / 10.0, 9 / 10.0},
    {0 / 100.0, 1 / 100.0, 2 / 100.0, 3 / 100.0, 4 / 100.0, 5 / 100.0, 6 / 100.0, 7 / 100.0, 8 / 100.0, 9 / 100.0},
    {0 / 1000.0, 1 / 1000.0, 2 / 1000.0, 3 / 1000.0, 4 / 1000.0, 5 / 1000.0, 6 / 1000.0, 7 / 1000.0, 8 / 1000.0,
     9 / 1000.0},
    {0 / 10000.0, 1 / 10000.0, 2 / 10000.0, 3 / 10000.0, 4 / 10000.0, 5 / 10000.0, 6 / 10000.0, 7 / 10000.0,
     8 / 10000.0, 9 / 10000.0},
};
constexpr double kFractionScale[4] = {10.0, 100.0, 1000.0, 10000.0};

// The seconds of a 29-character text with "." at 19 and "+" at 24 plus its four fraction digits, added one by one.
// Any character there counts by its distance from '0', as it always has.
double withFraction(double seconds, std::string_view s) {
    const uint64_t rest = textWord(s.data() + 16);
    if (allDigits(rest, bytesAt(0xf0, 0x80))) {
        seconds = seconds + kFractionDigit[0][digitAt(rest, 4)];
        seconds = seconds + kFractionDigit[1][digitAt(rest, 5)];
        seconds = seconds + kFractionDigit[2][digitAt(rest, 6)];
        return seconds + kFractionDigit[3][digitAt(rest, 7)];
    }
    for (size_t i = 0; i < 4; ++i) {
        const int d = s[20 + i] - '0';
        seconds = seconds + (d >= 0 && d <= 9 ? kFractionDigit[i][d] : d / kFractionScale[i]);
    }
    return seconds;
}

}  // namespace

SDBEncoder::DateText SDBEncoder::dateTextFromDate(plat::Date date) {
    DateText out;
    // Milliseconds, truncated; the value is first taken to the microsecond so that a date parsed from its own text
    // (whose fraction sums are a hair below the decimal value) writes the same text again.
    const int64_t micros = std::llround(date.timeIntervalSince1970() * 1e6);
    int64_t millis = micros / 1000;
    if (micros % 1000 < 0) millis -= 1;
    int64_t seconds = millis / 1000;
    int64_t ms = millis % 1000;
    if (ms < 0) {
        ms += 1000;
        seconds -= 1;
    }
    int64_t days = seconds / 86400;
    int64_t secondOfDay = seconds % 86400;
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        days -= 1;
    }
    int64_t y;
    unsigned m, d;
    civilFromDays(days, &y, &m, &d);
    if (y >= 0 && y <= 9999) {
        // The common case, written digit by digit: "YYYY-MM-DDTHH:MM:SS.mmm0+0000".
        char* text = out.bytes;
        auto put = [&](size_t at, int64_t value, size_t width) {
            for (size_t i = width; i-- > 0; value /= 10) text[at + i] = static_cast<char>('0' + value % 10);
        };
        std::memcpy(text, "0000-00-00T00:00:00.0000+0000", 29);
        put(0, y, 4);
        put(5, m, 2);
        put(8, d, 2);
        put(11, secondOfDay / 3600, 2);
        put(14, secondOfDay / 60 % 60, 2);
        put(17, secondOfDay % 60, 2);
        put(20, ms, 3);
        out.size = 29;
        return out;
    }
    std::snprintf(out.bytes, sizeof(out.bytes), "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lld0+0000",
                  static_cast<long long>(y), m, d, static_cast<long long>(secondOfDay / 3600),
                  static_cast<long long>(secondOfDay / 60 % 60), static_cast<long long>(secondOfDay % 60),
                  static_cast<long long>(ms));
    out.size = std::strlen(out.bytes);
    return out;
}

std::optional<plat::Date> SDBEncoder::dateFromDateString(std::string_view text) {
    const std::string_view s = text;
    // Stored dates all have the one form: read it at fixed places.
    if (const std::optional<double> stored = storedFormSeconds(s)) return plat::Date::fromUnixTime(withFraction(*stored, s));
    double seconds = 0;
    int year, month, day, hour, minute, second;
    if (s.size() >= 19 && digits(s, 0, 4, &year) && s[4] == '-' && digits(s, 5, 2, &month) && s[7] == '-' &&
        digits(s, 8, 2, &day) && s[10] == 'T' && digits(s, 11, 2, &hour) && s[13] == ':' &&
        digits(s, 14, 2, &minute) && s[16] == ':' && digits(s, 17, 2, &second) && month >= 1 && month <= 12 &&
        day >= 1 && day <= 31 && hour <= 23 && minute <= 59 && second <= 61) {
        // The stored form, read without the C library (same result as its parse, which the other forms take).
        seconds = static_cast<double>(daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
                                          86400 +
                                      hour * 3600 + minute * 60 + second);
    } else {
        const std::string copy(text);
        std::tm tm{};
        if (!strptime(copy.c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) return dateWithMillisecondsFromDateString(text);
        const time_t t = timegm(&tm);
        if (t == -1) return dateWithMillisecondsFromDateString(text);
        seconds = static_cast<double>(t);
    }
    if (s.size() == 29 && s[19] == '.' && s[24] == '+') seconds = withFraction(seconds, s);
    return plat::Date::fromUnixTime(seconds);
}

std::optional<plat::Date> SDBEncoder::dateWithMillisecondsFromDateString(std::string_view s) {
    // yyyy-MM-dd'T'HH:mm:ss.SSSS followed by a zone "+HHMM", "-HHMM" or "Z".
    int year, month, day, hour, minute, second;
    if (!digits(s, 0, 4, &year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, &month) || s[7] != '-' ||
        !digits(s, 8, 2, &day) || s[10] != 'T' || !digits(s, 11, 2, &hour) || s[13] != ':' ||
        !digits(s, 14, 2, &minute) || s[16] != ':' || !digits(s, 17, 2, &second) || s[19] != '.') {
        return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    size_t pos = 20;
    double fraction = 0.0;
    double scale = 0.1;
    const size_t fractionStart = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        fraction += (s[pos] - '0') * scale;
        scale /= 10.0;
        ++pos;
    }
    if (pos == fractionStart) return std::nullopt;
    int offsetMinutes = 0;
    if (pos < s.size() && s[pos] == 'Z') {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int hh, mm;
        if (!digits(s, pos + 1, 2, &hh) || !digits(s, pos + 3, 2, &mm)) return std::nullopt;
        offsetMinutes = (hh * 60 + mm) * (s[pos] == '-' ? -1 : 1);
        pos += 5;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    const int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const double seconds = static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second - offsetMinutes * 60);
    // Milliseconds, as the date pattern carries them.
    const double millis = std::floor(fraction * 1000.0 + 0.5) / 1000.0;
    return plat::Date::fromUnixTime(seconds + millis);
}
