#include "velkin/util/time.h"

#include <cstdio>
#include <cstdlib>

namespace velkin::timefmt {

std::string local_format(std::time_t t, const char* f) {
    std::tm tm = local(t);
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, f, &tm);
    return std::string(buf, n);
}

std::string stamp(std::time_t t) { return local_format(t, "%Y-%m-%d_%H-%M-%S"); }
std::string stamp_now() { return stamp(std::time(nullptr)); }

std::string date_today() { return local_format(std::time(nullptr), "%Y-%m-%d"); }

namespace {

// Days since 1970-01-01 of a calendar date (proleptic Gregorian).
long long days_from_civil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

}  // namespace

// The offset is the local calendar reading minus the moment itself, so it
// needs no zone name and no %z (Windows writes the zone's name there).
std::string iso_local(std::time_t t) {
    std::tm tm = local(t);
    long long as_utc = days_from_civil(tm.tm_year + 1900LL, static_cast<unsigned>(tm.tm_mon + 1),
                                       static_cast<unsigned>(tm.tm_mday)) * 86400 +
                       tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    long long off = (as_utc - static_cast<long long>(t)) / 60;
    char sign = off < 0 ? '-' : '+';
    off = std::llabs(off);
    char zone[32];
    std::snprintf(zone, sizeof zone, "%c%02lld:%02lld", sign, off / 60, off % 60);
    return local_format(t, "%Y-%m-%dT%H:%M:%S") + zone;
}

}  // namespace velkin::timefmt
