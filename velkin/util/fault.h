// Crash points for the tests that kill an operation half-way: the process
// ends at once, as a power cut or a kill would end it, at the point named by
// the environment variable VELKIN_CRASH_AT. Without it a point costs one
// comparison of an empty text.
#pragma once

#include <string_view>

namespace velkin::fault {

// The exit status of a process ended at a crash point.
inline constexpr int CRASHED = 70;

// Ends the process with CRASHED, without unwinding, flushing or running any
// exit handler, when `name` is the point the environment names (read once).
void point(std::string_view name);

}  // namespace velkin::fault
