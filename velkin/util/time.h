// Clock readings in the forms the program writes into names and records.
#pragma once

#include <ctime>
#include <string>

namespace velkin::timefmt {

// The local calendar time of `t` (thread-safe on every system).
std::tm local(std::time_t t);
// Local time formatted with strftime (no %z, which Windows writes as a name).
std::string local_format(std::time_t t, const char* format);

// Local time as 2024-03-05_14-07-09 (file and folder names).
std::string stamp(std::time_t t);
std::string stamp_now();
// Local time as ISO 8601 with seconds and offset, 2024-03-05T14:07:09+03:00.
std::string iso_local(std::time_t t);
// Today's local date, 2024-03-05.
std::string date_today();

}  // namespace velkin::timefmt
