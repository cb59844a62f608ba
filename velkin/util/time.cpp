/*
 * Formats times through one strftime helper, in the process's local time zone.
 */
#include "velkin/util/time.h"

namespace velkin::timefmt {

namespace {
// Fills a tm of its own through localtime_r, so threads share no buffer. A result that does not
// fit 64 bytes gives an empty string, as strftime then returns 0.
std::string fmt(std::time_t t, const char* f) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, f, &tm);
    return std::string(buf, n);
}
}  // namespace

std::string stamp(std::time_t t) { return fmt(t, "%Y-%m-%d_%H-%M-%S"); }
std::string stamp_now() { return stamp(std::time(nullptr)); }

std::string date_today() { return fmt(std::time(nullptr), "%Y-%m-%d"); }

std::string iso_local(std::time_t t) {
    std::string s = fmt(t, "%Y-%m-%dT%H:%M:%S%z");
    // strftime gives +0300; ISO readers expect +03:00.
    if (s.size() < 5) return s;
    // Puts the colon before the last two characters, the minutes of the offset.
    return s.substr(0, s.size() - 2) + ':' + s.substr(s.size() - 2);
}

}  // namespace velkin::timefmt
